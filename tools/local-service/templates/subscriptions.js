/* The folders the user gets from friends ("/925"): each friend's folders
 * with what they hold, a link to the folder on the browse page, the end of
 * a subscription ("/923", setting 0), and "Check now", which reads the
 * friend's list at once so that its new files come without waiting for the
 * friend to tell of them. Names from friends are set as text. */
(function () {
  "use strict";

  Q.header("browse");

  var enc = encodeURIComponent;
  var groups = Q.byId("subscriptions");
  var note = Q.byId("subscriptions-note");
  var empty = Q.byId("subscriptions-empty");
  var more = Q.byId("subscriptions-more");
  // Friends' online state by user id, from the contact list; null until it
  // has come, so that no friend is called offline before it is known.
  var online = null;
  // The last list of folders, shown again when the contact list comes.
  var lastDoc = null;

  function counts(files, folders, size) {
    var words = Q.counts([[folders, "folder", "folders"], [files, "file", "files"]], "empty");
    return size > 0 ? words + ", " + Q.formatSize(size) : words;
  }

  function shownPath(path) { return path.split("\\").join(" / "); }

  function stop(folder, row) {
    var user = folder.getAttribute("user");
    var path = folder.getAttribute("path");
    row.querySelector("button").disabled = true;
    Q.post("/923", {user: user, path: path, setting: "0"}).then(function (doc) {
      if (Q.status(doc) === "0") {
        Q.say(note, "New files in ", shownPath(path), " no longer download by themselves.");
        lists.now();
      } else {
        Q.say(note, "Quorvel could not stop getting ", shownPath(path), ". Try again.");
        row.querySelector("button").disabled = false;
      }
    }, function () {
      Q.text(note, "Quorvel is not running. Start it, then try again.");
      row.querySelector("button").disabled = false;
    });
  }

  function folderRow(folder) {
    var user = folder.getAttribute("user");
    var path = folder.getAttribute("path");
    var name = Q.el("span", {className: "name"});
    if (user) {
      name.appendChild(Q.el("a", {href: "/340?user=" + enc(user) + "&path=" + enc(path), friendText: shownPath(path)}));
    } else {
      name.appendChild(Q.name(shownPath(path)));
    }
    name.appendChild(Q.el("span", {className: "detail"}));
    var row = Q.el("li", {}, [
      name,
      Q.el("span", {className: "tag"}),
      Q.el("span", {className: "actions"}, [
        Q.el("button", {type: "button", className: "secondary small", text: "Stop getting new files",
                        "aria-label": "Stop getting new files of " + Q.shownName(shownPath(path)),
                        on: {click: function () { stop(folder, row); }}})
      ])
    ]);
    return row;
  }

  function updateRow(row, folder) {
    var files = Number(folder.getAttribute("files")) || 0;
    var folders = Number(folder.getAttribute("folders")) || 0;
    var size = Number(folder.getAttribute("size")) || 0;
    Q.text(row.querySelector(".detail"), counts(files, folders, size));
    var word = Q.fileStatus(folder.getAttribute("status"));
    var tag = row.querySelector(".tag");
    Q.text(tag, word);
    tag.hidden = !word;
  }

  // Reads the friend's list now; new files of the folders the user gets are queued as it is read.
  function checkNow(group, anyway) {
    var user = group.user;
    var button = group.querySelector(".group-head button");
    var state = group.querySelector(".group-state");
    // The contact list has the friend offline: said at once; the friend is asked only if the user insists.
    if (!anyway && online !== null && !online[user]) {
      Q.sayOffline(state, ["", group.nick, " is offline, so its list cannot be read now."], "Check anyway",
                   function () { checkNow(group, true); });
      return;
    }
    button.disabled = true;
    Q.say(state, "Reading ", group.nick, "'s list\u2026");
    Q.readFriendList(user).then(function (read) {
      button.disabled = false;
      if (!read) {
        Q.say(state, "", group.nick, " did not answer and may be offline. Try again later.");
        return;
      }
      state.textContent = "";
      state.appendChild(document.createTextNode("List read " + Q.formatTime(Date.now() / 1000) +
                                                ". New files, if any, are on the "));
      state.appendChild(Q.el("a", {href: "/100", text: "Transfers page"}));
      state.appendChild(document.createTextNode("."));
      lists.now();
    }, function () {
      button.disabled = false;
      Q.text(state, "Quorvel is not running. Start it, then try again.");
    });
  }

  function makeGroup() {
    var group = Q.el("section", {className: "group"}, [
      Q.el("div", {className: "group-head"}, [
        // The name and what it says wrap between words as one, beside the button.
        Q.el("div", {className: "group-title"}, [
          Q.el("h2", {}, [Q.el("span", {className: "presence"}), Q.name("")]),
          Q.el("span", {className: "detail note"})
        ]),
        Q.el("span", {className: "actions"}, [
          Q.el("button", {type: "button", className: "secondary small", text: "Check now",
                          on: {click: function () { checkNow(group); }}})
        ])
      ]),
      Q.el("p", {className: "note group-state", role: "status"}),
      Q.el("ul", {className: "list"})
    ]);
    return group;
  }

  function show(doc) {
    lastDoc = doc;
    var folders = Array.prototype.slice.call(doc.querySelectorAll("folder"));
    var byNick = {};
    var order = [];
    folders.forEach(function (folder) {
      var nick = folder.getAttribute("nick") || "";
      if (!byNick[nick]) {
        byNick[nick] = [];
        order.push(nick);
      }
      byNick[nick].push(folder);
    });
    Q.syncList(groups, order, function (nick) { return "g:" + nick; }, makeGroup, null);
    Array.prototype.forEach.call(groups.children, function (group) {
      var nick = group.dataset.key.slice(2);
      var user = byNick[nick][0].getAttribute("user");
      var known = online !== null;
      var isOnline = user && known && online[user];
      group.user = user;
      group.nick = nick;
      // A friend by the name the user gives it now; one no longer a friend by the name it had.
      if (user) Q.friend(user, group.querySelector("h2 bdi"));
      else Q.name(nick, group.querySelector("h2 bdi"));
      group.querySelector(".presence").className = "presence" + (isOnline ? " online" : "");
      // Friends tell of their new files at most every two hours; nothing comes from a friend who is away.
      Q.text(group.querySelector(".group-head .detail"), !user ? "No longer among your friends." :
             !known ? "" :
             isOnline ? "Online. New files can take up to two hours to come."
                      : "Offline. New files come once this friend is back online.");
      var check = group.querySelector(".group-head button");
      check.hidden = !user;
      check.setAttribute("aria-label", "Check " + Q.shownName(nick) + "'s list now");
      Q.syncList(group.querySelector("ul"), byNick[nick], function (f) { return f.getAttribute("path"); },
                 function (folder) {
                   var row = folderRow(folder);
                   updateRow(row, folder);
                   return row;
                 }, updateRow);
    });
    more.hidden = doc.documentElement.getAttribute("more") !== "1";
    if (folders.length) {
      empty.hidden = true;
    } else {
      Q.empty(empty, "You get no friend's folders by themselves yet. " +
              "Open a friend's folder on the Browse page and tick \u201cGet new files\u201d.",
              "/340", "Browse a friend");
    }
    if (note.textContent === "Loading\u2026") Q.text(note, "");
    return true;
  }

  Q.poll("/903", 15000, function (doc) {
    Q.friendNames(doc);
    online = {};
    Array.prototype.forEach.call(doc.querySelectorAll("contact"), function (contact) {
      if (contact.getAttribute("status") === "online") online[contact.getAttribute("id")] = true;
    });
    // The folders may have come first: say now who is online.
    if (lastDoc) show(lastDoc);
    return true;
  });

  var lists = Q.poll("/925", 10000, show, function () {
    Q.text(note, "Quorvel is not running. Start it, then reload this page.");
  });
})();
