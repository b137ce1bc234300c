/* The activity feed: day by day, what friends added to their shares, the
 * albums they shared, and the invitations and profile changes ("/941").
 * Every entry leads to the friend's folder or albums on the browse page; a
 * friend's whole list for a day, the albums and who invited or was invited
 * come from "/942" on request, and a day's or a friend's new files are
 * queued for download at once ("/301"). Names from friends are set as text
 * only. */
(function () {
  "use strict";

  Q.header("feed");

  var feed = Q.byId("feed");
  var state = Q.byId("feed-state");
  var empty = Q.byId("feed-empty");
  var daysChoice = Q.byId("feed-days");
  var friendsList = Q.byId("feed-friends");
  var friendsEmpty = Q.byId("feed-friends-empty");
  // The names the user gave its friends, by user id ("/903"), as last drawn: the feed is drawn again when they change.
  var nicks = {};
  var lastDoc = null;
  // Entries of each friend and kind listed in a day before "Show all".
  var LIMIT = 10;

  function enc(value) { return encodeURIComponent(value); }
  function nick(user) { return Q.friendName(user); }
  function number(node, name) { return Number(node.getAttribute(name)) || 0; }
  function children(node, name) {
    return Array.prototype.filter.call(node.children, function (c) { return c.nodeName === name; });
  }

  function windowOf(period) {
    return {start: period.getAttribute("start"), end: period.getAttribute("end")};
  }

  /* Queues the files of each friend (users) that appeared in the period and
   * are not downloaded yet ("/301"), then says in note what came of it. */
  function downloadNew(period, users, button, note) {
    button.disabled = true;
    Q.text(note, "Asking for the new files\u2026");
    var span = windowOf(period);
    var asked = users.map(function (user) {
      return Q.post("/301", {userid: user, start: span.start, end: span.end, path: ""}).then(function (doc) {
        var root = doc && doc.documentElement;
        return root && Q.status(doc) === "0" ? number(root, "files") : -1;
      });
    });
    Promise.all(asked).then(function (counts) {
      button.disabled = false;
      var queued = counts.filter(function (n) { return n > 0; }).reduce(function (a, n) { return a + n; }, 0);
      if (counts.indexOf(-1) >= 0) {
        Q.text(note, "Some new files could not be asked for. Browse the friend, then try again.");
      } else if (queued) {
        note.textContent = "";
        note.appendChild(document.createTextNode(Q.count(queued, "new file is", "new files are") +
                                                 " queued for download. Follow them on "));
        note.appendChild(Q.el("a", {href: "/100", text: "Transfers"}));
        note.appendChild(document.createTextNode("."));
      } else {
        Q.text(note, "Nothing to download: you have every new file already.");
      }
    }, function () {
      button.disabled = false;
      Q.text(note, "Quorvel is not running. Start it, then try again.");
    });
  }

  function downloadButton(label, period, users, note) {
    var button = Q.el("button", {type: "button", className: "secondary small", text: label});
    button.addEventListener("click", function () { downloadNew(period, users, button, note); });
    return button;
  }

  /* A button that lists the details of a feed entry ("/942" with type and
   * the period, for one friend when user is given) into list, each answer
   * element made a row by row(element). */
  function detailsButton(label, period, type, user, list, row) {
    var button = Q.el("button", {type: "button", className: "secondary small", text: label});
    button.addEventListener("click", function () {
      button.disabled = true;
      var span = windowOf(period);
      var url = "/942?type=" + enc(type) + "&start=" + enc(span.start) + "&end=" + enc(span.end) +
                (user ? "&userid=" + enc(user) : "");
      Q.getXml(url).then(function (doc) {
        list.textContent = "";
        Array.prototype.forEach.call(doc.documentElement.children, function (node) { list.appendChild(row(node)); });
        if (!list.children.length) list.appendChild(Q.el("li", {className: "empty", text: "Nothing more to show."}));
        list.hidden = false;
        button.hidden = true;
      }, function () { button.disabled = false; });
    });
    return button;
  }

  function dayTitle(seconds) {
    var day = new Date(seconds * 1000);
    var today = new Date();
    var start = new Date(today.getFullYear(), today.getMonth(), today.getDate());
    var days = Math.round((start - new Date(day.getFullYear(), day.getMonth(), day.getDate())) / 86400000);
    if (days === 0) return "Today";
    if (days === 1) return "Yesterday";
    return day.toLocaleDateString("en", {weekday: "long", day: "numeric", month: "long"});
  }

  // A friend's folder on the browse page.
  function browseLink(user, path, text) {
    var href = "/340?user=" + enc(user) + (path ? "&path=" + enc(path) : "");
    return Q.el("a", {href: href, friendText: text});
  }

  // Friends' names one after another, each a name of its own.
  function nameList(names) {
    var nodes = [];
    names.forEach(function (name, i) {
      if (i) nodes.push(", ");
      nodes.push(Q.name(name));
    });
    return nodes;
  }

  // One file or folder a friend added; a file leads to the folder it is in.
  function entryRow(user, file) {
    var folder = file.hasAttribute("fid");
    var path = file.getAttribute(folder ? "fid" : "name") || "";
    var parts = path.split("/");
    var name = parts[parts.length - 1];
    var where = folder ? path : parts.slice(0, -1).join("/");
    var detail = folder
      ? Q.counts([[number(file, "files"), "file", "files"], [number(file, "folders"), "folder", "folders"]], "empty")
      : Q.formatSize(file.getAttribute("size"));
    var status = Q.fileStatus(file.getAttribute("status"));
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        Q.el("span", {className: "kind", text: folder ? "Folder" : "File"}),
        browseLink(user, where, name),
        Q.el("span", {className: "detail"}, where && !folder ? [detail + " \u00b7 in ", Q.name(where)] : [detail])
      ]),
      status ? Q.el("span", {className: "tag" + (status === "new" ? " good" : ""), text: status}) : null
    ]);
  }

  function shareBlock(period, member) {
    var user = member.getAttribute("id");
    var done = Q.el("p", {className: "note", role: "status"});
    var files = number(member, "files");
    var folders = number(member, "folders");
    var list = Q.el("ul", {className: "list"});
    children(member, "file").forEach(function (file) { list.appendChild(entryRow(user, file)); });
    var shown = list.children.length;
    var more = null;
    if (shown < children(member, "file").length || shown >= LIMIT) {
      more = Q.el("button", {type: "button", className: "secondary small", text: "Show all",
        on: {click: function () {
          more.disabled = true;
          var url = "/942?type=share&userid=" + enc(user) + "&start=" + enc(period.getAttribute("start")) +
                    "&end=" + enc(period.getAttribute("end"));
          Q.getXml(url).then(function (doc) {
            list.textContent = "";
            children(doc.documentElement, "file").forEach(function (file) { list.appendChild(entryRow(user, file)); });
            more.hidden = true;
          }, function () { more.disabled = false; });
        }}});
    }
    var what = [];
    if (files) what.push(Q.count(files, "file", "files"));
    if (folders) what.push(Q.count(folders, "folder", "folders"));
    return Q.el("li", {className: "feed-member"}, [
      Q.el("span", {className: "name"}, [
        browseLink(user, "", nick(user)),
        " added " + (what.join(" in ") || "files"),
        Q.el("span", {className: "detail", text: Q.formatSize(member.getAttribute("size"))}),
        Q.el("span", {className: "toolbar"}, [downloadButton("Download new files", period, [user], done)])
      ]),
      Q.el("div", {className: "grow"}, [list, more, done])
    ]);
  }

  function albumRow(album) {
    var caption = album.getAttribute("caption") || "";
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        Q.name(album.getAttribute("fid") || ""),
        Q.el("span", {className: "detail"}, [Q.count(number(album, "num"), "picture", "pictures")].concat(
          caption ? [" \u00b7 ", Q.name(caption)] : []))
      ])
    ]);
  }

  function albumBlock(period, member) {
    var user = member.getAttribute("id");
    var names = children(member, "file").map(function (album) { return album.getAttribute("fid") || ""; });
    var albums = Q.el("ul", {className: "list", hidden: true});
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        browseLink(user, "", nick(user)),
        " shared " + Q.count(number(member, "total"), "album", "albums"),
        Q.el("span", {className: "detail"}, nameList(names))
      ]),
      Q.el("span", {className: "actions"}, [
        // Listed here, or opened on the browse page: two actions, two verbs.
        detailsButton("List the albums", period, "album", user, albums, albumRow),
        Q.el("a", {href: "/340?user=" + enc(user) + "&view=albums", text: "Open the albums"})
      ]),
      Q.el("div", {className: "feed-details"}, [albums])
    ]);
  }

  // One person of an invitation or profile entry, with when it happened.
  function personRow(member) {
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        Q.friend(member.getAttribute("id") || ""),
        Q.el("span", {className: "detail", text: Q.formatTime(member.getAttribute("time"))})
      ])
    ]);
  }

  var EVENTS = {
    awaiting: [" invitation waits for your answer", " invitations wait for your answer", "/001", "Answer"],
    rejected: [" invitation was declined", " invitations were declined", "/001", "Friends"],
    profile: [" friend changed the profile", " friends changed their profiles", "/001", "Friends"]
  };

  function eventBlock(period, type) {
    var kind = type.getAttribute("name");
    var words = EVENTS[kind];
    if (!words) return null;
    var total = number(type, "total");
    var who = children(type, "member").map(function (m) { return nick(m.getAttribute("id") || ""); });
    var people = Q.el("ul", {className: "list", hidden: true});
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [
        total + (total === 1 ? words[0] : words[1]),
        Q.el("span", {className: "detail"}, nameList(who))
      ]),
      Q.el("span", {className: "actions"}, [
        detailsButton("Who and when", period, kind, "", people, personRow),
        Q.el("a", {href: words[2], text: words[3]})
      ]),
      Q.el("div", {className: "feed-details"}, [people])
    ]);
  }

  function periodPanel(period) {
    var list = Q.el("ul", {className: "list"});
    children(period, "type").forEach(function (type) {
      var name = type.getAttribute("name");
      children(type, "member").forEach(function (member) {
        if (name === "share") list.appendChild(shareBlock(period, member));
        if (name === "album") list.appendChild(albumBlock(period, member));
      });
      if (name !== "share" && name !== "album") {
        var row = eventBlock(period, type);
        if (row) list.appendChild(row);
      }
    });
    var start = Number(period.getAttribute("start"));
    var friends = [];
    children(period, "type").forEach(function (type) {
      if (type.getAttribute("name") !== "share") return;
      children(type, "member").forEach(function (member) { friends.push(member.getAttribute("id")); });
    });
    var done = Q.el("p", {className: "note", role: "status"});
    var head = Q.el("div", {className: "heading"}, [
      Q.el("h2", {text: dayTitle(start)}),
      friends.length ? downloadButton("Download all new files", period, friends, done) : null
    ]);
    return Q.el("section", {className: "panel feed-day", "aria-label": dayTitle(start)}, [head, done, list]);
  }

  function show(doc) {
    lastDoc = doc;
    var names = JSON.stringify(nicks);
    var periods = children(doc.documentElement, "feed").filter(function (p) { return children(p, "type").length; });
    Q.syncList(feed, periods, function (p) { return p.getAttribute("start"); }, function (p) {
      var node = Q.el("div");
      node.dataset.sig = names + new XMLSerializer().serializeToString(p);
      node.appendChild(periodPanel(p));
      return node;
    }, function (node, p) {
      // Rebuilt only when the day's contents changed, so nothing flickers.
      var sig = names + new XMLSerializer().serializeToString(p);
      if (node.dataset.sig === sig) return;
      node.dataset.sig = sig;
      node.replaceChild(periodPanel(p), node.firstChild);
    });
    Q.text(state, "");
    if (periods.length) {
      empty.hidden = true;
    } else {
      Q.empty(empty, "Nothing new from your friends in the last " + daysChoice.value +
              " days. A friend's new files show here once Quorvel reads its list again: use Check now below, or",
              "/340", "browse a friend's files");
    }
  }

  function url() {
    return "/941?interval=24&offset=0&limit=" + LIMIT + "&start=" + (24 * Number(daysChoice.value));
  }

  var poller = Q.poll(url, 30000, function (doc) {
    if (Q.status(doc) === "1") {
      Q.text(state, "The feed could not be read.");
      return true;
    }
    show(doc);
    return true;
  }, function () { Q.text(state, "Quorvel is not running. Start it to see what your friends shared."); });

  /* --- Reading a friend's list again: its new files reach the feed once it is read. */

  function checkNow(user, row) {
    row.button.disabled = true;
    Q.sayFriend(row.state, "Reading ", user, "'s list\u2026");
    Q.readFriendList(user).then(function (read) {
      row.button.disabled = false;
      if (!read) {
        Q.sayFriend(row.state, "", user, " did not answer and may be offline. Try again later.");
      } else {
        Q.sayFriend(row.state, "", user, "'s list was read " + Q.formatTime(Date.now() / 1000) + ".");
        poller.now();
      }
    }, function () {
      row.button.disabled = false;
      Q.text(row.state, "Quorvel is not running. Start it, then try again.");
    });
  }

  function friendRow(contact) {
    var user = contact.getAttribute("id");
    var row = Q.el("li");
    row.label = Q.el("span", {className: "name"});
    row.state = Q.el("span", {className: "detail", role: "status"});
    row.button = Q.el("button", {type: "button", className: "secondary small", text: "Check now",
                                 on: {click: function () { checkNow(user, row); }}});
    row.appendChild(row.label);
    row.appendChild(row.state);
    row.appendChild(Q.el("span", {className: "actions"}, [row.button]));
    updateFriendRow(row, contact);
    return row;
  }

  function updateFriendRow(row, contact) {
    var name = nick(contact.getAttribute("id"));
    Q.name(name, row.label);
    row.button.setAttribute("aria-label", "Check " + Q.shownName(name) + "'s list now");
  }

  Q.poll("/903", 30000, function (doc) {
    var friends = Q.friendNames(doc);
    var contacts = friends.contacts;
    var changed = JSON.stringify(friends.names) !== JSON.stringify(nicks);
    nicks = friends.names;
    Q.syncList(friendsList, contacts, function (c) { return c.getAttribute("id"); }, friendRow, updateFriendRow);
    if (contacts.length) {
      friendsEmpty.hidden = true;
    } else {
      Q.empty(friendsEmpty, "You have no friends yet. Add one on the", "/001", "Friends page");
    }
    if (changed && lastDoc) show(lastDoc);
    return true;
  });

  daysChoice.addEventListener("change", function () {
    Q.text(state, "Loading\u2026");
    poller.now();
  });
})();
