/* Searching friends' files: the words and the friends to ask (every friend
 * online, or those picked from the contact list "/903" when the client
 * answers it), the start ("/918" ends the wait for an earlier search, then
 * "/310" starts this one), each friend's share while the answers come in
 * ("/917"), and once every friend has answered or fallen silent the files
 * found ("/905", a page at a time) with their status, the way to the
 * friend's folder, a download button and the way to get a file at once
 * through the browser ("/699"). Every value from a friend goes
 * into the page as text. */
(function () {
  "use strict";

  var PAGE = 50;

  var form = Q.byId("search-form");
  var boxes = Q.byId("friend-boxes");
  var stopButton = Q.byId("stop");
  var progressPanel = Q.byId("progress-panel");
  var progressState = Q.byId("progress-state");
  var progressList = Q.byId("friends-progress");
  var resultsPanel = Q.byId("results-panel");
  var resultsState = Q.byId("results-state");
  var results = Q.byId("results");
  var resultsEmpty = Q.byId("results-empty");
  var pager = Q.byId("pager");
  var pageState = Q.byId("page-state");
  var note = Q.byId("action-note");
  var formError = Q.byId("form-error");

  var offset = 0;
  var total = 0;
  // How many friends the search asked, once it is over; null while it goes on.
  var asked = null;
  var progressPoll = null;
  var resultsPoll = null;

  Q.header("search");

  /* --- The friends to ask. */

  function pickedUsers() {
    if (form.who.value !== "some") return "";
    return Array.prototype.filter.call(boxes.querySelectorAll("input"), function (input) {
      return input.type === "checkbox" ? input.checked : input.value.trim() !== "";
    }).map(function (input) { return input.type === "checkbox" ? input.value : input.value.trim(); }).join("||");
  }

  Q.getXml("/903").then(function (doc) {
    Q.friendNames(doc);
    var seen = {};
    Array.prototype.forEach.call(doc.querySelectorAll("contact"), function (contact) {
      var id = contact.getAttribute("id");
      if (!id || seen[id]) return;
      seen[id] = true;
      boxes.appendChild(Q.el("label", {className: "check"},
                             [Q.el("input", {type: "checkbox", value: id}), Q.friend(id)]));
    });
    if (!boxes.children.length) {
      boxes.appendChild(Q.el("p", {className: "note", text: "You have no friends to pick yet."}));
    }
  }, function () {
    boxes.appendChild(Q.el("label", {"for": "friend-id", text: "Friend's user id"}));
    boxes.appendChild(Q.el("input", {type: "text", id: "friend-id", autocapitalize: "none", spellcheck: "false"}));
  });
  boxes.addEventListener("change", function () { form.who.value = "some"; });
  Q.byId("who").addEventListener("change", function () {
    boxes.hidden = form.who.value !== "some";
    if (form.who.value === "all") formError.hidden = true;
  });

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var words = form.search.value.trim();
    var users = pickedUsers();
    if (!words) return;
    formError.hidden = !(form.who.value === "some" && !users);
    if (!formError.hidden) return;
    window.sessionStorage.setItem("quorvel-search", words);
    offset = 0;
    // An earlier search still waiting for answers would keep this one from starting.
    Q.post("/918", {}).then(function () {
      return Q.post("/310", {search: words, user: users});
    }).then(follow, notRunning);
  });

  stopButton.addEventListener("click", function () {
    Q.post("/918", {}).then(function () { if (resultsPoll) resultsPoll.now(); }, notRunning);
  });

  function notRunning() { Q.text(resultsState, "Quorvel is not running. Start it, then search again."); }

  /* --- While the answers come in. */

  function follow() {
    if (progressPoll) progressPoll.stop();
    if (resultsPoll) resultsPoll.stop();
    progressPanel.hidden = false;
    resultsPanel.hidden = false;
    results.textContent = "";
    resultsEmpty.hidden = true;
    asked = null;
    pager.hidden = true;
    Q.text(note, "");
    Q.text(Q.byId("results-title"), "Files found");
    Q.text(resultsState, "waiting for answers\u2026");
    progressPoll = Q.poll("/917", 700, showProgress);
    resultsPoll = Q.poll(function () { return "/905?limit=" + PAGE + "&offset=" + offset; }, 1000, showResults,
                         notRunning);
  }

  function progressRow(item) {
    var bar = Q.progress();
    var outcome = Q.el("span", {className: "detail", hidden: true});
    var row = Q.el("li", {}, [Q.el("span", {className: "name", friend: item.getAttribute("user")}), bar.node, outcome]);
    row.bar = bar;
    row.outcome = outcome;
    return row;
  }

  function showProgress(doc) {
    var items = Array.prototype.slice.call(doc.querySelectorAll("progress"));
    // A row is drawn with its share as it is made too: the last answer of a search may be its first.
    Q.syncList(progressList, items, function (i) { return i.getAttribute("user"); }, function (item) {
      var row = progressRow(item);
      drawShare(row, item);
      return row;
    }, drawShare);
    sayWhoWasAsked();
    return true;
  }

  function drawShare(row, item) {
    var files = Number(item.getAttribute("num_files")) || 0;
    var fraction = Number(item.getAttribute("progress")) || 0;
    var stopped = item.getAttribute("cancelled") === "1";
    // A friend who answered with nothing gets words, not a full bar of nothing.
    var none = files === 0 && (fraction >= 1 || stopped);
    row.bar.node.hidden = none;
    row.outcome.hidden = !none;
    if (none) {
      Q.text(row.outcome, stopped ? "stopped before finding anything" : "found nothing");
    } else {
      row.bar.set(fraction, (files ? Q.count(files, "file", "files") : "nothing yet") + (stopped ? ", stopped" : ""));
    }
  }

  /* Whether anybody was asked, said alike above and below: from the friends listed and, once the search is
   * over, from the count it ended with, whichever answer came first. */
  function sayWhoWasAsked() {
    var anybody = progressList.children.length > 0 || asked > 0;
    Q.text(progressState, anybody ? "" : asked === null ? "asking\u2026" : "nobody: none of your friends is online");
    if (asked === null || total) return;
    Q.empty(resultsEmpty, anybody
      ? "Nothing matched. Try fewer or other words, or part of a word, or search again when more friends are " +
        "online."
      : "None of your friends is online, so nobody could be asked. Search again when one is.");
  }

  /* --- The files found. */

  function text(node, tag) {
    var found = node.getElementsByTagName(tag)[0];
    return found ? found.textContent : "";
  }

  function resultRow(item) {
    var user = text(item, "member");
    var path = text(item, "file");
    var parts = path.split("\\");
    var file = parts.pop();
    var folder = parts.join("\\");
    var size = text(item, "size");
    var status = Q.el("span", {className: "badge"});
    var save = Q.el("button", {type: "button", className: "secondary small", text: "Save through the browser",
                               "aria-label": "Save " + Q.shownName(file) + " through the browser",
                               on: {click: function () {
                                 Q.saveThroughBrowser({user: user, name: path, size: size}, file, Q.friendName(user),
                                                      note, save);
                               }}});
    var row = Q.el("li", {}, [
      Q.el("span", {className: "name"}, [Q.el("span", {friendText: file}),
                                         Q.el("span", {className: "detail path", friendText: parts.join(" / ")})]),
      Q.el("span", {className: "detail"}, [Q.friend(user), " \u00b7 " + Q.formatSize(size)]),
      status,
      Q.el("span", {className: "actions"}, [
        Q.el("a", {href: "/340?" + new URLSearchParams({user: user, path: folder}).toString(), text: "Show folder"}),
        Q.el("button", {type: "button", className: "secondary small", text: "Download",
                        "aria-label": "Download " + Q.shownName(file),
                        on: {click: function () { download(user, path, file, size, text(item, "hash")); }}}),
        save
      ])
    ]);
    row.status = status;
    return row;
  }

  function showResults(doc) {
    var status = doc.querySelector("response > status");
    if (!status || status.textContent.trim() !== "Finished") {
      stopButton.hidden = false;
      var askedSoFar = status ? Number(status.getAttribute("total_users")) : 0;
      var answered = status ? Number(status.getAttribute("completed_users")) : 0;
      Q.text(resultsState, answered + " of " + askedSoFar + " friends answered\u2026");
      return true;
    }
    stopButton.hidden = true;
    total = Number(status.getAttribute("total_files")) || 0;
    asked = Number(status.getAttribute("total_users")) || 0;
    // Each friend's share as the search ended, drawn once more.
    if (progressPoll) {
      progressPoll.stop();
      progressPoll = null;
      Q.getXml("/917").then(showProgress, function () {});
    }
    var items = Array.prototype.slice.call(doc.querySelectorAll("response > response"));
    Q.syncList(results, items, function (i) { return text(i, "member") + "\\" + text(i, "file"); }, resultRow,
               function (row, item) {
                 var word = Q.fileStatus(text(item, "status"));
                 Q.text(row.status, word);
                 row.status.hidden = !word;
               });
    Q.text(Q.byId("results-title"), total ? "Files found" : "No files found");
    Q.text(resultsState, total ? Q.count(total, "file", "files") : "");
    if (total) resultsEmpty.hidden = true;
    sayWhoWasAsked();
    pager.hidden = total <= PAGE;
    Q.text(pageState, (offset + 1) + "\u2013" + Math.min(offset + PAGE, total) + " of " + total);
    Q.byId("previous").disabled = offset === 0;
    Q.byId("next").disabled = offset + PAGE >= total;
    return false;
  }

  function turnPage(step) {
    offset = Math.max(0, offset + step);
    Q.getXml("/905?limit=" + PAGE + "&offset=" + offset).then(showResults, notRunning);
  }
  Q.byId("previous").addEventListener("click", function () { turnPage(-PAGE); });
  Q.byId("next").addEventListener("click", function () { turnPage(PAGE); });

  function download(user, path, file, size, hash) {
    Q.download({user: user, name: path, type: "folder", files: "on", size: size, hash: hash}, file, note);
  }

  // The last search, when there is one, is shown again.
  form.search.value = Q.param("search") || window.sessionStorage.getItem("quorvel-search") || "";
  Q.getXml("/917").then(function (doc) { if (doc.querySelector("progress")) follow(); }, function () {});
})();
