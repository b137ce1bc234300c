#!/usr/bin/env python3
"""The settings page, the password change and the activity feed in a real
browser, and the words of the pages: each menu entry opens a page titled
with its word, and no page says "on line" or counts zeros. demo shares a
folder holding a very large (sparse) file, so the settings page shows its
scan in progress beside the connection; after demo
browses the friend, the feed lists the friend's new folder (with the new
file in it) for today and its link opens the folder on the browse page; on
the preferences page a wrong current password is refused and a good change
is confirmed, after which the service signs demo in with the new password
only, signed out by a sign-out that answers after the header's poll has
seen the client signed out."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, log, run, sign_in, wait_for  # noqa: E402

# Read at the speed of a checksum, far longer than the test looks at it; sparse, so it takes no disk.
BIG_FILE_BYTES = 32 * 1024 ** 3
FRIENDS_FOLDER = "Holiday & <Friends>"
FRIENDS_FILE = "beach day.txt"


def entry_names(driver):
    """The names on the browse page's list."""
    names = "#entries li .name button, #entries li .name span:not(.kind)"
    return [driver.text(node) for node in driver.find_all(names)]


def text_of(driver, css):
    found = driver.find_all(css)
    return driver.text(found[0]) if found else ""


def status_page(session, driver, demo):
    driver.open(demo.base + "/200")
    wait_for("the connection on the status page",
             lambda: text_of(driver, "#status-connection") == "connected" and text_of(driver, "#status-user") == "demo")
    detail = wait_for("the scan of demo's share in progress",
                      lambda: re.search(r"scanning.*reading big\.bin", text_of(driver, "#scan-fromme-detail")))
    log("the status page reads: " + detail.group(0))
    # One version everywhere: the full one, as a friend's profile shows it.
    wait_for("the full version", lambda: re.match(r"^\d+\.\d+\.\d+$", text_of(driver, "#status-version")))
    if driver.attribute(driver.find("#scan-fromme .progress"), "aria-valuenow") is None:
        raise Failure("the scan in progress has no progress bar with a value")
    wait_for("the transfers' empty state", lambda: text_of(driver, "#transfers-empty").startswith("Nothing is moving"))
    session.screenshots("status")


def sign_out_seen_early(driver, demo):
    """Signs out while the header's status poll already reads the client signed
    out, as when a busy client's sign-out answers late: the page must stay for
    the sign-out's own answer, which brings the logon form and the browser's
    new page session (leaving sooner drops them, and the form then refuses to
    sign in)."""
    driver.open(demo.base + "/001")
    button = wait_for("the sign-out button", lambda: driver.find("#signout"))
    # The sign-out is held back, and the poll's next answer after it says "Offline". Before the click the
    # poll answers as the client does: an "Offline" then would rightly take the page to the logon form
    # before the button is clicked.
    driver.execute("""
        window.polledOffline = 0;
        var sent = false;
        var getXml = Q.getXml;
        Q.getXml = function (url) {
          if (url !== "/910" || !sent) return getXml.apply(this, arguments);
          window.polledOffline++;
          return Promise.resolve(new DOMParser().parseFromString(
              "<response><status>Offline</status></response>", "text/xml"));
        };
        document.getElementById("signout-form").addEventListener("submit", function (event) {
          event.preventDefault();
          sent = true;
        });
    """)
    page = driver.url()
    driver.click(button)
    left = lambda: driver.url() != page
    wait_for("the poll's answer after the click",
             lambda: left() or driver.execute("return window.polledOffline || 0") >= 1)
    # A page that leaves does so at once; on a slow machine this can only miss the fault, never invent it.
    time.sleep(2)
    if left():
        raise Failure("the page left for " + driver.url() + " before the sign-out answered")
    driver.execute("HTMLFormElement.prototype.submit.call(document.getElementById('signout-form'))")
    wait_for("the logon form after signing out", lambda: driver.find_all("#userid"))


def change_password(session, driver, demo):
    driver.open(demo.base + "/290")
    wait_for("the password form", lambda: driver.find("#password-form"))
    driver.type(driver.find("#oldpass"), "not-demo")
    driver.type(driver.find("#pass1"), "new-secret")
    driver.type(driver.find("#pass2"), "new-secret")
    driver.click(driver.find("#password-save"))
    wait_for("the wrong password refused", lambda: "not right" in text_of(driver, "#password-note"))
    wait_for("the usage counts", lambda: driver.find_all("#usage-rows tr"))
    # demo signed in as its client started, with the session it remembered: that sign-in counts.
    signins = wait_for("the sign-ins counted", lambda: driver.execute(
        "var rows = Array.prototype.filter.call(document.querySelectorAll('#usage-rows tr'), function (tr) {"
        "  return tr.querySelector('th').textContent === 'Sign-ins'; });"
        "return rows.length ? rows[0].querySelector('td').textContent : null;"))
    if signins in ("0", "no") or not re.match(r"^\d+$", signins):
        raise Failure("signed in, the usage counts read %r sign-ins" % signins)
    session.screenshots("password-refused")

    driver.type(driver.find("#oldpass"), "demo")
    driver.type(driver.find("#pass1"), "new-secret")
    driver.type(driver.find("#pass2"), "new-secret")
    driver.click(driver.find("#password-save"))
    wait_for("the change confirmed", lambda: "password is changed" in text_of(driver, "#password-note"))
    session.screenshots("password-changed")

    # The service keeps the new password: signing out and in again takes it, and only it.
    sign_out_seen_early(driver, demo)
    driver.type(wait_for("the logon form", lambda: driver.find("#userid")), "demo")
    driver.type(driver.find("#passwd"), "demo")
    driver.click(driver.find("#signin"))
    demo.wait_logged("the old password refused", r"OnAuthFailed: the service refused the login")
    sign_in(driver, demo, "demo", "new-secret")


def feed_page(session, driver, demo):
    driver.open(demo.base + "/")
    wait_for("the feed to load", lambda: driver.find("#feed-state") and text_of(driver, "#feed-state") == "")
    session.screenshots("feed-before")

    driver.open(demo.base + "/340?user=friend")
    wait_for("the friend's listing", lambda: FRIENDS_FOLDER in entry_names(driver))
    driver.open(demo.base + "/")
    # The friend's new folder stands for the new file in it.
    link = '#feed a[href*="path="]'
    wait_for("the friend's new folder in the feed",
             lambda: any(driver.text(e) == FRIENDS_FOLDER for e in driver.find_all(link)))
    heading = text_of(driver, "#feed h2")
    if heading not in ("Today", "Yesterday"):
        raise Failure("the friend's new files are filed under " + repr(heading))
    if "1 file" not in text_of(driver, "#feed") or re.search(r"\b0 \w+", text_of(driver, "#feed")):
        raise Failure("the feed does not count the new file, or counts zeros: " + text_of(driver, "#feed")[:500])
    session.screenshots("feed")
    folders = [e for e in driver.find_all(link) if driver.text(e) == FRIENDS_FOLDER]
    driver.click(folders[0])
    wait_for("the browse page", lambda: re.search(r"/340\?user=friend", driver.url()))
    wait_for("the new file in the friend's folder", lambda: FRIENDS_FILE in entry_names(driver))
    session.screenshots("feed-opened")


# One word for one thing: "online", never "on line" or "on-line"; counts leave out what there is none of.
WORDS_NOT_USED = re.compile(r"\b(on|off)[ -]line\b|\b0 (files?|folders?)\b", re.I)


def page_words(session, driver, demo):
    """Each page of the menu is titled with the menu's word for it, and no page (nor the preferences and the
    folders demo gets) uses words the pages do not use."""
    driver.open(demo.base + "/001")
    links = wait_for("the menu", lambda: [(driver.text(a), driver.attribute(a, "href"))
                                           for a in driver.find_all("#top nav a")])
    pages = [(label, href) for label, href in links] + [(None, "/290"), (None, "/130")]
    for label, href in pages:
        driver.open(demo.base + href if href.startswith("/") else href)
        wait_for("the page " + href, lambda: driver.find_all("#top nav a[aria-current=page]"))
        if label is not None:
            title = driver.execute("return document.title;")
            current = driver.text(driver.find("#top nav a[aria-current=page]"))
            if not title.startswith(label + " - ") or current != label:
                raise Failure("the menu's %r opens the page %r, marked %r in the menu" % (label, title, current))
        shown = driver.execute("return document.body.innerText;")
        found = WORDS_NOT_USED.search(shown)
        if found:
            raise Failure("the page %s says %r" % (href, found.group(0)))
    driver.open(demo.base + "/200")
    heading = wait_for("the settings page's heading", lambda: text_of(driver, "main h1"))
    if heading != "Settings":
        raise Failure("the menu's Settings opens a page headed " + repr(heading))


def test(session):
    shared = os.path.join(session.work, FRIENDS_FOLDER)
    os.makedirs(shared)
    with open(os.path.join(shared, FRIENDS_FILE), "w") as f:
        f.write("sand and sea")
    big = os.path.join(session.work, "demo-share")
    os.makedirs(big)
    with open(os.path.join(big, "big.bin"), "wb") as f:
        f.truncate(BIG_FILE_BYTES)

    friend = session.client("friend", user="friend", share=shared)
    demo = session.client("demo", user="demo", share=big)
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")

    status_page(session, driver, demo)
    page_words(session, driver, demo)
    feed_page(session, driver, demo)
    change_password(session, driver, demo)


if __name__ == "__main__":
    sys.exit(run("status_feed", test))
