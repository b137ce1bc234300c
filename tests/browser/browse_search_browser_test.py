#!/usr/bin/env python3
"""Browsing and searching a friend from a real browser: demo signs in on the
pages, browses friend (who shares a small folder of nested folders, text
files and pictures), follows the listing until it is there, opens folders,
subscribes to one, queues a file for download (the page says so), gets
another at once through the browser, then searches friend's files, sees
the results listed and gets one of them through the browser too; once
friend has gone, getting a file that way gives a sentence, not a download. The
names the friend chose reach the page as text, each isolated from the text
around it, and a right-to-left override in one shows as a marker, so that
"fdp.exe" cannot pass for "exe.pdf". demo named friend "Fred Harbour", and
the pages say that name. friend's albums, reached by the page's address
(a link, Reload, Back and Forward), stay the albums, and an album's
pictures show as thumbnails."""
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, albums_view_holds, check_list_stays, log, make_demo_share,  # noqa: E402
                     rename_friend, run, sign_in, wait_for)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHARE = "Holidays & <recipes>"
# U+202E would show "report\u202efdp.exe" as "reportexe.pdf".
DISGUISED = "report\u202efdp.exe"
SHOWN = "report[U+202E]fdp.exe"
ALBUM = "Harbour town"
FRIENDS_NAME = "Fred Harbour"


def entry_names(driver):
    nodes = driver.find_all("#entries li .name button, #entries li .name span:not(.kind)")
    return [driver.text(node) for node in nodes]


def click_entry(driver, name):
    for button in driver.find_all("#entries li .name button"):
        if driver.text(button) == name:
            driver.click(button)
            return
    raise Failure("no folder %r among %r" % (name, entry_names(driver)))


def wait_entries(driver, *names):
    return wait_for("the entries " + ", ".join(names),
                    lambda: all(name in entry_names(driver) for name in names) and entry_names(driver))


def status_of(driver, name):
    """The status word shown beside the entry named name."""
    status = driver.execute(
        "var name = arguments[0];"
        "var rows = Array.prototype.filter.call(document.querySelectorAll('#entries li'), function (li) {"
        "  var label = li.querySelector('.name button, .name span:not(.kind)');"
        "  return label && label.textContent === name; });"
        "return rows.length ? rows[0].querySelector('.badge').textContent : null;", name)
    if status is None:
        raise Failure("no row for %r" % name)
    return status


def note(driver):
    return driver.text(driver.find("#action-note"))


def save_through_browser(driver, rows_css, name):
    """Clicks "Save through the browser" on the row of the file called name."""
    for button in driver.find_all(rows_css + " button"):
        if driver.attribute(button, "aria-label") == "Save %s through the browser" % name:
            driver.click(button)
            return
    raise Failure("no way to save %r through the browser in %s" % (name, rows_css))


def wait_saved(session, driver, name, source):
    """Waits for the page to say name is saved and for Chromium's download of it to hold the bytes of source."""
    wait_for("the page to say %s is saved" % name, lambda: "is saved in your browser's downloads" in note(driver))
    with open(source, "rb") as f:
        expected = f.read()
    path = os.path.join(session.downloads, name)

    def landed():
        if not os.path.exists(path):
            return False
        with open(path, "rb") as f:
            got = f.read()
        if got != expected:
            raise Failure("%s holds %d bytes, not the friend's %d" % (path, len(got), len(expected)))
        return True

    wait_for(name + " in the browser's downloads", landed)


def search_says_one_thing(session, driver, demo):
    """The answers of a search that friend answered with nothing may come in either order: the results' end
    before the first share of the friends asked. The page says the same of it above and below: somebody was
    asked and nothing matched, never that nobody could be asked."""
    driver.open(demo.base + "/302")
    wait_for("the search form", lambda: driver.find("#search"))
    # The end comes once the friends' shares were first drawn, with nobody yet; friend's comes after it.
    driver.execute("var over = false, drawn = 0, fetched = window.fetch;"
                   "window.fetch = function (url) {"
                   "  var path = String(url);"
                   "  if (path.indexOf('/310') === 0) { over = false; drawn = 0; }"
                   "  if (path.indexOf('/905') === 0) {"
                   "    over = drawn > 0;"
                   "    return Promise.resolve(new Response(over ?"
                   "      '<response><status total_files=\"0\" total_users=\"1\">Finished</status></response>' :"
                   "      '<response><status total_users=\"1\" completed_users=\"0\"></status></response>')); }"
                   "  if (path.indexOf('/917') === 0) {"
                   "    drawn += 1;"
                   "    window.friendDrawnAfterEnd = over;"
                   "    return Promise.resolve(new Response(over ?"
                   "      '<response><progress user=\"friend\" progress=\"1.00\" num_files=\"0\" /></response>' :"
                   "      '<response></response>')); }"
                   "  return fetched.apply(this, arguments); };")
    driver.type(driver.find("#search"), "harbour lights")
    driver.click(driver.find("#start"))
    empty = driver.find("#results-empty")
    wait_for("the end and friend's answer after it", lambda: driver.execute("return window.friendDrawnAfterEnd;")
             and driver.text(empty) != "")
    said = driver.text(empty) + " " + driver.text(driver.find("#progress-state"))
    if "Try fewer or other words" not in said or "nobody" in said or "online, so" in said:
        raise Failure("a search friend answered reads %r above %r" % (
            driver.text(driver.find("#friends-progress")), said))
    # friend's share, first drawn as the search ended, says what came of it.
    wait_for("friend's answer drawn", lambda: (FRIENDS_NAME + " found nothing") in driver.text(
        driver.find("#friends-progress")).replace("\n", " "))
    session.screenshots("search-answered-first")


def sent(driver, path):
    """Whether the page asked for path since it loaded."""
    return driver.execute("var path = arguments[0];"
                          "return performance.getEntriesByType('resource').some(function (r) {"
                          "  return new URL(r.name).pathname === path; });", path)


def friend_offline(driver):
    """Whether the contact list has friend offline now."""
    return driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "Q.getXml('/903').then(function (doc) {"
        "  var c = doc.querySelector('contact[id=\"friend\"]'); done(c ? c.getAttribute('status') : ''); },"
        "  function () { done(''); });") == "offline"


def offline_said_at_once(session, driver, demo):
    """friend has gone and the contact list says so: browsing friend, checking friend's list and getting a file
    through the browser each say at once that friend is offline, without asking friend, and ask all the same
    only when the user insists."""
    wait_for("the contact list to have friend offline", lambda: friend_offline(driver))
    driver.open(demo.base + "/340?user=friend")
    wait_for("the words on an offline friend", lambda: driver.text(driver.find("#browse-state")).startswith(
        FRIENDS_NAME + " is offline, so no list of shared files can come now. This is the list that came before."))
    wait_entries(driver, SHARE)
    if sent(driver, "/341"):
        raise Failure("the browse page asked friend, whom the contact list has offline")
    session.screenshots("browse-offline")
    ask = [b for b in driver.find_all("#browse-state button") if driver.text(b) == "Ask anyway"]
    if not ask:
        raise Failure("the browse page offers no way to ask all the same")
    driver.click(ask[0])
    wait_for("friend asked when the user insists", lambda: sent(driver, "/341"))

    driver.open(demo.base + "/130")
    check = wait_for("Check now", lambda: [b for b in driver.find_all(".group-head button")
                                           if driver.text(b) == "Check now"])
    driver.click(check[0])
    wait_for("the words on checking an offline friend", lambda: (FRIENDS_NAME + " is offline, so its list cannot be "
             "read now.") in driver.text(driver.find(".group-state")))
    if sent(driver, "/341"):
        raise Failure("Check now asked friend, whom the contact list has offline")
    session.screenshots("check-offline")
    driver.click([b for b in driver.find_all(".group-state button") if driver.text(b) == "Check anyway"][0])
    wait_for("friend asked when the user insists", lambda: sent(driver, "/341"))


def test(session):
    shared = os.path.join(session.work, SHARE)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-demo-share"), shared], check=True)
    with open(os.path.join(shared, DISGUISED), "w") as disguised:
        disguised.write("not a document\n")
    friend = session.client("friend", user="friend", share=shared, album=make_demo_share(session, ALBUM, album=True))
    demo = session.client("demo", user="demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")

    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    rename_friend(driver, demo, "friend", FRIENDS_NAME)
    driver.open(demo.base + "/340")
    wait_for("the browse page", lambda: driver.find("#friend-form"))
    wait_for("the friends or the way to name one", lambda: driver.execute(
        "return !document.getElementById('friends-empty').hidden || "
        "document.querySelectorAll('#friends li').length > 0;"))
    session.screenshots("browse-pick")
    friends = [b for b in driver.find_all("#friends li button") if driver.text(b) == FRIENDS_NAME]
    if friends:
        driver.click(friends[0])
    else:
        driver.type(driver.find("#friend-id"), "friend")
        driver.click(driver.find("#friend-form button"))
    wait_entries(driver, SHARE)
    log("friend's shares: %r" % entry_names(driver))
    if not re.search(r"/340\?user=friend$", driver.url()):
        raise Failure("the page's address does not name the friend: " + driver.url())
    wait_for("the friend by demo's name",
             lambda: driver.text(driver.find("#browse-title")) == "Shared by " + FRIENDS_NAME
             and driver.text(driver.find("#crumbs")) == FRIENDS_NAME)
    session.screenshots("browse-top")

    click_entry(driver, SHARE)
    wait_entries(driver, "Beach trip", "Recipes", "Read me.txt", SHOWN)
    label = driver.execute(
        "var name = arguments[0];"
        "var labels = Array.prototype.filter.call(document.querySelectorAll('#entries li .name span:not(.kind)'),"
        "  function (node) { return node.textContent === name; });"
        "return labels.length ? [labels[0].textContent, labels[0].getAttribute('dir'),"
        "  getComputedStyle(labels[0]).unicodeBidi] : null;", SHOWN)
    if label is None or "\u202e" in label[0] or label[1] != "auto" or label[2] != "isolate":
        raise Failure("the disguised name is shown as %r" % (label,))
    click_entry(driver, "Beach trip")
    wait_entries(driver, "Sunsets", "beach.png", "dunes.png", "notes.txt")
    crumbs = driver.text(driver.find("#crumbs"))
    if "Beach trip" not in crumbs or SHARE not in crumbs:
        raise Failure("the folder's path reads " + repr(crumbs))
    if status_of(driver, "beach.png") != "new":
        raise Failure("a file never seen is shown as %r" % status_of(driver, "beach.png"))
    session.screenshots("browse-folder")
    check_list_stays(driver, "#action-note", "#entries li")

    # Subscribe to a folder: new files there are to come by themselves.
    box = driver.find_all("#entries li input[type=checkbox]")
    if len(box) != 1:
        raise Failure("expected one folder to subscribe to, found %d" % len(box))
    driver.click(box[0])
    wait_for("the subscription's confirmation", lambda: "will be downloaded as they appear" in note(driver))
    # A download is queued, and the page says so.
    for button in driver.find_all("#entries li button.secondary"):
        if driver.attribute(button, "aria-label") == "Download beach.png":
            driver.click(button)
    wait_for("the download's answer", lambda: "queued for download" in note(driver))
    session.screenshots("browse-subscribed")
    # Another file at once, outside the queue: the browser saves it.
    save_through_browser(driver, "#entries li", "dunes.png")
    wait_saved(session, driver, "dunes.png", os.path.join(shared, "Beach trip", "dunes.png"))
    session.screenshots("browse-saved")
    # The subscription holds when the folder is listed again: up to the share, and back.
    driver.click(driver.find_all("#crumbs button")[-1])
    wait_entries(driver, "Beach trip")
    click_entry(driver, "Beach trip")
    wait_entries(driver, "Sunsets")
    wait_for("the subscription kept", lambda: driver.execute(
        "return document.querySelector('#entries input[type=checkbox]').checked;"))

    # Search friend's files.
    driver.open(demo.base + "/302")
    driver.type(wait_for("the search form", lambda: driver.find("#search")), "sunset")
    driver.click(driver.find("#start"))
    wait_for("the files found", lambda: len(driver.find_all("#results li")) >= 2)
    names = [driver.text(row) for row in driver.find_all("#results li")]
    log("found: %r" % names)
    if not all("sunset" in name for name in names) or not any("sunset 1.png" in name for name in names):
        raise Failure("the search found %r" % names)
    state = driver.text(driver.find("#results-state"))
    if not re.match(r"\d+ files?$", state):
        raise Failure("the results say " + repr(state))
    progress = driver.text(driver.find("#friends-progress"))
    if FRIENDS_NAME not in progress:
        raise Failure("the friends asked read " + repr(progress))
    session.screenshots("search-results")
    check_list_stays(driver, "#action-note", "#results li")
    save_through_browser(driver, "#results li", "sunset 1.png")
    wait_saved(session, driver, "sunset 1.png", os.path.join(shared, "Beach trip", "Sunsets", "sunset 1.png"))
    session.screenshots("search-saved")

    # A file found leads to its folder on the browse page.
    link = [a for a in driver.find_all("#results li a") if driver.attribute(a, "href").endswith("Sunsets")][0]
    driver.click(link)
    wait_entries(driver, "sunset 1.png", "sunset 2.png")
    if not driver.text(driver.find("#crumbs")).endswith("Sunsets"):
        raise Failure("the folder of a file found reads " + driver.text(driver.find("#crumbs")))
    driver.open(demo.base + "/302")
    wait_for("the last search shown again", lambda: len(driver.find_all("#results li")) >= 2)

    # Nothing found says so in words, and what to do next; the friend who found nothing has no bar full of it.
    driver.type(driver.find("#search"), "zeppelin")
    driver.click(driver.find("#start"))
    empty = wait_for("the empty result", lambda: driver.find("#results-empty"))
    wait_for("the advice", lambda: "Try fewer or other words" in driver.text(empty))
    heading = driver.execute("return document.querySelector('#results-panel h2').textContent;")
    if heading.strip() != "No files found":
        raise Failure("the results are headed %r" % heading)
    row = wait_for("the friend's answer", lambda: driver.find("#friends-progress li"))
    wait_for("the friend's answer in words", lambda: driver.text(row).replace("\n", " ") ==
             FRIENDS_NAME + " found nothing")
    if driver.execute("return Boolean(document.querySelector('#friends-progress .progress').offsetParent);"):
        raise Failure("the friend who found nothing has a bar")
    session.screenshots("search-nothing")
    search_says_one_thing(session, driver, demo)

    browse_albums(session, driver, demo)

    # What friend does not send through the browser gives a sentence that says why, and nothing lands: a file
    # changed since it was listed (friend's Quorvel refuses it, and the page gets no attachment), then any file
    # once friend has gone.
    driver.open(demo.base + "/340?" + urllib.parse.urlencode({"user": "friend", "path": SHARE + "\\Beach trip"}))
    wait_entries(driver, "notes.txt", "packing list.txt")
    with open(os.path.join(shared, "Beach trip", "packing list.txt"), "a") as changed:
        changed.write("hat\n")
    save_through_browser(driver, "#entries li", "packing list.txt")
    wait_for("the sentence for packing list.txt", lambda: "packing list.txt was not saved: " + FRIENDS_NAME +
             "'s Quorvel would not send it: the file may have changed" in note(driver))
    session.screenshots("browse-refused")
    # Once the contact list has friend offline, the page says so at once and asks friend only if the user insists.
    friend.process.stop()
    wait_for("the contact list to have friend offline", lambda: friend_offline(driver))
    # The files the page asks friend for through the browser from now on.
    driver.execute("window.asked = []; var fetched = window.fetch;"
                   "window.fetch = function (url) {"
                   "  if (String(url).indexOf('/699') >= 0) window.asked.push(String(url));"
                   "  return fetched.apply(this, arguments); };")
    save_through_browser(driver, "#entries li", "notes.txt")
    sentence = "notes.txt was not saved: " + FRIENDS_NAME + " is offline."
    wait_for("the sentence for notes.txt", lambda: sentence in note(driver))
    if driver.execute("return window.asked;"):
        raise Failure("the file was asked of friend, whom the contact list has offline")
    session.screenshots("browse-unreachable")
    ask = [b for b in driver.find_all("#action-note button") if driver.text(b) == "Ask anyway"]
    if not ask:
        raise Failure("nothing offers to ask friend all the same")
    driver.click(ask[0])
    wait_for("the file asked when the user insists", lambda: driver.execute("return window.asked.length;"))
    wait_for("the sentence again", lambda: sentence in note(driver), seconds=60)
    if sorted(os.listdir(session.downloads)) != ["dunes.png", "sunset 1.png"]:
        raise Failure("the browser's downloads hold " + repr(os.listdir(session.downloads)))
    offline_said_at_once(session, driver, demo)


def thumbnails(driver):
    """How many of the album's pictures are drawn as thumbnails in the grid."""
    return driver.execute("return Array.prototype.filter.call(document.querySelectorAll('#entries.grid .tile img'),"
                          " function (img) { return img.complete && img.naturalWidth > 0; }).length;")


def browse_albums(session, driver, demo):
    # The albums view named by the address, as the feed links to it and as a reload opens it.
    driver.open(demo.base + "/340?user=friend&view=albums")
    wait_for("friend's albums from the address", lambda: albums_view_holds(driver) and entry_names(driver) == [ALBUM])
    session.screenshots("browse-albums")
    click_entry(driver, ALBUM)
    wait_for("the album's address",
             lambda: re.search(r"/340\?user=friend&view=albums&album=Harbour%20town$", driver.url()))
    wait_for("the album's ten pictures as thumbnails", lambda: thumbnails(driver) == 10)
    tile = driver.find("#entries .tile")
    if not re.search(r"/351\?friend=friend&album=Harbour\+town&name=", driver.attribute(tile, "href")):
        raise Failure("a thumbnail leads to " + driver.attribute(tile, "href"))
    session.screenshots("browse-album")
    # Back, Forward and Reload keep the albums and the album.
    driver.execute("history.back();")
    wait_for("the albums after Back", lambda: driver.url().endswith("view=albums") and albums_view_holds(driver)
             and entry_names(driver) == [ALBUM])
    driver.execute("history.forward();")
    wait_for("the album after Forward",
             lambda: driver.url().endswith("album=Harbour%20town") and thumbnails(driver) == 10)
    driver.open(driver.url())
    wait_for("the album again after a reload", lambda: albums_view_holds(driver) and thumbnails(driver) == 10)


if __name__ == "__main__":
    sys.exit(run("browse_search", test))
