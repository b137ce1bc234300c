#!/usr/bin/env python3
"""No link leads nowhere: signed in as demo (whose friend shares a folder and
an album), the browser starts at the navigation bar and follows every link
to the client's own pages that each page reached shows, one address for
each page and set of parameter names. Each page, the scripts, styles,
pictures and XML answers it loads, and the action of each of its forms
(asked with a GET, never submitted) answer neither 404 nor 500 nor one of
the client's built-in error pages. Every page of the page map answers too,
and the icons are served without a session."""
import http.client
import os
import re
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, demo_folder, log, run, sign_in, wait_for  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The pages of the page map, read from the client's own table: key and template.
PAGE_TABLE = os.path.join(ROOT, "webui", "WebUI.cpp")
# The texts of the client's own error pages and of the page for an unreachable web host.
ERROR_TEXTS = ["No such page", "Request could not be handled", "There was a problem retrieving the data",
               "Quorvel cannot reach its pages"]
BAD_STATUSES = (404, 500)
# Enough for every page of the map with each way it is addressed, and a bound on a crawl gone wrong.
MAX_PAGES = 150

# What the page shows once its script has run: its links, its forms' actions, and the status of the
# navigation and of everything it loaded. responseStatus is 0 for what was served from the cache.
PAGE_FACTS = """
var nav = performance.getEntriesByType('navigation')[0];
return {
  ready: document.readyState === 'complete' && (!document.getElementById('top') ||
         document.querySelectorAll('#top nav a').length > 0),
  status: nav ? nav.responseStatus : -1,
  url: location.href,
  text: document.body ? document.body.innerText : '',
  links: Array.prototype.map.call(document.querySelectorAll('a[href]'), function (a) { return a.href; }),
  actions: Array.prototype.map.call(document.querySelectorAll('form'), function (f) { return f.action; }),
  loads: performance.getEntriesByType('resource').map(function (r) { return [r.name, r.responseStatus]; })
};
"""


def page_map():
    with open(PAGE_TABLE, encoding="utf-8") as f:
        source = f.read()
    table = source[source.index("WebUI::PageTemplates()"):]
    table = table[:table.index("};")]
    return re.findall(r'\{"(\d*)", "/templates/([^"]+)"\}', table)


class Statuses:
    """GETs the client's addresses over HTTP with the browser's page session, as a link would."""

    def __init__(self, client, sid):
        self.port = client.port
        self.host = "%s:%d" % (client.page_host, client.port)
        self.sid = sid

    def get(self, target):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request("GET", target, headers={"Host": self.host, "Cookie": "sid=" + self.sid})
            reply = connection.getresponse()
            return reply.status, reply.read().decode("utf-8", "replace")
        finally:
            connection.close()


def check_answer(problems, what, status, text):
    if status in BAD_STATUSES:
        problems.append("%s answered %d" % (what, status))
    for error in ERROR_TEXTS:
        if error in text:
            problems.append("%s showed the error page %r" % (what, error))


def same_site(base, url):
    parts = urllib.parse.urlsplit(url)
    return parts.scheme in ("http", "https") and "%s://%s" % (parts.scheme, parts.netloc) == base


def page_key(url):
    """One visit for each page and set of parameter names: the values (friends, folders) only repeat it."""
    parts = urllib.parse.urlsplit(url)
    names = sorted({name for name, _ in urllib.parse.parse_qsl(parts.query, keep_blank_values=True)})
    return parts.path + "?" + "&".join(names)


def target_of(url):
    parts = urllib.parse.urlsplit(url)
    return parts.path + ("?" + parts.query if parts.query else "")


def crawl(driver, demo, statuses):
    problems = []
    queue = [demo.base + "/001"]
    seen = {page_key(queue[0])}
    checked_actions = set()
    visited = 0
    while queue:
        url = queue.pop(0)
        visited += 1
        if visited > MAX_PAGES:
            raise Failure("more than %d pages to visit: %r" % (MAX_PAGES, sorted(seen)))
        # The address itself, before any script of the page moves on from it.
        status, text = statuses.get(target_of(url))
        check_answer(problems, url, status, text)
        driver.open(url)
        facts = wait_for("the page " + url + " to be built",
                         lambda: (lambda f: f["ready"] and f)(driver.execute(PAGE_FACTS)))
        check_answer(problems, url + " (shown as " + facts["url"] + ")", facts["status"], facts["text"])
        for name, load_status in facts["loads"]:
            if load_status in BAD_STATUSES:
                problems.append("%s loaded %s, which answered %d" % (url, name, load_status))
        for action in facts["actions"]:
            if not same_site(demo.base, action) or page_key(action) in checked_actions:
                continue
            checked_actions.add(page_key(action))
            status, text = statuses.get(urllib.parse.urlsplit(action).path)
            check_answer(problems, "the form action " + action + " on " + url, status, text)
        for link in facts["links"]:
            link = link.split("#", 1)[0]
            if same_site(demo.base, link) and page_key(link) not in seen:
                seen.add(page_key(link))
                queue.append(link)
    log("visited %d pages, checked %d form actions: %s" % (visited, len(checked_actions), " ".join(sorted(seen))))
    return problems, seen


def test(session):
    friend = session.client("friend", user="friend", share=demo_folder(session, "Shared with demo"),
                            album=demo_folder(session, "Harbour", album=True))
    demo = session.client("demo", user="demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")

    # The icons come from the program folder, before any sign-in.
    for name, kind in (("/favicon.ico", "image/"), ("/quorvel48.png", "image/png")):
        with urllib.request.urlopen(demo.loopback + name, timeout=60) as reply:
            body = reply.read()
            if reply.status != 200 or not reply.headers.get("Content-Type", "").startswith(kind) or not body:
                raise Failure("%s answered %d %s" % (name, reply.status, reply.headers.get("Content-Type")))

    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    statuses = Statuses(demo, driver.cookie("sid"))
    # The friend's listing is there, so the browse page and the feed link to its folders.
    Pages(demo, "demo", "demo").post("/341", {"user": "friend"})
    wait_for("friend's listing", lambda: "<file " in statuses.get("/908?user=friend")[1])

    problems, seen = crawl(driver, demo, statuses)

    # Every page of the map answers, linked to or not; a key whose template the web host lacks is
    # left to the crawl, which fails when any page links to it.
    for key, template in page_map():
        if not os.path.exists(os.path.join(session.args.templates, template)):
            log("/%s: no template %s here; checked only where a page links to it" % (key, template))
            continue
        status, text = statuses.get("/" + key)
        check_answer(problems, "the page /" + key, status, text)
    for needed in ("/130?", "/230?", "/470?"):
        if needed not in seen:
            problems.append("no page links to " + needed.rstrip("?"))
    if problems:
        raise Failure("links that lead nowhere:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    sys.exit(run("page_links", test))
