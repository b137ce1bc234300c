/* A conversation with one friend ("/410?user=ID"): the history ("/916"),
 * new messages and delivery failures as they come ("/906", posted: it marks
 * them read), writing ("/430") and clearing the history ("/412"). The friend
 * is named as the contact list names them (Q.friend), never by an address's
 * "nick", which an old bookmark may hold; someone not in the list by their
 * user id, said to be one. Every message is shown as text. */
(function () {
  "use strict";
  var C = Q.contacts;
  var userId = Q.param("user");
  var list = Q.byId("messages");
  var emptyNode = Q.byId("messages-empty");
  var form = Q.byId("send-form");
  var input = Q.byId("message");
  var sendButton = Q.byId("send");
  var sendNote = Q.byId("send-note");
  var history = [];
  var notices = [];
  var noticeCount = 0;
  // Known once the contact list has answered: until then nothing is shown of the friend.
  var canWrite = false;
  var listed = false;

  Q.header("friends");

  if (!userId) {
    form.hidden = true;
    Q.byId("clear-history").hidden = true;
    Q.text(Q.byId("peer-name"), "No friend chosen");
    Q.empty(emptyNode, "Choose the friend to write to on the Friends page.", "/001", "Friends");
    return;
  }

  // The client escapes a message for the page inside CDATA; these are the
  // only references it writes, so nothing else is decoded.
  var REFERENCES = {"&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": "\"", "&#39;": "'",
                    "&#x2028;": "\u2028", "&#x2029;": "\u2029"};
  function decode(text) {
    return text.replace(/&(?:amp|lt|gt|quot|#39|#x2028|#x2029);/g, function (ref) { return REFERENCES[ref]; });
  }

  function readIms(doc) {
    return Array.prototype.map.call(doc.getElementsByTagName("im"), function (node) {
      return {type: node.getAttribute("type") || "", date: Number(node.getAttribute("date")) || 0,
              text: decode(node.textContent)};
    });
  }

  Q.byId("peer-profile").setAttribute("href", C.profile(userId));

  // --- The messages.

  function describe(item) {
    switch (item.kind) {
      case "received": return {row: "msg received", fromFriend: true, text: item.text};
      case "sent": return {row: "msg sent", who: "You", text: item.text};
      case "error1":
        return {row: "notice", aboutFriend: true, after: " was offline, so your message was not delivered. " +
                                                         "Send it again once they are online."};
      case "error2":
        return {row: "notice", aboutFriend: true, after: " has not accepted you as a friend, so your message " +
                                                         "was not delivered."};
      default: return {row: "msg sent failed", who: "You", text: item.text, failed: true};
    }
  }

  function makeRow(item) {
    var text = Q.el("p", {className: "text"});
    var meta = Q.el("p", {className: "meta"});
    var row = Q.el("li", {}, [text, meta]);
    row.parts = {text: text, meta: meta};
    updateRow(row, item);
    return row;
  }

  function updateRow(row, item) {
    var shown = describe(item);
    if (row.className !== shown.row) row.className = shown.row;
    // A message is the friend's words as much as a name is.
    if (shown.aboutFriend) Q.sayFriend(row.parts.text, "", userId, shown.after);
    else Q.say(row.parts.text, "", shown.text, "");
    var when = Q.formatTime(item.date);
    var meta = shown.who || shown.fromFriend ? (when ? " \u00b7 " + when : "") : when;
    if (shown.failed) meta += " \u00b7 not delivered";
    if (shown.fromFriend) Q.sayFriend(row.parts.meta, "", userId, meta);
    else Q.say(row.parts.meta, "", shown.who || "", meta);
    if (item.date > 0) row.parts.meta.setAttribute("title", new Date(item.date * 1000).toLocaleString());
  }

  function render() {
    if (!listed) return;
    var items = history.map(function (m, i) {
      return {key: "h" + i, order: i, kind: m.type, date: m.date, text: m.text};
    }).concat(notices.map(function (n) {
      return {key: n.key, order: 1e9 + n.order, kind: n.type, date: n.date};
    }));
    items.sort(function (a, b) { return a.date - b.date || a.order - b.order; });
    var atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
    var before = list.children.length;
    Q.syncList(list, items, function (item) { return item.key; }, makeRow, updateRow);
    // Only a conversation that holds something can be cleared.
    Q.byId("clear-history").hidden = !items.length;
    if (!items.length) Q.byId("clear-confirm").hidden = true;
    if (items.length) {
      emptyNode.hidden = true;
    } else {
      Q.empty(emptyNode, Q.sayFriend(Q.el("span"), "No messages with ", userId,
                                     " yet." + (canWrite ? " Write the first one below." : "")));
    }
    if (atEnd || list.children.length > before) list.scrollTop = list.scrollHeight;
  }

  function refreshHistory() {
    return Q.getXml("/916?user=" + encodeURIComponent(userId)).then(function (doc) {
      if (!C.answered(doc)) return;
      history = readIms(doc);
      render();
    });
  }

  // New messages and delivery failures; reading them here marks them read.
  var pending = Q.poll("/906", 2000, function (doc) {
    if (!C.answered(doc)) return true;
    var found = readIms(doc);
    found.forEach(function (m) {
      if (m.type === "error1" || m.type === "error2") {
        noticeCount += 1;
        notices.push({key: "n" + noticeCount, order: noticeCount, type: m.type, date: m.date});
      }
    });
    // Messages that were unread are part of the history now.
    if (found.length) refreshHistory();
    return true;
  }, function () { Q.text(sendNote, "Quorvel is not answering."); }, {user: userId});

  // --- Who the friend is, and whether they can be written to.

  var missing = Q.byId("peer-missing");
  var standing = "";
  Q.poll("/903", 5000, function (doc) {
    if (!C.answered(doc)) return true;
    var contact = C.read(doc).byId[userId];
    var title = contact ? Q.shownName(contact.name) : "someone not among your friends";
    document.title = "Conversation with " + title + " - Quorvel";
    if (contact) {
      Q.friend(userId, Q.byId("peer-name"));
      C.setDot(Q.byId("peer-dot"), contact);
      Q.text(Q.byId("peer-state"), C.presence(contact));
    } else {
      Q.text(Q.byId("peer-name"), "Not among your friends");
      C.setDot(Q.byId("peer-dot"), {status: "offline"});
      Q.text(Q.byId("peer-state"), "");
    }
    Q.sayFriend(Q.byId("message-label"), "Write to ", userId, "");
    var could = canWrite;
    canWrite = Boolean(contact) && contact.status !== "waiting";
    input.disabled = !canWrite;
    sendButton.disabled = !canWrite;
    // How to send is no news about a box that cannot be used.
    Q.byId("send-hint").hidden = !canWrite;
    // The note changes only with the friend's standing, so that its link stays put.
    var now = !contact ? "stranger" : canWrite ? "friend" : "invited";
    if (now !== standing) {
      standing = now;
      missing.hidden = canWrite;
      missing.textContent = "";
      if (now === "stranger") {
        missing.appendChild(Q.say(Q.el("span"), "The user with the id ", userId, " is not among your friends, so " +
                                  "messages cannot reach them. "));
        missing.appendChild(Q.el("a", {href: "/440?contact=" + encodeURIComponent(userId), text: "Invite them"}));
      } else if (now === "invited") {
        Q.sayFriend(missing, "", userId, " has not answered your invitation yet. You can write once they accept it.");
      }
    }
    if (!listed) {
      listed = true;
      refreshHistory().then(null, function () { Q.text(sendNote, "Quorvel is not answering."); });
    } else if (could !== canWrite) {
      render();
    }
    return true;
  });

  // --- Writing.

  input.addEventListener("keydown", function (event) {
    if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      if (typeof form.requestSubmit === "function") {
        form.requestSubmit();
      } else {
        sendButton.click();
      }
    }
  });

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var text = input.value;
    if (!text.trim()) {
      Q.text(sendNote, "Write something first.");
      return;
    }
    sendButton.disabled = true;
    Q.text(sendNote, "Sending\u2026");
    Q.post("/430", {__UID__: userId, __MESSAGE__: text}).then(function () {
      input.value = "";
      Q.text(sendNote, "");
      sendButton.disabled = !canWrite;
      input.focus();
      // The message joins the history; a friend offline leaves a notice at once.
      refreshHistory();
      pending.now();
    }, function () {
      sendButton.disabled = !canWrite;
      Q.text(sendNote, "The message could not be handed to Quorvel. Try again.");
    });
  });

  // --- Clearing the history.

  var confirmBox = Q.byId("clear-confirm");
  Q.byId("clear-history").addEventListener("click", function () {
    confirmBox.hidden = false;
    Q.byId("clear-yes").focus();
  });
  Q.byId("clear-no").addEventListener("click", function () { confirmBox.hidden = true; });
  Q.byId("clear-yes").addEventListener("click", function () {
    confirmBox.hidden = true;
    Q.post("/412", {user: userId}).then(function (doc) {
      notices = [];
      Q.text(sendNote, Q.status(doc) === "0" ? "The history was deleted." : "There was nothing to delete.");
      refreshHistory();
    }, function () { Q.text(sendNote, "Quorvel is not answering."); });
  });
})();
