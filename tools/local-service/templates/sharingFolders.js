/* The shared folders page ("/210"): the user's shares with who may see each
 * and the progress of their scan, kept current by polling; sharing a folder
 * through the picker, the access editor, stopping a share. Paths, group
 * names and friends' names are set as text only. */
(function () {
  "use strict";

  var ALL_FRIENDS = "_all_groups_";
  var PUBLIC = "_quorvel_public_share_";
  var ACCESS_FRESH_MS = 20000;

  var sharesList = Q.byId("shares");
  var sharesEmpty = Q.byId("shares-empty");
  var sharesError = Q.byId("shares-error");
  var scanState = Q.byId("scan-state");
  var pickerPanel = Q.byId("picker-panel");
  var accessPanel = Q.byId("access-panel");

  var access = {};       // share path -> {groups: [], users: []}, as "/915" says
  var contacts = null;   // {groups: [names], friends: [{id, name}], names: {id: name}}
  var scan = {path: "", fraction: null, total: 0};
  var editing = null;    // the share whose access is being edited
  var addingShare = null;  // a folder picked to share, shared once its audience is saved
  var sharesPoll = null;

  function shown(node, text, isError) {
    node.hidden = !text;
    Q.text(node, text || "");
    if (isError && text) node.setAttribute("role", "alert");
  }

  function nameOf(userId) {
    return contacts && contacts.names[userId] ? contacts.names[userId] : userId;
  }

  /* "Everyone", "All friends", names ("Family", "Alice"), or what to do next. */
  function audience(share) {
    if (share.unshared === "1") return {text: "Nobody may see it yet", warn: true};
    var grants = access[share.path];
    if (!grants) return {text: "\u2026", warn: false};
    if (grants.groups.indexOf(PUBLIC) >= 0) return {text: "Everyone, friends or not", warn: false};
    if (grants.groups.indexOf(ALL_FRIENDS) >= 0) return {text: "All friends", warn: false};
    var names = grants.groups.concat(grants.users.map(nameOf));
    return names.length ? {names: names, warn: false} : {text: "Nobody may see it yet", warn: true};
  }

  function loadAccess(path) {
    return Q.getXml("/915?type=folder&name=" + encodeURIComponent(path)).then(function (doc) {
      if (Q.status(doc)) return null;
      var grants = {groups: [], users: [], at: Date.now()};
      Array.prototype.forEach.call(doc.getElementsByTagName("group"), function (g) { grants.groups.push(g.getAttribute("id")); });
      Array.prototype.forEach.call(doc.getElementsByTagName("indy"), function (u) { grants.users.push(u.getAttribute("id")); });
      access[path] = grants;
      return grants;
    });
  }

  function loadContacts() {
    return Q.getXml("/903").then(function (doc) {
      var result = {groups: [], friends: [], names: {}};
      Array.prototype.forEach.call(doc.getElementsByTagName("group"), function (group) {
        var name = group.getAttribute("name");
        if (name && result.groups.indexOf(name) < 0) result.groups.push(name);
        Array.prototype.forEach.call(group.getElementsByTagName("contact"), function (contact) {
          var id = contact.getAttribute("id");
          if (!id || result.names[id] !== undefined) return;
          result.names[id] = contact.getAttribute("name") || id;
          result.friends.push({id: id, name: result.names[id]});
        });
      });
      result.friends.sort(function (a, b) { return a.name.localeCompare(b.name); });
      contacts = result;
      return result;
    });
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
                        on: {click: function () { openAccess(share.path); }}}),
        Q.el("button", {type: "button", className: "small danger", text: "Stop sharing",
                        on: {click: function () { confirmStop(row, share.path); }}})]),
      Q.el("span", {className: "confirm", hidden: true})]);
    row.progress = progress;
    updateRow(row, share);
    return row;
  }

  function updateRow(row, share) {
    var who = audience(share);
    var line = row.querySelector(".audience");
    // Rebuilt only when it changed: each friend's name is a name of its own.
    var signature = who.names ? "names\n" + who.names.join("\n") : who.text;
    if (line.dataset.signature !== signature) {
      line.dataset.signature = signature;
      line.textContent = "Visible to: ";
      (who.names || []).forEach(function (name, i) {
        if (i) line.appendChild(document.createTextNode(", "));
        line.appendChild(Q.name(name));
      });
      if (!who.names) line.appendChild(document.createTextNode(who.text));
    }
    line.classList.toggle("warning", who.warn);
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
      delete access[path];
      if (editing === path) closeAccess();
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
      var known = access[share.path];
      if (share.unshared === "0" && (!known || known.at < stale)) loadAccess(share.path).then(refreshRows);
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
    onPick: function (path) { openAccess(path, true); }
  });

  Q.byId("add-share").addEventListener("click", function () {
    closeAccess();
    pickerPanel.hidden = false;
    picker.open(picker.current());
    pickerPanel.scrollIntoView({block: "start"});
    Q.byId("picker-title").focus();
  });
  Q.byId("picker-close").addEventListener("click", function () {
    pickerPanel.hidden = true;
    Q.byId("add-share").focus();
  });
  Q.byId("rescan").addEventListener("click", function () {
    Q.post("/219", {}).then(function () { Q.text(scanState, "Scanning your shared folders again\u2026"); });
  });

  /* --- Who may see a share. */

  function checkbox(kind, value, label, checked) {
    var box = Q.el("input", {type: "checkbox", "data-kind": kind, value: value, checked: checked});
    return Q.el("li", {}, [Q.el("label", {className: "check"}, [box, " ", kind === "user" ? Q.name(label) : label])]);
  }

  function chosenAudience() {
    var picked = document.querySelector("input[name='audience']:checked");
    return picked ? picked.value : "some";
  }

  function showChoices() {
    Q.byId("access-choices").hidden = chosenAudience() !== "some";
  }

  function fillAccess(path, grants) {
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
    var mode = grants.groups.indexOf(PUBLIC) >= 0 ? "public" : grants.groups.indexOf(ALL_FRIENDS) >= 0 ? "all" : "some";
    Q.byId("audience-" + mode).checked = true;
    showChoices();
  }

  // adding: a folder picked to share, not shared until saved.
  function openAccess(path, adding) {
    editing = path;
    addingShare = adding ? path : null;
    pickerPanel.hidden = true;
    accessPanel.hidden = false;
    Q.text(Q.byId("access-folder"), path);
    Q.text(Q.byId("access-save"), adding ? "Share it" : "Save");
    shown(Q.byId("access-error"), "");
    Q.byId("access-save").disabled = true;
    var grants = adding ? Promise.resolve({groups: [], users: []}) : loadAccess(path);
    Promise.all([loadContacts(), grants]).then(function (loaded) {
      if (editing !== path) return;
      if (!loaded[1]) {
        shown(Q.byId("access-error"), "This folder is no longer shared.");
        return;
      }
      fillAccess(path, loaded[1]);
      Q.byId("access-save").disabled = false;
    }, function () { shown(Q.byId("access-error"), "Quorvel did not answer. Is it still running?"); });
    accessPanel.scrollIntoView({block: "start"});
    Q.byId("access-title").focus();
  }

  function closeAccess() {
    editing = null;
    addingShare = null;
    accessPanel.hidden = true;
  }

  // What the editor asks for: {groups: [...], users: [...]}.
  function wanted() {
    var mode = chosenAudience();
    if (mode === "public") return {groups: [PUBLIC], users: []};
    if (mode === "all") return {groups: [ALL_FRIENDS], users: []};
    var result = {groups: [], users: []};
    Array.prototype.forEach.call(accessPanel.querySelectorAll("input[type='checkbox']:checked"), function (box) {
      (box.dataset.kind === "group" ? result.groups : result.users).push(box.value);
    });
    return result;
  }

  function missing(from, present) {
    return from.filter(function (x) { return present.indexOf(x) < 0; });
  }

  function change(path, action, groups, users) {
    if (!groups.length && !users.length) return Promise.resolve("0");
    return Q.post("/212", {name: path, type: "folder", action: action, group: groups.join("||"),
                           user: users.join("||")}).then(Q.status);
  }

  // Grants first, then revocations of what is still granted and no longer
  // wanted: a friend who keeps seeing the folder never loses it on the way.
  function saveAccess() {
    var path = editing;
    var want = wanted();
    var before = access[path] || {groups: [], users: []};
    var adding = addingShare === path;
    if (adding && !want.groups.length && !want.users.length) {
      shown(Q.byId("access-error"), "Choose who may see this folder; then it is shared.");
      return;
    }
    Q.byId("access-save").disabled = true;
    var shared = !adding ? Promise.resolve(true) : Q.post("/211", {name: path, type: "folder", action: "add"})
        .then(function (doc) { return Q.status(doc) === "0"; });
    shared.then(function (ok) {
      if (!ok) return "unshared";
      addingShare = null;
      return change(path, "add", missing(want.groups, before.groups), missing(want.users, before.users))
          .then(function (granted) {
            return loadAccess(path).then(function (now) {
              now = now || {groups: [], users: []};
              return change(path, "remove", missing(now.groups, want.groups), missing(now.users, want.users))
                  .then(function (revoked) { return granted === "0" && revoked === "0"; });
            });
          });
    }).then(function (ok) {
      Q.byId("access-save").disabled = false;
      if (ok === "unshared") {
        shown(Q.byId("access-error"), "This folder could not be shared. Choose another one.");
        return;
      }
      if (!ok) {
        shown(Q.byId("access-error"), "Some of these choices could not be saved. The list shows who may see it now.");
        loadAccess(path).then(function (grants) { if (grants) fillAccess(path, grants); refreshRows(); });
        sharesPoll.now();
        return;
      }
      closeAccess();
      sharesPoll.now();
      refreshRows();
    }, function () {
      Q.byId("access-save").disabled = false;
      shown(Q.byId("access-error"), "Quorvel did not answer. Is it still running?");
    });
  }

  Array.prototype.forEach.call(document.querySelectorAll("input[name='audience']"), function (radio) {
    radio.addEventListener("change", showChoices);
  });
  Q.byId("access-save").addEventListener("click", saveAccess);
  Q.byId("access-cancel").addEventListener("click", closeAccess);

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
