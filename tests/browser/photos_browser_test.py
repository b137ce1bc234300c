#!/usr/bin/env python3
"""Photos in a real browser: friend shares an album of generated pictures
whose name holds markup, demo has an album of its own. demo signs in on the
pages, sees its album and friend's with its cover, opens friend's album
(its contents and thumbnails come from friend's client; the page names
friend as demo did, "Fred Harbour", also when loaded again), views a
picture with its thumbnail standing in until the picture comes, then in its own album rotates a picture and
captions it; the caption is still there when the page is loaded again.
Names and captions reach the page as text. The address holds the album and
the picture shown: Back, Forward and Reload land where the user was, in
demo's album and in friend's."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, log, rename_friend, run, sign_in, wait_for  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FRIENDS_ALBUM = "Harbour & <b>town"
OWN_ALBUM = "My trip"
CAPTION = "Sunset <i>over</i> the harbour"
FRIENDS_NAME = "Fred Harbour"


def make_album(session, name):
    folder = os.path.join(session.work, "albums", name)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-demo-share"), "--album", folder], check=True)
    return folder


def tile_names(driver, grid):
    return [driver.text(node) for node in driver.find_all("#%s .tile-name" % grid)]


def click_tile(driver, grid, name):
    for tile in driver.find_all("#%s .tile" % grid):
        if name in driver.text(tile):
            driver.click(tile)
            return
    raise Failure("no tile %r among %r" % (name, tile_names(driver, grid)))


def loaded_pictures(driver, selector):
    """How many of the images are there and drawn."""
    return driver.execute("return Array.prototype.filter.call(document.querySelectorAll(arguments[0]),"
                          " function (img) { return img.complete && img.naturalWidth > 0; }).length;", selector)


def shown_size(driver):
    return driver.execute("var img = document.getElementById('picture');"
                          "return img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;")


def place(driver):
    """Where the page is: the panel shown, with the album's title or the picture's name."""
    return driver.execute(
        "var panel = ['albums-panel', 'album-panel', 'picture-panel'].filter(function (id) {"
        "  return !document.getElementById(id).hidden; }).join(',');"
        "if (panel === 'album-panel') return [panel, document.getElementById('album-title').textContent];"
        "if (panel === 'picture-panel')"
        "  return [panel, document.getElementById('picture-position').textContent.replace(/^[^:]*: /, '')];"
        "return [panel, ''];")


def walk(driver, steps):
    """Each step is a script (history.back(), location.reload(), a click), the panel it leads to, and the
    start of the album's title or the picture's name shown there."""
    for script, panel, shown in steps:
        driver.execute(script)
        wait_for("%s to show %s %s" % (script, panel, shown),
                 lambda: place(driver)[0] == panel and place(driver)[1].startswith(shown))
        if panel == "album-panel":
            wait_for("the album's pictures", lambda: len(driver.find_all("#pictures .tile")) > 0)
        if panel == "picture-panel":
            wait_for("the picture drawn", lambda: shown_size(driver))


def open_own_album(driver, demo):
    """demo's pages signed in, with demo's own album open and its pictures drawn."""
    sign_in(driver, demo, "demo", "demo")
    driver.open(demo.base + "/351")
    wait_for("demo's own album", lambda: OWN_ALBUM in tile_names(driver, "own-albums"))
    click_tile(driver, "own-albums", OWN_ALBUM)
    wait_for("demo's pictures", lambda: loaded_pictures(driver, "#pictures img") == 10)


def test(session):
    friend = session.client("friend", user="friend", album=make_album(session, FRIENDS_ALBUM))
    demo = session.client("demo", user="demo", album=make_album(session, OWN_ALBUM))
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")
    friend.wait_logged("friend's sign-in", r"DeviceConnect: signed in as friend")

    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    rename_friend(driver, demo, "friend", FRIENDS_NAME)
    driver.open(demo.base + "/351")
    wait_for("demo's own album", lambda: OWN_ALBUM in tile_names(driver, "own-albums"))
    wait_for("its cover", lambda: loaded_pictures(driver, "#own-albums img") == 1)
    session.screenshots("photos")

    # friend's album, asked for from friend's client.
    wait_for("friend in the list", lambda: driver.execute(
        "return Array.prototype.some.call(document.querySelectorAll('#friend-id option'),"
        " function (o) { return o.value === 'friend'; });"))
    driver.click(driver.find("#friend-form button"))
    wait_for("friend's album", lambda: FRIENDS_ALBUM in tile_names(driver, "friend-albums"))
    if driver.find_all("#friend-albums b"):
        raise Failure("the friend's album name became markup")
    # The cover comes with the album list, before the album is opened.
    wait_for("the friend's album cover", lambda: loaded_pictures(driver, "#friend-albums img") == 1)
    session.screenshots("friend-albums")
    click_tile(driver, "friend-albums", FRIENDS_ALBUM)
    wait_for("the friend's ten pictures", lambda: len(driver.find_all("#pictures .tile")) == 10)
    wait_for("their thumbnails, fetched from friend", lambda: loaded_pictures(driver, "#pictures img") == 10)
    log("friend's pictures: %r" % tile_names(driver, "pictures"))
    title = FRIENDS_ALBUM + " \u2014 shared by " + FRIENDS_NAME
    wait_for("the album titled with friend's name", lambda: driver.text(driver.find("#album-title")) == title)
    session.screenshots("friend-album")
    driver.open(driver.url())
    wait_for("the album opened again from its address", lambda: len(driver.find_all("#pictures .tile")) == 10)
    wait_for("friend's name after a reload", lambda: driver.text(driver.find("#album-title")) == title)
    # Every word the picture's note shows while the picture comes.
    driver.execute("window.notes = []; new MutationObserver(function () {"
                   "  window.notes.push(document.getElementById('picture-note').textContent); })"
                   ".observe(document.getElementById('picture-note'),"
                   " {childList: true, subtree: true, characterData: true});")
    click_tile(driver, "pictures", "harbour.png")
    wait_for("the picture view", lambda: not driver.execute("return document.getElementById('picture-panel').hidden;"))
    wait_for("a picture shown", lambda: shown_size(driver))
    wait_for("the picture itself, or its thumbnail while it comes", lambda: shown_size(driver) == [160, 120] or
             "Fetching" in driver.text(driver.find("#picture-note")))
    if not driver.execute("return document.getElementById('edit-tools').hidden;"):
        raise Failure("a friend's picture offers the edit tools")
    fetching = [note for note in driver.execute("return window.notes;") if note.startswith("Fetching")]
    if not fetching or any(note != "Fetching the picture from " + FRIENDS_NAME + "\u2026" for note in fetching):
        raise Failure("while the picture came the page said %r" % fetching)
    session.screenshots("friend-picture")
    walk(driver, [("location.reload();", "picture-panel", "harbour.png"),
                  ("history.back();", "album-panel", FRIENDS_ALBUM),
                  ("history.back();", "albums-panel", ""),
                  ("history.forward();", "album-panel", FRIENDS_ALBUM),
                  ("location.reload();", "album-panel", FRIENDS_ALBUM),
                  ("history.back();", "albums-panel", "")])
    wait_for("friend's albums listed again", lambda: FRIENDS_ALBUM in tile_names(driver, "friend-albums"))
    click_tile(driver, "friend-albums", FRIENDS_ALBUM)
    wait_for("the friend's pictures again", lambda: len(driver.find_all("#pictures .tile")) == 10)
    click_tile(driver, "pictures", "harbour.png")

    # demo's own album: rotate a picture and caption it.
    driver.click(driver.find("#to-album"))
    driver.click(driver.find("#to-albums"))
    click_tile(driver, "own-albums", OWN_ALBUM)
    wait_for("demo's pictures", lambda: loaded_pictures(driver, "#pictures img") == 10)
    click_tile(driver, "pictures", "dawn.png")
    wait_for("dawn at its size", lambda: shown_size(driver) == [160, 120])
    driver.click(driver.find("#rotate-right"))
    wait_for("dawn turned upright", lambda: shown_size(driver) == [120, 160])
    driver.type(driver.find("#caption-text"), CAPTION)
    driver.click(driver.find("#caption-form button"))
    wait_for("the caption saved", lambda: driver.text(driver.find("#picture-note")) == "Caption saved.")
    session.screenshots("own-picture")

    driver.open(demo.base + "/351")
    wait_for("demo's own album again", lambda: OWN_ALBUM in tile_names(driver, "own-albums"))
    click_tile(driver, "own-albums", OWN_ALBUM)
    wait_for("the caption on the album's page", lambda: CAPTION in tile_names(driver, "pictures"))
    click_tile(driver, "pictures", CAPTION)
    wait_for("the caption under the picture", lambda: driver.text(driver.find("#caption")) == CAPTION)
    if driver.find_all("#caption i"):
        raise Failure("the caption became markup")
    wait_for("dawn still upright", lambda: shown_size(driver) == [120, 160])
    back_and_forth(session, driver, demo)


def back_and_forth(session, driver, demo):
    """From another page to Photos, an album and a picture; then Back, Forward, Reload and the page's own
    buttons, each landing where the address says."""
    driver.open(demo.base + "/001")
    driver.open(demo.base + "/351")
    wait_for("demo's own album", lambda: OWN_ALBUM in tile_names(driver, "own-albums"))
    click_tile(driver, "own-albums", OWN_ALBUM)
    wait_for("demo's pictures", lambda: loaded_pictures(driver, "#pictures img") == 10)
    click_tile(driver, "pictures", CAPTION)
    wait_for("dawn", lambda: place(driver) == ["picture-panel", "dawn.png"])
    walk(driver, [("history.back();", "album-panel", OWN_ALBUM),
                  ("history.back();", "albums-panel", ""),
                  ("history.forward();", "album-panel", OWN_ALBUM),
                  ("history.forward();", "picture-panel", "dawn.png"),
                  ("location.reload();", "picture-panel", "dawn.png")])
    driver.click(driver.find("#next"))
    following = wait_for("the next picture", lambda: place(driver)[1] != "dawn.png" and place(driver)[1])
    session.screenshots("picture-reloaded")
    walk(driver, [("location.reload();", "picture-panel", following),
                  # Next and Previous step within the picture's place: Back leads to the album.
                  ("history.back();", "album-panel", OWN_ALBUM),
                  ("document.getElementById('to-albums').click();", "albums-panel", ""),
                  ("history.back();", "album-panel", OWN_ALBUM)])
    if not driver.url().endswith("/351?album=My%20trip"):
        raise Failure("the album's address is " + driver.url())


if __name__ == "__main__":
    sys.exit(run("photos", test))
