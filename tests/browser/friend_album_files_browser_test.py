#!/usr/bin/env python3
"""A hostile friend's album in a real browser. friend shares an album of
pictures; demo opens it on Photos, and then the album's listing as demo's
client keeps it names x.html, x.xml and x.svg too, and demo's copies of them
(and a thumbnail) hold scripts, as a friend's client that is not ours could
send them. Photos shows the ten pictures and none of those files; opening
each file's address with a click on a link runs nothing and reads nothing:
the page's title stays, no dialog opens, nothing reaches the client or a
recorder on another port, and the answer is a download (an attachment of
type application/octet-stream, nosniff, sandboxed)."""
import glob
import http.server
import os
import sys
import tempfile
import threading
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, log, run, sign_in, wait_for  # noqa: E402
from photos_browser_test import loaded_pictures, make_album, tile_names  # noqa: E402

ALBUM = "Harbour days"
HOSTILE = ["x.html", "x.xml", "x.svg"]


class Recorder:
    """An HTTP server on another loopback port that a script which ran would send what it read to."""

    def __init__(self):
        self.paths = []
        paths = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def script(mark, recorder):
    """What a hostile file runs: it marks the page, reads the user's albums through "/904" and sends them to
    the recorder and to the client, and opens a dialog."""
    away = "http://127.0.0.1:%d/ran-%s" % (recorder.port, mark)
    return ("document.title = 'ran %(mark)s';"
            "new Image().src = '/ran-%(mark)s';"
            "new Image().src = '%(away)s';"
            "fetch('/904?type=album').then(function (r) { return r.text(); }).then(function (t) {"
            " document.title = 'read ' + t.length;"
            " new Image().src = '%(away)s-read?' + encodeURIComponent(t.slice(0, 200)); });"
            "alert('ran %(mark)s');") % {"mark": mark, "away": away}


def hostile_files(recorder):
    """The files' bytes by name, each holding a script in its own kind of document."""
    return {
        "x.html": "<!DOCTYPE html><html><head><title>x</title></head><body><script>%s</script></body></html>"
                  % script("x-html", recorder),
        "x.xml": "<?xml version=\"1.0\"?><page xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:script><![CDATA[%s]]>"
                 "</h:script></page>" % script("x-xml", recorder),
        "x.svg": "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><script><![CDATA[%s]]>"
                 "</script></svg>" % script("x-svg", recorder),
        "thumb_x.html.jpg": "<html><body><script>%s</script></body></html>" % script("thumb", recorder),
    }


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def one(paths, what):
    if len(paths) != 1:
        raise Failure("%s: found %r, not one" % (what, paths))
    return paths[0]


def make_hostile(demo, recorder):
    """Writes the files into demo's copy of friend's album, and lists them in the album's contents as demo's
    client keeps them; returns the files' bytes by name."""
    folder = one(glob.glob(os.path.join(demo.folder, "**", "Albums", "friend", ALBUM), recursive=True),
                 "friend's album in demo's download folder")
    files = hostile_files(recorder)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    contents = one(glob.glob(os.path.join(demo.folder, "**", "friend_%s_album.xml" % ALBUM), recursive=True),
                   "demo's copy of friend's album contents")
    with open(contents, encoding="utf-8") as f:
        listing = f.read()
    if "</stub>" not in listing:
        raise Failure("demo's copy of the album contents reads %r" % listing[:300])
    entries = "".join("\t<file imageid=\"%s\" name=\"%s\" size=\"%d\" th_size=\"%d\" order=\"%d\" width=\"10\" "
                      "height=\"10\" mod_time=\"2026351120000\" thumb_mod_time=\"2026351120000\" >"
                      "<![CDATA[%s]]></file>\r\n" % (name, name, len(files[name]), len(files["thumb_x.html.jpg"]),
                                                     10 + i, name)
                      for i, name in enumerate(HOSTILE))
    with open(contents, "w", encoding="utf-8") as f:
        f.write(listing.replace("</stub>", entries + "</stub>", 1))
    return files


def open_friends_album(driver, demo):
    driver.open(demo.base + "/351?user=friend&album=" + urllib.parse.quote(ALBUM))
    wait_for("friend's ten pictures", lambda: len(driver.find_all("#pictures .tile")) == 10)
    wait_for("their thumbnails", lambda: loaded_pictures(driver, "#pictures img") == 10)


def answer_of(driver, address):
    """What the client answers the page's own fetch of the address: status, headers, body."""
    return driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(function (r) { return r.text().then(function (t) {"
        " done({status: r.status, type: r.headers.get('content-type'),"
        " disposition: r.headers.get('content-disposition'), nosniff: r.headers.get('x-content-type-options'),"
        " csp: r.headers.get('content-security-policy'), body: t}); }); },"
        " function (e) { done({error: String(e)}); });", address)


def dialog(driver):
    """The text of an open dialog, None when there is none."""
    try:
        return driver.call("GET", driver.s("/alert/text"))
    except Failure as error:
        if "no such alert" in str(error):
            return None
        raise


def click_link_to(driver, address):
    """One click on a link to the address, as a message or a page could offer it."""
    driver.execute("var a = document.createElement('a'); a.id = 'hostile-link'; a.href = arguments[0];"
                   "a.textContent = 'open'; document.body.prepend(a);", address)
    driver.click(driver.find("#hostile-link"))


def test(session):
    recorder = Recorder()
    try:
        run_test(session, recorder)
    finally:
        recorder.stop()


def run_test(session, recorder):
    friend = session.client("friend", user="friend", album=make_album(session, ALBUM))
    demo = session.client("demo", user="demo")
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")
    friend.wait_logged("friend's sign-in", r"DeviceConnect: signed in as friend")
    driver = session.browser()
    downloads = tempfile.mkdtemp(prefix="downloads-", dir=session.work)
    driver.call("POST", driver.s("/goog/cdp/execute"), {"cmd": "Browser.setDownloadBehavior", "params": {
        "behavior": "allow", "downloadPath": downloads}})
    sign_in(driver, demo, "demo", "demo")
    # The album as friend's client lists it: demo's client fetches the contents and the thumbnails.
    open_friends_album(driver, demo)
    files = make_hostile(demo, recorder)

    open_friends_album(driver, demo)
    shown = tile_names(driver, "pictures")
    if any(name in shown for name in HOSTILE) or len(shown) != 10:
        raise Failure("Photos shows %r" % shown)
    session.screenshots("album")
    title = driver.execute("return document.title;")
    page = driver.url()

    addresses = [("/353?user=friend&album=%s&name=%s" % (urllib.parse.quote(ALBUM), name), name, files[name])
                 for name in HOSTILE]
    addresses.append(("/353?user=friend&album=%s&name=x.html&thumb=on" % urllib.parse.quote(ALBUM),
                      "thumb_x.html.jpg", files["thumb_x.html.jpg"]))
    for address, name, text in addresses:
        answer = answer_of(driver, address)
        expected = {"status": 200, "type": "application/octet-stream",
                    "disposition": "attachment; filename=\"%s\"" % name, "nosniff": "nosniff", "csp": "sandbox",
                    "body": text}
        if answer != expected:
            raise Failure("%s answered %r" % (address, answer))
        click_link_to(driver, address)
        saved = os.path.join(downloads, name)

        def outcome():
            opened = dialog(driver)
            if opened is not None:
                return "a dialog %r" % opened
            shown = (driver.url(), driver.execute("return document.title;"))
            if shown != (page, title):
                return "the page %r titled %r" % shown
            return read(saved) == text and "download"

        found = wait_for("%s saved as a download, or shown" % name, outcome)
        if found != "download":
            raise Failure("a click on %s opened %s" % (address, found))
        log("%s came as a download and ran nothing" % address)
    # Whatever a script sent would be there by now: the pictures are fetched again after it.
    open_friends_album(driver, demo)
    if recorder.paths:
        raise Failure("a script sent %r" % recorder.paths)
    if "/ran-" in demo.log_text():
        raise Failure("a script reached the client: %r" % [line for line in demo.log_text().splitlines()
                                                            if "/ran-" in line])
    session.screenshots("after")


if __name__ == "__main__":
    sys.exit(run("friend-album-files", test))
