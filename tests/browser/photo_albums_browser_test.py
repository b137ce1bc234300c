#!/usr/bin/env python3
"""Managing an own album in a real browser, all by clicking. demo's album
is shared with all friends; friend's pages (the same browser, under
friend's own page host) list demo's albums. demo describes the album and reads a
picture's size; removing a picture asks first and keeping it keeps it; the
folder picker lists pictures (not other files) and adds one. demo stops
sharing the album: friend's next browse has no album; demo lets friend
alone see it: friend's next browse has it again, and demo's page names
friend as demo did ("Fred Harbour"), also when loaded again. Deleting the album asks
first and then takes it off the list; a new album says in words that it
has no pictures yet. Moving the first picture earlier or the last later
cannot be done, and its button is disabled and looks it. Names and
descriptions reach the page as text."""
import os
import re
import shutil
import sys

# The photos test is imported for its helpers; nothing is cached beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, log, looks_disabled, rename_friend, run, sign_in, wait_for  # noqa: E402
from photos_browser_test import OWN_ALBUM, click_tile, make_album, open_own_album, tile_names  # noqa: E402

DESCRIPTION = "Ten days <b>by</b> the sea"
PICKED_FOLDER = "Boat trip"
FRIENDS_NAME = "Fred Harbour"


def click(driver, css):
    driver.click(wait_for(css, lambda: driver.find(css)))


def visible(driver, css):
    return driver.execute("var n = document.querySelector(arguments[0]); return Boolean(n) && !n.closest('[hidden]');",
                          css)


def text_of(driver, css):
    return driver.text(driver.find(css))


def picture_count(driver):
    return len(driver.find_all("#pictures .tile"))


class FriendsPhotos:
    """friend's Photos page with demo's albums, under friend's own page host, so that the two sessions' cookies
    stay apart; demo's pages come back under demo's."""

    def __init__(self, driver, demo, friend):
        self.driver = driver
        self.demo = demo
        self.friend = friend
        sign_in(driver, friend, "friend", "friend")

    def albums(self):
        """The album names of demo's that friend's page lists after a fresh browse."""
        driver = self.driver
        driver.open(self.friend.base + "/351?user=demo")

        def answered():
            names = tile_names(driver, "friend-albums")
            return names or (visible(driver, "#friend-empty") and "shares no albums" in text_of(driver, "#friend-empty")
                             and ["none"])

        names = wait_for("friend's browse of demo's albums", answered)
        return [] if names == ["none"] else names

    def back_to_demo(self):
        self.driver.open(self.demo.base + "/351?album=" + OWN_ALBUM.replace(" ", "%20"))
        wait_for("demo's album opened by its address", lambda: picture_count(self.driver) > 0)


def describe(session, driver):
    driver.type(driver.find("#description-text"), DESCRIPTION)
    click(driver, "#description-form button")
    wait_for("the description saved", lambda: text_of(driver, "#album-note") == "Description saved.")
    if text_of(driver, "#album-description") != DESCRIPTION or driver.find_all("#album-description b"):
        raise Failure("the description reads %r" % text_of(driver, "#album-description"))
    wait_for("who sees the album", lambda: text_of(driver, "#album-audience") == "Visible to: All friends")
    # The first picture cannot move earlier, nor the last later.
    looks_disabled(driver, "#pictures li:first-child .tile-actions button:first-child")
    looks_disabled(driver, "#pictures li:last-child .tile-actions button:last-child")
    session.screenshots("album")


def remove_asks_first(session, driver):
    click_tile(driver, "pictures", "dawn.png")
    wait_for("dawn's size", lambda: re.match(r"160 \u00d7 120 pixels, \d", text_of(driver, "#picture-details")))
    click(driver, "#remove-picture")
    wait_for("the question", lambda: visible(driver, "#remove-confirm"))
    if "dawn.png" not in text_of(driver, "#remove-question"):
        raise Failure("the question reads %r" % text_of(driver, "#remove-question"))
    session.screenshots("remove-question")
    click(driver, "#remove-no")
    wait_for("the question gone", lambda: not visible(driver, "#remove-confirm"))
    click(driver, "#to-album")
    wait_for("dawn kept", lambda: "dawn.png" in tile_names(driver, "pictures") and picture_count(driver) == 10)
    click_tile(driver, "pictures", "dawn.png")
    click(driver, "#remove-picture")
    click(driver, "#remove-yes")
    wait_for("dawn removed", lambda: not visible(driver, "#picture-panel") and picture_count(driver) == 9
             and "dawn.png" not in tile_names(driver, "pictures"))


def add_from_picker(session, driver, documents):
    click(driver, "#add-pictures")
    click(driver, '#picker-list button[aria-label="Open Documents"]')
    click(driver, '#picker-list button[aria-label="Open %s"]' % PICKED_FOLDER)
    add = '#picker-list button[aria-label="Add: boat.png"]'
    wait_for("the folder's picture", lambda: driver.find(add))
    listed = [driver.attribute(row, "data-path") for row in driver.find_all("#picker-list li")]
    if listed != [os.path.join(documents, PICKED_FOLDER, "boat.png")]:
        raise Failure("the picker lists %r, not the picture alone" % listed)
    session.screenshots("picker")
    click(driver, add)
    wait_for("boat.png added", lambda: "boat.png" in tile_names(driver, "pictures") and picture_count(driver) == 10)
    wait_for("its button says so",
             lambda: text_of(driver, '#picker-list button[aria-label="Added: boat.png"]') == "Added")
    click(driver, "#picker-close")


def test(session):
    friend = session.client("friend", user="friend")
    demo = session.client("demo", user="demo", album=make_album(session, OWN_ALBUM))
    documents = os.path.realpath(os.path.join(demo.home, "Documents"))
    os.makedirs(os.path.join(documents, PICKED_FOLDER))
    shutil.copy(os.path.join(session.work, "albums", OWN_ALBUM, "harbour.png"),
                os.path.join(documents, PICKED_FOLDER, "boat.png"))
    with open(os.path.join(documents, PICKED_FOLDER, "tickets.txt"), "w") as f:
        f.write("two tickets\n")
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")
    friend.wait_logged("friend's sign-in", r"DeviceConnect: signed in as friend")
    driver = session.browser()
    open_own_album(driver, demo)
    rename_friend(driver, demo, "friend", FRIENDS_NAME)
    driver.open(demo.base + "/351?album=" + OWN_ALBUM.replace(" ", "%20"))
    wait_for("demo's album opened again", lambda: picture_count(driver) == 10)
    describe(session, driver)
    remove_asks_first(session, driver)
    add_from_picker(session, driver, documents)

    view = FriendsPhotos(driver, demo, friend)
    if view.albums() != [OWN_ALBUM]:
        raise Failure("friend does not see the album shared with all friends")
    click_tile(driver, "friend-albums", OWN_ALBUM)
    wait_for("the description on friend's page", lambda: text_of(driver, "#album-description") == DESCRIPTION)
    # The page's address names the album, and opens it again.
    driver.open(driver.url())
    wait_for("the album opened again from its address", lambda: picture_count(driver) == 10
             and text_of(driver, "#album-description") == DESCRIPTION)
    view.back_to_demo()
    if text_of(driver, "#album-description") != DESCRIPTION:
        raise Failure("the album opened by its address has no description")

    click(driver, "#album-unshare")
    wait_for("the question", lambda: visible(driver, "#album-confirm"))
    session.screenshots("unshare-question")
    click(driver, "#album-confirm button.danger")
    wait_for("nobody sees it", lambda: text_of(driver, "#album-audience") == "Visible to: Nobody may see it yet")
    if visible(driver, "#album-unshare"):
        raise Failure("an album nobody sees offers to stop sharing it")
    found = view.albums()
    if found:
        raise Failure("friend's next browse still has %r" % found)
    log("friend's browse has no album once it is unshared")

    view.back_to_demo()
    click(driver, "#album-access")
    friend_box = '#access-friends input[value="friend"]'
    wait_for("the editor to be ready", lambda: driver.attribute(driver.find("#access-save"), "disabled") is None)
    click(driver, friend_box)
    session.screenshots("access-editor")
    click(driver, "#access-save")
    wait_for("friend alone sees it", lambda: text_of(driver, "#album-audience") == "Visible to: " + FRIENDS_NAME)
    if view.albums() != [OWN_ALBUM]:
        raise Failure("friend does not see the album shared with friend")

    view.back_to_demo()
    # Opened by its address, the album names friend as demo did, not by its user id.
    wait_for("friend's name after a reload",
             lambda: text_of(driver, "#album-audience") == "Visible to: " + FRIENDS_NAME)
    session.screenshots("album-named-friend")
    click(driver, "#album-delete")
    wait_for("the question", lambda: visible(driver, "#album-confirm"))
    click(driver, "#album-confirm button.danger")
    wait_for("the albums without it", lambda: visible(driver, "#albums-panel") and OWN_ALBUM not in
             tile_names(driver, "own-albums") and visible(driver, "#own-empty"))
    session.screenshots("deleted")

    # A new album has no pictures yet, and says so in words.
    driver.type(driver.find("#album-name"), "Next summer")
    click(driver, "#new-album button")
    card = wait_for("the new album's card", lambda: driver.find_all("#own-albums .tile"))[0]
    if driver.text(card).split("\n")[-1] != "no pictures yet, not shared":
        raise Failure("a new album reads %r" % driver.text(card))
    session.screenshots("new-album")
    album_names_and_places(session, driver, demo)


# Album names the page refuses while they are typed, and why: the rule of an album's name, then another album's.
REFUSED_ALBUMS = [
    ("Car/ol.", "cannot hold \u201c/\u201d"),
    ("..", "cannot be called \u201c..\u201d"),
    ("next SUMMER", "There is an album called \u201cNext summer\u201d already, whatever its capitals."),
]


def album_names_and_places(session, driver, demo):
    """The new album's field states the name rule and checks it while typing, each refusal with its own reason,
    and nothing is sent. An empty album offers no slideshow of nothing; an album that is not there says so and
    offers only the way back to the albums."""
    told = text_of(driver, "#album-rules")
    if "cannot hold / or \\" not in told or "whatever its capitals" not in told:
        raise Failure("the album name's rule reads %r" % told)
    for name, reason in REFUSED_ALBUMS:
        driver.type(driver.find("#album-name"), name)
        wait_for("%r refused while typed" % name, lambda: visible(driver, "#album-problem")
                 and reason in text_of(driver, "#album-problem"))
        click(driver, "#new-album button")
        if len(driver.find_all("#own-albums .tile")) != 1:
            raise Failure("%r made an album" % name)
    session.screenshots("album-name-refused")

    click_tile(driver, "own-albums", "Next summer")
    wait_for("the empty album", lambda: "This album is empty" in text_of(driver, "#pictures-empty"))
    looks_disabled(driver, "#start-slideshow")
    session.screenshots("empty-album")

    driver.open(demo.base + "/351?album=Nope")
    wait_for("the missing album said", lambda: "This album is not there any more" in text_of(driver, "#album-note"))
    offered = [driver.text(b) for b in driver.find_all("#album-panel button") if driver.text(b)]
    if offered != ["All albums"]:
        raise Failure("a missing album offers %r" % offered)
    session.screenshots("missing-album")


if __name__ == "__main__":
    sys.exit(run("photo-albums", test))
