/* What the service has told this client and still holds, each with what to
 * do about it, from the connection state ("/910"): a session ended by a
 * sign-in elsewhere, a refused or closed connection, an update that waits
 * for the user, and a computer friends cannot reach directly. */
(function () {
  "use strict";

  var list = Q.byId("system-messages");
  var note = Q.byId("system-note");
  var empty = Q.byId("system-empty");

  // key, when it holds, what it says, where to act, the link's words.
  var MESSAGES = [
    ["kicked", function (s, word) { return s.getAttribute("kicked") === "1"; },
     "The service ended your session because this account signed in on another computer.",
     "/003", "Sign in again"],
    ["closed", function (s, word) { return word === "Disconnected"; },
     "The service closed the connection. Quorvel connects again by itself; until then friends see you offline.",
     null, null],
    ["connecting", function (s, word) { return word === "Reconnecting"; },
     "Quorvel is connecting to the service\u2026", null, null],
    ["update", function (s) { return (s.getAttribute("update") || "") !== ""; },
     null, "/200", "See the Settings page"],
    ["reach", function (s, word) { return word === "Online" && s.getAttribute("connection") !== "open"; },
     "Friends cannot connect to this computer directly, so transfers go through the service, more slowly. " +
     "Opening the transfer ports on your router lets them connect.", "/290", "Transfer settings"]
  ];

  function words(message, status) {
    if (message[0] === "update") {
      return "Quorvel " + status.getAttribute("update") +
             " is downloaded, checked and ready to install. It waits for your yes on its desktop notification.";
    }
    return message[2];
  }

  Q.onStatus = function (status) {
    var word = status.textContent.trim();
    var shown = MESSAGES.filter(function (m) { return m[1](status, word); });
    Q.syncList(list, shown, function (m) { return m[0]; }, function (m) {
      return Q.el("li", {}, [
        Q.el("span", {className: "name"}),
        m[3] ? Q.el("span", {className: "actions"}, [Q.el("a", {href: m[3], text: m[4]})]) : null
      ]);
    }, null);
    Array.prototype.forEach.call(list.children, function (li) {
      var message = shown.filter(function (m) { return m[0] === li.dataset.key; })[0];
      Q.text(li.firstChild, words(message, status));
    });
    Q.text(note, "");
    if (shown.length) {
      empty.hidden = true;
    } else {
      Q.empty(empty, "No messages from the service. You are connected and friends can reach you.", "/001",
              "Go to your friends");
    }
  };
  Q.header("settings");
})();
