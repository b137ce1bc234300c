/* A friend's page ("/460?user=ID"): who they are and whether they are
 * online, an invitation of theirs to answer, and what the user keeps about
 * them: the name shown, the groups they are in, and removing them (asked
 * twice). Follows "/903" and "/911" by polling. */
(function () {
  "use strict";
  var C = Q.contacts;
  var userId = Q.param("user");
  var note = Q.byId("friend-note");
  var settings = Q.byId("friend-settings");
  var missing = Q.byId("friend-missing");
  var groupList = Q.byId("friend-groups");
  var select = Q.byId("group-select");
  var renameInput = Q.byId("rename-input");
  var contact = null;
  var allGroups = [];
  var invited = false;
  // The contact list by user id, for the names other friends have.
  var friends = {};
  /* A new name sent to the service: what was typed, the name before and
   * when it was sent, until the contact list shows the name kept. */
  var renaming = null;
  // How long the service may take to confirm a new name before the page says it has not.
  var RENAME_PATIENCE_MS = 60000;

  Q.header("friends");

  function say(text) { Q.text(note, text); }
  function failed() { say("Quorvel is not answering. Try again in a moment."); }

  if (!userId) {
    Q.text(Q.byId("friend-name"), "No friend chosen");
    // No id to tell: the line that would name it goes.
    Q.byId("friend-id-line").hidden = true;
    Q.byId("friend-message").hidden = true;
    Q.empty(missing, "Choose a friend on the Friends page.", "/001", "Friends");
    return;
  }
  // The id shows where it says it is the id; the heading waits for the name the user gave.
  Q.name(userId, Q.byId("friend-id"));

  function groupRow(name) {
    var out = Q.el("button", {type: "button", className: "secondary small", text: "Take out"});
    var row = Q.el("li", {}, [
      Q.el("span", {className: "name", text: name}),
      Q.el("span", {className: "actions"}, [out])
    ]);
    row.parts = {out: out};
    out.setAttribute("aria-label", "Take out of " + name);
    out.addEventListener("click", function () {
      Q.post("/442", {action: "remove", user: userId, group: name}).then(function () {
        Q.say(note, "", contact.name, " is no longer in \u201c" + name + "\u201d.");
        contacts.now();
      }, failed);
    });
    return row;
  }

  function showContact() {
    var found = Boolean(contact);
    settings.hidden = !found;
    Q.byId("friend-message").hidden = !found || contact.status === "waiting";
    if (!found) {
      Q.text(Q.byId("friend-name"), "Not among your friends");
      document.title = "Not among your friends - Quorvel";
      C.setDot(Q.byId("friend-dot"), {status: "offline"});
      Q.text(Q.byId("friend-state"), "");
      Q.text(Q.byId("friend-version"), "");
      if (invited) {
        missing.hidden = true;
      } else {
        Q.empty(missing, "This user is not among your friends. Invite them to write to them and see what they share.",
                "/440?contact=" + encodeURIComponent(userId), "Invite them");
      }
      return;
    }
    missing.hidden = true;
    document.title = Q.shownName(contact.name) + " - Quorvel";
    Q.name(contact.name, Q.byId("friend-name"));
    C.setDot(Q.byId("friend-dot"), contact);
    Q.text(Q.byId("friend-state"), C.presence(contact));
    Q.text(Q.byId("friend-version"), contact.version && contact.version !== "unknown" ?
      "Quorvel " + contact.version : "");
    Q.byId("friend-message").setAttribute("href", C.conversation(contact));
    if (document.activeElement !== renameInput && !renameInput.dataset.edited) renameInput.value = contact.name;
    showRenamed();

    Q.syncList(groupList, contact.groups, function (g) { return g; }, groupRow);
    Array.prototype.forEach.call(groupList.children, function (row) {
      row.parts.out.hidden = contact.groups.length < 2;
    });
    var others = allGroups.filter(function (g) { return contact.groups.indexOf(g) < 0; });
    var wanted = others.length ? others : [""];
    var current = Array.prototype.map.call(select.options, function (o) { return o.value; });
    if (current.join("\n") !== wanted.join("\n")) {
      select.textContent = "";
      wanted.forEach(function (g) {
        select.appendChild(Q.el("option",
                                {value: g, text: g || "No other group \u2013 create one on the Friends page"}));
      });
    }
    select.disabled = others.length === 0;
    Q.byId("group-form").querySelector("button").disabled = others.length === 0;
  }

  var contacts = Q.poll("/903", 4000, function (doc) {
    if (!C.answered(doc)) return true;
    var list = C.read(doc);
    allGroups = list.groups.map(function (g) { return g.name; });
    friends = list.byId;
    contact = list.byId[userId] || null;
    showContact();
    return true;
  }, failed);

  // --- An invitation from this user.

  var invitation = Q.byId("friend-invitation");
  var invitations = Q.poll("/911", 5000, function (doc) {
    if (!C.answered(doc)) return true;
    invited = C.readInvitations(doc).accept.indexOf(userId) >= 0;
    invitation.hidden = !invited;
    Q.sayFriend(Q.byId("friend-invitation-text"), "", userId, " wants to be your friend.");
    showContact();
    return true;
  });
  function answer(path, before, after) {
    Q.post(path, {user: userId}).then(function () {
      Q.sayFriend(note, before, userId, after);
      invitations.now();
      contacts.now();
    }, failed);
  }
  Q.byId("invite-accept").addEventListener("click", function () {
    answer("/473", "You and ", " are friends now.");
  });
  Q.byId("invite-decline").addEventListener("click", function () {
    answer("/474", "You declined the invitation of ", ".");
  });

  // --- The name, the groups, removing.

  /* A name the client would refuse is refused here, before it is sent, by
   * the one rule of contacts.js, which the form states beside the field. */
  var problem = Q.byId("rename-problem");
  Q.text(Q.byId("rename-rules"), C.NAME_RULES);

  // Says in the form what is wrong with nick; false when nothing is.
  function nameProblem(nick) {
    var found = C.nameProblem(nick, friends, userId);
    problem.hidden = !found;
    if (found) C.sayNameProblem(problem, found);
    return Boolean(found);
  }

  // The note on a new name goes once the list shows the name kept.
  function showRenamed() {
    if (!renaming) return;
    if (contact.name !== renaming.from) {
      var typed = renaming.typed;
      renaming = null;
      if (contact.name === typed) {
        Q.say(note, "The name is changed: this friend is ", contact.name, " now.");
      } else {
        Q.say(note, "This friend is ", contact.name, " now, not \u201c" + Q.shownName(typed) +
              "\u201d: Quorvel made the name fit for a folder and unlike your other friends' names.");
      }
    } else if (!renaming.late && Date.now() - renaming.since > RENAME_PATIENCE_MS) {
      renaming.late = true;
      Q.say(note, "The service has not confirmed the new name yet; this friend is still ", contact.name, ".");
    }
  }

  renameInput.addEventListener("input", function () {
    renameInput.dataset.edited = "1";
    nameProblem(renameInput.value.trim());
  });
  Q.byId("rename-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var nick = renameInput.value.trim();
    if (!nick || !contact || nick === contact.name) return;
    if (nameProblem(nick)) {
      renameInput.focus();
      return;
    }
    var from = contact.name;
    Q.post("/455", {user: userId, nick: nick}).then(function (doc) {
      if (Q.status(doc) === "2") {
        // The client's own answer: the list it checked may hold what this page has not seen yet.
        C.sayNameProblem(problem, C.refusedName(doc.documentElement.getAttribute("problem")));
        problem.hidden = false;
        say("");
        renameInput.focus();
        return;
      }
      delete renameInput.dataset.edited;
      renaming = Q.status(doc) === "0" ? {typed: nick, from: from, since: Date.now()} : null;
      say(renaming ? "The new name is on its way; it shows once the service confirms it."
                   : "The name could not be changed.");
      window.setTimeout(contacts.now, 1000);
    }, failed);
  });

  Q.byId("group-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var group = select.value;
    if (!group) return;
    Q.post("/442", {user: userId, group: group}).then(function () {
      Q.say(note, "", contact.name, " is in \u201c" + group + "\u201d now.");
      contacts.now();
    }, failed);
  });

  var confirm = Q.byId("remove-confirm");
  Q.byId("remove-friend").addEventListener("click", function () {
    Q.say(Q.byId("remove-question"), "Remove ", contact ? contact.name : userId,
          " from your friends? To be friends again, one of you has to invite the other.");
    confirm.hidden = false;
    Q.byId("remove-yes").focus();
  });
  Q.byId("remove-no").addEventListener("click", function () { confirm.hidden = true; });
  Q.byId("remove-yes").addEventListener("click", function () {
    confirm.hidden = true;
    var name = contact ? contact.name : userId;
    Q.post("/450", {user: userId}).then(function (doc) {
      Q.say(note, "", name, Q.status(doc) === "0" ? " was removed from your friends." : " could not be removed.");
      contacts.now();
    }, failed);
  });
})();
