#!/usr/bin/env python3
"""The pages keep the user's place. demo starts signed out: its launch page
asked for the sharing page shows the logon form and, once demo signs in, the
sharing page, as it does again while signed in. demo calls its friend
"Frieda"; the feed says so, reads the friend's list at "Check now", leaves
demo's own invitations out and sends "Open the albums" to the friend's
albums. On the browse page each folder opened is in the address: Back,
Forward and Reload keep the friend (named Frieda) and the folder; when the
friend stops sharing the folder shown, asking again lands on what is still
listed."""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, log, run, wait_for  # noqa: E402

SHARE = "Trips"
FOLDER = "Alps"
NICK = "Frieda"


def text_of(driver, css):
    found = driver.find_all(css)
    return driver.text(found[0]) if found else ""


def entry_names(driver):
    names = "#entries li .name button, #entries li .name span:not(.kind)"
    return [driver.text(node) for node in driver.find_all(names)]


def launch(session, driver, demo):
    """The sharing page asked for by the launch page is the page shown, before and after signing in."""
    driver.open(demo.launch_file_url("#210"))
    userid = wait_for("the logon form", lambda: re.search(r"/003\?next=", driver.url()) and driver.find("#userid"))
    driver.type(userid, "demo")
    driver.type(driver.find("#passwd"), "demo")
    driver.click(driver.find("#signin"))
    wait_for("the sharing page after signing in", lambda: re.search(r"/210$", driver.url()))
    wait_for("the connection state", lambda: text_of(driver, "#connection-state") == "connected")
    session.screenshots("launch-signed-in")

    driver.open(demo.base + "/001")
    driver.open(demo.launch_file_url("#210"))
    wait_for("the sharing page while signed in", lambda: re.search(r"/210$", driver.url()))
    log("the launch page led to " + driver.url())


def rename_friend(driver, demo):
    driver.open(demo.base + "/001")
    wait_for("the friends page", lambda: driver.find("#connection-state"))
    answer = driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "Q.post('/455', {user: 'friend', nick: arguments[0]}).then(function (doc) { done(Q.status(doc)); },"
        " function (e) { done('error ' + e); });", NICK)
    if answer != "0":
        raise Failure("the rename answered " + repr(answer))
    wait_for("the friend's new name in the contact list", lambda: 'name="%s"' % NICK in driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "fetch('/903').then(function (r) { return r.text(); }).then(done, function (e) { done('error ' + e); });"))


# A feed answer as "/941" gives it: a friend's new files, an album it shared, and an invitation demo sent.
FEED_ANSWER = """<response>
<feed start="%(start)d" end="%(end)d">
<type name="share"><member id="friend" files="1" folders="0" size="12"><file name="Trips/sea.txt" size="12" status="0"/></member></type>
<type name="album"><member id="friend" total="1"><file fid="Summer"/></member></type>
<type name="invited" total="1"><member id="somebody"/></type>
</feed>
</response>"""


def feed(session, driver, demo):
    driver.open(demo.base + "/")
    wait_for("the feed to load", lambda: driver.find("#feed-state") and text_of(driver, "#feed-state") == "")
    check = wait_for("Check now for the friend", lambda: [
        row for row in driver.find_all("#feed-friends li") if NICK in driver.text(row)])
    if "two hours" not in text_of(driver, "#feed-check"):
        raise Failure("the feed does not say when friends' changes arrive: " + text_of(driver, "#feed-check"))
    driver.click(driver.find("#feed-friends li button"))
    wait_for("the friend's list read", lambda: "list was read" in driver.text(check[0]))
    wait_for("the friend's folder in the feed", lambda: SHARE in text_of(driver, "#feed"))
    names = [driver.text(link) for link in driver.find_all('#feed .feed-member > .name > a')]
    if names != [NICK]:
        raise Failure("the feed names the friend " + repr(names))
    session.screenshots("feed-checked")

    # An answer with an album and an invitation demo sent, handed to the page as the client would.
    driver.execute(
        "var answer = arguments[0]; var real = window.fetch;"
        "window.fetch = function (url, options) {"
        "  if (String(url).indexOf('/941') === 0) return Promise.resolve(new Response(answer));"
        "  return real(url, options); };"
        "var days = document.getElementById('feed-days'); days.value = '30';"
        "days.dispatchEvent(new Event('change'));",
        FEED_ANSWER % {"start": int(driver.execute("return Date.now() / 1000;")) - 60,
                       "end": int(driver.execute("return Date.now() / 1000;"))})
    wait_for("the album in the feed", lambda: "Summer" in text_of(driver, "#feed"))
    shown = text_of(driver, "#feed")
    if "invited" in shown or "somebody" in shown:
        raise Failure("the feed shows demo's own invitation: " + shown)
    names = [driver.text(link) for link in driver.find_all("#feed li > .name > a:first-child")]
    if not names or any(name != NICK for name in names):
        raise Failure("the feed names the friend " + repr(names))
    albums = [driver.attribute(a, "href") for a in driver.find_all("#feed a") if driver.text(a) == "Open the albums"]
    if len(albums) != 1 or "view=albums" not in albums[0]:
        raise Failure("Open the albums leads to " + repr(albums))
    driver.open(demo.base + albums[0] if albums[0].startswith("/") else albums[0])
    wait_for("the friend's albums", lambda: driver.attribute(driver.find("#show-albums"), "aria-pressed") == "true")


def crumbs(driver):
    return [driver.text(node) for node in driver.find_all("#crumbs button, #crumbs span:not(.sep)")]


def open_folder(driver, name):
    button = wait_for("the folder " + name, lambda: [
        b for b in driver.find_all("#entries li.folder .name button") if driver.text(b) == name])
    driver.click(button[0])


def browse(session, driver, demo):
    driver.open(demo.base + "/340?user=friend")
    wait_for("the friend's share", lambda: SHARE in entry_names(driver))
    wait_for("the friend's name as the title", lambda: text_of(driver, "#browse-title") == "Shared by " + NICK)
    open_folder(driver, SHARE)
    wait_for("the folder in the address", lambda: re.search(r"path=Trips$", driver.url()))
    open_folder(driver, FOLDER)
    wait_for("the inner folder in the address", lambda: re.search(r"path=Trips%5CAlps$", driver.url()))
    wait_for("the inner folder's file", lambda: "peak.txt" in entry_names(driver))

    driver.execute("history.back();")
    wait_for("Back to the share", lambda: re.search(r"path=Trips$", driver.url()) and FOLDER in entry_names(driver))
    if crumbs(driver) != [NICK, SHARE]:
        raise Failure("after Back the breadcrumb reads %r" % crumbs(driver))
    driver.execute("history.forward();")
    wait_for("Forward to the inner folder", lambda: "peak.txt" in entry_names(driver))

    driver.execute("location.reload();")
    wait_for("the inner folder after Reload", lambda: "peak.txt" in entry_names(driver))
    wait_for("the breadcrumb after Reload", lambda: crumbs(driver) == [NICK, SHARE, FOLDER])
    if text_of(driver, "#browse-title") != "Shared by " + NICK:
        raise Failure("after Reload the page is headed " + repr(text_of(driver, "#browse-title")))
    session.screenshots("browse-reloaded")


def unshared(session, driver, friend, shared):
    """The friend's folder shown goes; asking again shows what the friend still shares."""
    pages = Pages(friend, "friend", "friend")
    scans = len(re.findall(r"UpdateFromMeFiles:.*Finished", friend.log_text()))
    shutil.rmtree(os.path.join(shared, FOLDER))
    pages.post("/219", {})
    wait_for("the friend's scan without the folder",
             lambda: len(re.findall(r"UpdateFromMeFiles:.*Finished", friend.log_text())) > scans)
    driver.click(driver.find("#ask-again"))
    wait_for("the share, as the folder is gone", lambda: re.search(r"path=Trips$", driver.url()))
    wait_for("the breadcrumb of what is listed", lambda: crumbs(driver) == [NICK, SHARE])
    wait_for("the note on the folder gone", lambda: "no longer shared" in text_of(driver, "#action-note"))
    if FOLDER in entry_names(driver) or "map.txt" not in entry_names(driver):
        raise Failure("after the folder went the page lists " + repr(entry_names(driver)))
    session.screenshots("browse-unshared")


def test(session):
    shared = os.path.join(session.work, SHARE)
    os.makedirs(os.path.join(shared, FOLDER))
    with open(os.path.join(shared, FOLDER, "peak.txt"), "w") as f:
        f.write("snow")
    with open(os.path.join(shared, "map.txt"), "w") as f:
        f.write("roads")
    friend = session.client("friend", user="friend", share=shared)
    demo = session.client("demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    driver = session.browser()
    launch(session, driver, demo)
    rename_friend(driver, demo)
    feed(session, driver, demo)
    browse(session, driver, demo)
    unshared(session, driver, friend, shared)


if __name__ == "__main__":
    sys.exit(run("places", test))
