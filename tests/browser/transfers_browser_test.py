#!/usr/bin/env python3
"""Downloading from a friend and following it on the transfers page in a real
browser: demo signs in, browses friend, downloads a file and a folder, and the
transfers page shows them with their progress until they are done. A folder
one of whose files friend took back says so, and so does each row above it,
with nothing offered that would try it again. Then,
with demo's download speed held low, a large file downloads slowly enough to
be paused, resumed and cancelled from the page, while a file asked for
meanwhile reads queued behind it and comes after it; friend's uploads page
then reads it stopped, not lost, says the file it took back is no longer
shared, offers only to remove what was sent or stopped and clears what did
not end well. The history lists what finished. The names the friend
chose reach the page as text. A row's percentage and amounts agree, and
neither reads complete before the file is (rows the page is fed as the
client could send them)."""
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, check_list_stays, log, run, sign_in, wait_for  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHARE = "Holidays & <recipes>"
BIG = "big <film>.bin"
LATER = "later & <notes>.txt"
# A folder whose file friend deletes once demo's listing holds it: friend refuses it.
LETTERS = "Letters"
KEPT = "kept.txt"
TAKEN = "taken back.txt"
REFUSED = "not shared with you any more"


def rows(driver):
    """The rows of the transfers list: (title, status words, progress text)."""
    return driver.execute(
        "return Array.prototype.map.call(document.querySelectorAll('#transfers li'), function (li) {"
        "  return [li.querySelector('.title').textContent, li.querySelector('.badge').textContent,"
        "          li.querySelector('.progress-text').textContent]; });")


def row(driver, title):
    found = [r for r in rows(driver) if r[0] == title]
    return found[0] if found else None


def status(driver, title):
    found = row(driver, title)
    return found and found[1]


def part(driver, title, css):
    """The text of a part of the row titled title: ".detail" holds its size, or the amount done, the speed and
    the time left; ".actions" its buttons and questions."""
    return driver.execute(
        "var title = arguments[0], css = arguments[1];"
        "var li = Array.prototype.filter.call(document.querySelectorAll('#transfers li'), function (li) {"
        "  return li.querySelector('.title').textContent === title; })[0];"
        "return li ? li.querySelector(css).textContent : '';", title, css)


def click_action(driver, label):
    buttons = [b for b in driver.find_all("#transfers li button") if driver.attribute(b, "aria-label") == label]
    if not buttons:
        raise Failure("no button %r among the rows %r" % (label, rows(driver)))
    driver.click(buttons[0])


def browse_download(driver, demo, path, name):
    """Opens the friend's folder path on the browse page and downloads name."""
    driver.open(demo.base + "/340?user=friend&path=" + urllib.parse.quote("/".join(path)))

    def button():
        for b in driver.find_all("#entries li button.secondary"):
            if driver.attribute(b, "aria-label") == "Download " + name:
                return b
        return None

    driver.click(wait_for("the download button of " + name, button))
    wait_for("the download's answer for " + name,
             lambda: "queued for download" in driver.text(driver.find("#action-note")))


def labels(driver):
    return [driver.attribute(b, "aria-label") for b in driver.find_all("#transfers li button")]


def refused_in_a_folder(session, driver, demo, shared):
    """friend no longer has one file of a folder demo downloads: that file, its folder, the folder above and
    friend's row each say what befell their files, none offers to try it again, and the summary counts it as
    failed, not as something to try again."""
    driver.open(demo.base + "/340?user=friend&path=" + urllib.parse.quote(SHARE))

    def button():
        for b in driver.find_all("#entries li button.secondary"):
            if driver.attribute(b, "aria-label") == "Download " + LETTERS:
                return b
        return None

    download = wait_for("the download button of " + LETTERS, button)
    os.remove(os.path.join(shared, LETTERS, "Old", TAKEN))
    driver.click(download)
    wait_for("the folder's answer", lambda: "queued for download" in driver.text(driver.find("#action-note")))
    driver.open(demo.base + "/100")
    wait_for("the taken back file refused and the other done",
             lambda: status(driver, TAKEN) == REFUSED and status(driver, KEPT) == "done", seconds=120)
    # Each row above says what befell the files below it: all alike as one of them would, a mix with counts.
    # A count keeps to its words (a no-break space) when the line breaks.
    expected = {"Old": REFUSED, LETTERS: "1\u00a0" + REFUSED + " \u00b7 1\u00a0done"}
    wait_for("the folders' words", lambda: all(status(driver, t) == w for t, w in expected.items()))
    mine = status(driver, "From friend")
    if not re.match(r"^1\u00a0%s \u00b7 \d+\u00a0done$" % REFUSED, mine):
        raise Failure("friend's row reads %r" % mine)
    summary = driver.text(driver.find("#transfers-summary"))
    if not re.match(r"^1 failed \u00b7 \d+ done$", summary):
        raise Failure("the summary reads %r" % summary)
    everything = " ".join(r[1] for r in rows(driver))
    if "try again" in everything or "connection lost" in everything:
        raise Failure("a row says it will try again: %r" % rows(driver))
    offered = labels(driver)
    retries = [label for label in offered if label.startswith("Resume") or label.startswith("Pause")]
    if retries:
        raise Failure("nothing will be tried again, yet the rows offer %r" % retries)
    # Nothing of it is still wanted: the folder is only a line of the list now, and goes without a question.
    for title in (TAKEN, "Old", LETTERS):
        if "Remove %s from the list" % title not in offered:
            raise Failure("%s offers %r" % (title, offered))
    session.screenshots("transfers-refused")
    # At a phone's width the folder's words take two lines: the row itself, scrolled to.
    driver.window_size(390, 844)
    driver.execute("var title = arguments[0];"
                   "Array.prototype.filter.call(document.querySelectorAll('#transfers li'), function (li) {"
                   "  return li.querySelector('.title').textContent === title; })[0].scrollIntoView();", LETTERS)
    driver.screenshot(os.path.join(session.out, "%s-transfers-refused-folder-phone.png" % session.name))
    driver.window_size(1280, 800)
    click_action(driver, "Remove %s from the list" % LETTERS)
    wait_for("the folder gone from the list", lambda: row(driver, LETTERS) is None and row(driver, TAKEN) is None)
    wait_for("friend's row all done", lambda: status(driver, "From friend") == "done")


# Rows as the client could send them, the fraction rounded to hundredths: (name, size, progress, status, the
# percentage shown, the amount shown). 2 is done, 1 moving. Sizes count a KB as 1024 bytes, as speeds do.
ROUNDED_ROWS = [
    ("nearly.bin", 1434, "0.99", 1, "99%", "1.38 KB of 1.40 KB"),
    ("rounded up.bin", 1434, "1.00", 1, "99%", "1.39 KB of 1.40 KB"),
    ("done.bin", 1434, "1.00", 2, "100%", "1.4 KB"),
    ("half.bin", 17000000, "0.50", 1, "50%", "8.1 MB of 16.2 MB"),
    ("two.bin", 2097152, "1.00", 2, "100%", "2.0 MB"),
    ("small.bin", 800, "0.50", 1, "50%", "400 of 800 bytes"),
]


def amounts_agree(session, driver):
    """Fed rows as the client could send them, each row's percentage and amounts agree: rounded down, so that 100%
    and equal amounts show only for what is complete; a folder's row, summed from its one file, too."""
    files = "".join('<file name="%s" size="%d" progress="%s" rate="0" deleted="0" statusid="%d" changed="1"/>'
                    % (name, size, progress, status) for name, size, progress, status, _, _ in ROUNDED_ROWS)
    folder = ('<file fid="Nearly done" size="1434" progress="0.99" deleted="0" states="1:1">'
              '<file name="inside.bin" size="1434" progress="0.99" rate="0" deleted="0" statusid="1" changed="1"/>'
              '</file>')
    answer = ('<response last="99" whole="1"><file fid="Downloads"><file fid="friend" size="0" progress="0.50" '
              'deleted="0" states="1:5 2:2">%s%s</file></file></response>' % (folder, files))
    driver.execute("var answer = arguments[0], fetched = window.fetch;"
                   "window.fetch = function (url) {"
                   "  if (String(url).indexOf('/902') === 0) return Promise.resolve(new Response(answer));"
                   "  return fetched.apply(this, arguments); };", answer)
    wait_for("the rows fed", lambda: row(driver, "small.bin"))
    expected = [(name, percent, detail) for name, _, _, _, percent, detail in ROUNDED_ROWS]
    expected.append(("Nearly done", "99%", "1.38 KB of 1.40 KB"))
    shown = [(name, row(driver, name)[2], part(driver, name, ".detail").split(" \u00b7 ")[0])
             for name, _, _ in expected]
    if shown != expected:
        raise Failure("the rows read %r, not %r" % (shown, expected))
    session.screenshots("transfers-rounding")


def test(session):
    shared = os.path.join(session.work, SHARE)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-demo-share"), shared], check=True)
    with open(os.path.join(shared, BIG), "wb") as f:
        # More than the sockets between the two hold: friend is still sending it when demo stops.
        f.write(os.urandom(16 * 1024 * 1024))
    with open(os.path.join(shared, LATER), "w") as f:
        f.write("after the film")
    os.makedirs(os.path.join(shared, LETTERS, "Old"))
    for path in (os.path.join(LETTERS, KEPT), os.path.join(LETTERS, "Old", TAKEN)):
        with open(os.path.join(shared, path), "w") as f:
            f.write("dear friend")
    friend = session.client("friend", user="friend", share=shared)
    demo = session.client("demo", user="demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")

    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    driver.open(demo.base + "/100")
    empty = wait_for("the empty downloads", lambda: driver.find("#transfers-empty"))
    wait_for("the advice to browse", lambda: "Browse a friend to download" in driver.text(empty))
    session.screenshots("transfers-empty")
    amounts_agree(session, driver)

    # A file and a folder, asked for on the browse page.
    driver.open(demo.base + "/340?user=friend")
    wait_for("friend's shares",
             lambda: any(driver.text(b) == SHARE for b in driver.find_all("#entries li .name button")))
    browse_download(driver, demo, [SHARE], "Read me.txt")
    browse_download(driver, demo, [SHARE], "Recipes")

    driver.open(demo.base + "/100")
    wait_for("the friend, the file and the folder listed",
             lambda: row(driver, "From friend") and row(driver, "Read me.txt") and row(driver, "Recipes"))
    wait_for("the file and the folder done", lambda: status(driver, "Read me.txt") == "done"
             and status(driver, "Recipes") == "done", seconds=120)
    if row(driver, "Recipes")[2] != "100%" or row(driver, SHARE)[0] != SHARE:
        raise Failure("the rows read %r" % rows(driver))
    log("done: %r" % rows(driver))
    session.screenshots("transfers-done")
    check_list_stays(driver, "#transfers-note", "#transfers li")
    refused_in_a_folder(session, driver, demo, shared)

    # Held to 64 KB/s, the large file takes minutes: long enough to act on it.
    result = driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "Q.post('/291', {maxdownspeed: '64', maxupspeed: '0'}).then(function () { done('ok'); },"
        "  function (e) { done(String(e)); });")
    if result != "ok":
        raise Failure("the download limit was not stored: %r" % result)
    browse_download(driver, demo, [SHARE], BIG)
    driver.open(demo.base + "/100")
    wait_for("the large file downloading", lambda: status(driver, BIG) == "downloading", seconds=120)
    wait_for("the large file's progress", lambda: row(driver, BIG)[2] not in ("0%", "100%"), seconds=120)
    log("moving: %r" % (row(driver, BIG),))
    # The amount done, the speed in the units of the limit set (64 KB/s of 1024 bytes: never more than 64)
    # and the time left.
    moving = wait_for("the large file's amount, speed and time left", lambda: re.search(
        r"^[\d.]+ (bytes|KB|MB) of 16.0 MB \u00b7 (5\d|6[0-4]) KB/s \u00b7 \d+ (s|min) left$",
        part(driver, BIG, ".detail")))
    log("moving: " + moving.group(0))
    session.screenshots("transfers-moving")

    click_action(driver, "Pause " + BIG)
    wait_for("the large file paused", lambda: status(driver, BIG) == "paused")
    paused_at = row(driver, BIG)[2]
    session.screenshots("transfers-paused")
    # Paused stays paused: the download thread stops on it instead of taking it up again.
    demo.wait_logged("the download thread stopping on the pause", r"Finished due to pause event")
    if status(driver, BIG) != "paused":
        raise Failure("the paused file reads %r" % (row(driver, BIG),))

    click_action(driver, "Resume " + BIG)
    # Moving again, so that the cancel reaches the running download.
    wait_for("the large file going again", lambda: status(driver, BIG) == "downloading", seconds=120)
    log("resumed from %s: %r" % (paused_at, row(driver, BIG)))

    # A file asked for while another of the friend's moves waits for its turn, not for the friend.
    browse_download(driver, demo, [SHARE], LATER)
    driver.open(demo.base + "/100")
    wait_for("the later file queued behind the large one", lambda: status(driver, LATER) == "queued")
    summary = driver.text(driver.find("#transfers-summary"))
    if "1 queued" not in summary or "waiting" in summary:
        raise Failure("with one file queued the list reads %r" % summary)
    session.screenshots("transfers-queued")

    # Cancelling asks first: one click keeps the file; Keep goes back, and only "Yes, cancel" cancels.
    click_action(driver, "Cancel " + BIG)
    wait_for("the question before cancelling", lambda: "What has arrived is deleted" in part(driver, BIG, ".actions"))
    session.screenshots("transfers-cancel-asked")
    click_action(driver, "Keep " + BIG)
    wait_for("the large file kept", lambda: "Cancel" in part(driver, BIG, ".actions")
             and "deleted" not in part(driver, BIG, ".actions"))
    if row(driver, BIG) is None:
        raise Failure("Keep cancelled the large file")
    click_action(driver, "Cancel " + BIG)
    click_action(driver, "Yes, cancel " + BIG)
    wait_for("the large file gone from the list", lambda: row(driver, BIG) is None)
    if status(driver, "Read me.txt") != "done":
        raise Failure("cancelling one file touched another: %r" % rows(driver))
    wait_for("the later file's turn", lambda: status(driver, LATER) == "done", seconds=120)
    session.screenshots("transfers-cancelled")

    # The history lists what finished, with the friend it came from; demo uploads nothing.
    driver.open(demo.base + "/122")
    wait_for("the finished files in the history", lambda: status(driver, "Read me.txt") == "done"
             and status(driver, "bread.txt") == "done")
    if row(driver, BIG) is not None or row(driver, "Recipes") is not None:
        raise Failure("the history lists more than finished files: %r" % rows(driver))
    details = driver.execute("return document.querySelector('#transfers li .detail').textContent;")
    # Who it came from, its size and when it finished.
    if not re.match(r"^from friend \u00b7 .* \u00b7 (just now|\d+ min ago)$", details):
        raise Failure("a finished download reads %r" % details)
    session.screenshots("transfers-history")
    driver.open(demo.base + "/121")
    empty = wait_for("the empty uploads", lambda: driver.find("#transfers-empty"))
    wait_for("the uploads' advice", lambda: "Sharing page" in driver.text(empty))

    # friend's side, under its own page host, so that the two sessions' cookies stay apart.
    sign_in(driver, friend, "friend", "friend")
    driver.open(friend.base + "/121")
    wait_for("the sent file and the cancelled one on friend's uploads",
             lambda: status(driver, "Read me.txt") == "sent" and status(driver, BIG) is not None)
    # demo closed the connection in order: a stop, not a connection that broke.
    wait_for("the cancelled upload stopped", lambda: status(driver, BIG) == "stopped")
    # Stopped, nothing of it is being sent: it is only a line to remove.
    offered = labels(driver)
    if "Remove %s from the list" % BIG not in offered or "Cancel uploading " + BIG in offered:
        raise Failure("on friend's uploads the stopped file offers %r" % offered)
    click_action(driver, "Remove Read me.txt from the list")
    wait_for("the sent file removed", lambda: row(driver, "Read me.txt") is None)
    buttons = driver.find_all("#transfers li button")
    if any(driver.attribute(b, "aria-label") == "Cancel uploading bread.txt" for b in buttons):
        raise Failure("a sent file offers Cancel: %r" % rows(driver))
    session.screenshots("uploads")
    clear = [b for b in driver.find_all("#transfers-tools button") if driver.text(b) == "Clear failed"]
    if not clear:
        raise Failure("friend's uploads offer no Clear failed")
    driver.click(clear[0])
    wait_for("the stopped upload cleared", lambda: row(driver, BIG) is None)
    if status(driver, "bread.txt") != "sent":
        raise Failure("clearing what failed took a sent file: %r" % rows(driver))
    # With the stopped file gone, all to demo is sent: the friend's row too offers only to remove it.
    wait_for("the friend's row sent", lambda: status(driver, "To demo") == "sent")
    wait_for("the friend's row to be removed, not cancelled", lambda: any(
        driver.attribute(b, "aria-label") == "Remove everything to demo from the list"
        for b in driver.find_all("#transfers li button")))
    session.screenshots("uploads-cleared")
    uploader_words(session, driver, friend)


def uploader_words(session, driver, friend):
    """A download refused because the file left the share reads, on the uploads page of the friend who shared it,
    as that friend sees it: no longer shared, and only a line to remove; what is being sent can be cancelled.
    Rows as the client records them (16: refused for permissions; 1: moving)."""
    driver.open(friend.base + "/121")
    wait_for("the uploads page", lambda: driver.find("#transfers-summary"))
    answer = ('<response last="99" whole="1"><file fid="Uploads"><file fid="demo" size="0" progress="0.50" '
              'deleted="0" states="1:1 16:1">'
              '<file name="%s" size="11" progress="0" rate="0" deleted="0" statusid="16" changed="1"/>'
              '<file name="going.bin" size="4096" progress="0.50" rate="1024" deleted="0" statusid="1" changed="1"/>'
              '</file></file></response>' % TAKEN)
    driver.execute("var answer = arguments[0], fetched = window.fetch;"
                   "window.fetch = function (url) {"
                   "  if (String(url).indexOf('/902') === 0) return Promise.resolve(new Response(answer));"
                   "  return fetched.apply(this, arguments); };", answer)
    wait_for("the rows fed", lambda: row(driver, TAKEN) and row(driver, "going.bin"))
    if status(driver, TAKEN) != "no longer shared":
        raise Failure("a file that left the share reads %r on its sender's page" % status(driver, TAKEN))
    offered = labels(driver)
    if "Remove %s from the list" % TAKEN not in offered or "Cancel uploading " + TAKEN in offered:
        raise Failure("a file that left the share offers %r" % offered)
    if "Cancel uploading going.bin" not in offered:
        raise Failure("a file being sent offers %r" % offered)
    if "with you" in " ".join(r[1] for r in rows(driver)):
        raise Failure("the sender's page speaks as the receiver: %r" % rows(driver))
    session.screenshots("uploads-refused")


if __name__ == "__main__":
    sys.exit(run("transfers", test))
