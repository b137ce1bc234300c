#!/usr/bin/env python3
"""Friends and messages from a real browser: the demo user sees the friend
online on the Friends page, opens the conversation and sends a message with
markup in it; the friend's client (driven over its own pages) reads it and
answers; the answer appears in the conversation, and a later message shows
as unread on the Friends page. The friend's invitation is answered there.
Also the friend's profile page and adding a friend the service does not
know. Last the friend removes the user and invites them again, and the
user declines: right under the answer the friend is no friend of the
user's either. Screenshots at both widths."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, log, run, sign_in, wait_for  # noqa: E402

# Typed by the browser (ChromeDriver types no character beyond the BMP) ...
MESSAGE = "<b>Hello</b> friend & \u00e9t\u00e9"
# ... and sent by the friend's pages.
ANSWER = "Hi demo, got it: <i>not italic</i> \U0001F600"


def texts(driver, css):
    return [driver.text(node) for node in driver.find_all(css)]


def declined_friend(session, driver, demo, friends_pages):
    driver.open(demo.base + "/001")
    wait_for("the friend on the Friends page", lambda: driver.find_all("#groups li.friend"))
    friends_pages.post("/450", {"user": "demo"})
    wait_for("the friend gone from the user's list", lambda: not driver.find_all("#groups li.friend"))
    if "<response status=\"1\" />" not in friends_pages.post("/441", {"contact": "demo"}):
        raise Failure("the friend's invitation was not sent")
    decline = wait_for("the invitation's Decline",
                       lambda: [b for b in driver.find_all("#invitation-list button") if driver.text(b) == "Decline"])
    driver.click(decline[0])
    wait_for("the answer said",
             lambda: driver.text(driver.find("#friends-note")).startswith("You declined the invitation of "))
    wait_for("the friend told of the refusal", lambda: "<pending-reject>" in friends_pages.get("/911"))
    rows = texts(driver, "#groups li.friend")
    if rows:
        raise Failure("a declined friend is still listed: " + repr(rows))
    session.screenshots("invitation-declined")


# Names the client would not keep as typed (they also name the friend's download folder), and what the page says
# of each before anything is sent.
REFUSED_NAMES = [
    ("Fred H.", "cannot end with a dot"),
    ("Fred: H", "cannot hold \u201c:\u201d"),
    ("Fred <H>", "cannot hold \u201c<\u201d"),
    ("Fred/H", "cannot hold \u201c/\u201d"),
    ("Fred H" + "\u00e9" * 40, "too long"),
]


def refused_names(session, driver, rename):
    """A name the client would change is refused in the form with the reason, and nothing is sent; a good one is
    sent, and the note that it is on its way gives way to the name kept."""
    rules = driver.text(driver.find("#rename-rules"))
    if "end with a dot" not in rules or "\\ / : * ? \" < > |" not in rules:
        raise Failure("the rename form does not say what a name cannot hold: " + repr(rules))
    # The renames the page sends, as it sends them.
    driver.execute("window.renamesSent = []; var post = Q.post;"
                   "Q.post = function (url, fields) {"
                   "  if (url === '/455') window.renamesSent.push(fields.nick);"
                   "  return post.apply(this, arguments); };")
    for name, reason in REFUSED_NAMES:
        driver.type(rename, name)
        driver.click(driver.find("#rename-form button"))
        problem = wait_for("the reason %r is refused" % name, lambda: driver.find_all("#rename-problem:not([hidden])"))
        if reason not in driver.text(problem[0]):
            raise Failure("the name %r is refused with %r" % (name, driver.text(problem[0])))
        if "on its way" in driver.text(driver.find("#friend-note")):
            raise Failure("the name %r was sent" % name)
    session.screenshots("profile-name-refused")
    sent = driver.execute("return window.renamesSent;")
    if sent:
        raise Failure("refused names were sent: %r" % sent)

    driver.type(rename, "Fred H")
    if driver.find_all("#rename-problem:not([hidden])"):
        raise Failure("a good name is refused: " + driver.text(driver.find("#rename-problem")))
    driver.click(driver.find("#rename-form button"))
    wait_for("the good name on the profile", lambda: driver.text(driver.find("#friend-name")) == "Fred H")
    wait_for("the note on the name kept", lambda: driver.text(driver.find("#friend-note")) ==
             "The name is changed: this friend is Fred H now.")
    session.screenshots("profile-renamed-again")


def test(session):
    demo = session.client("demo")
    friend = session.client("friend", "friend")
    friend.wait_logged("the friend's client signed in", r"DeviceConnect: signed in as friend")
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")

    # The Friends page: the friend in "Contacts", online, with the way into the conversation.
    row = wait_for("the friend on the Friends page", lambda: driver.find_all("#groups li.friend"))[0]
    wait_for("the friend online", lambda: driver.text(row).find("Online") >= 0)
    name = driver.find("#groups li.friend .name a")
    if driver.text(name) != "friend":
        raise Failure("the friend's row reads " + repr(driver.text(row)))
    group = driver.text(driver.find("#groups section.group h2"))
    if group != "Contacts":
        raise Failure("the friend is in the group " + repr(group))
    session.screenshots("friends")

    # The conversation: the message goes out as typed, markup and all, shown as text.
    driver.click(name)
    wait_for("the conversation page", lambda: re.search(r"/410\?user=friend", driver.url()))
    box = wait_for("the message box", lambda: driver.find("#message"))
    wait_for("the empty conversation", lambda: "No messages with friend" in driver.text(driver.find("#messages-empty")))
    driver.type(box, MESSAGE + "\n")
    wait_for("the message sent", lambda: MESSAGE in texts(driver, "#messages li.sent .text"))
    if driver.find_all("#messages b, #messages i"):
        raise Failure("a message became markup")

    # The friend's client gets it and answers from its own pages.
    friends_pages = Pages(friend, "friend", "friend")
    received = wait_for("the message at the friend's", lambda: (lambda xml: "Hello" in xml and xml)(
        friends_pages.post("/906", {"user": "demo"})))
    if "&lt;b&gt;Hello&lt;/b&gt; friend &amp; \u00e9t\u00e9]]>" not in received:
        raise Failure("the friend's client reads " + repr(received))
    if "<response status=\"\" />" not in friends_pages.post("/430", {"__UID__": "demo", "__MESSAGE__": ANSWER}):
        raise Failure("the friend's answer was not taken")
    wait_for("the answer in the conversation", lambda: ANSWER in texts(driver, "#messages li.received .text"))
    if driver.find_all("#messages b, #messages i"):
        raise Failure("the answer became markup")
    order = [driver.attribute(node, "class") for node in driver.find_all("#messages li")]
    if order != ["msg sent", "msg received"]:
        raise Failure("the conversation reads " + repr(order))
    session.screenshots("conversation")

    # A message while the user is elsewhere shows as unread on the Friends page.
    driver.open(demo.base + "/001")
    wait_for("the Friends page again", lambda: driver.find_all("#groups li.friend"))
    friends_pages.post("/430", {"__UID__": "demo", "__MESSAGE__": "Are you there?"})
    wait_for("the unread count", lambda: "1 new" in texts(driver, "#groups li.friend .badge"))
    session.screenshots("friends-unread")

    # The friend invites the user again: the invitation is answered on the Friends page.
    friends_pages.post("/450", {"user": "demo"})
    if "<response status=\"1\" />" not in friends_pages.post("/441", {"contact": "demo"}):
        raise Failure("the friend's invitation was not sent")
    accept = wait_for("the invitation on the Friends page",
                      lambda: [b for b in driver.find_all("#invitation-list button") if driver.text(b) == "Accept"])
    if "wants to be your friend" not in driver.text(driver.find("#invitation-list li")):
        raise Failure("the invitation reads " + repr(driver.text(driver.find("#invitation-list li"))))
    session.screenshots("invitation")
    driver.click(accept[0])
    wait_for("the invitation answered", lambda: driver.execute("return document.getElementById('invitations').hidden"))
    wait_for("the friend's list holding the user again",
             lambda: 'id="demo"' in friends_pages.get("/903") and 'status="online"' in friends_pages.get("/903"))

    # The friend's profile.
    driver.open(demo.base + "/460?user=friend")
    wait_for("the profile", lambda: driver.text(driver.find("#friend-name")) == "friend")
    wait_for("the friend's groups", lambda: texts(driver, "#friend-groups .name") == ["Contacts"])
    session.screenshots("profile")
    # A new name is on its way until the service confirms it; then the note says it is done.
    rename = driver.find("#rename-input")

    # The page keeps the field on the friend's name until it is edited, so a
    # refresh between the field's clearing and the typing puts the name back.
    def typed():
        driver.type(rename, "Fred")
        return driver.value(rename) == "Fred"
    wait_for("the new name in the field", typed)
    driver.click(driver.find("#rename-form button"))
    wait_for("the new name on the profile", lambda: driver.text(driver.find("#friend-name")) == "Fred")
    wait_for("the rename confirmed", lambda: "changed" in driver.text(driver.find("#friend-note")))
    session.screenshots("profile-renamed")
    refused_names(session, driver, rename)

    # Adding someone no account has is answered plainly.
    driver.open(demo.base + "/440")
    driver.type(wait_for("the add form", lambda: driver.find("#contact")), "nobody-here")
    driver.click(driver.find("#add"))
    wait_for("the refusal", lambda: "No invitation was sent" in driver.text(driver.find("#add-result")))
    session.screenshots("add-friend")
    # The user's own id, in any case, is said to be the user's own.
    driver.type(driver.find("#contact"), "DEMO")
    driver.click(driver.find("#add"))
    wait_for("the own id refused", lambda: "your own user id" in driver.text(driver.find("#add-result")))
    session.screenshots("add-self")
    declined_friend(session, driver, demo, friends_pages)
    log("the friend answered and the answer was shown")


if __name__ == "__main__":
    sys.exit(run("friends", test))
