/* The preferences page's own parts beside the settings form: the password
 * change ("/241", its outcome polled on "/914") and the usage statistics
 * ("/940") with their reset. */
(function () {
  "use strict";

  /* --- The password change. */

  var OUTCOMES = {
    Ok: "Your password is changed. Use the new one the next time you sign in.",
    Failed: "The two new passwords differ. Type the same one twice.",
    Short: "The new password is too short: use at least 6 characters.",
    Incorrect: "The current password is not right."
  };

  var form = Q.byId("password-form");
  var note = Q.byId("password-note");
  var save = Q.byId("password-save");

  function outcome(tries) {
    return Q.getXml("/914").then(function (doc) {
      var word = Q.status(doc);
      if (OUTCOMES[word]) return word;
      if (tries <= 0) return "";
      return new Promise(function (resolve) { window.setTimeout(resolve, 500); }).then(function () {
        return outcome(tries - 1);
      });
    });
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    save.disabled = true;
    Q.text(note, "Changing your password\u2026");
    Q.post("/241", {oldpass: form.oldpass.value, pass1: form.pass1.value, pass2: form.pass2.value}).then(function () {
      return outcome(30);
    }).then(function (word) {
      Q.text(note, OUTCOMES[word] ||
             "The service has not confirmed the change. Check that Quorvel is connected, then try again.");
      note.className = word === "Ok" ? "note" : "note error";
      if (word === "Ok") form.reset();
    }, function () {
      Q.text(note, "Quorvel is not running. Start it, then try again.");
      note.className = "note error";
    }).then(function () { save.disabled = false; });
  });

  /* --- Usage statistics, in the user's words. */

  function count(n) { return String(Math.max(0, Number(n) || 0)); }
  function size(n) { return Q.formatSize(Math.max(0, Number(n) || 0)); }
  function hours(seconds) {
    var h = Math.floor((Number(seconds) || 0) / 3600);
    var m = Math.floor(((Number(seconds) || 0) % 3600) / 60);
    return h > 0 ? h + " h " + m + " min" : m + " min";
  }
  function counted(n) { return Number(n) < 0 ? "counting\u2026" : count(n); }
  function since(t) { return Number(t) > 0 ? Q.formatTime(t) : "never"; }

  // name in the answer, label, how the value reads.
  var ROWS = [
    ["LastResetTime", "Counting since", since],
    ["NumFilesDownloaded", "Files downloaded", count],
    ["TotalBytesDownloaded", "Downloaded", size],
    ["NumFilesUploaded", "Files friends downloaded from you", count],
    ["TotalBytesUploaded", "Uploaded", size],
    ["NumTimesBrowsed", "Times friends looked at your files", count],
    ["NumIMSent", "Messages sent", count],
    ["NumIMReceived", "Messages received", count],
    ["NumSharedFiles", "Shared files", counted],
    ["NumSharedFolders", "Shared folders", counted],
    ["NumPhotosAndVideos", "Shared photos and videos", counted],
    ["NumBytesShared", "Size of your shares", size],
    ["TotalTimeOnline", "Time online", hours],
    ["LoginCount", "Sign-ins", count]
  ];

  var rows = Q.byId("usage-rows");
  var usageNote = Q.byId("usage-note");

  function showUsage(doc) {
    var statistics = doc.querySelector("statistics");
    if (!statistics) return;
    var items = ROWS.filter(function (row) { return statistics.querySelector(row[0]); });
    Q.syncList(rows, items, function (row) { return row[0]; }, function (row) {
      return Q.el("tr", {}, [Q.el("th", {scope: "row", text: row[1]}), Q.el("td")]);
    }, null);
    Array.prototype.forEach.call(rows.children, function (tr) {
      var row = ROWS.filter(function (r) { return r[0] === tr.dataset.key; })[0];
      Q.text(tr.lastChild, row[2](statistics.querySelector(row[0]).textContent));
    });
    Q.byId("usage").hidden = items.length === 0;
    Q.text(usageNote, items.length ? "" : "No counts yet.");

    var tops = Array.prototype.filter.call(statistics.children, function (node) {
      return /^TopUpload\d+$/.test(node.nodeName);
    }).sort(function (a, b) { return Number(a.nodeName.slice(9)) - Number(b.nodeName.slice(9)); });
    var list = Q.byId("top-uploads");
    Q.syncList(list, tops, function (node) { return node.nodeName; }, function () {
      return Q.el("li", {}, [Q.el("span", {className: "name"}), Q.el("span", {className: "detail"})]);
    }, null);
    Array.prototype.forEach.call(list.children, function (li, i) {
      var times = Number(tops[i].getAttribute("count")) || 0;
      Q.text(li.firstChild, tops[i].textContent.split(/[\\/]/).pop());
      Q.text(li.lastChild, times === 1 ? "once" : times + " times");
    });
    Q.byId("top-uploads-empty").hidden = tops.length !== 0;
  }

  var usage = Q.poll("/940?top_uploads=on", 30000, function (doc) {
    showUsage(doc);
    return true;
  }, function () { Q.text(usageNote, "Quorvel is not running. Start it to see its counts."); });

  var confirm = Q.byId("usage-confirm");
  Q.byId("usage-reset").addEventListener("click", function () {
    confirm.hidden = false;
    Q.byId("usage-reset-no").focus();
  });
  Q.byId("usage-reset-no").addEventListener("click", function () { confirm.hidden = true; });
  Q.byId("usage-reset-yes").addEventListener("click", function () {
    confirm.hidden = true;
    Q.post("/940", {reset: "1"}).then(function () {
      Q.text(usageNote, "The counts start again from now.");
      usage.now();
    });
  });
})();
