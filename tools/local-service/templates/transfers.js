/* The transfers pages: downloads ("/100"), uploads ("/121") and their
 * history ("/122"). Each polls the client's lists ("/902?dir=down|up"):
 * friends, their folders with the sums of their files, and the files, each
 * with its size, progress, rate and status in words; a folder or a friend
 * says how many of its files are in each status ("states"). Rows are kept in place
 * between polls, so only what changed changes: after its first answer a
 * list is asked only for what changed since the previous one ("since"),
 * which is merged into the rows kept, a removed row (deleted="1") taken
 * out; an answer marked whole="1", and the first after a failed poll, is
 * the whole list again. Pause, resume and cancel
 * (one file, a folder, all of a friend's) and clearing finished or failed
 * transfers are posted to "/120"; a finished download is opened or shown
 * in its folder through "/350", and a finished picture shows its thumbnail.
 * Every name from a friend goes into the page as text. */
(function () {
  "use strict";

  var panel = Q.byId("transfers-panel");
  var kind = panel.getAttribute("data-list");  // down, up or history
  var list = Q.byId("transfers");
  var empty = Q.byId("transfers-empty");
  var summary = Q.byId("transfers-summary");
  var note = Q.byId("transfers-note");
  var tools = Q.byId("transfers-tools");

  Q.header("transfers");

  var TRANSFERRING = 1;
  var DONE = 2;
  var WAITING = 3;
  var PAUSED = 0;

  // A file's status in words; the numbers are the client's.
  var STATUS_WORDS = {
    0: "paused", 2: "done", 3: "waiting for your friend", 10: "refused by your friend",
    11: "cannot open the file", 12: "could not write the file", 13: "could not give the file its name",
    14: "connection lost; will try again", 15: "interrupted by an error", 16: "not shared with you any more",
    17: "changed by your friend; asking again", 18: "name too long for this computer"
  };

  /* The same from the side that sends: what befell the friend's download of the user's file. */
  var UPLOAD_STATUS_WORDS = {
    10: "refused by the friend", 11: "could not be read", 12: "your friend could not write it",
    13: "your friend could not name it", 14: "connection lost", 16: "no longer shared",
    17: "changed since your friend saw it", 18: "name too long for your friend's computer"
  };

  /* What comes of a file in a status, as the client tells it (TransferOutcome): a failed download is tried
   * again without the user ("retrying"), waits, paused, for the user to resume it ("stopped"), or has left the
   * queue for good ("failed"). */
  function outcome(status) {
    switch (status) {
      case TRANSFERRING: return "moving";
      case WAITING: return "waiting";
      case PAUSED: return "paused";
      case DONE: return "done";
      case 12: case 14: case 17: return "retrying";
      case 10: case 11: case 18: return "stopped";
      default: return "failed";
    }
  }

  // The outcomes of a row's files, each set to true.
  function outcomes(item) {
    var found = {};
    item.states.forEach(function (state) { found[outcome(state.status)] = true; });
    return found;
  }

  /* A friend's files move one after another over one connection: while one
   * of them moves, the friend's other waiting files wait for their turn, not
   * for the friend. The friends with a file moving, by user and direction. */
  var moving = {};

  function queued(item, status) {
    return status === WAITING && moving[item.user + ":" + item.direction] === true;
  }

  function friendsMoving(items) {
    var found = {};
    items.forEach(function (item) {
      if (item.friend && outcomes(item).moving) found[item.user + ":" + item.direction] = true;
    });
    return found;
  }

  function stateWords(item, status) {
    var direction = item.direction;
    if (queued(item, status)) return "queued";
    if (status === TRANSFERRING) return direction === "up" ? "uploading" : "downloading";
    if (direction === "up" && status === PAUSED) return "stopped";
    if (direction === "up" && status === DONE) return "sent";
    if (direction === "up" && UPLOAD_STATUS_WORDS[status]) return UPLOAD_STATUS_WORDS[status];
    return STATUS_WORDS[status] || "stopped";
  }

  /* A row's status in words: a file's own; a folder or a friend whose files are all alike says it as one of them
   * would, and a mix says how many of its files are in each status, what moves first and what is done last. */
  function statusWords(item) {
    if (item.states.length === 1) return stateWords(item, item.states[0].status);
    // A count stays with its words when the line breaks.
    return item.states.map(function (state) {
      return state.count + "\u00a0" + stateWords(item, state.status);
    }).join(" \u00b7 ");
  }

  function failed(status) { return status >= 10; }

  /* --- Reading the lists. */

  function number(node, name) {
    var value = Number(node.getAttribute(name));
    return isFinite(value) ? value : 0;
  }

  // A folder's or a friend's "status:count" pairs, in the client's order.
  function readStates(text) {
    var states = [];
    (text || "").split(" ").forEach(function (pair) {
      var parts = pair.split(":");
      var status = Number(parts[0]);
      var count = Number(parts[1]);
      if (parts.length === 2 && isFinite(status) && count > 0) states.push({status: status, count: count});
    });
    return states;
  }

  // The tree of one answer as plain objects: friends, folders and files,
  // removed ones kept with deleted set (an answer of changes tells of them).
  function readItems(parent, user, path, direction) {
    var items = [];
    Array.prototype.forEach.call(parent.children, function (node) {
      if (node.nodeName !== "file") return;
      var group = node.hasAttribute("fid");
      var name = node.getAttribute(group ? "fid" : "name") || "";
      var item = {
        direction: direction,
        user: user === null ? name : user,
        path: user === null ? "" : (path ? path + "\\" + name : name),
        name: name,
        size: number(node, "size"),
        progress: parseFloat(node.getAttribute("progress")) || 0,
        rate: number(node, "rate"),
        states: group ? readStates(node.getAttribute("states"))
                      : [{status: number(node, "statusid"), count: 1}],
        changed: number(node, "changed"),
        deleted: node.getAttribute("deleted") === "1",
        friend: user === null
      };
      // A folder's or a friend's status is what comes first of its files': what moves, waits or is paused
      // before any failure, and done only when all are.
      item.status = item.states.length ? item.states[0].status : DONE;
      if (group) item.children = readItems(node, item.user, item.path, direction);
      items.push(item);
    });
    return items;
  }

  // What is left of a whole list without its removed items.
  function present(items) {
    return items.filter(function (item) {
      if (item.deleted) return false;
      if (item.children) item.children = present(item.children);
      return true;
    });
  }

  // The client's order of siblings: folders and friends first, each by name without regard to ASCII case.
  function lower(text) { return text.replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); }); }
  function before(a, b) {
    if (Boolean(a.children) !== Boolean(b.children)) return a.children ? -1 : 1;
    var x = lower(a.name);
    var y = lower(b.name);
    return x < y ? -1 : x > y ? 1 : 0;
  }

  /* Merges an answer of changes into the items kept: a changed item takes
   * its new values (a folder its new sums), a new one takes its place, a
   * removed one leaves with what is below it; what the answer does not name
   * stays as it was. Returns whether anything changed. */
  function merge(kept, changes) {
    var changed = false;
    var byName = {};
    kept.forEach(function (item, i) { byName[(item.children ? "g:" : "f:") + item.name] = i; });
    var gone = {};
    changes.forEach(function (change) {
      var at = byName[(change.children ? "g:" : "f:") + change.name];
      var item = at === undefined ? null : kept[at];
      changed = true;
      if (change.deleted) {
        if (item) gone[at] = true;
        return;
      }
      if (!item) {
        byName[(change.children ? "g:" : "f:") + change.name] = kept.length;
        kept.push(present([change])[0]);
        return;
      }
      delete gone[at];
      var children = item.children;
      Object.keys(change).forEach(function (field) { if (field !== "children") item[field] = change[field]; });
      if (children) {
        merge(children, change.children);
        item.children = children;
      }
    });
    if (!changed) return false;
    // A folder none of whose files is left goes too.
    var left = kept.filter(function (item, i) { return !gone[i] && !(item.children && !item.children.length); });
    kept.length = 0;
    Array.prototype.push.apply(kept, left);
    kept.sort(before);
    return true;
  }

  function listOf(doc, direction) {
    var top = doc.documentElement.querySelector("file");
    return top ? readItems(top, null, "", direction) : [];
  }

  /* One direction's list as the page keeps it: its items, and the client's
   * time of the answer they came from, which the next poll asks from. */
  function Source(direction) {
    this.direction = direction;
    this.items = [];
    this.since = 0;
  }

  Source.prototype.url = function () {
    return "/902?dir=" + this.direction + (this.since ? "&since=" + this.since : "");
  };

  // Takes one answer in; returns whether the items changed.
  Source.prototype.take = function (doc) {
    var root = doc.documentElement;
    var items = listOf(doc, this.direction);
    var changed = true;
    if (!this.since || root.getAttribute("whole") === "1") {
      this.items = present(items);
    } else {
      changed = merge(this.items, items);
    }
    var last = Number(root.getAttribute("last"));
    this.since = isFinite(last) && last > 0 ? last : 0;
    return changed;
  };

  // After a failed poll the client may have restarted: the next answer is the whole list.
  Source.prototype.lost = function () { this.since = 0; };

  /* --- Rows. */

  function key(item) {
    return (item.friend ? "friend" : item.children ? "folder" : "file") + ":" + item.direction + ":" + item.user +
           "\\" + item.path;
  }


  // Pause, resume or cancel: one file by its name, a folder or a friend by the start of their names.
  function act(item, action) {
    var fields = {action: action, direction: item.direction};
    if (item.friend) {
      fields.id = item.user;
    } else if (item.children) {
      fields.id = item.user + "\\" + item.path;
    } else {
      fields.remove = "individual";
      fields.id = item.user + "\\" + item.path;
    }
    Q.post("/120", fields).then(function () {
      Q.text(note, "");
      poller.now();
    }, function () { Q.text(note, "Quorvel is not running. Start it, then try again."); });
  }

  // A finished download on this disk: it can be opened and shown in its folder.
  function downloaded(item) {
    return item.direction === "down" && !item.children && !item.friend && item.status === DONE;
  }

  var PICTURE = /\.(png|jpe?g|gif|bmp|webp|tiff?)$/i;

  // The download's path below the download folder, as "/350" takes it: the friend's nick, then its path.
  function downloadPath(item) { return Q.friendName(item.user) + "\\" + item.path; }

  // Opens the file with its program, or shows it in its folder, on the user's desktop.
  function openDownload(item, how) {
    var fields = {target: how === "open" ? "file" : "open", dir: "down", path: downloadPath(item)};
    Q.post("/350", fields).then(function (doc) {
      if (Q.status(doc) === "0") {
        Q.say(note, how === "open" ? "Opening " : "Showing ", item.name,
              how === "open" ? "\u2026" : " in its folder\u2026");
      } else {
        Q.say(note, how === "open" ? "Could not open " : "Could not show ", item.name,
              ": it is no longer in your download folder.");
      }
    }, function () { Q.text(note, "Quorvel is not running. Start it, then try again."); });
  }

  function actions(item) {
    var file = Q.shownName(item.name);
    var finished = downloaded(item) ? [["Open", "open", "Open " + file], ["Show in folder", "show", "Show " + file +
                                       " in its folder"]] : [];
    if (kind === "history") return finished;
    var who = Q.friendName(item.user);
    var what = Q.shownName(item.friend ? "everything " + (item.direction === "up" ? "to " : "from ") + who : item.name);
    var has = outcomes(item);
    // An upload can be stopped only while it is sent or waits to be; anything else is only a line of the list.
    if (item.direction === "up") {
      return [has.moving || has.waiting ? ["Cancel", "cancel", "Cancel uploading " + what]
                                        : ["Remove", "cancel", "Remove " + what + " from the list"]];
    }
    // Pause what is wanted, resume what waits for the user; what is done or failed for good is only a line.
    var list = finished.slice();
    if (has.moving || has.waiting || has.retrying) list.push(["Pause", "pause", "Pause " + what]);
    if (has.paused || has.stopped) list.push(["Resume", "resume", "Resume " + what]);
    list.push(has.moving || has.waiting || has.retrying || has.paused || has.stopped
              ? ["Cancel", "cancel", "Cancel " + what] : ["Remove", "cancel", "Remove " + what + " from the list"]);
    return list;
  }

  function makeRow(item) {
    var bar = Q.progress();
    var detail = Q.el("span", {className: "detail"});
    var state = Q.el("span", {className: "badge"});
    var buttons = Q.el("span", {className: "actions"});
    var title = Q.el("span", {className: "name"}, [Q.el("span", {className: "title"}), detail]);
    var row = Q.el("li", {className: item.friend ? "friend" : item.children ? "folder" : "file"},
                   [title, bar.node, state, buttons]);
    row.parts = {title: title.firstChild, detail: detail, bar: bar, state: state, buttons: buttons, actions: ""};
    updateRow(row, item);
    return row;
  }

  function updateRow(row, item) {
    var parts = row.parts;
    row.style.setProperty("--level", String(item.level || 0));
    if (item.friend) Q.sayFriend(parts.title, item.direction === "up" ? "To " : "From ", item.user, "");
    else Q.say(parts.title, "", item.name, "");
    var details = [Q.formatSize(item.size)];
    // The client rounds its fraction to hundredths: an unfinished file may come as 1.00.
    var complete = item.status === DONE;
    if (!complete && kind !== "history" && item.progress > 0) {
      // How much has arrived, how fast, and how long the rest takes at that speed: rounded down, as the
      // percentage is, so that neither reads complete before the file is.
      var done = Math.min(item.size - 1, Math.floor(item.size * item.progress));
      details = [Q.formatSizeOf(done, item.size)];
      if (item.status === TRANSFERRING && item.rate > 0) {
        details.push(Q.formatSpeed(item.rate));
        details.push(Q.formatDuration((item.size - done) / item.rate) + " left");
      }
    }
    var rest = details.filter(Boolean).join(" \u00b7 ");
    if (kind === "history") {
      // When it finished or failed: the history's date.
      rest = [rest, Q.formatTime(item.changed)].filter(Boolean).join(" \u00b7 ");
      Q.sayFriend(parts.detail, item.direction === "up" ? "to " : "from ", item.user, rest ? " \u00b7 " + rest : "");
    } else {
      Q.say(parts.detail, "", "", rest);
    }
    var percent = complete ? 100 : Math.min(99, Q.percent(item.progress));
    parts.bar.set(complete ? 1 : percent / 100, percent + "%");
    Q.text(parts.state, statusWords(item));
    parts.state.className = "badge" + (failed(item.status) ? " failed" : item.status === DONE ? " done" : "");
    showThumbnail(row, item);
    row.item = item;
    showActions(row);
  }

  function button(text, label, click) {
    return Q.el("button", {type: "button", className: "secondary small", text: text, "aria-label": label,
                           on: {click: click}});
  }

  /* A row's buttons. Cancelling what has not finished loses what arrived, so it asks first, in the row: one
   * click never cancels. */
  function showActions(row) {
    var parts = row.parts;
    var item = row.item;
    var wanted = actions(item);
    var cancel = wanted.filter(function (a) { return a[0] === "Cancel"; })[0];
    if (!cancel) row.confirming = false;
    // By label too: Cancel and Remove post the same action.
    var signature = (row.confirming ? "confirm:" : "") +
                    wanted.map(function (a) { return a[0] + ":" + a[1]; }).join(",");
    if (signature === parts.actions) return;
    var focused = parts.buttons.contains(document.activeElement);
    parts.actions = signature;
    parts.buttons.textContent = "";
    if (row.confirming) {
      var what = cancel[2].replace(/^Cancel /, "");
      parts.buttons.appendChild(Q.el("span", {className: "detail", text: item.direction === "up"
        ? "Stop sending it?" : "Cancel it? What has arrived is deleted."}));
      parts.buttons.appendChild(button("Yes, cancel", "Yes, cancel " + what, function () { act(row.item, "cancel"); }));
      var keep = button("Keep", "Keep " + what, function () {
        row.confirming = false;
        showActions(row);
      });
      parts.buttons.appendChild(keep);
      if (focused) keep.focus();
      return;
    }
    wanted.forEach(function (a) {
      var b = button(a[0], a[2], function () {
        if (a[1] === "open" || a[1] === "show") {
          openDownload(row.item, a[1]);
          return;
        }
        if (a[0] !== "Cancel") {
          act(row.item, a[1]);
          return;
        }
        row.confirming = true;
        showActions(row);
      });
      parts.buttons.appendChild(b);
      if (focused && a[0] === "Cancel") b.focus();
    });
  }

  // A finished picture shows its downloaded copy's thumbnail; none while it downloads, or when there is none.
  function showThumbnail(row, item) {
    var wanted = downloaded(item) && PICTURE.test(item.name);
    var parts = row.parts;
    if (!wanted) {
      if (parts.thumb) parts.thumb.hidden = true;
      return;
    }
    var src = "/350?thumb=64&dir=down&path=" + encodeURIComponent(downloadPath(item));
    if (!parts.thumb) {
      parts.thumb = Q.el("img", {className: "thumb", alt: "", width: "48", height: "48",
                                 on: {error: function () { parts.thumb.hidden = true; }}});
      row.insertBefore(parts.thumb, row.firstChild);
    }
    if (parts.thumb.getAttribute("src") !== src) {
      parts.thumb.hidden = false;
      parts.thumb.setAttribute("src", src);
    }
  }

  // The tree as rows in order, each with its depth.
  function flatten(items, level, out) {
    items.forEach(function (item) {
      item.level = level;
      out.push(item);
      if (item.children) flatten(item.children, level + 1, out);
    });
    return out;
  }

  // The finished and failed files of both lists.
  function finished(items, out) {
    items.forEach(function (item) {
      if (item.children) {
        finished(item.children, out);
      } else if (item.status === DONE || failed(item.status)) {
        item.level = 0;
        out.push(item);
      }
    });
    return out;
  }

  // The files of every friend by what comes of them (the friends' lines count them all).
  function count(friends) {
    var totals = {};
    friends.forEach(function (item) {
      item.states.forEach(function (state) {
        var word = queued(item, state.status) ? "queued" : outcome(state.status);
        totals[word] = (totals[word] || 0) + state.count;
      });
    });
    return totals;
  }

  function showSummary(items) {
    var totals = count(items);
    var words = [];
    if (totals.moving) words.push(totals.moving + (kind === "up" ? " uploading" : " downloading"));
    if (totals.queued) words.push(totals.queued + " queued");
    if (totals.waiting) words.push(totals.waiting + " waiting");
    if (totals.paused) words.push(totals.paused + (kind === "up" ? " stopped" : " paused"));
    if (totals.retrying) words.push(totals.retrying + " to try again");
    if (totals.stopped) words.push(totals.stopped + " stopped");
    if (totals.failed) words.push(totals.failed + " failed");
    if (totals.done) words.push(totals.done + " done");
    Q.text(summary, words.join(" \u00b7 "));
  }

  function show(items) {
    moving = friendsMoving(items);
    var rows = kind === "history" ? finished(items, []) : flatten(items, 0, []);
    Q.syncList(list, rows, key, makeRow, updateRow);
    if (kind !== "history") showSummary(items);
    if (rows.length) {
      empty.hidden = true;
    } else if (kind === "up") {
      Q.empty(empty, "Nobody is downloading from you right now. Friends can download what you share on the",
              "/210", "Sharing page");
    } else if (kind === "history") {
      Q.empty(empty, "No transfer has finished yet. Browse a friend to download:", "/340", "Browse");
    } else {
      Q.empty(empty, "Nothing is downloading. Browse a friend to download:", "/340", "Browse a friend");
    }
  }

  /* --- The tools above the list. */

  function clearButton(text, remove, direction) {
    return Q.el("button", {type: "button", className: "secondary small", text: text, on: {click: function () {
      Q.post("/120", {remove: remove, direction: direction}).then(function () { poller.now(); }, function () {
        Q.text(note, "Quorvel is not running. Start it, then try again.");
      });
    }}});
  }

  if (kind === "down") {
    tools.appendChild(clearButton("Clear finished", "completed", "down"));
    tools.appendChild(clearButton("Clear failed", "failed", "down"));
  } else if (kind === "up") {
    tools.appendChild(clearButton("Clear finished", "completed", "up"));
    tools.appendChild(clearButton("Clear failed", "failed", "up"));
  } else {
    tools.appendChild(clearButton("Clear finished downloads", "completed", "down"));
    tools.appendChild(clearButton("Clear failed downloads", "failed", "down"));
    tools.appendChild(clearButton("Clear finished uploads", "completed", "up"));
  }

  var sources = kind === "history" ? [new Source("down"), new Source("up")]
                                   : [new Source(kind === "up" ? "up" : "down")];
  var named = false;

  function render() {
    show(sources.reduce(function (all, source) { return all.concat(source.items); }, []));
  }

  Q.getXml("/903").then(function (doc) {
    Q.friendNames(doc);
    named = true;
  }, function () {});

  // The first poll reads the whole list, each later one what changed since;
  // the rows are drawn again only when something changed (or the names came).
  // The history reads uploads beside downloads, one answer at a time, so
  // that changes are merged in the order they were answered.
  var drawn = false;
  var dirty = false;
  var pending = false;
  function draw() {
    if (!dirty && drawn && !named) return;
    render();
    drawn = true;
    dirty = false;
    named = false;
  }
  var poller = Q.poll(function () { return sources[0].url(); }, 1000, function (doc) {
    dirty = sources[0].take(doc) || dirty;
    var other = sources[1];
    if (!other) {
      draw();
      return true;
    }
    if (pending) return true;
    pending = true;
    Q.getXml(other.url()).then(function (answer) {
      pending = false;
      dirty = other.take(answer) || dirty;
      draw();
    }, function () {
      pending = false;
      other.lost();
      draw();
    });
    return true;
  }, function () {
    sources.forEach(function (source) { source.lost(); });
    Q.text(note, "Quorvel is not running. Start it, then reload this page.");
  });
})();
