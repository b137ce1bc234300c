#!/usr/bin/env python3
"""Sharing a folder from a real browser: demo signs in, finds a folder of
its own through the picker (Documents, then the folder), shares it, lets
the friend (whom demo named "Fred Harbour") see it in the access editor,
and the list says so by that name, also when loaded again; the friend's
view then holds the folder; demo stops sharing it and the friend's view no
longer does. A group made on the Friends page gets a folder shared with it;
renamed, the folder is shared with the new name; removed, the folder is no
longer shared and stays on the disk. The download folder page picks another
folder the same way.
At a phone's width, folders with long names deep down keep the page from
scrolling sideways.

The friend's view is taken from the friend's own pages, which browse demo
("/341", "/908"), in the same browser under the friend's own page host."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, check_list_stays, log, rename_friend, run, sign_in, wait_for  # noqa: E402

FOLDER = "Holiday 2024"
# Names with no place to break a line: two deep in Documents, and the music folder's.
LONG_PATH = ("Scanned_letters_of_the_whole_family_from_the_attic_1950_1999",
             "Letters_to_Grandmother_Harbour_and_the_cousins_in_the_mountains")
LONG_MUSIC = "Recordings_from_the_old_cassettes_of_the_family_1970_to_1999"
FRIENDS_NAME = "Fred Harbour"


def fetch(driver, url, form=None):
    """The status and text of a request made by the page shown, with its cookies."""
    options = {"credentials": "same-origin", "cache": "no-store"}
    if form is not None:
        options.update(method="POST", body=form,
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
    answer = driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "fetch(arguments[0], JSON.parse(arguments[1])).then(function (r) {"
        "  return r.text().then(function (t) { done([r.status, t]); }); },"
        "  function (e) { done([0, String(e)]); });", url, json.dumps(options))
    return answer[0], answer[1]


def click(driver, css):
    driver.click(wait_for(css, lambda: driver.find(css)))


def make_folders(client):
    documents = os.path.join(client.home, "Documents")
    for sub in (os.path.join(FOLDER, "Day 1"), os.path.join(FOLDER, "Day 2"), "Downloads", "Letters"):
        os.makedirs(os.path.join(documents, sub), exist_ok=True)
    for name, text in (("Day 1/beach.txt", "sand"), ("Day 2/hills.txt", "grass"), ("notes.txt", "plans")):
        with open(os.path.join(documents, FOLDER, name), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(documents, *LONG_PATH), exist_ok=True)
    # A user folder of the XDG set beside Documents; Music and the others do not exist.
    os.makedirs(os.path.join(client.home, "Pictures"), exist_ok=True)
    return os.path.realpath(documents)


class FriendsView:
    """What the friend can see of demo's shares."""

    def __init__(self, session, driver, demo, friend):
        self.session = session
        self.driver = driver
        self.demo = demo
        self.friend = friend
        self.friend_signed_in = False

    def _friend_pages(self):
        """Opens the friend's pages under its own page host, so that the two clients' cookies stay apart;
        once signed in, the browser keeps the friend's session."""
        driver = self.driver
        if self.friend_signed_in:
            driver.open(self.friend.base + "/001")
            wait_for("the friend's signed-in page", lambda: driver.find("#connection-state"))
            return
        self.friend_signed_in = True
        # The friend's launch key, under its page host: a session of its own beside demo's.
        sign_in(driver, self.friend, "friend", "friend")

    def _browse_with_friends_pages(self):
        status, text = fetch(self.driver, "/341", "user=demo&full=on")
        if status != 200:
            raise Failure("the friend's pages could not browse demo: %d %s" % (status, text[:300]))

        def listing():
            status, text = fetch(self.driver, "/908?user=demo")
            return status == 200 and "tryagain" not in text and "timedout" not in text and text

        return wait_for("the friend's listing of demo", listing)

    def holds(self, folder):
        """Whether the friend's view of demo holds the folder."""
        self._friend_pages()
        text = self._browse_with_friends_pages()
        self.driver.open(self.demo.base + "/210")
        return '"%s"' % os.path.basename(folder) in text


def share_a_folder(session, driver, demo, documents):
    driver.open(demo.base + "/210")
    # The sign-in made a folder for each group, shared with that group.
    wait_for("the group folders", lambda: driver.find('#shares li[data-key$="/Contacts"]'))
    session.screenshots("group-shares")

    click(driver, "#add-share")
    # The places: the home folder and the user folders that exist, then the computer.
    wait_for("the places", lambda: driver.find_all('#picker-list button[aria-label="Open Documents"]'))
    places = [driver.text(b) for b in driver.find_all("#picker-list li button.name")]
    if places != ["Home", "Documents", "Pictures", "Computer"]:
        raise Failure("the places read %r" % places)
    click(driver, '#picker-list button[aria-label="Open Documents"]')
    wait_for("the Documents folder's own folders",
             lambda: driver.find('#picker-list li[data-path="%s/%s"]' % (documents, FOLDER)))
    crumbs = [driver.text(b) for b in driver.find_all("#picker-path button")]
    if crumbs[-1] != "Documents" or crumbs[0] != "Places":
        raise Failure("the path above the picker reads %r" % crumbs)
    session.screenshots("picker")
    click(driver, '#picker-list button[aria-label="Share: %s"]' % FOLDER)

    # The editor of who may see it opens first; the folder is shared only once that is chosen.
    friend_box = '#access-friends input[value="friend"]'
    wait_for("the friend in the access editor", lambda: driver.find(friend_box))
    wait_for("the editor to be ready", lambda: driver.attribute(driver.find("#access-save"), "disabled") is None)
    folder = os.path.join(documents, FOLDER)
    row = '#shares li[data-key="%s"]' % folder
    driver.click(driver.find("#access-save"))
    wait_for("the ask to choose first", lambda: "Choose who may see" in driver.text(driver.find("#access-error")))
    session.screenshots("access-editor")
    if driver.find_all(row):
        raise Failure("the folder is shared before anybody was chosen to see it")
    driver.click(driver.find(friend_box))
    driver.click(driver.find("#access-save"))
    wait_for("the share visible to the friend, by the name demo gave it",
             lambda: driver.text(driver.find(row + " .audience")) == "Visible to: " + FRIENDS_NAME)
    wait_for("the scan to be over", lambda: "up to date" in driver.text(driver.find("#scan-state")))
    session.screenshots("shared")
    return folder, row


def group_part(driver, name, css):
    """The element css of the section of the group called name on the Friends page, or None."""
    titles = [driver.text(h) for h in driver.find_all("#groups section.group h2")]
    if name not in titles:
        return None
    found = driver.find_all("#groups section.group " + css)
    return found[titles.index(name)] if len(found) == len(titles) else None


def group_folder(session, driver, demo):
    """A group's folder is shared with it while the group lives: through a rename and until it is removed."""
    driver.open(demo.base + "/001")
    click(driver, "#new-group-open")
    driver.type(wait_for("the new group's name", lambda: driver.find("#new-group-name")), "Family")
    click(driver, "#new-group button[type=submit]")
    wait_for("the group made", lambda: "was created" in driver.text(driver.find("#friends-note")))
    result = driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "Q.post('/442', {user: 'friend', group: 'Family'}).then(function () { done('ok'); },"
        "  function (e) { done(String(e)); });")
    if result != "ok":
        raise Failure("the friend was not added to the group: %r" % result)

    row = '#shares li[data-key$="/FromMe/Family"]'
    driver.open(demo.base + "/210")
    wait_for("the group's folder shared with it",
             lambda: driver.find_all(row) and driver.text(driver.find(row + " .audience")) == "Visible to: Family")
    folder = driver.attribute(driver.find(row), "data-key")

    driver.open(demo.base + "/001")
    driver.click(wait_for("the group's Rename",
                          lambda: group_part(driver, "Family", ".group-head .actions button:first-child")))
    driver.type(group_part(driver, "Family", "form input"), "Relatives")
    driver.click(group_part(driver, "Family", "form button[type=submit]"))
    wait_for("the group renamed",
             lambda: group_part(driver, "Relatives", "h2") and not group_part(driver, "Family", "h2"))
    driver.open(demo.base + "/210")
    wait_for("the folder shared with the group's new name",
             lambda: driver.find_all(row) and driver.text(driver.find(row + " .audience")) == "Visible to: Relatives")
    session.screenshots("group-renamed")

    driver.open(demo.base + "/001")
    driver.click(wait_for("the group's Remove",
                          lambda: group_part(driver, "Relatives", ".group-head .actions button:last-child")))
    driver.click(wait_for("the question", lambda: group_part(driver, "Relatives", ".confirm button.danger")))
    wait_for("the group removed", lambda: "was removed" in driver.text(driver.find("#friends-note")))
    driver.open(demo.base + "/210")
    wait_for("the group folders listed", lambda: driver.find_all('#shares li[data-key$="/Contacts"]'))
    wait_for("the removed group's folder no longer shared", lambda: not driver.find_all(row))
    session.screenshots("group-removed")
    if not os.path.isfile(os.path.join(folder, "readme.txt")):
        raise Failure("the removed group's folder %s is gone from the disk" % folder)


def choose_download_folder(session, driver, demo, documents):
    driver.open(demo.base + "/220")
    wait_for("the download folder", lambda: driver.text(driver.find("#tome-path")) not in ("", "none"))
    session.screenshots("download-folder")
    click(driver, "#change-tome")
    click(driver, '#picker-list button[aria-label="Open Documents"]')
    click(driver, '#picker-list button[aria-label="Use: Downloads"]')
    wanted = os.path.join(documents, "Downloads")
    wait_for("the new download folder", lambda: driver.text(driver.find("#tome-path")) == wanted)
    session.screenshots("download-folder-chosen")


def sideways(driver):
    """How far the page scrolls sideways, in CSS pixels."""
    return driver.execute("var root = document.documentElement; return root.scrollWidth - root.clientWidth;")


def long_path_on_a_phone(session, driver, demo, documents):
    """At 390 px the places, and each folder down a path of long names, fit the page's width."""
    os.makedirs(os.path.join(demo.home, LONG_MUSIC))
    with open(os.path.join(demo.folder, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_MUSIC_DIR="$HOME/%s"\n' % LONG_MUSIC)
    driver.window_size(390, 844)
    driver.open(demo.base + "/210")
    click(driver, "#add-share")
    wait_for("the places", lambda: driver.find_all('#picker-list button[aria-label="Open Music"]'))
    session.screenshots("picker-long-places")
    driver.window_size(390, 844)
    if sideways(driver) > 0:
        raise Failure("the places scroll %d px sideways at 390 px" % sideways(driver))
    path = documents
    for name in ("Documents",) + LONG_PATH:
        click(driver, '#picker-list button[aria-label="Open %s"]' % name)
        path = path if name == "Documents" else os.path.join(path, name)
        wait_for("the picker in " + path, lambda: not driver.find_all("#picker-list[aria-busy]") and
                 driver.text(driver.find("#picker-path [aria-current]")) == name)
        if sideways(driver) > 0:
            raise Failure("in %s the page scrolls %d px sideways at 390 px" % (path, sideways(driver)))
    session.screenshots("picker-long-path")


def test(session):
    friend = session.client("friend", user="friend")
    demo = session.client("demo")
    documents = make_folders(demo)
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    rename_friend(driver, demo, "friend", FRIENDS_NAME)

    folder, row = share_a_folder(session, driver, demo, documents)
    view = FriendsView(session, driver, demo, friend)
    if not wait_for("the friend to see the folder", lambda: view.holds(folder)):
        raise Failure("the friend does not see " + folder)

    driver.open(demo.base + "/210")
    wait_for("the shared folder's row", lambda: driver.find(row))
    # Loaded again, the page still names the friend as demo did, not by its user id.
    wait_for("the friend's name after a reload",
             lambda: driver.text(driver.find(row + " .audience")) == "Visible to: " + FRIENDS_NAME)
    session.screenshots("shared-reloaded")
    check_list_stays(driver, "#scan-state", row)
    click(driver, row + " button.danger")
    click(driver, row + " .confirm button.danger")
    wait_for("the list without the share", lambda: not driver.find_all(row))
    if view.holds(folder):
        raise Failure("the friend still sees " + folder + " after it was unshared")
    session.screenshots("unshared")

    group_folder(session, driver, demo)
    choose_download_folder(session, driver, demo, documents)
    long_path_on_a_phone(session, driver, demo, documents)


if __name__ == "__main__":
    sys.exit(run("sharing", test))
