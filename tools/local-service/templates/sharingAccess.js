/* Who may see a share, for the pages that share folders and albums: the
 * grants "/915" lists, the editor that changes them ("/212") in the page's
 * <section id="access-panel">, and the audience in the user's words. The
 * page holds the editor's parts by their ids: "access-title",
 * "access-folder" (the share's name), the radios name="audience"
 * (audience-some, audience-all, audience-public), "access-choices",
 * "access-groups", "access-friends", "access-empty", "access-save",
 * "access-cancel" and "access-error". Group names and friends' names are
 * set as text only. */
(function () {
  "use strict";

  var ALL_FRIENDS = "_all_groups_";
  var PUBLIC = "_quorvel_public_share_";

  function shown(node, text) {
    node.hidden = !text;
    Q.text(node, text || "");
  }

  function missing(from, present) {
    return from.filter(function (x) { return present.indexOf(x) < 0; });
  }

  /* options: type ("folder" or "album"), gone (what the editor says when
   * the share is no longer there), onSaved(name), onOpened(), and for a
   * page that shares through the editor, create(name) (a promise of
   * whether the share was made) and notCreated (what the editor says when
   * it was not). */
  function create(options) {
    var panel = Q.byId("access-panel");
    var error = Q.byId("access-error");
    var save = Q.byId("access-save");
    var access = {};       // share name -> {groups: [], users: [], at}, as "/915" says
    var contacts = null;   // {groups: [names], friends: [{id, name}]}
    var editing = null;    // the share whose access is being edited
    var adding = null;     // a share not made yet: it is made once its audience is saved

    function load(name) {
      return Q.getXml("/915?type=" + options.type + "&name=" + encodeURIComponent(name)).then(function (doc) {
        if (Q.status(doc)) return null;
        var grants = {groups: [], users: [], at: Date.now()};
        Array.prototype.forEach.call(doc.getElementsByTagName("group"), function (g) {
          grants.groups.push(g.getAttribute("id"));
        });
        Array.prototype.forEach.call(doc.getElementsByTagName("indy"), function (u) {
          grants.users.push(u.getAttribute("id"));
        });
        access[name] = grants;
        return grants;
      });
    }

    function loadContacts() {
      return Q.getXml("/903").then(function (doc) {
        var result = {groups: [], friends: []};
        Array.prototype.forEach.call(doc.getElementsByTagName("group"), function (group) {
          var name = group.getAttribute("name");
          if (name && result.groups.indexOf(name) < 0) result.groups.push(name);
        });
        var names = Q.friendNames(doc).names;
        Object.keys(names).forEach(function (id) { result.friends.push({id: id, name: names[id]}); });
        result.friends.sort(function (a, b) { return a.name.localeCompare(b.name); });
        contacts = result;
        return result;
      });
    }

    /* "Everyone", "All friends", groups and friends ("Family", "Alice"), or
     * what to do next: {text} or {groups, users: [user ids]}, and warn when
     * nobody may see it. */
    function audience(grants) {
      if (!grants) return {text: "\u2026", warn: false};
      if (grants.groups.indexOf(PUBLIC) >= 0) return {text: "Everyone, friends or not", warn: false};
      if (grants.groups.indexOf(ALL_FRIENDS) >= 0) return {text: "All friends", warn: false};
      if (grants.groups.length || grants.users.length) return {groups: grants.groups, users: grants.users, warn: false};
      return {text: "Nobody may see it yet", warn: true};
    }

    /* Writes "Visible to: ..." into line, rebuilt only when it changed:
     * each group's and friend's name is a name of its own, a friend's the
     * name the user gave it. */
    function describe(line, who) {
      var named = who.groups ? who.groups.map(function (g) { return Q.name(g); })
                                 .concat(who.users.map(function (id) { return Q.friend(id); })) : null;
      var signature = named ? "names\n" + who.groups.join("\n") + "\nusers\n" + who.users.join("\n") : who.text;
      if (line.dataset.signature !== signature) {
        line.dataset.signature = signature;
        line.textContent = "Visible to: ";
        (named || []).forEach(function (name, i) {
          if (i) line.appendChild(document.createTextNode(", "));
          line.appendChild(name);
        });
        if (!named) line.appendChild(document.createTextNode(who.text));
      }
      line.classList.toggle("warning", who.warn);
    }

    function checkbox(kind, value, label, checked) {
      var box = Q.el("input", {type: "checkbox", "data-kind": kind, value: value, checked: checked});
      return Q.el("li", {}, [Q.el("label", {className: "check"}, [box, " ", kind === "user" ? Q.name(label) : label])]);
    }

    function chosenAudience() {
      var picked = panel.querySelector("input[name='audience']:checked");
      return picked ? picked.value : "some";
    }

    function showChoices() {
      Q.byId("access-choices").hidden = chosenAudience() !== "some";
    }

    function fill(grants) {
      var groupList = Q.byId("access-groups");
      var friendList = Q.byId("access-friends");
      groupList.textContent = "";
      friendList.textContent = "";
      contacts.groups.forEach(function (group) {
        groupList.appendChild(checkbox("group", group, group, grants.groups.indexOf(group) >= 0));
      });
      contacts.friends.forEach(function (friend) {
        friendList.appendChild(checkbox("user", friend.id, friend.name, grants.users.indexOf(friend.id) >= 0));
      });
      var empty = Q.byId("access-empty");
      if (contacts.friends.length || contacts.groups.length) {
        empty.hidden = true;
      } else {
        Q.empty(empty, "You have no friends to share with yet.", "/001", "Add a friend");
      }
      var mode = grants.groups.indexOf(PUBLIC) >= 0 ? "public"
               : grants.groups.indexOf(ALL_FRIENDS) >= 0 ? "all" : "some";
      Q.byId("audience-" + mode).checked = true;
      showChoices();
    }

    /* isNew: the share is not made yet; nothing is shared until the user
     * has chosen who may see it and saves. */
    function open(name, isNew) {
      editing = name;
      adding = isNew ? name : null;
      panel.hidden = false;
      if (options.onOpened) options.onOpened();
      Q.text(Q.byId("access-folder"), Q.shownName(name));
      Q.text(save, isNew ? "Share it" : "Save");
      shown(error, "");
      save.disabled = true;
      var grants = isNew ? Promise.resolve({groups: [], users: []}) : load(name);
      Promise.all([loadContacts(), grants]).then(function (loaded) {
        if (editing !== name) return;
        if (!loaded[1]) {
          shown(error, options.gone);
          return;
        }
        fill(loaded[1]);
        save.disabled = false;
      }, function () { shown(error, "Quorvel did not answer. Is it still running?"); });
      panel.scrollIntoView({block: "start"});
      Q.byId("access-title").focus();
    }

    function close() {
      editing = null;
      adding = null;
      panel.hidden = true;
    }

    // What the editor asks for: {groups: [...], users: [...]}.
    function wanted() {
      var mode = chosenAudience();
      if (mode === "public") return {groups: [PUBLIC], users: []};
      if (mode === "all") return {groups: [ALL_FRIENDS], users: []};
      var result = {groups: [], users: []};
      Array.prototype.forEach.call(panel.querySelectorAll("input[type='checkbox']:checked"), function (box) {
        (box.dataset.kind === "group" ? result.groups : result.users).push(box.value);
      });
      return result;
    }

    function change(name, action, groups, users) {
      if (!groups.length && !users.length) return Promise.resolve("0");
      return Q.post("/212", {name: name, type: options.type, action: action, group: groups.join("||"),
                             user: users.join("||")}).then(Q.status);
    }

    /* Grants first, then revocations of what is still granted and no
     * longer wanted: a friend who keeps seeing the share never loses it on
     * the way. Resolves to whether every change was made. */
    function apply(name, want) {
      var before = access[name] || {groups: [], users: []};
      var added = change(name, "add", missing(want.groups, before.groups), missing(want.users, before.users));
      return added.then(function (granted) {
        return load(name).then(function (now) {
          now = now || {groups: [], users: []};
          return change(name, "remove", missing(now.groups, want.groups), missing(now.users, want.users))
              .then(function (revoked) { return granted === "0" && revoked === "0"; });
        });
      });
    }

    function saveAccess() {
      var name = editing;
      var want = wanted();
      var isNew = adding === name;
      if (isNew && !want.groups.length && !want.users.length) {
        shown(error, "Choose who may see this " + options.type + "; then it is shared.");
        return;
      }
      save.disabled = true;
      var made = isNew ? options.create(name) : Promise.resolve(true);
      made.then(function (ok) {
        if (!ok) return "not made";
        adding = null;
        return apply(name, want);
      }).then(function (ok) {
        save.disabled = false;
        if (ok === "not made") {
          shown(error, options.notCreated);
          return;
        }
        if (!ok) {
          shown(error, "Some of these choices could not be saved. The list shows who may see it now.");
          load(name).then(function (grants) { if (grants) fill(grants); options.onSaved(name); });
          return;
        }
        close();
        options.onSaved(name);
      }, function () {
        save.disabled = false;
        shown(error, "Quorvel did not answer. Is it still running?");
      });
    }

    Array.prototype.forEach.call(panel.querySelectorAll("input[name='audience']"), function (radio) {
      radio.addEventListener("change", showChoices);
    });
    save.addEventListener("click", saveAccess);
    Q.byId("access-cancel").addEventListener("click", close);

    return {
      access: access,
      load: load,
      loadContacts: loadContacts,
      audience: audience,
      describe: describe,
      open: open,
      close: close,
      editing: function () { return editing; },
      // Takes every grant back: nobody sees the share, which stays.
      revokeAll: function (name) {
        return load(name).then(function (grants) {
          if (!grants) return false;
          return apply(name, {groups: [], users: []});
        });
      }
    };
  }

  window.QA = {create: create};
})();
