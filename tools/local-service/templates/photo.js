/* Photos: the user's own albums ("/904?type=album") and a friend's (asked
 * for with "/341", listed by "/908?type=album"), each a grid of thumbnails
 * ("/353 ... thumb=on"); an album's pictures, one picture at a time with
 * its caption and size ("/924"), and a slideshow. An own album is shared
 * with the friends the user picks ("/915", "/212"), stops being shared or
 * is deleted ("/211"), and has a description ("/922"); pictures are added
 * from the folder picker, reordered by dragging or with the move buttons
 * ("/359"), rotated, resized, cropped on their own page ("/356") or, once
 * the user says so, removed ("/921"), and captioned ("/922"). A friend's
 * thumbnails arrive as the client fetches them; a picture is asked for
 * ("/300") when it is opened. The address holds the place shown, so that
 * Back, Forward and Reload keep it: "/351?album=NAME&picture=NAME" is an own
 * album, and a picture in it; "/351?user=ID&album=NAME" a friend's album;
 * "/351?user=ID" the albums with that friend's listed. Names and captions
 * from friends are set as text only. */
(function () {
  "use strict";

  Q.header("photos");

  var enc = encodeURIComponent;
  var ownAlbums = Q.byId("own-albums");
  var ownEmpty = Q.byId("own-empty");
  var friendSelect = Q.byId("friend-id");
  var friendState = Q.byId("friend-state");
  var friendAlbums = Q.byId("friend-albums");
  var friendEmpty = Q.byId("friend-empty");
  var albumsPanel = Q.byId("albums-panel");
  var albumPanel = Q.byId("album-panel");
  var picturePanel = Q.byId("picture-panel");
  var albumTitle = Q.byId("album-title");
  var albumNote = Q.byId("album-note");
  var albumState = Q.byId("album-state");
  var pictureGrid = Q.byId("pictures");
  var picturesEmpty = Q.byId("pictures-empty");
  var albumTools = Q.byId("album-tools");
  var albumDescription = Q.byId("album-description");
  var albumAudience = Q.byId("album-audience");
  var albumConfirm = Q.byId("album-confirm");
  var pickerPanel = Q.byId("picker-panel");
  var removeConfirm = Q.byId("remove-confirm");
  var image = Q.byId("picture");
  var caption = Q.byId("caption");
  var pictureNote = Q.byId("picture-note");
  var position = Q.byId("picture-position");
  var editTools = Q.byId("edit-tools");
  var slideshowButton = Q.byId("slideshow");

  // The album shown: its owner ("" for the user's own), name and pictures
  // (listed: once they have come).
  var current = {user: "", album: "", pictures: [], index: 0, listed: false};
  var listedFriend = "";  // whose albums the albums panel lists in full
  var poller = null;
  var slideshow = null;
  var version = 0;  // makes the browser fetch an edited picture again
  var pictureToken = 0;  // the picture shown; fetches for an earlier one stop

  function stopPolling() {
    if (poller) poller.stop();
    poller = null;
  }

  function files(doc) {
    return Array.prototype.filter.call(doc.documentElement.children, function (n) { return n.nodeName === "file"; });
  }

  function pictureUrl(user, album, name, thumb) { return Q.pictureUrl(user, album, name, thumb, version); }
  var patientImage = Q.patientImage;
  var isMediaName = Q.isMediaName;

  function setState(node, text, fraction) {
    node.textContent = "";
    node.hidden = !text;
    if (!text) return;
    node.appendChild(typeof text === "string" ? Q.el("span", {text: text}) : text);
    if (fraction !== undefined) {
      var bar = Q.progress();
      bar.set(fraction, fraction === null ? "" : Math.round(fraction * 100) + "%");
      node.appendChild(bar.node);
    }
  }

  function show(panel) {
    albumsPanel.hidden = panel !== albumsPanel;
    albumPanel.hidden = panel !== albumPanel;
    picturePanel.hidden = panel !== picturePanel;
    if (panel !== picturePanel) stopSlideshow();
    removeConfirm.hidden = true;
  }

  /* --- The place in the address. The pages that lead here name a friend's
   * album with "friend" and a picture with "name" as well. */

  function addressPlace() {
    return {user: Q.param("user") || Q.param("friend"), album: Q.param("album"),
            picture: Q.param("picture") || Q.param("name"), slideshow: Q.param("show") === "slideshow"};
  }

  function placeUrl(user, album, picture) {
    var query = [];
    if (user) query.push("user=" + enc(user));
    if (album) query.push("album=" + enc(album));
    if (album && picture) query.push("picture=" + enc(picture));
    return "/351" + (query.length ? "?" + query.join("&") : "");
  }

  /* how: "push" for a step the user took, "replace" for one that stands in
   * for the place shown (the next picture, an album deleted); none when the
   * address led here (Back, Forward, Reload). */
  function remember(url, how) {
    if (!how || window.location.pathname + window.location.search === url) return;
    window.history[how === "replace" ? "replaceState" : "pushState"](null, "", url);
  }

  /* --- The albums. */

  function albumCard(user, album) {
    var name = album.getAttribute("fid");
    var count = Number(album.getAttribute("num")) || 0;
    var cover = album.getAttribute("imageid");
    if (!isMediaName(cover)) cover = "";
    var words = Q.count(count, "picture", "pictures") + (count || user ? "" : " yet") +
                (!user && album.getAttribute("unshared") === "1" ? ", not shared" : "");
    var open = Q.el("button", {
      type: "button",
      className: "tile",
      on: {click: function () { openAlbum(user, name, "push"); }}
    }, [
      cover ? patientImage(pictureUrl(user, name, cover, true), "", 20)
            : Q.el("span", {className: "no-picture", text: "empty"}),
      Q.el("span", {className: "tile-name", friendText: name}),
      Q.el("span", {className: "detail", text: words})
    ]);
    open.setAttribute("aria-label", Q.shownName(name) + ", " + words);
    // A friend's album is known by its card: its description goes with it.
    descriptions[(user || "") + "/" + name] = album.getAttribute("caption") || "";
    return Q.el("li", {"data-card": cardSignature(album)}, [open]);
  }

  // What a card shows: an album shared or not, renamed cover, edited cover, new description.
  function cardSignature(album) {
    return ["num", "unshared", "imageid", "th_size", "modified", "caption"].map(function (name) {
      return album.getAttribute(name) || "";
    }).join("\n");
  }

  function renewCard(node, album) {
    if (node.dataset.card === cardSignature(album)) return;
    var fresh = albumCard("", album);
    node.dataset.card = fresh.dataset.card;
    node.textContent = "";
    while (fresh.firstChild) node.appendChild(fresh.firstChild);
  }

  var descriptions = {};  // "user/album" -> the album's description, from its card

  function showOwnAlbums() {
    return Q.getXml("/904?type=album").then(function (doc) {
      var albums = files(doc);
      Q.syncList(ownAlbums, albums, function (a) { return a.getAttribute("fid"); },
                 function (a) { return albumCard("", a); }, renewCard);
      if (albums.length) {
        ownEmpty.hidden = true;
      } else {
        Q.empty(ownEmpty, "You have no albums yet. Make one below, then add pictures to it.");
      }
    }, function () { Q.empty(ownEmpty, "Quorvel is not running. Start it, then reload this page."); });
  }

  // The friends' user ids once the contact list has come (null when it did not).
  var friendsRead = null;

  function showFriends() {
    friendsRead = Q.getXml("/903").then(function (doc) {
      Q.friendNames(doc);
      var seen = {};
      friendSelect.textContent = "";
      Array.prototype.forEach.call(doc.querySelectorAll("contact"), function (contact) {
        var id = contact.getAttribute("id");
        if (!id || seen[id]) return;
        seen[id] = true;
        // An option holds text alone: the name's direction controls still show as markers.
        friendSelect.appendChild(Q.el("option", {value: id, text: Q.shownName(Q.friendName(id))}));
      });
      // With nobody to choose, the choice and its button are there but disabled, and the words say why.
      var none = !friendSelect.options.length;
      friendSelect.disabled = none;
      Q.byId("show-albums").disabled = none;
      if (none) {
        Q.empty(friendEmpty, "You have no friends yet. Add one on the", "/001", "Friends page");
      }
      if (addressPlace().user) friendSelect.value = addressPlace().user;
      return Object.keys(seen);
    }, function () { return null; });
  }

  /* onListed(album nodes), when given, is called once the friend's albums are listed. */
  function showFriendAlbums(user, onListed) {
    stopPolling();
    listedFriend = "";
    var ask = ++asked;
    friendsRead.then(function (friends) {
      if (ask !== asked) return;
      // Only a friend is asked: an address may name anybody.
      if (friends && friends.indexOf(user) < 0) {
        friendAlbums.textContent = "";
        if (friends.length) {
          setState(friendState, Q.sayFriend(Q.el("span"), "The user with the id ", user, " is not among your " +
                                            "friends, so there are no albums of theirs to show."));
        } else {
          setState(friendState, "");
        }
        return;
      }
      askFriendAlbums(user, onListed);
    });
  }
  var asked = 0;

  function askFriendAlbums(user, onListed) {
    friendEmpty.hidden = true;
    setState(friendState, Q.sayFriend(Q.el("span"), "Asking ", user, " for the albums shared with you\u2026"), null);
    Q.post("/341", {user: user}).then(function () {
      poller = Q.poll("/908?user=" + enc(user) + "&type=album", 1000, function (doc) {
        var root = doc.documentElement;
        if (root.getAttribute("loading") === "1") return true;
        if (root.getAttribute("timedout") === "1") {
          var later = Q.sayFriend(Q.el("span"), "", user, " did not answer in time. Try again when ");
          later.appendChild(Q.friend(user));
          later.appendChild(document.createTextNode(" is online."));
          setState(friendState, later);
          return false;
        }
        setState(friendState, "");
        var albums = files(doc);
        Q.syncList(friendAlbums, albums, function (a) { return user + "/" + a.getAttribute("fid"); },
                   function (a) { return albumCard(user, a); });
        if (!albums.length) {
          Q.empty(friendEmpty, Q.sayFriend(Q.el("span"), "", user, " shares no albums with you yet."));
        }
        listedFriend = user;
        if (onListed) onListed(albums);
        return false;
      });
    }, function () { setState(friendState, "Quorvel is not running. Start it, then try again."); });
  }

  /* --- One album. */

  /* how: as remember() takes it; then(), when given, once the pictures are listed. */
  function openAlbum(user, album, how, then) {
    stopPolling();
    current = {user: user, album: album, pictures: [], index: 0, listed: false};
    var listed = function () {
      if (then && current.user === user && current.album === album && current.listed) then();
    };
    albumTitle.textContent = "";
    albumTitle.appendChild(Q.name(album));
    if (user) albumTitle.appendChild(Q.sayFriend(Q.el("span"), " \u2014 shared by ", user, ""));
    Q.text(albumNote, "");
    showDescription(descriptions[user + "/" + album] || "");
    albumTools.hidden = Boolean(user);
    Q.byId("start-slideshow").hidden = false;
    Q.byId("start-slideshow").disabled = true;
    albumConfirm.hidden = true;
    pickerPanel.hidden = true;
    access.close();
    pictureGrid.textContent = "";
    picturesEmpty.hidden = true;
    show(albumPanel);
    remember(placeUrl(user, album), how);
    if (!user) {
      Q.byId("description-text").value = descriptions["/" + album] || "";
      showAudience();
      return loadPictures().then(listed);
    }
    setState(albumState, "Fetching the list of pictures\u2026", null);
    // Posted: the client asks the friend for the album in the user's name.
    poller = Q.poll("/908", 1000, function (doc) {
      var root = doc.documentElement;
      if (root.getAttribute("loading") === "1") {
        setState(albumState, "Fetching the list of pictures\u2026", parseFloat(root.getAttribute("progress")) || null);
        return true;
      }
      if (root.getAttribute("notavailable") === "1" || root.getAttribute("timedout") === "1") {
        setState(albumState, Q.sayFriend(Q.el("span"), "The pictures cannot be fetched now. Try again when ", user,
                                   " is online."));
        return false;
      }
      setState(albumState, "");
      showPictures(files(doc).filter(function (p) { return isMediaName(p.getAttribute("name")); }).map(function (p) {
        return {name: p.getAttribute("name"), caption: p.textContent, size: p.getAttribute("size")};
      }));
      listed();
      return false;
    }, undefined, {user: user, type: "album", path: album});
  }

  function loadPictures() {
    var album = current.album;
    return Q.getXml("/904?type=album&name=" + enc(album)).then(function (doc) {
      if (current.user || current.album !== album) return;
      if (Q.status(doc)) {
        // Nothing of it can be shown or changed: only the way back to the albums stays.
        Q.text(albumNote, "This album is not there any more. Your albums are under \u201cAll albums\u201d.");
        albumTools.hidden = true;
        albumDescription.hidden = true;
        Q.byId("start-slideshow").hidden = true;
        return;
      }
      showPictures(files(doc).map(function (p) {
        return {name: p.getAttribute("name"), caption: p.getAttribute("dsc") || "", size: p.getAttribute("size")};
      }));
    }, function () { Q.text(albumNote, "The album could not be read."); });
  }

  function showDescription(text) {
    albumDescription.hidden = !text;
    Q.name(text, albumDescription);
  }

  function showPictures(pictures) {
    current.pictures = pictures;
    current.listed = true;
    pictureGrid.textContent = "";
    pictures.forEach(function (picture, i) { pictureGrid.appendChild(pictureCard(picture, i)); });
    // A slideshow of nothing shows nothing: offered once there is a picture.
    Q.byId("start-slideshow").disabled = !pictures.length;
    if (!pictures.length) {
      Q.empty(picturesEmpty, current.user ? "This album is empty." :
                             "This album is empty. Choose \u201cAdd pictures\u201d to pick some from this computer.");
    } else {
      picturesEmpty.hidden = true;
    }
  }

  function pictureCard(picture, i) {
    var open = Q.el("button", {type: "button", className: "tile", "aria-label": Q.shownName(picture.name),
                               on: {click: function () { openPicture(i, "push"); }}}, [
      patientImage(pictureUrl(current.user, current.album, picture.name, true), "", 40),
      Q.el("span", {className: "tile-name", friendText: picture.caption || picture.name})
    ]);
    var item = Q.el("li", {}, [open]);
    if (!current.user) {
      item.draggable = true;
      item.addEventListener("dragstart", function (event) { event.dataTransfer.setData("text/plain", String(i)); });
      item.addEventListener("dragover", function (event) { event.preventDefault(); });
      item.addEventListener("drop", function (event) {
        event.preventDefault();
        move(Number(event.dataTransfer.getData("text/plain")), i);
      });
      item.appendChild(Q.el("span", {className: "tile-actions"}, [
        Q.el("button", {type: "button", className: "secondary small", text: "\u2190",
                        "aria-label": "Move " + Q.shownName(picture.name) + " earlier",
                        disabled: i === 0, on: {click: function () { move(i, i - 1); }}}),
        Q.el("button", {type: "button", className: "secondary small", text: "\u2192",
                        "aria-label": "Move " + Q.shownName(picture.name) + " later",
                        disabled: i === current.pictures.length - 1, on: {click: function () { move(i, i + 1); }}})
      ]));
    }
    return item;
  }

  function move(from, to) {
    var pictures = current.pictures.slice();
    if (from === to || from < 0 || to < 0 || from >= pictures.length || to >= pictures.length) return;
    pictures.splice(to, 0, pictures.splice(from, 1)[0]);
    var fields = {album: current.album};
    pictures.forEach(function (p, i) { fields[String(i)] = p.name; });
    Q.post("/359", fields).then(function (doc) {
      if (Q.status(doc) === "0") {
        showPictures(pictures);
        Q.text(albumNote, "The new order is saved.");
      } else {
        Q.text(albumNote, "The order could not be saved.");
      }
    });
  }

  /* --- Managing an own album: who sees it, its description, adding pictures, deleting it. */

  var access = QA.create({
    type: "album",
    gone: "This album is not there any more.",
    onOpened: function () { pickerPanel.hidden = true; albumConfirm.hidden = true; },
    onSaved: function () { showAudience(); }
  });

  function showAudience() {
    var album = current.album;
    return access.load(album).then(function (grants) {
      if (current.user || current.album !== album) return;
      var who = access.audience(grants);
      access.describe(albumAudience, grants ? who : {text: "\u2026", warn: false});
      Q.byId("album-unshare").hidden = !grants || Boolean(who.warn);
    }, function () { Q.text(albumAudience, "Quorvel did not answer. Is it still running?"); });
  }

  function ask(box, question, yes, onYes, no) {
    box.textContent = "";
    box.appendChild(question);
    box.appendChild(Q.el("button", {type: "button", className: "small danger", text: yes, on: {click: onYes}}));
    box.appendChild(Q.el("button", {type: "button", className: "small secondary", text: no,
                                    on: {click: function () { box.hidden = true; }}}));
    box.hidden = false;
    box.querySelector("button").focus();
  }

  Q.byId("album-access").addEventListener("click", function () { access.open(current.album); });

  Q.byId("album-unshare").addEventListener("click", function () {
    access.close();
    ask(albumConfirm, Q.el("span", {text: "Your friends lose this album; it stays here with its pictures, " +
                                          "and you can share it again later."}),
        "Stop sharing it", function () {
          var album = current.album;
          albumConfirm.hidden = true;
          access.revokeAll(album).then(function (ok) {
            Q.text(albumNote, ok ? "Nobody sees this album now." : "The album could not be unshared. Try again.");
            showAudience();
          }, function () { Q.text(albumNote, "Quorvel did not answer; the album is still shared."); });
        }, "Keep sharing");
  });

  Q.byId("album-delete").addEventListener("click", function () {
    access.close();
    ask(albumConfirm, Q.say(Q.el("span"), "Delete the album ", current.album, "? The pictures stay on this " +
                                          "computer; their captions and edits go with the album."),
        "Delete album", function () {
          var album = current.album;
          Q.post("/211", {name: album, type: "album", action: "remove"}).then(function (doc) {
            if (Q.status(doc) !== "0") {
              Q.text(albumNote, "The album could not be deleted.");
              return;
            }
            remember(placeUrl(), "replace");
            show(albumsPanel);
            showOwnAlbums();
          }, function () { Q.text(albumNote, "Quorvel did not answer; the album is still there."); });
        }, "Keep it");
  });

  Q.byId("description-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var album = current.album;
    var text = Q.byId("description-text").value.trim();
    Q.post("/922", {name: album, type: "album", file: "", caption: text}).then(function (doc) {
      if (Q.status(doc) !== "0") {
        Q.text(albumNote, "The description could not be saved.");
        return;
      }
      descriptions["/" + album] = text;
      showDescription(text);
      Q.text(albumNote, "Description saved.");
    }, function () { Q.text(albumNote, "Quorvel did not answer; the description is not saved."); });
  });

  var picker = QP.create({
    files: Q.MEDIA_FILES,
    hereLabel: "",
    pickLabel: "Add",
    pickedLabel: "Added",
    isPicked: function () { return false; },
    onPick: function (path, button) {
      var album = current.album;
      button.disabled = true;
      Q.post("/921", {album: album, file: path, op: "TOALBUM"}).then(function (doc) {
        if (Q.status(doc) !== "0") {
          button.disabled = false;
          Q.text(Q.byId("picker-error"), "That file could not be added: is it a picture or a clip?");
          Q.byId("picker-error").hidden = false;
          return;
        }
        Q.text(button, "Added");
        button.setAttribute("aria-label", button.getAttribute("aria-label").replace(/^Add: /, "Added: "));
        button.className = "small secondary";
        if (current.album === album && !current.user) loadPictures();
      }, function () {
        button.disabled = false;
        Q.text(Q.byId("picker-error"), "Quorvel did not answer. Is it still running?");
        Q.byId("picker-error").hidden = false;
      });
    }
  });

  picker.attach(Q.byId("add-pictures"), function () {
    access.close();
    albumConfirm.hidden = true;
  });

  /* --- One picture, and the slideshow. */

  /* how: as remember() takes it. */
  function openPicture(i, how) {
    stopPolling();
    current.index = (i + current.pictures.length) % current.pictures.length;
    var picture = current.pictures[current.index];
    show(picturePanel);
    remember(placeUrl(current.user, current.album, picture.name), how);
    Q.say(position, (current.index + 1) + " of " + current.pictures.length + ": ", picture.name, "");
    Q.name(picture.caption, caption);
    Q.text(pictureNote, "");
    image.alt = Q.shownName(picture.caption || picture.name);
    editTools.hidden = Boolean(current.user);
    removeConfirm.hidden = true;
    Q.byId("caption-text").value = picture.caption;
    Q.text(Q.byId("picture-details"), picture.size ? Q.formatSize(picture.size) : "");
    Q.byId("crop").href = "/356?album=" + enc(current.album) + "&name=" + enc(picture.name);
    // A clip is shown by a still picture, which is no file to cut.
    Q.byId("crop").hidden = /\.(avi|mpeg|mpg|mov)$/i.test(picture.name);
    var src = pictureUrl(current.user, current.album, picture.name, false);
    var token = ++pictureToken;
    if (!current.user) {
      image.src = src;
      describePicture(picture, token);
      return;
    }
    // A friend's picture may still be on its way: its thumbnail stands in
    // until the picture itself has come.
    var full = new Image();
    var asked = false;
    var tries = 0;
    full.onload = function () {
      if (token !== pictureToken) return;
      image.src = full.src;
      Q.text(pictureNote, "");
    };
    full.onerror = function () {
      if (token !== pictureToken || tries++ > 60) return;
      if (!asked) {
        asked = true;
        image.src = pictureUrl(current.user, current.album, picture.name, true);
        Q.sayFriend(pictureNote, "Fetching the picture from ", current.user, "\u2026");
        Q.post("/300", {type: "album", user: current.user, album: current.album, name: picture.name,
                        size: picture.size, files: "on"});
      }
      window.setTimeout(function () { if (token === pictureToken) full.src = src + "&try=" + tries; }, 1500);
    };
    full.src = src;
  }

  /* "160 x 120 pixels, 12 KB", as "/924" describes the picture now. */
  function describePicture(picture, token) {
    Q.getXml("/924?album=" + enc(current.album) + "&name=" + enc(picture.name)).then(function (doc) {
      var found = doc.getElementsByTagName("description")[0];
      if (token !== pictureToken || !found) return;
      var width = Number(found.getAttribute("width"));
      var height = Number(found.getAttribute("height"));
      var size = Q.formatSize(found.getAttribute("size"));
      Q.text(Q.byId("picture-details"), (width && height ? width + " \u00d7 " + height + " pixels" : "") +
                                        (width && height && size ? ", " : "") + size);
    });
  }

  function stopSlideshow() {
    if (slideshow) window.clearInterval(slideshow);
    slideshow = null;
    slideshowButton.setAttribute("aria-pressed", "false");
    Q.text(slideshowButton, "Slideshow");
  }

  function startSlideshow(how) {
    if (!current.pictures.length) return;
    if (picturePanel.hidden) openPicture(0, how);
    slideshowButton.setAttribute("aria-pressed", "true");
    Q.text(slideshowButton, "Stop slideshow");
    slideshow = window.setInterval(function () { openPicture(current.index + 1, "replace"); }, 3000);
  }

  function edit(op, param) {
    var picture = current.pictures[current.index];
    Q.text(pictureNote, "Working\u2026");
    return Q.post("/921", {album: current.album, file: picture.name, op: op, param: param || ""}).then(function (doc) {
      if (Q.status(doc) !== "0") {
        Q.say(pictureNote, "That did not work on ", picture.name, ".");
        return false;
      }
      version += 1;
      return true;
    });
  }

  Q.byId("rotate-left").addEventListener("click", function () {
    edit("LROT").then(function (done) { if (done) openPicture(current.index, "replace"); });
  });
  Q.byId("rotate-right").addEventListener("click", function () {
    edit("RROT").then(function (done) { if (done) openPicture(current.index, "replace"); });
  });
  Q.byId("resize").addEventListener("click", function () {
    edit("RESIZE", Q.byId("resize-to").value).then(function (done) {
      if (done) openPicture(current.index, "replace");
    });
  });
  // Removing asks first: an edited picture's changes go with it.
  Q.byId("remove-picture").addEventListener("click", function () {
    stopSlideshow();
    Q.say(Q.byId("remove-question"), "Remove ", current.pictures[current.index].name,
          " from this album? The file stays on this computer, but any crop or turn you made in the album is lost.");
    removeConfirm.hidden = false;
    Q.byId("remove-yes").focus();
  });
  Q.byId("remove-yes").addEventListener("click", function () {
    removeConfirm.hidden = true;
    edit("FROMALBUM").then(function (done) { if (done) openAlbum("", current.album, "replace"); });
  });
  Q.byId("remove-no").addEventListener("click", function () {
    removeConfirm.hidden = true;
    Q.byId("remove-picture").focus();
  });
  Q.byId("caption-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var picture = current.pictures[current.index];
    var text = Q.byId("caption-text").value;
    Q.post("/922", {name: current.album, type: "album", file: picture.name, caption: text}).then(function (doc) {
      if (Q.status(doc) === "0") {
        picture.caption = text;
        Q.name(text, caption);
        Q.text(pictureNote, "Caption saved.");
      } else {
        Q.text(pictureNote, "The caption could not be saved.");
      }
    });
  });

  // Stepping through the album stays in the picture's place: Back leads to the album.
  Q.byId("previous").addEventListener("click", function () { openPicture(current.index - 1, "replace"); });
  Q.byId("next").addEventListener("click", function () { openPicture(current.index + 1, "replace"); });
  slideshowButton.addEventListener("click", function () {
    if (slideshow) {
      stopSlideshow();
    } else {
      startSlideshow();
    }
  });
  Q.byId("start-slideshow").addEventListener("click", function () { startSlideshow("push"); });
  Q.byId("to-album").addEventListener("click", function () { openAlbum(current.user, current.album, "push"); });
  Q.byId("to-albums").addEventListener("click", function () {
    var user = current.user;
    showPlace({user: user, album: ""});
    remember(placeUrl(user), "push");
  });
  document.addEventListener("keydown", function (event) {
    if (picturePanel.hidden || event.target.tagName === "INPUT") return;
    if (event.key === "ArrowLeft") openPicture(current.index - 1, "replace");
    if (event.key === "ArrowRight") openPicture(current.index + 1, "replace");
    if (event.key === "Escape") openAlbum(current.user, current.album, "push");
  });

  /* The rule of an album's name, the client's: it names the album's folder, so it is a folder's name of one
   * part, and no two albums have the same name, whatever its capitals. */
  var albumProblem = Q.byId("album-problem");
  Q.text(Q.byId("album-rules"), "An album's name also names its folder: it cannot hold / or \\, be \u201c.\u201d " +
         "or \u201c..\u201d, or hold a line break or a tab, and no two albums can have the same name, whatever " +
         "its capitals.");
  function albumNameProblem(name) {
    var taken = Array.prototype.filter.call(ownAlbums.children, function (card) {
      return (card.dataset.key || "").replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); }) ===
             name.replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); });
    })[0];
    if (!name) return "Give the album a name.";
    if (/[\/\\]/.test(name)) return "An album's name cannot hold \u201c" + name.match(/[\/\\]/)[0] + "\u201d.";
    if (name === "." || name === "..") return "An album cannot be called \u201c" + name + "\u201d.";
    if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return "An album's name cannot hold a line break or a tab.";
    if (taken) return "There is an album called \u201c" + taken.dataset.key + "\u201d already, whatever its capitals.";
    return "";
  }
  function sayAlbumProblem(words) {
    albumProblem.hidden = !words;
    Q.text(albumProblem, words);
    return Boolean(words);
  }
  Q.byId("album-name").addEventListener("input", function () {
    var name = Q.byId("album-name").value.trim();
    sayAlbumProblem(name ? albumNameProblem(name) : "");
  });
  Q.byId("new-album").addEventListener("submit", function (event) {
    event.preventDefault();
    var name = Q.byId("album-name").value.trim();
    if (sayAlbumProblem(albumNameProblem(name))) return;
    Q.post("/211", {name: name, type: "album", action: "add"}).then(function (doc) {
      var status = Q.status(doc);
      if (status === "0") {
        Q.byId("album-name").value = "";
        sayAlbumProblem("");
        showOwnAlbums();
      } else {
        sayAlbumProblem(status === "3" ? "Quorvel cannot name a folder so. Choose another name."
                                       : "The album \u201c" + name + "\u201d could not be made. Choose another name.");
      }
    }, function () { sayAlbumProblem("Quorvel is not running. Start it, then try again."); });
  });
  Q.byId("friend-form").addEventListener("submit", function (event) {
    event.preventDefault();
    if (!friendSelect.value) return;
    showFriendAlbums(friendSelect.value);
    remember(placeUrl(friendSelect.value), "push");
  });

  /* Shows the place the address names: at load, and on Back and Forward. */
  function showPlace(place) {
    if (!place.album) {
      stopPolling();
      current = {user: "", album: "", pictures: [], index: 0, listed: false};
      show(albumsPanel);
      showOwnAlbums();
      if (place.user && friendSelect.querySelector("option")) friendSelect.value = place.user;
      if (place.user && listedFriend !== place.user) showFriendAlbums(place.user);
      return;
    }
    var showPicture = function () {
      var at = current.pictures.map(function (p) { return p.name; }).indexOf(place.picture);
      if (at >= 0) {
        openPicture(at);
      } else {
        // A picture no longer in the album: the address says what is shown.
        show(albumPanel);
        remember(placeUrl(current.user, current.album), "replace");
      }
      if (place.slideshow) startSlideshow("replace");
    };
    if (current.listed && current.user === place.user && current.album === place.album) {
      if (place.picture || place.slideshow) return showPicture();
      return show(albumPanel);
    }
    var open = function () {
      openAlbum(place.user, place.album, null, place.picture || place.slideshow ? showPicture : null);
    };
    if (!place.user || descriptions[place.user + "/" + place.album] !== undefined) return open();
    // A friend's album's description comes with the list of the friend's albums.
    stopPolling();
    show(albumsPanel);
    if (friendSelect.querySelector("option")) friendSelect.value = place.user;
    showFriendAlbums(place.user, function (albums) {
      if (albums.some(function (a) { return a.getAttribute("fid") === place.album; })) {
        open();
      } else {
        remember(placeUrl(place.user), "replace");
      }
    });
  }

  window.addEventListener("popstate", function () { showPlace(addressPlace()); });
  showFriends();
  // An own album's description comes with the list of albums.
  if (addressPlace().album && !addressPlace().user) {
    showOwnAlbums().then(function () { showPlace(addressPlace()); });
  } else {
    showPlace(addressPlace());
  }
})();
