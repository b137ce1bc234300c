#!/usr/bin/env python3
"""Friends and messages from a real browser: the demo user sees the friend
online on the Friends page, opens the conversation and sends a message with
markup in it; the friend's client (driven over its own pages) reads it and
answers; the answer appears in the conversation, and a later message shows
as unread on the Friends page. The friend's invitation is answered there.
Also the friend's profile page and adding a friend the service does not
know. Once demo named the friend "Fred Harbour", every way into the
conversation and the profile name the friend so, and the id shows only where
it says it is the id; someone who is no friend cannot be written to, and the
page says so. A name the client would not keep as typed is refused, with
the rule beside every field that takes one. Last the friend removes the user
and invites them again, and the user declines: right under the answer the
friend is no friend of the user's either; when the user invites the friend
after all, the friend's page shows the new invitation, not the old refusal.
Screenshots at both widths."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, log, looks_disabled, run, sign_in, wait_for  # noqa: E402

# Typed by the browser (ChromeDriver types no character beyond the BMP) ...
MESSAGE = "<b>Hello</b> friend & \u00e9t\u00e9"
# ... and sent by the friend's pages.
ANSWER = "Hi demo, got it: <i>not italic</i> \U0001F600"
FRIENDS_NAME = "Fred Harbour"
# A group whose name wraps at a phone's width.
LONG_GROUP = "Climbing partners from the harbour club"


def texts(driver, css):
    return [driver.text(node) for node in driver.find_all(css)]


def invite(driver, contact, nick):
    """Sends an invitation from the page the browser shows, as the add form does; returns the answer's status."""
    return driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "Q.post('/441', {contact: arguments[0], nick: arguments[1]}).then(function (doc) { done(Q.status(doc)); },"
        "  function (e) { done(String(e)); });", contact, nick)


def declined_friend(session, driver, demo, friend, friends_pages):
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
    # With no friend left the groups stay, each of the user's own to rename or remove.
    wait_for("the words for no friends", lambda: "You have no friends on Quorvel yet" in driver.text(
        driver.find("#friends-empty")))
    groups = group_names(driver)
    if not {"Contacts", "Friends", "Work", "Hikers", LONG_GROUP} <= set(groups):
        raise Failure("with no friend the groups read %r" % groups)
    own = [driver.text(b) for b in driver.find_all(group_section(driver, "Hikers") + " .group-head button")]
    if own != ["Rename", "Remove group"]:
        raise Failure("with no friend Hikers offers %r" % own)
    session.screenshots("friends-none-groups")
    # Photos without a friend: nobody is asked for albums, and the choice of a friend is disabled and looks it.
    driver.open(demo.base + "/351?user=friend")
    wait_for("the words for no friends on Photos", lambda: "You have no friends yet" in driver.text(
        driver.find("#friend-empty")))
    looks_disabled(driver, "#show-albums")
    if driver.text(driver.find("#friend-state")):
        raise Failure("with no friend Photos says %r" % driver.text(driver.find("#friend-state")))
    session.screenshots("photos-no-friend")
    driver.open(demo.base + "/001")

    # demo invites the friend after all: the friend's page shows the new invitation and no more the old refusal.
    if invite(driver, "friend", FRIENDS_NAME) != "1":
        raise Failure("demo's new invitation was not sent")
    sign_in(driver, friend, "friend", "friend")
    driver.open(friend.base + "/001")
    wait_for("demo's new invitation on the friend's page",
             lambda: any("wants to be your friend" in row for row in texts(driver, "#invitation-list li")))
    rows = wait_for("the invitations settled", lambda: (lambda found: len(found) == 1 and found)(
        texts(driver, "#invitation-list li")))
    if not rows[0].startswith("demo") or "declined" in rows[0]:
        raise Failure("the friend's invitations read " + repr(rows))
    session.screenshots("invitation-renewed")

    # The friend declines demo's invitation: demo's page says so. demo invites again and the friend accepts:
    # the refusal is of the earlier invitation, so it goes, and the friend is listed online.
    friends_pages.post("/474", {"user": "demo"})
    driver.open(demo.base + "/001")
    wait_for("the friend's refusal on demo's page", lambda: any(
        "declined your invitation" in row for row in texts(driver, "#invitation-list li")))
    if invite(driver, "friend", FRIENDS_NAME) != "1":
        raise Failure("demo's third invitation was not sent")
    wait_for("the refusal gone with the new invitation", lambda: not texts(driver, "#invitation-list li"))
    friends_pages.post("/473", {"user": "demo"})
    wait_for("the friend online on demo's page",
             lambda: any(FRIENDS_NAME in row and "Online" in row for row in texts(driver, "#groups li.friend")))
    if texts(driver, "#invitation-list li") or "declined" in driver.text(driver.find("main")):
        raise Failure("an answered refusal is still shown: %r" % texts(driver, "#invitation-list li"))
    session.screenshots("invitation-accepted-after-refusal")


# Names the client would not keep as typed (they also name the friend's download folder), and what the page says
# of each before anything is sent. The length counts bytes of UTF-8, as the client does: an accented letter as 2.
REFUSED_NAMES = [
    ("Fred H.", "cannot end with a dot"),
    ("Fred: H", "cannot hold \u201c:\u201d"),
    ("Fred <H>", "cannot hold \u201c<\u201d"),
    ("Fred/H", "cannot hold \u201c/\u201d"),
    ("Fred H" + "\u00e9" * 40, "it fits without its last 11 characters"),
    ("Fred " + "x" * 65, "it fits without its last 6 characters"),
]
# The rule the page states beside every field that takes a friend's name, in words a user can check.
NAME_RULES = ["room for 64 plain letters", "a letter with an accent takes the room of 2", "\\ / : * ? \" < > |",
              "end with a dot", "no two friends can have the same name, whatever its capitals"]


def states_the_rule(driver, field, rules, parts=None):
    """The field takes a name of any length (the page checks it, nothing cuts it) and the rule is told beside it:
    parts, a friend's name's rule unless given."""
    if driver.attribute(driver.find(field), "maxlength") is not None:
        raise Failure("%s cuts what is typed to %s" % (field, driver.attribute(driver.find(field), "maxlength")))
    told = driver.text(driver.find(rules))
    missing = [part for part in (parts or NAME_RULES) if part not in told]
    if missing:
        raise Failure("%s does not say %r: %r" % (rules, missing, told))


def type_name(driver, field, name):
    """Types name into the field. The page puts the friend's name back into an untouched field as the list
    refreshes, and clearing a field leaves it untouched: a refresh between the two would keep the old name."""
    def typed():
        driver.type(field, name)
        return driver.value(field) == name
    wait_for("%r in the field" % name, typed)


def watch_posts(driver, path):
    """From now on the page notes what it posts to path (its fields' "nick"), as it posts it."""
    driver.execute("var watched = arguments[0]; window.namesSent = []; var post = Q.post;"
                   "Q.post = function (url, fields) {"
                   "  if (url === watched) window.namesSent.push(fields.nick);"
                   "  return post.apply(this, arguments); };", path)


def refused_names(session, driver, rename):
    """A name the client would change is refused in the form with the reason, and nothing is sent; a good one is
    sent, and the note that it is on its way gives way to the name kept."""
    states_the_rule(driver, "#rename-input", "#rename-rules")
    watch_posts(driver, "/455")
    for name, reason in REFUSED_NAMES:
        type_name(driver, rename, name)
        driver.click(driver.find("#rename-form button"))
        problem = wait_for("the reason %r is refused" % name, lambda: driver.find_all("#rename-problem:not([hidden])"))
        if reason not in driver.text(problem[0]):
            raise Failure("the name %r is refused with %r" % (name, driver.text(problem[0])))
        if driver.value(rename) != name:
            raise Failure("the field holds %r of %r" % (driver.value(rename), name))
        if "on its way" in driver.text(driver.find("#friend-note")):
            raise Failure("the name %r was sent" % name)
    session.screenshots("profile-name-refused")
    sent = driver.execute("return window.namesSent;")
    if sent:
        raise Failure("refused names were sent: %r" % sent)

    type_name(driver, rename, "Fred H")
    if driver.find_all("#rename-problem:not([hidden])"):
        raise Failure("a good name is refused: " + driver.text(driver.find("#rename-problem")))
    driver.click(driver.find("#rename-form button"))
    wait_for("the good name on the profile", lambda: driver.text(driver.find("#friend-name")) == "Fred H")
    wait_for("the note on the name kept", lambda: driver.text(driver.find("#friend-note")) ==
             "The name is changed: this friend is Fred H now.")
    session.screenshots("profile-renamed-again")


# Every way into the conversation: its page, the two pages that lead there, and an old bookmark whose name is the
# friend's id.
CONVERSATIONS = ["/410?user=friend", "/411?user=friend", "/420?user=friend", "/410?user=friend&nick=friend"]


def named_everywhere(session, driver, demo):
    """Renamed, the friend is named so by every way into the conversation: its heading, its label, the friend's
    messages, and the empty state once the history is cleared. The profile shows the id only as the id."""
    rename = driver.find("#rename-input")
    type_name(driver, rename, FRIENDS_NAME)
    driver.click(driver.find("#rename-form button"))
    wait_for("the friend renamed", lambda: driver.text(driver.find("#friend-name")) == FRIENDS_NAME)
    session.screenshots("profile-named")
    wait_for("the presence without the id", lambda: driver.text(driver.find("#friend-state")) == "Online")
    shown = driver.execute("return document.querySelector('#friend-id').parentNode.textContent;")
    if shown != "User id: friend":
        raise Failure("the profile shows the id as %r" % shown)

    for address in CONVERSATIONS:
        driver.open(demo.base + address)
        wait_for("the heading of " + address, lambda: driver.text(driver.find("#peer-name")) == FRIENDS_NAME)
        signed = wait_for("the friend's messages on " + address, lambda: texts(driver, "#messages li.received .meta"))
        if not all(meta.startswith(FRIENDS_NAME + " \u00b7 ") for meta in signed):
            raise Failure("on %s the friend's messages are signed %r" % (address, signed))
        if driver.text(driver.find("#message-label")) != "Write to " + FRIENDS_NAME:
            raise Failure("on %s the box reads %r" % (address, driver.text(driver.find("#message-label"))))
        if address == CONVERSATIONS[-1]:
            session.screenshots("conversation-named")

    driver.click(driver.find("#clear-history"))
    driver.click(wait_for("the question", lambda: driver.find("#clear-yes")))
    empty = "No messages with %s yet. Write the first one below." % FRIENDS_NAME
    for address in CONVERSATIONS:
        driver.open(demo.base + address)
        wait_for("the empty conversation on " + address, lambda: driver.text(driver.find("#messages-empty")) == empty)
    # No empty box above the words that say the conversation is empty.
    height = driver.execute("return document.getElementById('messages').getBoundingClientRect().height;")
    if height:
        raise Failure("the empty conversation shows an empty list %r px high" % height)
    session.screenshots("conversation-empty-named")


def stranger_conversation(session, driver, demo):
    """Someone who is no friend cannot be written to: the page says so once, by the user id said to be one, the
    empty state does not invite a first message, and the box and its button are disabled and look it."""
    driver.open(demo.base + "/410?user=dave")
    wait_for("the note on someone who is no friend", lambda: driver.text(driver.find("#peer-missing")).startswith(
        "The user with the id dave is not among your friends, so messages cannot reach them."))
    wait_for("the empty state", lambda: driver.text(driver.find("#messages-empty")) == "No messages with dave yet.")
    if driver.text(driver.find("#peer-name")) != "Not among your friends":
        raise Failure("the heading reads " + repr(driver.text(driver.find("#peer-name"))))
    looks_disabled(driver, "#message")
    looks_disabled(driver, "#send")
    # Nothing is offered that cannot be used: how to send with the box disabled, clearing a conversation that
    # holds nothing.
    shown = driver.text(driver.find("main"))
    for words in ("Enter sends", "Clear history"):
        if words in shown:
            raise Failure("the conversation with someone who is no friend shows %r" % words)
    session.screenshots("conversation-not-friend")
    # Inviting them opens the add form with their id filled in.
    driver.click([a for a in driver.find_all("#peer-missing a") if driver.text(a) == "Invite them"][0])
    wait_for("the add form with dave's id", lambda: driver.find_all("#contact") and
             driver.value(driver.find("#contact")) == "dave")
    session.screenshots("invite-from-conversation")
    # A profile address that names nobody says so, and no empty "User id:".
    driver.open(demo.base + "/460")
    wait_for("the profile of nobody", lambda: driver.text(driver.find("#friend-name")) == "No friend chosen")
    if "User id" in driver.text(driver.find("main")):
        raise Failure("the profile of nobody reads %r" % driver.text(driver.find("main")))
    session.screenshots("profile-nobody")


# Names the add form refuses before it sends anything, and what it says.
REFUSED_ADDS = [
    ("Car/ol.", "cannot hold \u201c/\u201d"),
    ("Carol.", "cannot end with a dot"),
    ("Carol " + "x" * 70, "it fits without its last 12 characters"),
    ("fred harbour", "Another friend is called " + FRIENDS_NAME + " already."),
]


def add_refuses_names(session, driver, demo):
    """The add form states the rule and checks it before it sends: the names that break it, another friend's in
    other letter case among them, are refused with what is wrong, and no invitation goes out."""
    driver.open(demo.base + "/440")
    wait_for("the add form", lambda: driver.find("#nick"))
    states_the_rule(driver, "#nick", "#nick-rules")
    # The friends' names come with the contact list.
    wait_for("the friends' names", lambda: driver.execute(
        "return Q.friendName('friend') === arguments[0];", FRIENDS_NAME))
    watch_posts(driver, "/441")
    for name, reason in REFUSED_ADDS:
        driver.type(driver.find("#contact"), "carol")
        driver.type(driver.find("#nick"), name)
        driver.click(driver.find("#add"))
        problem = wait_for("the name %r refused" % name, lambda: driver.find_all("#nick-problem:not([hidden])"))
        if reason not in driver.text(problem[0]):
            raise Failure("the name %r is refused with %r" % (name, driver.text(problem[0])))
        if driver.text(driver.find("#add-result")):
            raise Failure("the name %r was sent: %r" % (name, driver.text(driver.find("#add-result"))))
    session.screenshots("add-name-refused")
    sent = driver.execute("return window.namesSent;")
    if sent:
        raise Failure("refused names were sent: %r" % sent)


# Group names the page refuses while they are typed, and what it says; nothing is sent.
REFUSED_GROUPS = [
    ("Car/ol.", "cannot hold \u201c/\u201d"),
    ("Trip.", "cannot end with a dot"),
    ("A <b>", "cannot hold \u201c<\u201d"),
    ("work", "There is a group called Work already, whatever its capitals."),
    ("x" * 70, "it fits without its last 6 characters"),
]


def group_names(driver):
    return texts(driver, "#groups section.group h2")


def group_section(driver, name):
    """The css of the group section titled name (its position among the sections)."""
    names = group_names(driver)
    if name not in names:
        raise Failure("no group %r among %r" % (name, names))
    return "#groups section.group:nth-of-type(%d)" % (names.index(name) + 1)


def shares_of(driver, demo, folder):
    """The audience the Sharing page shows for folder, or None when it is not shared."""
    driver.open(demo.base + "/210")
    wait_for("the group folders", lambda: driver.find('#shares li[data-key$="/Contacts"]'))
    rows = driver.find_all('#shares li[data-key="%s"] .audience' % folder)
    return driver.text(rows[0]) if rows else None


def groups_keep_to_the_rule(session, driver, demo):
    """A group's name follows a friend's name's rule, said beside the field and checked while typing, with a
    case-only duplicate refused and nothing sent; what the client refuses is never said to be created. The
    built-in groups keep their names; one the user made renames cleanly. A new group never gets the folder a
    removed group of its name left its files in: it gets a folder of its own, and Sharing shows so."""
    driver.open(demo.base + "/001")
    wait_for("the groups", lambda: "Contacts" in group_names(driver))
    driver.click(driver.find("#new-group-open"))
    states_the_rule(driver, "#new-group-name", "#new-group-rules", NAME_RULES[:-1] + [
        "no two groups can have the same name, whatever its capitals"])
    driver.execute("window.groupsSent = []; var post = Q.post;"
                   "Q.post = function (url, fields) {"
                   "  if (url === '/442' || url === '/444') window.groupsSent.push(url + ' ' + JSON.stringify(fields));"
                   "  return post.apply(this, arguments); };")
    field = driver.find("#new-group-name")
    for name, reason in REFUSED_GROUPS:
        type_name(driver, field, name)
        problem = wait_for("%r refused while typed" % name,
                           lambda: driver.find_all("#new-group-problem:not([hidden])"))
        if reason not in driver.text(problem[0]):
            raise Failure("the group name %r is refused with %r" % (name, driver.text(problem[0])))
        driver.click(driver.find("#new-group button[type=submit]"))
        if "created" in driver.text(driver.find("#friends-note")):
            raise Failure("%r was said to be created" % name)
        if name == "work":
            session.screenshots("group-name-refused")
    sent = driver.execute("return window.groupsSent;")
    if sent:
        raise Failure("refused group names were sent: %r" % sent)

    # The built-in groups offer neither Rename nor Remove, and say why.
    for name in ("Contacts", "Friends", "Work"):
        section = group_section(driver, name)
        shown = [driver.text(b) for b in driver.find_all(section + " .group-head button") if driver.text(b)]
        if shown or "Built in" not in driver.text(driver.find(section + " .group-head")):
            raise Failure("the built-in group %s offers %r" % (name, shown))

    # Walkers with a file in its folder, then removed: the folder and the file stay, shared with nobody.
    type_name(driver, field, "Walkers")
    driver.click(driver.find("#new-group button[type=submit]"))
    wait_for("Walkers created", lambda: driver.text(driver.find("#friends-note")).startswith(
        "The group \u201cWalkers\u201d was created"))
    wait_for("Walkers listed", lambda: "Walkers" in group_names(driver))
    driver.open(demo.base + "/210")
    contacts_folder = driver.attribute(wait_for("the group folders", lambda: driver.find(
        '#shares li[data-key$="/Contacts"]')), "data-key")
    walkers = os.path.join(os.path.dirname(contacts_folder), "Walkers")
    wait_for("Walkers' folder shared with Walkers", lambda: shares_of(driver, demo, walkers) == "Visible to: Walkers")
    with open(os.path.join(walkers, "route.txt"), "w") as route:
        route.write("the old group's way")
    driver.open(demo.base + "/001")
    wait_for("Walkers listed", lambda: "Walkers" in group_names(driver))
    driver.click([b for b in driver.find_all(group_section(driver, "Walkers") + " .group-head button")
                  if driver.text(b) == "Remove group"][0])
    driver.click(wait_for("the question", lambda: [b for b in driver.find_all(".confirm:not([hidden]) button")
                                                   if driver.text(b) == "Remove group"])[0])
    wait_for("Walkers gone", lambda: "Walkers" not in group_names(driver))
    driver.click(driver.find("#new-group-open"))
    type_name(driver, driver.find("#new-group-name"), "Walkers")
    driver.click(driver.find("#new-group button[type=submit]"))
    wait_for("Walkers again", lambda: "Walkers" in group_names(driver))
    wait_for("the new Walkers in a folder of its own",
             lambda: shares_of(driver, demo, walkers + " (2)") == "Visible to: Walkers")
    if shares_of(driver, demo, walkers) is not None:
        raise Failure("the old Walkers folder, with its file, is shared again")
    session.screenshots("group-new-folder")

    # Renamed, a group the user made is refused a name that breaks the rule and takes one that keeps it.
    driver.open(demo.base + "/001")
    wait_for("Walkers listed", lambda: "Walkers" in group_names(driver))
    section = group_section(driver, "Walkers")
    driver.click([b for b in driver.find_all(section + " .group-head button") if driver.text(b) == "Rename"][0])
    rename = driver.find(section + " form input")
    type_name(driver, rename, "W/ork")
    problem = wait_for("W/ork refused", lambda: driver.find_all(section + " form .error:not([hidden])"))
    if "cannot hold \u201c/\u201d" not in driver.text(problem[0]):
        raise Failure("W/ork is refused with %r" % driver.text(problem[0]))
    driver.click(driver.find(section + " form button[type=submit]"))
    if "is now called" in driver.text(driver.find("#friends-note")):
        raise Failure("W/ork was said to be the new name")
    session.screenshots("group-rename-refused")
    type_name(driver, driver.find(section + " form input"), "Hikers")
    driver.click(driver.find(section + " form button[type=submit]"))
    wait_for("the rename said", lambda: driver.text(driver.find("#friends-note")) ==
             "The group \u201cWalkers\u201d is now called \u201cHikers\u201d.")
    wait_for("Hikers listed alone", lambda: "Hikers" in group_names(driver) and "Walkers" not in group_names(driver))


def group_heads_hold_their_buttons(driver):
    """At a phone's width each group's Rename and Remove stay on its heading's line, above its rule, however its
    name wraps."""
    driver.window_size(390, 844)
    try:
        misplaced = driver.execute(
            "return Array.prototype.map.call(document.querySelectorAll('#groups .group-head'), function (head) {"
            "  var box = head.getBoundingClientRect(), title = head.querySelector('h2').getBoundingClientRect();"
            "  return Array.prototype.filter.call(head.querySelectorAll('button'), function (b) {"
            "    var r = b.getBoundingClientRect();"
            "    return r.width > 0 && (r.bottom > box.bottom + 0.5 || r.top >= title.bottom);"
            "  }).map(function (b) { return head.querySelector('h2').textContent + ': ' + b.textContent; });"
            "}).reduce(function (all, some) { return all.concat(some); }, []);")
    finally:
        driver.window_size(1280, 800)
    if misplaced:
        raise Failure("at 390 px these buttons leave their group's heading: %r" % misplaced)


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
    driver.execute_async("var done = arguments[arguments.length - 1];"
                         "Q.post('/442', {group: arguments[0]}).then(function () { done(); }, done);", LONG_GROUP)
    wait_for("the long group", lambda: LONG_GROUP in texts(driver, "#groups section.group h2"))
    group_heads_hold_their_buttons(driver)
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
    type_name(driver, rename, "Fred")
    driver.click(driver.find("#rename-form button"))
    wait_for("the new name on the profile", lambda: driver.text(driver.find("#friend-name")) == "Fred")
    wait_for("the rename confirmed", lambda: "changed" in driver.text(driver.find("#friend-note")))
    session.screenshots("profile-renamed")
    refused_names(session, driver, rename)
    named_everywhere(session, driver, demo)
    stranger_conversation(session, driver, demo)
    add_refuses_names(session, driver, demo)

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
    groups_keep_to_the_rule(session, driver, demo)
    declined_friend(session, driver, demo, friend, friends_pages)
    log("the friend answered and the answer was shown")


if __name__ == "__main__":
    sys.exit(run("friends", test))
