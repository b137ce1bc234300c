/* The folder picker of the sharing pages: the places (Home, Desktop,
 * Documents, the other user folders that exist, the computer's disks), then
 * one folder at a time from "/904", with the path above as buttons back to
 * each folder on it. Each folder row opens the folder or picks it; a folder that is shared already, or is the download
 * folder, says so. Names come from the disk and are set as text only. */
(function () {
  "use strict";

  var COMPUTER = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  var PLACES = [["home", "Home"], ["desktop", "Desktop"], ["documents", "Documents"], ["downloads", "Downloads"],
                ["music", "Music"], ["pictures", "Pictures"], ["videos", "Videos"]];
  var KIND_WORDS = {hdd: "disk", removable: "removable disk", remote: "network disk", cdrom: "CD or DVD"};

  function marks(node) {
    var type = node.getAttribute("type") || "";
    var words = [];
    if (type === "shared" || type === "both") words.push("shared");
    if (type === "destination" || type === "both") words.push("download folder");
    return words;
  }

  function folderName(path) {
    if (path === "/") return "/";
    return path.slice(path.lastIndexOf("/") + 1);
  }

  /* The page holds the picker's parts by their ids: "picker-list",
   * "picker-path" (the path above), "picker-empty", "picker-error" and
   * "picker-here" (the button that picks the folder shown). options:
   * hereLabel, pickLabel, pickedLabel, isPicked(node) (a folder that cannot
   * be picked again), onPick(path, button). With files (the extensions to
   * list, "jpg,png"), the files are picked instead of the folders. */
  function create(options) {
    options.list = Q.byId("picker-list");
    options.crumbs = Q.byId("picker-path");
    options.empty = Q.byId("picker-empty");
    options.error = Q.byId("picker-error");
    options.here = Q.byId("picker-here");
    var current = null;  // null: the places; COMPUTER; or a folder path
    var loading = 0;

    function showError(text) {
      options.error.hidden = !text;
      Q.text(options.error, text || "");
    }

    function crumb(label, target, isCurrent) {
      var button = Q.el("button", {type: "button", text: label});
      if (isCurrent) {
        button.setAttribute("aria-current", "location");
      } else {
        button.addEventListener("click", function () { open(target); });
      }
      return button;
    }

    function drawCrumbs() {
      var bar = options.crumbs;
      bar.textContent = "";
      bar.appendChild(crumb("Places", null, current === null));
      if (current === COMPUTER) {
        bar.appendChild(Q.el("span", {className: "sep", text: "\u203a", "aria-hidden": "true"}));
        bar.appendChild(crumb("Computer", COMPUTER, true));
      } else if (current) {
        var parts = current === "/" ? [""] : current.split("/");
        var path = "";
        parts.forEach(function (part, i) {
          path = i === 0 ? "/" : (path === "/" ? "/" : path + "/") + part;
          bar.appendChild(Q.el("span", {className: "sep", text: "\u203a", "aria-hidden": "true"}));
          bar.appendChild(crumb(i === 0 ? "/" : part, path, i === parts.length - 1));
        });
      }
    }

    function row(name, detail, path, node, canOpen) {
      var words = node ? marks(node) : [];
      var title = canOpen ? Q.el("button", {type: "button", className: "link name", text: name,
                                             "aria-label": "Open " + name,
                                             on: {click: function () { open(path); }}})
                          : Q.el("span", {className: "name", text: name});
      var tags = words.map(function (word) { return Q.el("span", {className: "tag good", text: word}); });
      var children = [title];
      if (detail) children.push(Q.el("span", {className: "detail", text: detail}));
      var actions = options.files && canOpen ? [] : [pickButton(name, path, node && options.isPicked(node))];
      return Q.el("li", {"data-path": path}, children.concat(tags, [Q.el("span", {className: "actions"}, actions)]));
    }

    function pickButton(name, path, picked) {
      var pick = Q.el("button", {type: "button", className: "small" + (picked ? " secondary" : ""),
                                 text: picked ? options.pickedLabel : options.pickLabel,
                                 "aria-label": (picked ? options.pickedLabel : options.pickLabel) + ": " + name,
                                 disabled: picked});
      pick.addEventListener("click", function () { options.onPick(path, pick); });
      return pick;
    }

    function fill(rows, emptyText) {
      options.list.textContent = "";
      rows.forEach(function (r) { options.list.appendChild(r); });
      if (rows.length) {
        options.empty.hidden = true;
      } else {
        Q.empty(options.empty, emptyText);
      }
    }

    function drawPlaces(doc) {
      var rows = [];
      // The user's folders that exist, home first, as a file manager lists them.
      PLACES.forEach(function (place) {
        Array.prototype.forEach.call(doc.getElementsByTagName("file"), function (node) {
          var path = node.getAttribute("fid") || "";
          if (node.getAttribute("kind") === place[0]) rows.push(row(place[1], path, path, node, true));
        });
      });
      var computer = Q.el("li", {"data-path": COMPUTER}, [
        Q.el("button", {type: "button", className: "link name", text: "Computer",
                        on: {click: function () { open(COMPUTER); }}}),
        Q.el("span", {className: "detail", text: "every disk of this computer"})]);
      rows.push(computer);
      fill(rows, "");
    }

    function drawFolder(doc) {
      var rows = [];
      Array.prototype.forEach.call(doc.documentElement.children, function (node) {
        var path = node.getAttribute("fid");
        if (node.tagName === "file" && !path && options.files && node.getAttribute("path")) {
          // A file: named by its path, with no folder's fid.
          rows.push(row(node.getAttribute("name") || folderName(node.getAttribute("path")), "",
                        node.getAttribute("path"), null, false));
          return;
        }
        if (node.tagName !== "file" || !path) return;
        if (current === COMPUTER) {
          rows.push(row(path, KIND_WORDS[node.getAttribute("kind")] || "disk", path, node, true));
        } else {
          rows.push(row(node.getAttribute("name") || folderName(path), "", path, node, true));
        }
      });
      fill(rows, current === COMPUTER ? "No disks can be listed here. Open Documents instead."
                 : options.files ? "Nothing to pick in here. Open another folder, or go back along the path."
                 : "No folders in here. Choose \u201c" + options.hereLabel +
                   "\u201d above, or go back along the path.");
    }

    function open(target) {
      current = target;
      var ticket = ++loading;
      drawCrumbs();
      showError("");
      options.here.hidden = current === null || current === COMPUTER || Boolean(options.files);
      options.list.setAttribute("aria-busy", "true");
      var url = "/904?type=system" + (current ? "&path=" + encodeURIComponent(current) : "") +
                (options.files && current && current !== COMPUTER
                    ? "&files=on&filter=" + encodeURIComponent(options.files) : "");
      return Q.getXml(url).then(function (doc) {
        if (ticket !== loading) return;
        options.list.removeAttribute("aria-busy");
        var status = doc.documentElement.getAttribute("status");
        if (status) {
          fill([], "");
          options.empty.hidden = true;
          showError(status === "1" ? "This folder is not there any more, or it is a link to another place. " +
                                     "Choose another folder along the path."
                                   : "This folder cannot be opened.");
          return;
        }
        if (current === null) {
          drawPlaces(doc);
        } else {
          drawFolder(doc);
        }
      }, function () {
        if (ticket !== loading) return;
        options.list.removeAttribute("aria-busy");
        showError("Quorvel did not answer. Is it still running?");
      });
    }

    options.here.addEventListener("click", function () {
      if (current && current !== COMPUTER) options.onPick(current);
    });

    /* Opens the picker's panel ("picker-panel", titled "picker-title")
     * from button, after beforeOpen(); "picker-close" closes it. */
    function attach(button, beforeOpen) {
      var panel = Q.byId("picker-panel");
      button.addEventListener("click", function () {
        if (beforeOpen) beforeOpen();
        panel.hidden = false;
        open(current);
        panel.scrollIntoView({block: "start"});
        Q.byId("picker-title").focus();
      });
      Q.byId("picker-close").addEventListener("click", function () {
        panel.hidden = true;
        button.focus();
      });
    }

    return {
      open: open,
      attach: attach,
      refresh: function () { return open(current); },
      current: function () { return current; }
    };
  }

  window.QP = {create: create, COMPUTER: COMPUTER, folderName: folderName};
})();
