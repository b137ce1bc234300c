#!/usr/bin/env python3
"""The feed and an invitation, from a real browser: after demo browses
friend's files and albums, the feed's day and friend's entry queue friend's
new files for download with one click each, and friend's albums are listed
in place; the link to them opens the Browse page on the albums. Then friend
invites demo anew: the feed says who invited and when,
and demo accepts on the Friends page without adding friend back, so friend
lists demo and demo's own list stays without friend. Last, friend removes
demo and invites them; demo declines, friend invites again and demo
accepts: after each answer the feed lists no invitation waiting."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, Pages, albums_view_holds, friend_sharing_with_demo, log,  # noqa: E402
                     make_demo_share, run, wait_for)

SHARE = "Holidays & <recipes>"
ALBUM = "Coast & <walk>"


def texts(driver, css):
    return [driver.text(node) for node in driver.find_all(css)]


def button(driver, css, text):
    found = [b for b in driver.find_all(css) if driver.text(b) == text]
    return found[0] if found else None


def click(driver, css, text):
    driver.click(wait_for("the button " + repr(text), lambda: button(driver, css, text)))


def feed_downloads(session, driver, demo):
    driver.open(demo.base + "/")
    click(driver, "#feed .feed-member button", "Download new files")
    queued = wait_for("friend's new files queued", lambda: [t for t in texts(driver, "#feed .feed-member p.note")
                                                             if "queued for download" in t])
    log("friend's entry: " + queued[0])
    click(driver, "#feed .feed-day .heading button", "Download all new files")
    day = wait_for("the day's answer", lambda: [t for t in texts(driver, "#feed .feed-day > p.note")
                                                     if t and not t.startswith("Asking")])
    if "queued for download" not in day[0] and "Nothing to download" not in day[0]:
        raise Failure("the day's download reads " + repr(day[0]))
    log("the day: " + day[0])

    click(driver, "#feed button", "List the albums")
    wait_for("friend's album listed", lambda: any(ALBUM in t and "10 pictures" in t
                                                  for t in texts(driver, "#feed li li")))
    session.screenshots("feed-downloads")
    # The link to friend's albums opens them on the Browse page, and they stay.
    link = wait_for("the link to friend's albums",
                    lambda: [a for a in driver.find_all("#feed a") if "view=albums" in driver.attribute(a, "href")])
    driver.click(link[0])
    wait_for("friend's albums on the Browse page", lambda: driver.url().endswith("/340?user=friend&view=albums")
             and albums_view_holds(driver) and texts(driver, "#entries li .name button") == [ALBUM])
    session.screenshots("feed-albums-link")

    driver.open(demo.base + "/100")
    wait_for("friend's files on the transfers page", lambda: "From friend" in texts(driver, "#transfers li .title"))


def accept_only(session, driver, demo, friend):
    demo_pages = Pages(demo, "demo", "demo")
    friend_pages = Pages(friend, "friend", "friend")
    # Strangers again, then friend invites demo.
    demo_pages.post("/450", {"user": "friend"})
    friend_pages.post("/450", {"user": "demo"})
    wait_for("demo without friend", lambda: 'id="friend"' not in demo_pages.get("/903"))
    if "<response status=\"1\" />" not in friend_pages.post("/441", {"contact": "demo"}):
        raise Failure("friend's invitation was not sent")

    driver.open(demo.base + "/")
    click(driver, "#feed button", "Who and when")
    wait_for("who invited", lambda: any(t.startswith("friend") for t in texts(driver, "#feed li li")))
    session.screenshots("feed-invitation")

    driver.open(demo.base + "/001")
    accept = wait_for("the invitation's buttons",
                      lambda: button(driver, "#invitation-list button", "Accept without adding back"))
    if not button(driver, "#invitation-list button", "Accept"):
        raise Failure("the invitation lost its accept that adds the friend back")
    session.screenshots("invitation-accept-only")
    driver.click(accept)
    wait_for("the invitation answered", lambda: driver.execute("return document.getElementById('invitations').hidden"))
    wait_for("the answer said", lambda: driver.text(driver.find("#friends-note")) ==
             "You accepted the invitation of friend without adding them to your friends.")
    wait_for("friend listing demo", lambda: 'id="demo"' in friend_pages.get("/903"))
    if 'id="friend"' in demo_pages.get("/903"):
        raise Failure("accepting only added friend to demo's list: " + demo_pages.get("/903"))
    session.screenshots("invitation-accepted")


def feed_read(driver, demo):
    """Opens the feed and waits until its answer is shown; returns the texts of its entries."""
    driver.open(demo.base + "/")
    wait_for("the feed read", lambda: driver.execute("return document.getElementById('feed-state').textContent === ''"))
    return texts(driver, "#feed li")


def answered_invitations(session, driver, demo, friend):
    friend_pages = Pages(friend, "friend", "friend")
    friend_pages.post("/450", {"user": "demo"})
    wait_for("friend's list without demo", lambda: 'id="demo"' not in friend_pages.get("/903"))
    for answer in ("Decline", "Accept"):
        if "<response status=\"1\" />" not in friend_pages.post("/441", {"contact": "demo"}):
            raise Failure("friend's invitation was not sent")
        wait_for("the invitation in the feed",
                 lambda: any("waits for your answer" in t for t in feed_read(driver, demo)))
        driver.open(demo.base + "/001")
        click(driver, "#invitation-list button", answer)
        wait_for("the invitation answered",
                 lambda: driver.execute("return document.getElementById('invitations').hidden"))
        if answer == "Decline":
            wait_for("friend told of the refusal", lambda: "<pending-reject>" in friend_pages.get("/911"))
        waiting = [t for t in feed_read(driver, demo) if "waits for your answer" in t]
        if waiting:
            raise Failure("after " + answer + " the feed still reads " + repr(waiting[0]))
        log("after " + answer + " the feed lists no invitation waiting")
    wait_for("friend listing demo", lambda: 'id="demo"' in friend_pages.get("/903"))
    session.screenshots("feed-invitation-answered")


def test(session):
    shared = make_demo_share(session, SHARE)
    album = make_demo_share(session, ALBUM, album=True)
    friend, demo, driver = friend_sharing_with_demo(session, shared, album)
    driver.open(demo.base + "/340?user=friend")
    wait_for("friend's shares", lambda: SHARE in texts(driver, "#entries li .name button"))
    driver.click(driver.find("#show-albums"))
    wait_for("friend's albums", lambda: ALBUM in texts(driver, "#entries li .name button"))

    feed_downloads(session, driver, demo)
    accept_only(session, driver, demo, friend)
    answered_invitations(session, driver, demo, friend)


if __name__ == "__main__":
    sys.exit(run("feed_invitations", test))
