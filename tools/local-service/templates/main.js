/* The Friends page: invitations to answer, the friends in their groups with
 * their presence and unread messages, the way into each conversation, and
 * the groups themselves (new, renamed, removed). Lists follow "/903" and
 * "/911" by polling and change only what changed. */
(function () {
  "use strict";
  var C = Q.contacts;
  var groupsNode = Q.byId("groups");
  var emptyNode = Q.byId("friends-empty");
  var note = Q.byId("friends-note");
  var invitations = Q.byId("invitations");
  var invitationList = Q.byId("invitation-list");
  var knownGroups = [];
  var anyFriends = false;

  Q.onStatus = function (status) {
    Q.byId("kicked").hidden = status.getAttribute("kicked") !== "1";
    Q.text(Q.byId("reachable"), status.getAttribute("connection") === "open" ? "yes" : "no");
  };
  Q.header("friends");

  function say(text) { Q.text(note, text); }

  /* A question under a control: confirm(text, label, action) shows it, with
   * the action's button and "Cancel". */
  function confirmBox() {
    var text = Q.el("span");
    var yes = Q.el("button", {type: "button", className: "danger small"});
    var no = Q.el("button", {type: "button", className: "secondary small", text: "Cancel"});
    var box = Q.el("div", {className: "confirm", role: "alertdialog", hidden: true}, [text, yes, no]);
    var action = null;
    yes.addEventListener("click", function () { box.hidden = true; if (action) action(); });
    no.addEventListener("click", function () { box.hidden = true; });
    box.ask = function (question, label, then) {
      Q.text(text, question);
      Q.text(yes, label);
      action = then;
      box.hidden = false;
      yes.focus();
    };
    return box;
  }

  // --- Groups and the friends in them.

  var BUILT_IN_GROUPS = ["Contacts", "Friends", "Work"];

  // What the client would refuse in a group's name; except is the group being renamed.
  function groupNameProblem(name, except) {
    return C.groupNameProblem(name, knownGroups.filter(function (g) { return g !== except; }));
  }

  // Shows the problem under a field, or hides it; true when there is one.
  function showProblem(node, found) {
    node.hidden = !found;
    if (found) C.sayNameProblem(node, found);
    return Boolean(found);
  }

  function friendRow(contact) {
    var dot = C.dot(contact);
    var name = Q.el("a");
    var state = Q.el("span", {className: "detail"});
    var badge = Q.el("span", {className: "badge", hidden: true});
    var profile = Q.el("a", {text: "Profile"});
    var who = Q.el("span", {className: "name"}, [name, state]);
    var row = Q.el("li", {className: "friend"}, [dot, who, badge, Q.el("span", {className: "actions"}, [profile])]);
    row.parts = {dot: dot, name: name, state: state, badge: badge, profile: profile};
    updateFriend(row, contact);
    return row;
  }

  function updateFriend(row, contact) {
    var p = row.parts;
    C.setDot(p.dot, contact);
    Q.name(contact.name, p.name);
    // Someone who has not accepted yet cannot be written to: the name leads to the profile.
    var href = contact.status === "waiting" ? C.profile(contact.id) : C.conversation(contact);
    if (p.name.getAttribute("href") !== href) p.name.setAttribute("href", href);
    p.name.setAttribute("title", contact.status === "waiting" ? "Open the profile" : "Open the conversation");
    Q.text(p.state, C.presence(contact));
    p.badge.hidden = contact.unread === 0;
    Q.text(p.badge, contact.unread + " new");
    p.badge.setAttribute("aria-label",
                         contact.unread + (contact.unread === 1 ? " unread message" : " unread messages"));
    p.profile.setAttribute("href", C.profile(contact.id));
    p.profile.setAttribute("aria-label", "Profile of " + Q.shownName(contact.name));
  }

  function groupSection(group) {
    var title = Q.el("h2");
    var count = Q.el("span", {className: "detail"});
    var rename = Q.el("button", {type: "button", className: "secondary small", text: "Rename"});
    var remove = Q.el("button", {type: "button", className: "secondary small", text: "Remove group"});
    var builtIn = Q.el("span", {className: "detail", hidden: true, text: "Built in: it keeps its name"});
    // The name and its count give way to the buttons, which stay on the heading's line at any width.
    var head = Q.el("div", {className: "group-head"}, [Q.el("div", {className: "group-title"}, [title, count]),
                                                       Q.el("span", {className: "actions"}, [rename, remove]),
                                                       builtIn]);

    var inputId = "rename-" + Math.random().toString(36).slice(2);
    var input = Q.el("input", {type: "text", required: "required", autocomplete: "off", id: inputId,
                               "aria-describedby": inputId + "-problem " + inputId + "-rules"});
    var cancel = Q.el("button", {type: "button", className: "secondary small", text: "Cancel"});
    var problem = Q.el("p", {className: "error", role: "alert", hidden: true, id: inputId + "-problem"});
    var editor = Q.el("form", {className: "inline-form", hidden: true}, [
      Q.el("label", {"for": inputId, text: "New name of the group"}),
      Q.el("div", {className: "row"}, [input, Q.el("button", {type: "submit", text: "Rename"}), cancel]),
      problem,
      Q.el("p", {className: "note", id: inputId + "-rules", text: C.GROUP_NAME_RULES})
    ]);

    var confirm = confirmBox();
    var list = Q.el("ul", {className: "list"});
    var emptyNote = Q.el("p", {className: "empty", hidden: true});
    var section = Q.el("section", {className: "group"}, [head, editor, confirm, list, emptyNote]);
    section.parts = {title: title, count: count, list: list, emptyNote: emptyNote, remove: remove, rename: rename,
                     builtIn: builtIn};

    // Its own name is no other group's: checked against the rest.
    function renameProblem() {
      var to = input.value.trim();
      return to === section.groupName ? null : groupNameProblem(to, section.groupName);
    }
    rename.addEventListener("click", function () {
      input.value = section.groupName;
      showProblem(problem, null);
      editor.hidden = false;
      input.focus();
      input.select();
    });
    input.addEventListener("input", function () { showProblem(problem, renameProblem()); });
    cancel.addEventListener("click", function () { editor.hidden = true; });
    editor.addEventListener("submit", function (event) {
      event.preventDefault();
      var from = section.groupName;
      var to = input.value.trim();
      if (to === from) { editor.hidden = true; return; }
      if (showProblem(problem, renameProblem())) return;
      Q.post("/444", {oldgroup: from, newgroup: to}).then(function (doc) {
        var status = Q.status(doc);
        if (status === "0") {
          editor.hidden = true;
          say("The group \u201c" + from + "\u201d is now called \u201c" + to + "\u201d.");
          listPoll.now();
        } else if (status === "2") {
          showProblem(problem, C.refusedName(doc.documentElement.getAttribute("problem"), true));
        } else if (status === "3") {
          editor.hidden = true;
          say("The group \u201c" + from + "\u201d is built in: it keeps its name.");
        } else {
          say("The group \u201c" + from + "\u201d could not be renamed. It keeps its name.");
        }
      }, failed);
    });
    remove.addEventListener("click", function () {
      var name = section.groupName;
      confirm.ask("Remove the group \u201c" + name + "\u201d? Its friends stay your friends, in Contacts.",
                  "Remove group", function () {
        Q.post("/443", {group: name}).then(function (doc) {
          var status = Q.status(doc);
          say(status === "0" ? "The group \u201c" + name + "\u201d was removed."
              : status === "3" ? "The group \u201c" + name + "\u201d is built in: it stays."
                               : "The group \u201c" + name + "\u201d could not be removed. It stays.");
          listPoll.now();
        }, failed);
      });
    });
    updateGroup(section, group);
    return section;
  }

  function updateGroup(section, group) {
    var p = section.parts;
    section.groupName = group.name;
    Q.text(p.title, group.name);
    var online = group.members.filter(function (c) { return c.status === "online"; }).length;
    Q.text(p.count, group.members.length ? online + " of " + group.members.length + " online" : "");
    // The built-in groups keep their names ("Contacts" holds whoever is in no other group).
    var builtIn = BUILT_IN_GROUPS.indexOf(group.name) >= 0;
    p.remove.hidden = builtIn;
    p.rename.hidden = builtIn;
    p.builtIn.hidden = !builtIn;
    Q.syncList(p.list, group.members, function (c) { return c.id; }, friendRow, updateFriend);
    p.emptyNote.hidden = group.members.length > 0;
    Q.text(p.emptyNote, anyFriends ? "No friends in this group yet. Open a friend's profile to add them here."
                                   : "No friends in this group yet.");
  }

  function showList(doc) {
    if (!C.answered(doc)) return true;
    var list = C.read(doc);
    knownGroups = list.groups.map(function (g) { return g.name; });
    var friends = Object.keys(list.byId).length;
    anyFriends = friends > 0;
    // The groups stay listed, to rename or remove, without a friend in any of them.
    Q.syncList(groupsNode, list.groups, function (g) { return g.name; }, groupSection, updateGroup);
    if (friends) {
      emptyNode.hidden = true;
    } else {
      Q.empty(emptyNode, "You have no friends on Quorvel yet. Invite someone by their user id:", "/440",
              "Add a friend");
    }
    return true;
  }

  function failed() { say("Quorvel is not answering. What you see is what it last said."); }

  var firstList = true;
  var listPoll = Q.poll(function () {
    // The first look asks the service for a fresh list; later ones read what the client has.
    var url = firstList ? "/903?reload=1" : "/903";
    firstList = false;
    return url;
  }, 3000, showList, failed);

  // --- A new group.

  var newGroup = Q.byId("new-group");
  var newGroupName = Q.byId("new-group-name");
  var newGroupProblem = Q.byId("new-group-problem");
  Q.text(Q.byId("new-group-rules"), C.GROUP_NAME_RULES);
  Q.byId("new-group-open").addEventListener("click", function () {
    newGroup.hidden = false;
    newGroupName.focus();
  });
  Q.byId("new-group-cancel").addEventListener("click", function () { newGroup.hidden = true; });
  newGroupName.addEventListener("input", function () {
    var name = newGroupName.value.trim();
    showProblem(newGroupProblem, name ? groupNameProblem(name) : null);
  });
  newGroup.addEventListener("submit", function (event) {
    event.preventDefault();
    var name = newGroupName.value.trim();
    if (showProblem(newGroupProblem, groupNameProblem(name))) return;
    Q.post("/442", {group: name}).then(function (doc) {
      var status = Q.status(doc);
      if (status === "2") {
        showProblem(newGroupProblem, C.refusedName(doc.documentElement.getAttribute("problem"), true));
        return;
      }
      if (status !== "0") {
        say("The group \u201c" + name + "\u201d could not be created.");
        return;
      }
      newGroup.hidden = true;
      newGroupName.value = "";
      say("The group \u201c" + name + "\u201d was created. Open a friend's profile to add them to it.");
      listPoll.now();
    }, failed);
  });

  // --- Invitations.

  function inviteRow(item) {
    var actions = Q.el("span", {className: "actions"});
    var row = Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        Q.friend(item.id),
        Q.el("span", {className: "detail",
                      text: item.kind === "accept" ? "wants to be your friend" : "declined your invitation"})
      ]),
      actions
    ]);
    function answer(path, before, after) {
      return function () {
        Array.prototype.forEach.call(actions.children, function (b) { b.disabled = true; });
        Q.post(path, {user: item.id}).then(function () {
          if (before || after) Q.sayFriend(note, before, item.id, after); else Q.text(note, "");
          invitePoll.now();
          listPoll.now();
        }, failed);
      };
    }
    if (item.kind === "accept") {
      actions.appendChild(Q.el("button", {type: "button", className: "small", text: "Accept",
                                          on: {click: answer("/473", "You and ", " are friends now.")}}));
      // Accepted without adding the inviter back: the inviter lists the user, the user's list stays as it is.
      actions.appendChild(Q.el("button", {type: "button", className: "secondary small",
                                          text: "Accept without adding back",
                                          "aria-label": "Accept " + Q.shownName(Q.friendName(item.id)) +
                                                        " without adding them to your friends",
                                          on: {click: answer("/472", "You accepted the invitation of ",
                                                             " without adding them to your friends.")}}));
      actions.appendChild(Q.el("button", {type: "button", className: "secondary small", text: "Decline",
                                          on: {click: answer("/474", "You declined the invitation of ", ".")}}));
    } else {
      actions.appendChild(Q.el("button", {type: "button", className: "secondary small", text: "Dismiss",
                                          on: {click: answer("/471", "", "")}}));
    }
    return row;
  }

  var invitePoll = Q.poll("/911", 5000, function (doc) {
    if (!C.answered(doc)) return true;
    var found = C.readInvitations(doc);
    var items = found.accept.map(function (id) { return {kind: "accept", id: id}; })
      .concat(found.reject.map(function (id) { return {kind: "reject", id: id}; }));
    Q.syncList(invitationList, items, function (i) { return i.kind + " " + i.id; }, inviteRow);
    invitations.hidden = items.length === 0;
    return true;
  });
})();
