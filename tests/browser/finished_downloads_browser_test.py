#!/usr/bin/env python3
"""What arrived, from a real browser: demo downloads a text and a picture of
friend's share on the browse page; the transfers page and the history show
the picture's thumbnail and open each file or show it in its folder through
the desktop's opener (here a stand-in on PATH that records what it is
handed). The browse page filters friend's listing by status with its check
boxes, which set the status cookies the client reads, and a download of a
file friend removed since says why it was not queued."""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, friend_sharing_with_demo, log, make_demo_share, run, wait_for  # noqa: E402

SHARE = "Holidays & <recipes>"
TEXT = "Read me.txt"
PICTURE = "beach.png"
# Removed by friend after demo's page listed it.
REMOVED = "old notes.txt"


class RecordingOpener:
    """An "xdg-open" first on the clients' PATH that records each call, one line of tab-separated arguments, as
    the desktop tests' launcher records the command it was given."""

    def __init__(self, work):
        folder = os.path.join(work, "opener")
        os.makedirs(folder)
        self.record = os.path.join(folder, "opened.txt")
        script = os.path.join(folder, "xdg-open")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n(IFS='\t'; printf '%%s\\n' \"xdg-open\t$*\") >> '%s'\n" % self.record)
        os.chmod(script, 0o700)
        os.environ["PATH"] = folder + os.pathsep + os.environ.get("PATH", "")

    def launches(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def wait_launch(self, what, count):
        return wait_for(what, lambda: len(self.launches()) >= count and self.launches()[count - 1])


def entry_names(driver):
    names = "#entries li .name button, #entries li .name span:not(.kind)"
    return [driver.text(node) for node in driver.find_all(names)]


def button(driver, css, label):
    for b in driver.find_all(css):
        if driver.attribute(b, "aria-label") == label:
            return b
    return None


def click_labelled(driver, css, label):
    driver.click(wait_for("the button " + repr(label), lambda: button(driver, css, label)))


def open_folder(driver, demo, *path):
    driver.open(demo.base + "/340?user=friend&path=" + urllib.parse.quote("/".join(path)))


def download(driver, demo, path, name):
    open_folder(driver, demo, *path)
    click_labelled(driver, "#entries li button", "Download " + name)
    wait_for("the download of " + name + " queued",
             lambda: "queued for download" in driver.text(driver.find("#action-note")))


def status(driver, title):
    return driver.execute(
        "var title = arguments[0];"
        "var rows = Array.prototype.filter.call(document.querySelectorAll('#transfers li'), function (li) {"
        "  return li.querySelector('.title').textContent === title; });"
        "return rows.length ? rows[0].querySelector('.badge').textContent : null;", title)


def thumbnail_loaded(driver, title):
    return driver.execute(
        "var title = arguments[0];"
        "var rows = Array.prototype.filter.call(document.querySelectorAll('#transfers li'), function (li) {"
        "  return li.querySelector('.title').textContent === title; });"
        "var img = rows.length && rows[0].querySelector('img.thumb');"
        "return Boolean(img && !img.hidden && img.complete && img.naturalWidth > 0);", title)


def note(driver):
    return driver.text(driver.find("#transfers-note"))


def opens_and_shows(session, driver, opener, page, label, launched):
    """On the transfers page page: opens the text, shows the picture in its folder; checks what the opener got."""
    driver.open(page)
    wait_for("the finished files on " + label,
             lambda: status(driver, TEXT) == "done" and status(driver, PICTURE) == "done", seconds=120)
    wait_for("the picture's thumbnail on " + label, lambda: thumbnail_loaded(driver, PICTURE))
    if driver.execute("return document.querySelectorAll('#transfers li img.thumb:not([hidden])').length;") != 1:
        raise Failure("a thumbnail beside a file that is no picture on " + label)

    click_labelled(driver, "#transfers li button", "Open " + TEXT)
    wait_for("the text opening", lambda: note(driver).startswith("Opening " + TEXT))
    launch = opener.wait_launch("the opener started for the text", launched + 1)
    if len(launch) != 2 or not launch[1].endswith("/friend/" + SHARE + "/" + TEXT):
        raise Failure("the text was opened as %r" % launch)
    with open(launch[1], encoding="utf-8") as f:
        if f.read() != "Files shared with my friends.\n":
            raise Failure("the opened file is not the downloaded text")

    click_labelled(driver, "#transfers li button", "Show " + PICTURE + " in its folder")
    wait_for("the picture's folder shown", lambda: note(driver).startswith("Showing " + PICTURE))
    launch = opener.wait_launch("the opener started for the picture's folder", launched + 2)
    if len(launch) != 2 or not launch[1].endswith("/friend/" + SHARE + "/Beach trip"):
        raise Failure("the picture's folder was shown as %r" % launch)
    session.screenshots(label)
    return launched + 2


def filter_by_status(session, driver, demo):
    open_folder(driver, demo, SHARE)
    wait_for("the share's files", lambda: TEXT in entry_names(driver) and "Recipes" in entry_names(driver))
    driver.click(driver.find("#status-filter summary"))
    driver.click(wait_for("the box for new files", lambda: driver.find("#show-0")))
    # New goes with seen: only what demo has is left, the downloaded text and the folder of the picture.
    wait_for("only the downloaded files",
             lambda: sorted(entry_names(driver)) == sorted(["Beach trip", TEXT]))
    if driver.cookie("hide_0") != "true" or driver.cookie("hide_1") != "true" or driver.cookie("hide_4") != "false":
        raise Failure("the cookies read hide_0=%r hide_1=%r hide_4=%r" % (
            driver.cookie("hide_0"), driver.cookie("hide_1"), driver.cookie("hide_4")))
    if driver.execute("return document.getElementById('show-1').checked;"):
        raise Failure("seen files stay shown while new ones are hidden")
    session.screenshots("browse-filtered")

    open_folder(driver, demo, SHARE, "Beach trip")
    wait_for("the downloaded picture alone in its folder", lambda: entry_names(driver) == [PICTURE])
    driver.click(driver.find("#status-filter summary"))
    driver.click(driver.find("#show-4"))
    wait_for("nothing left to show", lambda: not entry_names(driver) and
             "status" in driver.text(driver.find("#entries-empty")))
    driver.click(driver.find("#show-0"))
    driver.click(driver.find("#show-4"))
    wait_for("everything shown again", lambda: "Sunsets" in entry_names(driver) and PICTURE in entry_names(driver))

    # Kept apart, hiding seen files leaves new ones shown.
    driver.click(driver.find("#status-separate"))
    driver.click(driver.find("#show-1"))
    wait_for("the cookies of seen files alone",
             lambda: driver.cookie("advanced_status") == "on" and driver.cookie("hide_1") == "true"
             and driver.cookie("hide_0") == "false")
    if not driver.execute("return document.getElementById('show-0').checked;"):
        raise Failure("new files were hidden with seen ones while kept apart")
    driver.click(driver.find("#show-1"))
    driver.click(driver.find("#status-separate"))
    wait_for("every status shown", lambda: driver.cookie("hide_1") == "false")


def removed_file_refused(session, driver, demo, shared):
    """The browse page lists REMOVED; friend removes it and demo's client reads friend's listing again; the
    download asked for on the page that still shows it is refused with the reason."""
    open_folder(driver, demo, SHARE)
    wait_for("the file about to go", lambda: REMOVED in entry_names(driver))
    os.remove(os.path.join(shared, REMOVED))
    pages = Pages(demo, "demo", "demo")
    folder = "/908?user=friend&path=" + urllib.parse.quote(SHARE)

    def listing_without_it():
        pages.post("/341", {"user": "friend"})
        return wait_for("friend's listing read again", lambda: "tryagain" not in pages.get("/908?user=friend")) and \
            REMOVED not in pages.get(folder)

    wait_for("demo's listing of friend without the removed file", listing_without_it)
    click_labelled(driver, "#entries li button", "Download " + REMOVED)
    wait_for("the reason", lambda: driver.text(driver.find("#action-note")) ==
             REMOVED + ": it is no longer in your friend's list of files.")
    session.screenshots("download-refused")


def test(session):
    opener = RecordingOpener(session.work)
    shared = make_demo_share(session, SHARE)
    with open(os.path.join(shared, REMOVED), "w") as f:
        f.write("about to go\n")
    _, demo, driver = friend_sharing_with_demo(session, shared)
    driver.open(demo.base + "/340?user=friend")
    wait_for("friend's shares", lambda: SHARE in entry_names(driver))
    download(driver, demo, [SHARE], TEXT)
    download(driver, demo, [SHARE, "Beach trip"], PICTURE)

    launched = opens_and_shows(session, driver, opener, demo.base + "/100", "downloads-finished", 0)
    opens_and_shows(session, driver, opener, demo.base + "/122", "history-finished", launched)
    filter_by_status(session, driver, demo)
    removed_file_refused(session, driver, demo, shared)
    log("opened: %r" % opener.launches())


if __name__ == "__main__":
    sys.exit(run("finished_downloads", test))
