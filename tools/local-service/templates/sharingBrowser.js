/* Browsing a friend's shared files: pick a friend (the contact list "/903"
 * when the client answers it, else a user id typed in), ask for its listing
 * ("/341"), follow it while it travels and is read ("/908" polled), then walk
 * the friend's folders with their statuses (those of some statuses only,
 * by the page's status cookies), subscribe to a folder ("/923"),
 * download ("/300") or get a file at once through the browser ("/699"),
 * and look at the friend's albums. Every name from a
 * friend goes into the page as text. */
(function () {
  "use strict";

  var friendsPanel = Q.byId("friends-panel");
  var friendsList = Q.byId("friends");
  var friendsEmpty = Q.byId("friends-empty");
  var friendForm = Q.byId("friend-form");
  var panel = Q.byId("browse-panel");
  var title = Q.byId("browse-title");
  var crumbs = Q.byId("crumbs");
  var stateLine = Q.byId("browse-state");
  var entries = Q.byId("entries");
  var entriesEmpty = Q.byId("entries-empty");
  var note = Q.byId("action-note");
  var filesButton = Q.byId("show-files");
  var albumsButton = Q.byId("show-albums");

  var current = {user: "", path: [], album: "", view: "files"};
  var poller = null;
  var wanted = "";
  var asking = 0;  // counts the requests for a listing: only the last one's answer opens a view

  Q.header("browse");

  // Words around a name, as one node.
  function words(before, name, after) { return Q.say(Q.el("span"), before, name, after); }
  // Words around the friend browsed, by the name the user gave it, as one node.
  function about(before, after) { return Q.sayFriend(Q.el("span"), before, current.user, after); }

  // Also drops what a listing asked for earlier was to open once answered: the user went elsewhere.
  function stopPolling() {
    if (poller) poller.stop();
    poller = null;
    asking += 1;
  }

  function enc(value) { return encodeURIComponent(value); }

  function treePath(name) { return current.path.concat(name ? [name] : []).join("\\"); }

  /* --- The friends to pick from. */

  function friendRow(contact) {
    var id = contact.getAttribute("id");
    var presence = Q.el("span", {className: "detail"});
    var row = Q.el("li", {}, [
      Q.el("span", {className: "name"}, [Q.el("button", {type: "button", className: "link", friend: id,
                                                         on: {click: function () {
                                                           browse(id);
                                                           remember(false);
                                                         }}})]),
      presence
    ]);
    row.presence = presence;
    return row;
  }

  function showFriends() {
    return Q.getXml("/903").then(function (doc) {
      var friends = Q.friendNames(doc);
      var contacts = friends.contacts;
      Q.syncList(friendsList, contacts, function (c) { return c.getAttribute("id"); }, friendRow, function (row, c) {
        Q.text(row.presence, c.getAttribute("status") === "online" ? "online" : "offline");
      });
      if (contacts.length) {
        friendsEmpty.hidden = true;
      } else {
        Q.empty(friendsEmpty, "You have no friends yet. Add one on the", "/001", "Friends page");
      }
    }, function () {
      Q.empty(friendsEmpty, "Type the user id of a friend below to see what it shares with you. " +
              "Your friends are on the", "/001", "Friends page");
    });
  }

  friendForm.addEventListener("submit", function (event) {
    event.preventDefault();
    var id = friendForm.user.value.trim();
    if (id) {
      browse(id);
      remember(false);
    }
  });

  /* --- Asking a friend and following the request. */

  // text: words, or a node of words around a friend's name.
  function setState(text, fraction, actions) {
    stateLine.textContent = "";
    stateLine.hidden = false;
    stateLine.appendChild(typeof text === "string" ? Q.el("span", {text: text}) : text);
    if (fraction !== undefined) {
      var bar = Q.progress();
      bar.set(fraction, fraction === null ? "" : Math.round(fraction * 100) + "%");
      stateLine.appendChild(bar.node);
    }
    (actions || []).forEach(function (action) {
      stateLine.appendChild(Q.el("button", {type: "button", className: "secondary small", text: action[0],
                                            on: {click: action[1]}}));
    });
  }

  /* Asks the friend for its listing; then, once asked, opens the files (or
   * what then() opens, such as the albums the address names). */
  function browse(user, then) {
    stopPolling();
    current = {user: user, path: [], album: "", view: "files"};
    friendsPanel.hidden = true;
    panel.hidden = false;
    Q.sayFriend(title, "Shared by ", current.user, "");
    showView("files");
    showCrumbs();
    setState(about("Asking ", " for the files it shares with you\u2026"), null);
    clearEntries();
    var ask = asking;
    // A friend the contact list has offline cannot answer: the page says so at once and shows what the friend
    // sent before; the friend is asked only if the user insists.
    Q.friendPresence(user).then(function (state) {
      if (ask !== asking) return;
      if (state === "offline") {
        current.offline = true;
        sayOffline();
        (then || function () { follow(true); })();
        return;
      }
      Q.post("/341", {user: user}).then(function () {
        if (ask === asking) (then || function () { follow(false); })();
      }, notRunning);
    });
  }

  function sayOffline(none) {
    setState(about("", none ? " is offline, so no list of shared files can come now, and none came before."
                            : " is offline, so no list of shared files can come now. This is the list that came before."),
             undefined, [["Ask anyway", askAgain]]);
  }

  function follow(offline) {
    stopPolling();
    var url = "/908?user=" + enc(current.user) + (offline ? "&offline=1" : "");
    poller = Q.poll(url, 1000, function (doc) { return showFolder(doc); }, answerError);
  }

  // The listing is read again and the user's folder opened again once it is, if it is still shared.
  function askAgain() {
    current.offline = false;
    setState(about("Asking ", " again\u2026"), null);
    Q.post("/341", {user: current.user}).then(function () {
      if (current.view === "files" && current.path.length) wanted = current.path.join("\\");
      current.path = [];
      showCrumbs();
      follow(false);
    }, notRunning);
  }

  function notRunning() { setState("Quorvel is not running. Start it, then reload this page."); }

  function answerError(error) {
    if (error && error.message === "not XML") {
      stopPolling();
      clearEntries();
      setState(about("", " is not one of your friends, so there is nothing to show. Pick a friend above."));
    } else {
      notRunning();
    }
  }

  // A "/908" answer: a state while the listing travels, else a folder. False stops the polling.
  function showFolder(doc) {
    var root = doc.documentElement;
    if (root.getAttribute("tryagain") === "1") {
      if (root.getAttribute("parsing") === "1") {
        setState(about("Reading the list of ", "'s files\u2026"), null);
      } else if (root.getAttribute("loading") === "1") {
        setState(about("Receiving the list of ", "'s files"), parseFloat(root.getAttribute("progress")) || 0);
      } else {
        setState(about("Asking ", " for the files it shares with you\u2026"), null);
      }
      return true;
    }
    if (root.getAttribute("timedout") === "1") {
      setState(about("", " did not answer within 30 seconds; it may be offline."), undefined,
               [["Ask again", askAgain], ["Show what was seen before", function () { follow(true); }]]);
      return false;
    }
    if (root.getAttribute("notavailable") === "1") {
      clearEntries();
      if (current.offline) {
        sayOffline(true);
        return false;
      }
      setState(about("", " shares nothing with you yet, or its list could not be read. Ask again later."), undefined,
               [["Ask again", askAgain]]);
      return false;
    }
    if (root.getAttribute("indexing") === "1") {
      setState(about("", " is still indexing its files; this is what it listed so far. Ask again in a minute."),
               undefined, [["Ask again", askAgain]]);
    } else if (!current.offline) {
      stateLine.hidden = true;
    }
    var shown = Array.prototype.filter.call(root.children, function (n) { return n.nodeName === "file"; });
    showEntries(shown);
    // With some statuses hidden an empty folder may only be filtered: the friend's parent listing is filtered too.
    if (!shown.length && current.path.length && !wanted && !filtering()) checkStillShared(current.path.slice());
    if (wanted && current.path.length === 0) {
      var path = wanted.split(/[\\/]/).filter(Boolean);
      wanted = "";
      if (path.length) openFolder(path);
    }
    return false;
  }

  /* --- The user's place in the address: the friend, the folder or the album, so that Back, Forward and Reload
   * keep it. */

  function placeUrl() {
    var url = "/340?user=" + enc(current.user);
    if (current.view === "albums") return url + "&view=albums" + (current.album ? "&album=" + enc(current.album) : "");
    return current.path.length ? url + "&path=" + enc(current.path.join("\\")) : url;
  }

  // replace: the place shown stands for the one in the address (a folder gone); else a step the user took.
  function remember(replace) {
    var url = placeUrl();
    if (window.location.pathname + window.location.search === url) return;
    window.history[replace ? "replaceState" : "pushState"](null, "", url);
  }

  function splitPath(text) { return text.split(/[\\/]/).filter(Boolean); }

  // Shows the place the address names: at load, and on Back and Forward.
  function showPlace() {
    var user = Q.param("user");
    if (!user) {
      stopPolling();
      current = {user: "", path: [], album: "", view: "files"};
      panel.hidden = true;
      friendsPanel.hidden = false;
      return;
    }
    var path = splitPath(Q.param("path"));
    var album = Q.param("album");
    function showAlbumsAsked() {
      if (album) openAlbum(album);
      else showAlbums();
    }
    if (Q.param("view") === "albums") {
      // The albums are asked for once the friend's listing is, as the button does.
      if (user !== current.user) browse(user, showAlbumsAsked);
      else showAlbumsAsked();
      // Shown as the albums at once, not as the files while the listing is asked for.
      showView("albums");
    } else if (user !== current.user) {
      wanted = path.join("\\");
      browse(user);
    } else {
      showView("files");
      openFolder(path);
    }
  }

  // An empty answer for a folder the friend no longer shares: the page goes up to what is still listed.
  function checkStillShared(path) {
    var parent = path.slice(0, -1);
    var last = path[path.length - 1];
    Q.getXml("/908?user=" + enc(current.user) + "&path=" + enc(parent.join("\\"))).then(function (doc) {
      var root = doc.documentElement;
      if (current.view !== "files" || current.path.join("\\") !== path.join("\\") ||
          root.getAttribute("tryagain") === "1") return;
      var listed = Array.prototype.some.call(root.children, function (n) {
        return n.nodeName === "file" && n.hasAttribute("fid") && n.getAttribute("name") === last;
      });
      if (listed) return;
      openFolder(parent);
      remember(true);
      Q.say(note, "", last, " is no longer shared with you.");
    });
  }

  function openFolder(path) {
    stopPolling();
    current.path = path;
    showCrumbs();
    var url = "/908?user=" + enc(current.user) + "&path=" + enc(treePath(""));
    poller = Q.poll(url, 1000, function (doc) { return showFolder(doc); }, answerError);
  }

  /* --- The folder shown. */

  function showCrumbs() {
    crumbs.textContent = "";
    // The first crumb is the friend, by the name the user gave it; the others are folders.
    var parts = [current.user].concat(current.path);
    parts.forEach(function (part, i) {
      var label = i ? {friendText: part} : {friend: part};
      if (i > 0) crumbs.appendChild(Q.el("span", {className: "sep", text: "\u203a", "aria-hidden": "true"}));
      if (i === parts.length - 1) {
        label["aria-current"] = "location";
        crumbs.appendChild(Q.el("span", label));
      } else {
        label.type = "button";
        label.className = "link";
        label.on = {click: function () {
          openFolder(current.path.slice(0, i));
          remember(false);
        }};
        crumbs.appendChild(Q.el("button", label));
      }
    });
  }

  function clearEntries() {
    entries.textContent = "";
    entriesEmpty.hidden = true;
  }

  // Files and albums are a list; an album's pictures a grid of thumbnails, as on the Photos page.
  function layout(grid) {
    var name = grid ? "grid" : "list";
    if (entries.className !== name) {
      entries.textContent = "";
      entries.className = name;
    }
    entries.setAttribute("aria-label", grid ? "Pictures" : "Shared files");
  }

  function number(node, name) { return Number(node.getAttribute(name)) || 0; }

  function details(node) {
    var parts = [];
    if (node.hasAttribute("fid")) parts.push(Q.counts([[number(node, "files"), "file", "files"]], "no files"));
    parts.push(Q.formatSize(number(node, "size")));
    var when = Q.formatTime(number(node, "mTime"));
    if (when) parts.push(when);
    return parts.join(" \u00b7 ");
  }

  function entryRow(node) {
    var name = node.getAttribute("name");
    var folder = node.hasAttribute("fid");
    var row = Q.el("li", {className: folder ? "folder" : "file"});
    var label = folder
      ? Q.el("button", {type: "button", className: "link", friendText: name,
                        on: {click: function () {
                          openFolder(current.path.concat([name]));
                          remember(false);
                        }}})
      : Q.el("span", {friendText: name});
    row.detail = Q.el("span", {className: "detail"});
    row.status = Q.el("span", {className: "badge"});
    var actions = Q.el("span", {className: "actions"});
    if (folder) {
      row.subscribe = Q.el("input", {type: "checkbox", on: {change: function () { subscribe(name, row.subscribe); }}});
      actions.appendChild(Q.el("label", {className: "check"}, [row.subscribe, "Get new files"]));
    }
    actions.appendChild(Q.el("button", {type: "button", className: "secondary small", text: "Download",
                                        "aria-label": "Download " + Q.shownName(name),
                                        on: {click: function () { download(name, folder, row.node); }}}));
    if (!folder) {
      var save = Q.el("button", {type: "button", className: "secondary small", text: "Save through the browser",
                                 "aria-label": "Save " + Q.shownName(name) + " through the browser",
                                 on: {click: function () {
                                   Q.saveThroughBrowser({user: current.user, name: treePath(name),
                                                         size: row.node.getAttribute("size") || "0"},
                                                        name, Q.friendName(current.user), note, save);
                                 }}});
      actions.appendChild(save);
    }
    row.appendChild(Q.el("span", {className: "name"},
                         [Q.el("span", {className: "kind", text: folder ? "Folder" : "File"}), label]));
    row.appendChild(row.detail);
    row.appendChild(row.status);
    row.appendChild(actions);
    updateRow(row, node);
    return row;
  }

  function updateRow(row, node) {
    row.node = node;
    Q.text(row.detail, details(node));
    var word = Q.fileStatus(number(node, "status"));
    Q.text(row.status, word);
    row.status.hidden = !word;
    if (row.subscribe && document.activeElement !== row.subscribe) {
      row.subscribe.checked = node.getAttribute("subscribe") === "1";
    }
  }

  function showEntries(nodes) {
    layout(false);
    Q.syncList(entries, nodes, function (n) { return (n.hasAttribute("fid") ? "d:" : "f:") + n.getAttribute("name"); },
               entryRow, updateRow);
    if (nodes.length) {
      entriesEmpty.hidden = true;
    } else {
      var filtered = statusBoxes.some(function (box) { return !box.checked; });
      Q.empty(entriesEmpty,
              filtered ? "Nothing here has a status you chose to show. Change \u201cShow by status\u201d above." :
              current.path.length ? "This folder is empty." :
              about("", " shares no folders with you yet. Ask again later."));
    }
  }

  function subscribe(name, box) {
    var on = box.checked;
    Q.post("/923", {user: current.user, path: treePath(name), setting: on ? "1" : "0"}).then(function (doc) {
      if (Q.status(doc) === "0") {
        Q.say(note, "New files in ", name, on ? " will be downloaded as they appear." : " are no longer downloaded.");
      } else {
        box.checked = !on;
        Q.say(note, "The subscription to ", name, " could not be changed.");
      }
    }, function () {
      box.checked = !on;
      notRunning();
    });
  }

  function download(name, folder, node) {
    var fields = {user: current.user, name: treePath(name), type: "folder"};
    if (!folder) {
      fields.files = "on";
      fields.size = node.getAttribute("size") || "0";
      fields.hash = node.getAttribute("hash") || "";
    }
    Q.download(fields, name, note);
  }

  /* --- Albums. */

  function showView(view) {
    current.view = view;
    filesButton.setAttribute("aria-pressed", String(view === "files"));
    albumsButton.setAttribute("aria-pressed", String(view === "albums"));
    Q.byId("status-filter").hidden = view !== "files";
  }

  function showAlbums() {
    stopPolling();
    current.album = "";
    showView("albums");
    clearEntries();
    crumbs.textContent = "";
    Q.text(note, "");
    var url = "/908?user=" + enc(current.user) + "&type=album";
    poller = Q.poll(url, 1000, function (doc) {
      var root = doc.documentElement;
      if (root.getAttribute("loading") === "1") {
        setState(about("Waiting for the list of ", "'s albums\u2026"), null);
        return true;
      }
      if (root.getAttribute("timedout") === "1") {
        setState(about("", " did not send its albums in time."), undefined, [["Ask again", askAgain]]);
        return false;
      }
      stateLine.hidden = true;
      var albums = Array.prototype.filter.call(root.children, function (n) { return n.nodeName === "file"; });
      layout(false);
      Q.syncList(entries, albums, function (a) { return "a:" + a.getAttribute("fid"); }, albumRow);
      if (!albums.length) Q.empty(entriesEmpty, about("", " shares no albums with you yet."));
      return false;
    }, answerError);
  }

  function albumRow(album) {
    var name = album.getAttribute("fid");
    var count = number(album, "num");
    return Q.el("li", {}, [
      Q.el("span", {className: "name"}, [Q.el("button", {type: "button", className: "link", friendText: name,
                                                         on: {click: function () {
                                                           openAlbum(name);
                                                           remember(false);
                                                         }}})]),
      Q.el("span", {className: "detail", text: Q.count(count, "picture", "pictures")}),
      Q.el("span", {className: "detail", friendText: album.getAttribute("caption") || ""})
    ]);
  }

  function openAlbum(name) {
    stopPolling();
    current.album = name;
    crumbs.textContent = "";
    crumbs.appendChild(Q.el("button", {type: "button", className: "link", text: "Albums", on: {click: function () {
      showAlbums();
      remember(false);
    }}}));
    crumbs.appendChild(Q.el("span", {className: "sep", text: "\u203a", "aria-hidden": "true"}));
    crumbs.appendChild(Q.el("span", {friendText: name, "aria-current": "location"}));
    clearEntries();
    // Posted: the client asks the friend for the album in the user's name.
    poller = Q.poll("/908", 1000, function (doc) {
      var root = doc.documentElement;
      if (root.getAttribute("loading") === "1") {
        setState(words("Fetching the pictures of ", name, "\u2026"), parseFloat(root.getAttribute("progress")) || null);
        return true;
      }
      if (root.getAttribute("notavailable") === "1" || root.getAttribute("timedout") === "1") {
        var later = words("The pictures of ", name, " cannot be fetched now. Try again when ");
        later.appendChild(Q.friend(current.user));
        later.appendChild(document.createTextNode(" is online."));
        setState(later);
        return false;
      }
      stateLine.hidden = true;
      var pictures = Array.prototype.filter.call(root.children, function (n) { return n.nodeName === "file"; });
      layout(true);
      Q.syncList(entries, pictures, function (p) { return "p:" + p.getAttribute("name"); }, function (p) {
        return pictureTile(name, p.getAttribute("name"), p.textContent);
      });
      if (!pictures.length) Q.empty(entriesEmpty, "This album is empty.");
      return false;
    }, answerError, {user: current.user, type: "album", path: name});
  }

  /* A picture of the friend's album as a thumbnail that opens it on the
   * Photos page; a file that is no picture shows its name alone. */
  function pictureTile(album, name, caption) {
    var media = Q.isMediaName(name);
    var href = "/351?" + new URLSearchParams({friend: current.user, album: album, name: name}).toString();
    return Q.el("li", {}, [Q.el("a", {className: "tile", href: href, "aria-label": Q.shownName(caption || name)}, [
      media ? Q.patientImage(Q.pictureUrl(current.user, album, name, true), "", 40)
            : Q.el("span", {className: "no-picture", text: "not a picture"}),
      Q.el("span", {className: "tile-name", friendText: caption || name})
    ])]);
  }

  /* --- Showing the files of some statuses only: the cookies "hide_0" to
   * "hide_5" ("true" hides that status) and "advanced_status" ("on" keeps
   * each apart; else the client pairs new with seen and on your computer
   * with downloaded, and so do these boxes). The client reads them with
   * every listing, and with a folder's download. */

  var statusBoxes = Array.prototype.slice.call(document.querySelectorAll("#status-filter input[data-status]"));
  var separate = Q.byId("status-separate");
  var filterSummary = Q.byId("status-filter-summary");
  var PAIRS = {0: 1, 1: 0, 3: 4, 4: 3};

  function cookie(name) {
    var found = document.cookie.split("; ").filter(function (c) { return c.indexOf(name + "=") === 0; })[0];
    return found ? found.slice(name.length + 1) : "";
  }

  function setCookie(name, value) {
    document.cookie = name + "=" + value + "; path=/; max-age=31536000; SameSite=Strict";
  }

  function filtering() {
    return statusBoxes.some(function (box) { return !box.checked; });
  }

  // Unless kept apart, a pair is hidden together as soon as either is.
  function pairUp() {
    if (separate.checked) return;
    Object.keys(PAIRS).forEach(function (i) {
      if (!statusBoxes[i].checked) statusBoxes[PAIRS[i]].checked = false;
    });
  }

  function showFilterSummary() {
    var hidden = statusBoxes.filter(function (box) { return !box.checked; }).length;
    Q.text(filterSummary, hidden ? "Show by status (" + hidden + " of 6 hidden)" : "Show by status");
  }

  function storeFilter() {
    setCookie("advanced_status", separate.checked ? "on" : "off");
    statusBoxes.forEach(function (box, i) { setCookie("hide_" + i, box.checked ? "false" : "true"); });
    showFilterSummary();
    // The listing again, as the client now filters it.
    if (!panel.hidden && current.view === "files") openFolder(current.path);
  }

  separate.checked = cookie("advanced_status") === "on";
  statusBoxes.forEach(function (box, i) {
    box.checked = cookie("hide_" + i) !== "true";
    box.addEventListener("change", function () {
      if (!separate.checked && PAIRS[i] !== undefined) statusBoxes[PAIRS[i]].checked = box.checked;
      storeFilter();
    });
  });
  pairUp();
  showFilterSummary();
  separate.addEventListener("change", function () {
    pairUp();
    storeFilter();
  });

  filesButton.addEventListener("click", function () {
    showView("files");
    openFolder(current.path);
    remember(false);
  });
  albumsButton.addEventListener("click", function () {
    showAlbums();
    remember(false);
  });
  Q.byId("ask-again").addEventListener("click", askAgain);
  Q.byId("other-friend").addEventListener("click", function () {
    stopPolling();
    panel.hidden = true;
    friendsPanel.hidden = false;
    current.user = "";
    window.history.pushState(null, "", "/340");
    showFriends();
    friendForm.user.focus();
  });

  window.addEventListener("popstate", showPlace);
  showFriends();
  showPlace();
})();
