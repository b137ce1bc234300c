/* The download folder page ("/220"): where downloads go, how far reading
 * it has come, and choosing another one through the folder picker. */
(function () {
  "use strict";

  var pathNode = Q.byId("tome-path");
  var empty = Q.byId("tome-empty");
  var state = Q.byId("tome-state");
  var error = Q.byId("tome-error");
  var pickerPanel = Q.byId("picker-panel");
  var current = "";

  function showError(node, text) {
    node.hidden = !text;
    Q.text(node, text || "");
  }

  function onFolder(doc) {
    var line = doc.getElementsByTagName("file")[0];
    current = line ? line.getAttribute("fid") || "" : "";
    Q.text(pathNode, current || "none");
    if (current) {
      empty.hidden = true;
    } else {
      Q.empty(empty, "No download folder is set, so nothing can be downloaded yet. " +
                     "Choose \u201cChoose another folder\u201d to pick one.");
    }
    return true;
  }

  function onStatus(status) {
    var total = Number(status.getAttribute("tome_scan_total") || 0);
    var fraction = Number(status.getAttribute("tome_scan_progress"));
    if (total > 0 && isFinite(fraction)) {
      Q.text(state, "Reading the download folder: " + Math.round(fraction * 100) + "% of " + total + " items\u2026");
    } else {
      Q.text(state, current ? "The download folder is up to date." : "");
    }
  }

  var picker = QP.create({
    hereLabel: "Use this folder",
    pickLabel: "Use",
    pickedLabel: "In use",
    isPicked: function (node) { var t = node.getAttribute("type"); return t === "destination" || t === "both"; },
    onPick: function (path) {
      Q.post("/221", {folder: path}).then(function (doc) {
        if (Q.status(doc) !== "0") {
          showError(Q.byId("picker-error"), "This folder cannot be the download folder. Choose another one.");
          return;
        }
        pickerPanel.hidden = true;
        showError(error, "");
        folderPoll.now();
        Q.byId("change-tome").focus();
      }, function () { showError(Q.byId("picker-error"), "Quorvel did not answer. Is it still running?"); });
    }
  });

  Q.byId("change-tome").addEventListener("click", function () {
    pickerPanel.hidden = false;
    picker.open(picker.current() || null);
    pickerPanel.scrollIntoView({block: "start"});
    Q.byId("picker-title").focus();
  });
  Q.byId("picker-close").addEventListener("click", function () {
    pickerPanel.hidden = true;
    Q.byId("change-tome").focus();
  });

  Q.header("sharing");
  var folderPoll = Q.poll("/904?type=tome", 10000, onFolder, function () {
    showError(error, "Quorvel did not answer. Is it still running?");
  });
  Q.poll("/910", 2000, function (doc) {
    var status = doc.querySelector("status");
    if (status) onStatus(status);
    return true;
  });
})();
