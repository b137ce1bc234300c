#!/usr/bin/env python3
"""The pages that lead to others' work and the pages of their own, in a
real browser. demo saves its preferences and sees "Saved." by the Save
button, reaches from the settings page the profile page, saves a
visibility choice there and finds its other settings (a download limit set
before) as they were, then the service's messages; from the browse page it
reaches the folders it gets from friends, which lists the folder demo
subscribed to on the browse page, says that new files may take two hours
and brings one at once with Check now, until demo stops it there. The password,
usage, conversation and photo addresses land on the pages that do their
job: the preferences at the password form, the conversation with the
friend, and friend's album with a picture or the slideshow; the blank page
is blank, and an address that leads to no page says so and leads home."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, demo_folder, log, run, sign_in, wait_for, words_broken  # noqa: E402

SHARE = "Holidays & <recipes>"
ALBUM = "Harbour & <b>town"


def text_of(driver, css):
    found = driver.find_all(css)
    return driver.text(found[0]) if found else ""


def click_link(driver, text):
    for link in driver.find_all("main a"):
        if driver.text(link) == text:
            driver.click(link)
            return
    raise Failure("no link %r on %s" % (text, driver.url()))


def entry_names(driver):
    nodes = driver.find_all("#entries li .name button, #entries li .name span:not(.kind)")
    return [driver.text(node) for node in nodes]


def click_entry(driver, name):
    wait_for("the entry " + name, lambda: name in entry_names(driver))
    for button in driver.find_all("#entries li .name button"):
        if driver.text(button) == name:
            driver.click(button)
            return
    raise Failure("no folder %r among %r" % (name, entry_names(driver)))


def in_view(driver, css):
    """Whether the element is shown and wholly inside the window as it is scrolled now."""
    return driver.execute(
        "var node = document.querySelector(arguments[0]); if (!node || node.hidden) return false;"
        "var box = node.getBoundingClientRect();"
        "return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;", css)


def save_preferences(session, driver, demo):
    """The preferences are saved from the Save button at the bottom of a long form; the page comes back with
    "Saved." where the user pressed it, on a desktop and on a phone."""
    for width, height, label in ((1280, 800, "preferences-saved"), (390, 844, "preferences-saved-phone")):
        driver.window_size(width, height)
        driver.open(demo.base + "/290")
        driver.type(wait_for("the preferences form", lambda: driver.find("#maxdownspeed")), "50")
        driver.click(driver.find("#preferences button[type=submit]"))
        wait_for("the preferences saved", lambda: not driver.find_all("#preferences-saved[hidden]"))
        wait_for("the note that they are saved in view at %d px" % width,
                 lambda: in_view(driver, "#preferences-saved") and in_view(driver, "#preferences-save"))
        driver.screenshot(os.path.join(session.out, "%s-%s.png" % (session.name, label)))
    driver.window_size(1280, 800)


def profile(session, driver, demo):
    # A setting of the preferences form that the profile's form must leave as it is.
    save_preferences(session, driver, demo)

    driver.open(demo.base + "/200")
    wait_for("the settings page", lambda: driver.find_all("main a"))
    click_link(driver, "Profile and visibility")
    wait_for("the profile page", lambda: driver.url().endswith("/230"))
    wait_for("the user's id", lambda: text_of(driver, "#profile-user") == "demo")
    if driver.execute("return document.getElementById('language').value;") != "en":
        raise Failure("the stored language is not the one chosen")
    session.screenshots("profile")
    driver.click(driver.find("input[name=public_allow][value=off]"))
    driver.click(driver.find("input[name=public_request][value=on]"))
    driver.click(driver.find("#profile-save"))
    wait_for("the profile saved", lambda: text_of(driver, "#profile-note") == "Saved.")
    demo.wait_logged("the choices sent to the service", r"'property_set' \{ allow2seeid => 0 \}")
    demo.wait_logged("the choices sent to the service", r"'property_set' \{ request2seeid => 1 \}")
    session.screenshots("profile-saved")
    driver.open(demo.base + "/290")
    value = wait_for("the download limit", lambda: driver.execute(
        "var box = document.getElementById('maxdownspeed'); return box && box.value;"))
    if value != "50":
        raise Failure("saving the profile changed the download limit to " + repr(value))


def service_messages(session, driver, demo):
    driver.open(demo.base + "/200")
    wait_for("the settings page", lambda: driver.find_all("main a"))
    click_link(driver, "Messages from the service")
    wait_for("the service's messages", lambda: driver.url().endswith("/470"))
    wait_for("what the service says",
             lambda: text_of(driver, "#system-note") == "" and
             (driver.find_all("#system-messages li") or not driver.find_all("#system-empty[hidden]")))
    log("the service's messages read: " + text_of(driver, "main"))
    session.screenshots("service-messages")


def downloads_xml(driver):
    return driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "fetch('/902?dir=down').then(function (r) { return r.text(); }).then(done, function (e) { done(String(e)); });")


def check_now(session, driver, demo, friend, shared):
    """A friend tells of new files at most every two hours: the page says so, not that they come at once, and its
    Check now brings a new file of the folder demo gets."""
    said = text_of(driver, "#subscriptions .group-head .detail")
    if "two hours" not in said or "as Quorvel reads" in said:
        raise Failure("the folders demo gets say of new files " + repr(said))
    pages = Pages(friend, "friend", "friend")
    scans = len(re.findall(r"UpdateFromMeFiles:.*Finished", friend.log_text()))
    with open(os.path.join(shared, "Beach trip", "Sunsets", "sunset 3.png"), "wb") as f:
        with open(os.path.join(shared, "Beach trip", "Sunsets", "sunset 1.png"), "rb") as picture:
            f.write(picture.read())
    pages.post("/219", {})
    wait_for("friend's scan of the new picture",
             lambda: len(re.findall(r"UpdateFromMeFiles:.*Finished", friend.log_text())) > scans)
    if "sunset 3.png" in downloads_xml(driver):
        raise Failure("the new picture came before demo read the friend's list")
    check = [b for b in driver.find_all("#subscriptions .group-head button") if driver.text(b) == "Check now"]
    if not check:
        raise Failure("the folders demo gets offer no Check now")
    driver.click(check[0])
    wait_for("the friend's list read", lambda: "List read" in text_of(driver, "#subscriptions .group-state"))
    wait_for("the new picture queued for download", lambda: "sunset 3.png" in downloads_xml(driver))
    session.screenshots("subscriptions-checked")


def subscriptions(session, driver, demo, friend, shared):
    driver.open(demo.base + "/340")
    click_link(driver, "Folders you get")
    wait_for("the folders demo gets", lambda: driver.url().endswith("/130"))
    wait_for("their empty state", lambda: "Get new files" in text_of(driver, "#subscriptions-empty"))
    session.screenshots("subscriptions-empty")

    driver.open(demo.base + "/340?user=friend")
    click_entry(driver, SHARE)
    click_entry(driver, "Beach trip")
    wait_for("the subfolder", lambda: "Sunsets" in entry_names(driver))
    driver.click(driver.find("#entries li input[type=checkbox]"))
    wait_for("the subscription", lambda: "will be downloaded as they appear" in text_of(driver, "#action-note"))

    # The folders come before the contact list here: until it comes, the friend is not called offline.
    held = driver.hold_requests("/903")
    driver.open(demo.base + "/340")
    click_link(driver, "Folders you get")
    wait_for("the subscribed folder", lambda: driver.find_all("#subscriptions li"))
    said = text_of(driver, "#subscriptions .group-head .detail")
    if said:
        raise Failure("before the contact list came, the folders demo gets said " + repr(said))
    driver.release_requests()
    driver.stop_holding(held)
    wait_for("the friend online", lambda: text_of(driver, "#subscriptions .group-head .detail").startswith("Online."))
    shown = text_of(driver, "#subscriptions li .name a")
    if shown != SHARE + " / Beach trip / Sunsets":
        raise Failure("the subscribed folder reads " + repr(shown))
    if text_of(driver, "#subscriptions h2") != "friend":
        raise Failure("the folder is filed under " + repr(text_of(driver, "#subscriptions h2")))
    if not re.search(r"\d+ files?", text_of(driver, "#subscriptions li .detail")):
        raise Failure("the folder's contents read " + repr(text_of(driver, "#subscriptions li .detail")))
    broken = words_broken(driver, "#subscriptions .group-head h2")
    if broken:
        raise Failure("at 390 px the friend's name on the folders demo gets breaks inside " + repr(broken))
    session.screenshots("subscriptions")
    check_now(session, driver, demo, friend, shared)
    driver.click(driver.find("#subscriptions li button"))
    wait_for("the subscription ended", lambda: not driver.find_all("#subscriptions li") and
             "Get new files" in text_of(driver, "#subscriptions-empty"))
    if "no longer download" not in text_of(driver, "#subscriptions-note"):
        raise Failure("ending the subscription says " + repr(text_of(driver, "#subscriptions-note")))


def forwarded(session, driver, demo):
    cases = [
        ("/240", r"/290#password-title$", "#password-form"),
        ("/110", r"/290#usage-title$", "#usage-title"),
        ("/411?user=friend", r"/410\?user=friend$", "#top nav"),
        ("/420?user=friend&nick=friend", r"/410\?user=friend&nick=friend$", "#top nav"),
    ]
    for address, landing, element in cases:
        driver.open(demo.base + address)
        wait_for(address + " to lead on", lambda: re.search(landing, driver.url()))
        wait_for("the page it leads to", lambda: driver.find_all(element))

    # The blank page is one: nothing on it, and no error.
    driver.open(demo.base + "/111")
    blank = wait_for("the blank page", lambda: driver.execute(
        "return document.readyState === 'complete' && [performance.getEntriesByType('navigation')[0].responseStatus,"
        " document.body.innerText.trim()];"))
    if blank != [200, ""]:
        raise Failure("the blank page answered %r" % (blank,))

    # An address that leads to no page says so in the pages' look, names the address as text and leads home.
    driver.open(demo.base + "/999?x=<b>")
    heading = wait_for("the page for no page", lambda: driver.find_all("main h1"))
    if driver.text(heading[0]) != "No such page" or driver.find_all("main b"):
        raise Failure("an unknown address shows %r" % driver.text(driver.find("main")))
    if driver.execute("return getComputedStyle(document.querySelector('.panel')).backgroundColor;") in (
            "rgba(0, 0, 0, 0)", "transparent"):
        raise Failure("the page for no page has not the pages' look")
    driver.click([a for a in driver.find_all("main a") if driver.text(a) == "Go to the home page"][0])
    wait_for("the home page", lambda: driver.find_all("#top nav a"))
    driver.open(demo.base + "/999?x=<b>")
    wait_for("the page for no page", lambda: driver.find_all("main h1"))
    session.screenshots("no-such-page")

    album = "album=" + ALBUM.replace("&", "%26").replace("<", "%3C").replace(">", "%3E").replace(" ", "%20")
    driver.open(demo.base + "/354?friend=friend&" + album)
    wait_for("friend's album", lambda: driver.find_all("#pictures .tile") and
             driver.find_all("#picture-panel[hidden]") and not driver.find_all("#album-panel[hidden]"))
    session.screenshots("photo-preview")
    names = [driver.attribute(tile, "aria-label") for tile in driver.find_all("#pictures .tile")]
    driver.open(demo.base + "/358?friend=friend&" + album + "&name=" + names[-1].replace(" ", "%20"))
    wait_for("the picture named", lambda: not driver.find_all("#picture-panel[hidden]") and
             text_of(driver, "#picture-position").startswith("%d of %d" % (len(names), len(names))))
    session.screenshots("photo-view")
    driver.open(demo.base + "/352?friend=friend&" + album)
    wait_for("the slideshow", lambda: driver.find_all("#slideshow[aria-pressed=true]") and
             not driver.find_all("#picture-panel[hidden]"))
    session.screenshots("photo-slideshow")


def test(session):
    share = demo_folder(session, SHARE)
    friend = session.client("friend", user="friend", share=share,
                            album=demo_folder(session, ALBUM, album=True))
    demo = session.client("demo", user="demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")

    profile(session, driver, demo)
    service_messages(session, driver, demo)
    subscriptions(session, driver, demo, friend, share)
    forwarded(session, driver, demo)


if __name__ == "__main__":
    sys.exit(run("new_pages", test))
