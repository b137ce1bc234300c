/* The shared folders page ("/210"): the user's shares with who may see each
 * and the progress of their scan, kept current by polling; sharing a folder
 * through the picker, the access editor, stopping a share. Paths, group
 * names and friends' names are set as text only. */
(function () {
  "use strict";

  var ACCESS_FRESH_MS = 20000;

  var sharesList = Q.byId("shares");
  var sharesEmpty = Q.byId("shares-empty");
  var sharesError = Q.byId("shares-error");
  var scanState = Q.byId("scan-state");
  var pickerPanel = Q.byId("picker-panel");

  var scan = {path: "", fraction: null, total: 0};
  var sharesPoll = null;

  function shown(node, text, isError) {
    node.hidden = !text;
    Q.text(node, text || "");
    if (isError && text) node.setAttribute("role", "alert");
  }

  var editor = QA.create({
    type: "folder",
    gone: "This folder is no longer shared.",
    onOpened: function () { pickerPanel.hidden = true; },
    create: function (path) {
      return Q.post("/211", {name: path, type: "folder", action: "add"}).then(function (doc) {
        return Q.status(doc) === "0";
      });
    },
    notCreated: "This folder could not be shared. Choose another one.",
    onSaved: function () {
      sharesPoll.now();
      refreshRows();
    }
  });

  function audience(share) {
    if (share.unshared === "1") return {text: "Nobody may see it yet", warn: true};
    return editor.audience(editor.access[share.path]);
  }

  /* --- The list of shares. */

  function makeRow(share) {
    var progress = Q.progress("");
    progress.node.hidden = true;
    var row = Q.el("li", {"data-path": share.path}, [
      Q.el("span", {className: "name"}, [
        Q.el("span", {className: "folder", text: QP.folderName(share.path)}),
        Q.el("span", {className: "detail path", text: share.path}),
        Q.el("span", {className: "detail audience"}),
        progress.node]),
      Q.el("span", {className: "actions"}, [
        Q.el("button", {type: "button", className: "small secondary", text: "Who may see it",
                        on: {click: function () { editor.open(share.path); }}}),
        Q.el("button", {type: "button", className: "small danger", text: "Stop sharing",
                        on: {click: function () { confirmStop(row, share.path); }}})]),
      Q.el("span", {className: "confirm", hidden: true})]);
    row.progress = progress;
    updateRow(row, share);
    return row;
  }

  function updateRow(row, share) {
    editor.describe(row.querySelector(".audience"), audience(share));
    var scanning = scan.total > 0 && (scan.path === share.path || scan.path.indexOf(share.path + "/") === 0);
    row.progress.node.hidden = !scanning;
    if (scanning) row.progress.set(scan.fraction, "Scanning " + Math.round((scan.fraction || 0) * 100) + "%");
  }

  function confirmStop(row, path) {
    var box = row.querySelector(".confirm");
    box.textContent = "";
    box.appendChild(Q.el("span", {text: "Friends lose access to this folder. "}));
    box.appendChild(Q.el("button", {type: "button", className: "small danger", text: "Stop sharing it",
                                    on: {click: function () { stopSharing(path); }}}));
    box.appendChild(Q.el("button", {type: "button", className: "small secondary", text: "Keep sharing",
                                    on: {click: function () { box.hidden = true; }}}));
    box.hidden = false;
    box.querySelector("button").focus();
  }

  function stopSharing(path) {
    Q.post("/211", {name: path, type: "folder", action: "remove"}).then(function () {
      delete editor.access[path];
      if (editor.editing() === path) editor.close();
      sharesPoll.now();
    }, function () { shown(sharesError, "Quorvel did not answer; the folder is still shared."); });
  }

  function onShares(doc) {
    shown(sharesError, "");
    var shares = [];
    Array.prototype.forEach.call(doc.getElementsByTagName("file"), function (node) {
      shares.push({path: node.getAttribute("fid"), unshared: node.getAttribute("unshared") || "1"});
    });
    // Grants change only here, but another window may change them too.
    var stale = Date.now() - ACCESS_FRESH_MS;
    shares.forEach(function (share) {
      var known = editor.access[share.path];
      if (share.unshared === "0" && (!known || known.at < stale)) editor.load(share.path).then(refreshRows);
    });
    Q.syncList(sharesList, shares, function (share) { return share.path; }, makeRow, updateRow);
    Array.prototype.forEach.call(sharesList.children, function (row) {
      row.share = shares.filter(function (s) { return s.path === row.dataset.key; })[0];
    });
    if (shares.length) {
      sharesEmpty.hidden = true;
    } else {
      Q.empty(sharesEmpty, "You share no folders yet. Choose \u201cShare a folder\u201d to pick one; " +
                           "then choose which friends may see it.");
    }
  }

  function refreshRows() {
    Array.prototype.forEach.call(sharesList.children, function (row) { if (row.share) updateRow(row, row.share); });
  }

  /* --- Scans, from the status answer. */

  function onStatus(status) {
    var total = Number(status.getAttribute("fromme_scan_total") || 0);
    var fraction = Number(status.getAttribute("fromme_scan_progress"));
    scan = {path: status.getAttribute("fromme_scan_path") || "", fraction: isFinite(fraction) ? fraction : null,
            total: total};
    var file = status.getAttribute("fromme_file_path") || "";
    if (total > 0) {
      Q.text(scanState, "Scanning your shared folders: " + Math.round((scan.fraction || 0) * 100) + "% of " +
                        total + " items" + (file ? ", reading " + QP.folderName(file) : "") + "\u2026");
    } else {
      Q.text(scanState, sharesList.children.length ? "Your shared folders are up to date." : "");
    }
    refreshRows();
  }

  /* --- Sharing a folder. */

  var picker = QP.create({
    hereLabel: "Share this folder",
    pickLabel: "Share",
    pickedLabel: "Shared",
    isPicked: function (node) { var t = node.getAttribute("type"); return t === "shared" || t === "both"; },
    // Nothing is shared yet: the user says who may see the folder first, and saving shares it.
    onPick: function (path) { editor.open(path, true); }
  });

  picker.attach(Q.byId("add-share"), editor.close);
  Q.byId("rescan").addEventListener("click", function () {
    Q.post("/219", {}).then(function () { Q.text(scanState, "Scanning your shared folders again\u2026"); });
  });

  Q.header("sharing");
  sharesPoll = Q.poll("/904?type=fromme", 4000, onShares, function () {
    shown(sharesError, "Quorvel did not answer. The list shows what it said last.");
  });
  Q.poll("/910", 1500, function (doc) {
    var status = doc.querySelector("status");
    if (status) onStatus(status);
    return true;
  });
})();
