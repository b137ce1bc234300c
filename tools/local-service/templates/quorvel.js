/* The pages' one shared script: the header (navigation, the user and the
 * connection state), polling the client's XML answers, posting commands,
 * building the DOM from values as text only, and sizes and times in words.
 * A page loads it before its own script and calls Q.header("its nav key").
 * Values from friends never become markup: Q.el and Q.text set
 * textContent and attributes through the DOM. A friend is shown by the
 * name the user gave it (Q.friend), its user id only while none is known. */
(function () {
  "use strict";

  var Q = {};

  // The navigation of every signed-in page: key, label, page.
  Q.NAV = [
    ["friends", "Friends", "/001"],
    ["browse", "Browse", "/340"],
    ["search", "Search", "/302"],
    ["transfers", "Transfers", "/100"],
    ["sharing", "Sharing", "/210"],
    ["photos", "Photos", "/351"],
    ["feed", "Feed", "/"],
    ["settings", "Settings", "/200"]
  ];

  // Connection states of "/910" as the user reads them.
  var STATE_WORDS = {
    Online: "connected",
    Reconnecting: "connecting\u2026",
    Offline: "signed out",
    Disconnected: "closed by the service",
    Failed: "sign-in refused"
  };

  /* el("a", {href: "/1", className: "x", text: "words", on: {click: f}}, [children]);
   * friendText instead of text for a name a friend chose (Q.name), friend
   * for a friend's user id shown by the name the user gave it (Q.friend). */
  Q.el = function (tag, props, children) {
    var node = document.createElement(tag);
    props = props || {};
    Object.keys(props).forEach(function (key) {
      var value = props[key];
      if (value === undefined || value === null) return;
      if (key === "text") {
        node.textContent = String(value);
      } else if (key === "friendText") {
        Q.name(value, node);
      } else if (key === "friend") {
        Q.friend(value, node);
      } else if (key === "className") {
        node.className = value;
      } else if (key === "on") {
        Object.keys(value).forEach(function (type) { node.addEventListener(type, value[type]); });
      } else if (key === "hidden" || key === "disabled" || key === "checked") {
        node[key] = Boolean(value);
      } else {
        node.setAttribute(key, String(value));
      }
    });
    (children || []).forEach(function (child) {
      if (child === null || child === undefined) return;
      node.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
    });
    return node;
  };

  Q.byId = function (id) { return document.getElementById(id); };

  // Sets a node's text only when it changed, so nothing flickers.
  Q.text = function (node, value) {
    var text = value === undefined || value === null ? "" : String(value);
    if (node.textContent !== text) node.textContent = text;
    return node;
  };

  // The characters that reorder the text around them: embeddings,
  // overrides, isolates and marks. In a friend's name they would show
  // "txt.exe" as "exe.txt", so they are shown as a visible marker instead.
  var BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

  Q.shownName = function (value) {
    var text = value === undefined || value === null ? "" : String(value);
    return text.replace(BIDI_CONTROLS, function (c) {
      return "[U+" + ("000" + c.charCodeAt(0).toString(16).toUpperCase()).slice(-4) + "]";
    });
  };

  /* Every name a friend chose (a nick, a user id, a file, folder or album
   * name, a caption, a message) goes on a page through here: as text, its
   * direction controls shown as markers, isolated from the text around it
   * so it cannot reorder that either. Fills node (made a direction-isolated
   * element) when given, else a new <bdi>; returns the node. */
  Q.name = function (value, node) {
    if (!node) node = document.createElement("bdi");
    else if (node.getAttribute("dir") !== "auto") node.setAttribute("dir", "auto");
    // A node that held a friend's name now holds other words: renaming it later would undo them.
    if (node.hasAttribute("data-friend")) node.removeAttribute("data-friend");
    return Q.text(node, Q.shownName(value));
  };

  /* Sets node's words to before, a friend's name (Q.name) and after, as a
   * text, a <bdi> and a text; unchanged parts are left alone. */
  Q.say = function (node, before, name, after) {
    var kids = node.childNodes;
    if (!(kids.length === 3 && kids[0].nodeType === 3 && kids[1].nodeName === "BDI" && kids[2].nodeType === 3)) {
      node.textContent = "";
      node.appendChild(document.createTextNode(""));
      node.appendChild(Q.name(""));
      node.appendChild(document.createTextNode(""));
      kids = node.childNodes;
    }
    if (kids[0].data !== before) kids[0].data = before;
    Q.name(name, kids[1]);
    if (kids[2].data !== (after || "")) kids[2].data = after || "";
    return node;
  };

  /* Q.say with a friend's user id in the middle, shown as Q.friend shows it. */
  Q.sayFriend = function (node, before, id, after) {
    Q.say(node, before, Q.friendName(id), after);
    Q.friend(id, node.childNodes[1]);
    return node;
  };

  Q.param = function (name) {
    return new URLSearchParams(window.location.search).get(name) || "";
  };

  function checked(reply) {
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    return reply.text();
  }

  Q.parseXml = function (text) {
    var doc = new DOMParser().parseFromString(text, "text/xml");
    if (doc.getElementsByTagName("parsererror").length) throw new Error("not XML");
    return doc;
  };

  // GET an XML answer of the client; resolves to its document.
  Q.getXml = function (url) {
    return fetch(url, {credentials: "same-origin", cache: "no-store"}).then(checked).then(Q.parseXml);
  };

  // POST a command with form fields; resolves to the reply's XML document
  // (or null when the reply is not XML).
  Q.post = function (url, fields) {
    var body = new URLSearchParams();
    Object.keys(fields || {}).forEach(function (key) {
      var value = fields[key];
      (Array.isArray(value) ? value : [value]).forEach(function (v) { body.append(key, v === undefined ? "" : v); });
    });
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: {"Content-Type": "application/x-www-form-urlencoded"},
      body: body.toString()
    }).then(checked).then(function (text) {
      try { return Q.parseXml(text); } catch (e) { return null; }
    });
  };

  // The "status" attribute of a command's answer ("" when none).
  Q.status = function (doc) {
    var root = doc && doc.documentElement;
    return root ? root.getAttribute("status") || "" : "";
  };

  /* Polls url every intervalMs, the next request only after the previous
   * answer was handled; slower while the page is hidden. onDoc(doc) may
   * return false to stop. With fields, each poll POSTs them: for an answer
   * that changes something, such as taking unread messages. Returns
   * {stop(), now()}. */
  Q.poll = function (url, intervalMs, onDoc, onError, fields) {
    var timer = null;
    var stopped = false;
    function schedule(ms) {
      if (stopped) return;
      window.clearTimeout(timer);
      timer = window.setTimeout(tick, document.hidden ? Math.max(ms, 10000) : ms);
    }
    function tick() {
      var target = typeof url === "function" ? url() : url;
      var asked = fields ? Q.post(target, fields).then(function (doc) {
        if (!doc) throw new Error("not XML");
        return doc;
      }) : Q.getXml(target);
      asked.then(function (doc) {
        if (onDoc(doc) === false) stopped = true;
        schedule(intervalMs);
      }, function (error) {
        if (onError) onError(error);
        schedule(Math.max(intervalMs, 3000));
      });
    }
    tick();
    return {
      stop: function () { stopped = true; window.clearTimeout(timer); },
      now: function () { if (!stopped) { window.clearTimeout(timer); tick(); } }
    };
  };

  /* Keeps container's children in step with items without rebuilding them:
   * key(item) names a row, make(item) builds a new one, update(node, item)
   * brings an existing one up to date. Rows keep their place, focus and the
   * scroll position stays. */
  Q.syncList = function (container, items, key, make, update) {
    var old = {};
    Array.prototype.forEach.call(container.children, function (child) {
      if (child.dataset.key !== undefined) old[child.dataset.key] = child;
    });
    var cursor = container.firstChild;
    items.forEach(function (item) {
      var k = String(key(item));
      var node = old[k];
      if (node) {
        delete old[k];
        if (update) update(node, item);
      } else {
        node = make(item);
        node.dataset.key = k;
      }
      if (node === cursor) {
        cursor = cursor.nextSibling;
      } else {
        container.insertBefore(node, cursor);
      }
    });
    Object.keys(old).forEach(function (k) { container.removeChild(old[k]); });
  };

  /* The empty state of a list: what to do next (words, or a node that
   * holds a friend's name), and a link to do it. */
  Q.empty = function (node, message, href, linkText) {
    node.textContent = "";
    node.appendChild(typeof message === "string" ? Q.el("span", {text: message}) : message);
    if (href) {
      node.appendChild(document.createTextNode(" "));
      node.appendChild(Q.el("a", {href: href, text: linkText}));
    }
    node.hidden = false;
  };

  /* Sizes, like speeds and the speed limits, count a KB as 1024 bytes and an MB as 1024 KB: one unit system on
   * every page ("2.0 MB" for 2,097,152 bytes). */
  var KB = 1024;

  Q.formatSize = function (bytes) {
    var n = Number(bytes);
    if (!isFinite(n) || n < 0) return "";
    if (n < KB) return n + (n === 1 ? " byte" : " bytes");
    var units = ["KB", "MB", "GB", "TB", "PB"];
    var i = -1;
    do { n /= KB; i += 1; } while (n >= KB - 0.5 && i < units.length - 1);
    return (n < 9.95 ? n.toFixed(1) : Math.round(n)) + " " + units[i];
  };

  // A number of things in words: "no files", "1 file", "3 files".
  Q.count = function (n, one, many) {
    var number = Number(n);
    return number === 0 ? "no " + many : number + " " + (number === 1 ? one : many);
  };

  /* Counts in words with those of zero left out: [[1, "file", "files"],
   * [0, "folder", "folders"]] reads "1 file"; none when every count is zero. */
  Q.counts = function (counts, none) {
    var words = counts.filter(function (c) { return Number(c[0]) > 0; }).map(function (c) {
      return Q.count(Number(c[0]), c[1], c[2]);
    });
    return words.length ? words.join(", ") : none || "";
  };

  /* A part of a whole in hundredths, rounded down: 100 only when the part is the whole. */
  Q.percent = function (fraction) {
    var f = Number(fraction);
    if (!isFinite(f) || f <= 0) return 0;
    return f >= 1 ? 100 : Math.min(99, Math.floor(f * 100));
  };

  /* "1.38 KB of 1.40 KB": the part and the whole in the whole's unit, with
   * decimals enough that a step of the last one is at most a hundredth of
   * the whole (so the two agree with Q.percent), and more while they would
   * read the same before the part is the whole; bytes when that is not
   * enough. The part is rounded down, so it never reads more than it is. */
  Q.formatSizeOf = function (part, whole) {
    var p = Number(part);
    var w = Number(whole);
    if (!isFinite(p) || !isFinite(w) || p < 0 || w <= 0) return "";
    if (p >= w || w < KB) return (p >= w ? Q.formatSize(w) : p) + " of " + Q.formatSize(w);
    var units = ["KB", "MB", "GB", "TB", "PB"];
    var i = -1;
    var scaled = w;
    do { scaled /= KB; i += 1; } while (scaled >= KB - 0.5 && i < units.length - 1);
    var unit = Math.pow(KB, i + 1);
    for (var digits = Math.max(0, Math.ceil(Math.log10(100 / scaled))); digits <= 3; digits += 1) {
      var step = Math.pow(10, digits);
      var shownPart = (Math.floor(p * step / unit) / step).toFixed(digits);
      var shownWhole = (Math.round(w * step / unit) / step).toFixed(digits);
      if (shownPart !== shownWhole) return shownPart + " " + units[i] + " of " + shownWhole + " " + units[i];
    }
    return p.toLocaleString("en") + " of " + w.toLocaleString("en") + " bytes";
  };

  /* A transfer's speed in the units of the speed limits in the settings,
   * where a KB is 1024 bytes: a 500 KB/s limit reads "500 KB/s". */
  Q.formatSpeed = function (bytesPerSecond) {
    var n = Number(bytesPerSecond);
    if (!isFinite(n) || n <= 0) return "";
    var kb = n / KB;
    if (kb < 0.95) return kb.toFixed(1) + " KB/s";
    if (kb < KB - 0.5) return Math.round(kb) + " KB/s";
    var mb = kb / KB;
    return (mb < 9.95 ? mb.toFixed(1) : String(Math.round(mb))) + " MB/s";
  };

  /* The names the user gave its friends, by user id, as the contact list
   * "/903" last told them: read as a page first shows a friend, then every
   * half minute, and from every list a page reads itself (Q.friendNames).
   * A name once learnt stays for the page's life, so a list that comes
   * back empty for a moment turns no name back into an id. */
  var knownNames = {};
  var friendNamesAsked = false;

  function learnFriendNames(names) {
    var changed = Object.keys(names).filter(function (id) { return knownNames[id] !== names[id]; });
    changed.forEach(function (id) { knownNames[id] = names[id]; });
    if (!changed.length) return;
    Array.prototype.forEach.call(document.querySelectorAll("[data-friend]"), function (node) {
      Q.text(node, Q.shownName(Q.friendName(node.getAttribute("data-friend"))));
    });
  }

  function askFriendNames() {
    if (friendNamesAsked) return;
    friendNamesAsked = true;
    Q.poll("/903", 30000, function (doc) { Q.friendNames(doc); });
  }

  /* The name the user gave the friend with user id id; the id itself while
   * no name is known. Text for places that hold no node (an option, a
   * label): a node shows a friend through Q.friend. */
  Q.friendName = function (id) {
    askFriendNames();
    var key = id === undefined || id === null ? "" : String(id);
    return Object.prototype.hasOwnProperty.call(knownNames, key) ? knownNames[key] : key;
  };

  /* Shows the friend with user id id in node (or a new <bdi>) by the name
   * the user gave it, as Q.name shows a name; the node is renamed when the
   * names come or change. Every page shows a friend's id through here. */
  Q.friend = function (id, node) {
    node = Q.name(Q.friendName(id), node);
    node.setAttribute("data-friend", id === undefined || id === null ? "" : String(id));
    return node;
  };

  /* The friends of a contact list ("/903"), each once, and the names the
   * user gave them by user id: {contacts: [element], names: {id: name}}.
   * The page's friends are shown by these names from then on. */
  Q.friendNames = function (doc) {
    var names = {};
    var states = {};
    var contacts = Array.prototype.filter.call(doc.querySelectorAll("contact"), function (contact) {
      var id = contact.getAttribute("id");
      if (!id || names.hasOwnProperty(id)) return false;
      names[id] = contact.getAttribute("name") || id;
      states[id] = contact.getAttribute("status") || "";
      return true;
    });
    learnFriendNames(names);
    if (doc.documentElement && doc.documentElement.nodeName === "response") friendStates = states;
    return {contacts: contacts, names: names};
  };

  // The friends' presence as the contact list last said it: "online", "offline" or "waiting" by user id.
  var friendStates = {};

  /* Resolves to the friend's presence as the contact list says it now ("" when it cannot be told), so that
   * a page says at once that a friend is offline instead of waiting for an answer that cannot come. */
  Q.friendPresence = function (user) {
    return Q.getXml("/903").then(function (doc) {
      Q.friendNames(doc);
      return friendStates[user] || "";
    }, function () { return ""; });
  };

  /* Says in node that the friend is offline (words around its name), with a button that asks all the same. */
  Q.sayOffline = function (node, parts, label, anyway) {
    sayParts(node, parts);
    node.appendChild(document.createTextNode(" "));
    node.appendChild(Q.el("button", {type: "button", className: "secondary small", text: label,
                                     on: {click: anyway}}));
  };

  /* Has Quorvel read a friend's list of shared files again at once ("/341")
   * and follows the reading ("/908"): resolves to true once it is read, to
   * false when the friend did not answer; fails when Quorvel does not answer.
   * New files of the folders the user gets are queued as the list is read. */
  Q.readFriendList = function (user) {
    return Q.post("/341", {user: user}).then(function () {
      return new Promise(function (resolve, reject) {
        var reading = Q.poll("/908?user=" + encodeURIComponent(user), 1000, function (doc) {
          var root = doc.documentElement;
          if (root.getAttribute("tryagain") === "1") return true;
          resolve(root.getAttribute("timedout") !== "1");
          return false;
        }, function (error) {
          reading.stop();
          reject(error);
        });
      });
    });
  };

  // A time to wait in words: "40 s", "12 min", "2 h 5 min", "3 days".
  Q.formatDuration = function (seconds) {
    var s = Math.ceil(Number(seconds));
    if (!isFinite(s) || s < 0) return "";
    if (s < 60) return s + " s";
    var min = Math.round(s / 60);
    if (min < 60) return min + " min";
    var h = Math.floor(min / 60);
    if (h < 48) return h + " h" + (min % 60 ? " " + (min % 60) + " min" : "");
    return Math.round(h / 24) + " days";
  };

  function pad(n) { return (n < 10 ? "0" : "") + n; }

  // A time (seconds since 1970) in words: "just now", "5 min ago", "today
  // 14:02", "yesterday 09:15", "3 Mar", "3 Mar 2024".
  Q.formatTime = function (seconds, now) {
    var t = Number(seconds);
    if (!isFinite(t) || t <= 0) return "";
    var when = new Date(t * 1000);
    var current = now ? new Date(now) : new Date();
    var ago = (current - when) / 1000;
    if (ago >= 0 && ago < 60) return "just now";
    if (ago >= 0 && ago < 3600) return Math.floor(ago / 60) + " min ago";
    var clock = pad(when.getHours()) + ":" + pad(when.getMinutes());
    var day = new Date(current.getFullYear(), current.getMonth(), current.getDate());
    var whenDay = new Date(when.getFullYear(), when.getMonth(), when.getDate());
    var days = Math.round((day - whenDay) / 86400000);
    if (days === 0) return "today " + clock;
    if (days === 1) return "yesterday " + clock;
    var date = when.getDate() + " " + when.toLocaleString("en", {month: "short"});
    return when.getFullYear() === current.getFullYear() ? date : date + " " + when.getFullYear();
  };

  // A friend's file as the browse database sees it (its status number), in
  // the user's words; "" for a file seen already and nothing more.
  var FILE_STATUS_WORDS = ["new", "", "changed since you downloaded it", "you have it", "downloaded",
                           "only on your computer", "removed by your friend"];
  Q.fileStatus = function (status) { return FILE_STATUS_WORDS[Number(status)] || ""; };

  /* Asks for a friend's file or folder to be downloaded ("/300" with its
   * fields) and says in note what came of it; label names it to the user. */
  Q.download = function (fields, label, note) {
    function say(words) {
      note.textContent = "";
      note.appendChild(Q.name(label));
      note.appendChild(document.createTextNode(words));
    }
    return Q.post("/300", fields).then(function (doc) {
      var status = Q.status(doc);
      var reason = doc && doc.documentElement.getAttribute("reason");
      if (status === "0") {
        say(" is queued for download.");
      } else if (status === "8") {
        say(" is downloaded already.");
      } else {
        say(reason ? ": " + reason + "." : " could not be queued for download.");
      }
    }, function () { Q.text(note, "Quorvel is not running. Start it, then try again."); });
  };

  // Words with friends' names (Q.name) between them: parts alternate words and names, words first.
  function sayParts(node, parts) {
    node.textContent = "";
    parts.forEach(function (part, i) {
      node.appendChild(i % 2 ? Q.name(part) : document.createTextNode(part));
    });
  }

  // The file name of a download's Content-Disposition: the UTF-8 form when given, else the plain one.
  function dispositionName(disposition) {
    var extended = /filename\*=UTF-8''([^;]+)/i.exec(disposition);
    if (extended) {
      try { return decodeURIComponent(extended[1]); } catch (e) { /* the plain form below */ }
    }
    var plain = /filename="([^"]*)"/i.exec(disposition);
    return plain ? plain[1] : "";
  }

  /* Why a friend's file did not come through the browser, as "/699" says
   * it (X-Quorvel-Failure): words and names, words first, after "... was
   * not saved: ". An answer without a reason gets the sentence that covers
   * every case. */
  function notSaved(why, friendName) {
    var queue = "Download queues it instead, to come when Quorvel reaches ";
    switch (why) {
      case "not-connected":
        return ["Quorvel is not connected to the service now, so it cannot ask ", friendName, " for it. " + queue,
                friendName, "."];
      case "offline":
        return ["", friendName, " is offline. " + queue, friendName, "."];
      case "no-address":
        return ["the service did not say in time how to reach ", friendName, ". Try again, or use Download, " +
                "which queues it to come when Quorvel reaches ", friendName, "."];
      case "unreachable":
        return ["", friendName, "'s computer cannot be reached through the browser now. " + queue, friendName, "."];
      case "no-answer":
        return ["", friendName, "'s Quorvel did not answer in time. Try again, or use Download, which queues it " +
                "to come when Quorvel reaches ", friendName, "."];
      case "refused":
        return ["", friendName, "'s Quorvel would not send it: the file may have changed, or no longer be shared " +
                "with you, since it was listed. Look at the folder again."];
      default:
        return ["", friendName, " cannot be reached through the browser now, or no longer shares the file as " +
                "listed. " + queue, friendName, "."];
    }
  }

  /* Gets a friend's file at once, outside the queue, over the HTTP way
   * ("/699": the friend's HTTP port or the service's relay), and hands it
   * to the browser as a download. The bytes are fetched first, so that a
   * friend who cannot be reached that way gets a sentence in note instead
   * of a broken download: "/699" then answers an error that says why (or a
   * page), never an attachment. file: {user, name (its path in the
   * friend's tree), size}; label names the file to the user, friendName the
   * friend. */
  Q.saveThroughBrowser = function (file, label, friendName, note, button, anyway) {
    if (!anyway) {
      // The contact list says the friend is offline: said at once, and asked only if the user insists.
      return Q.friendPresence(file.user).then(function (state) {
        if (state !== "offline") return Q.saveThroughBrowser(file, label, friendName, note, button, true);
        var words = notSaved("offline", friendName);
        Q.sayOffline(note, ["", label, " was not saved: " + words[0]].concat(words.slice(1)), "Ask anyway",
                     function () { Q.saveThroughBrowser(file, label, friendName, note, button, true); });
      });
    }
    var url = "/699?user=" + encodeURIComponent(file.user) + "&file=" + encodeURIComponent(file.name) +
              "&size=" + encodeURIComponent(file.size);
    function unreachable(why) {
      var words = notSaved(why, friendName);
      sayParts(note, ["", label, " was not saved: " + words[0]].concat(words.slice(1)));
    }
    if (button) button.disabled = true;
    sayParts(note, ["Asking ", friendName, " for ", label, "\u2026"]);
    return fetch(url, {credentials: "same-origin", cache: "no-store"}).then(function (reply) {
      var disposition = reply.headers.get("Content-Disposition") || "";
      if (!reply.ok || !/^attachment/i.test(disposition) || !reply.body) {
        unreachable(reply.headers.get("X-Quorvel-Failure") || "");
        return;
      }
      var total = Number(reply.headers.get("Content-Length")) || 0;
      var received = 0;
      var chunks = [];
      var reader = reply.body.getReader();
      function read() {
        return reader.read().then(function (step) {
          if (step.done) return;
          chunks.push(step.value);
          received += step.value.length;
          sayParts(note, ["Receiving ", label, ": " + Q.formatSize(received) +
                          (total ? " of " + Q.formatSize(total) : "") + "\u2026"]);
          return read();
        });
      }
      return read().then(function () {
        if (total && received !== total) throw new Error("the file came short");
      }).then(function () {
        // A blob of a type no browser shows, saved by a link: the bytes never open as a page.
        var link = Q.el("a", {href: URL.createObjectURL(new Blob(chunks, {type: "application/octet-stream"})),
                              download: dispositionName(disposition) || "download", hidden: true});
        document.body.appendChild(link);
        link.click();
        link.remove();
        // The download has its own hold on the bytes once it started; the page lets go of them soon.
        window.setTimeout(function () { URL.revokeObjectURL(link.href); }, 60000);
        sayParts(note, ["", label, " is saved in your browser's downloads."]);
      }, function () {
        sayParts(note, ["", label, " broke off before it was whole and was not saved: ", friendName,
                        " stopped sending it. Try again."]);
      });
    }, function () {
      Q.text(note, "Quorvel is not running. Start it, then try again.");
    }).then(function () {
      if (button) button.disabled = false;
    });
  };

  // Pictures and clips, as an album takes them.
  Q.MEDIA_FILES = "jpg,jpeg,png,gif,bmp,tif,tiff,ico,avi,mpeg,mpg,mov";

  /* Whether the name is a picture's or a clip's: a friend's listing may
   * name any file, and only these are shown as pictures. */
  Q.isMediaName = function (name) {
    var dot = (name || "").lastIndexOf(".");
    return dot >= 0 && Q.MEDIA_FILES.split(",").indexOf(name.slice(dot + 1).toLowerCase()) >= 0;
  };

  /* The address of an album's picture, or of its thumbnail ("/353"): the
   * user's own album without user, a friend's with it. A new version makes
   * the browser fetch an edited picture again. */
  Q.pictureUrl = function (user, album, name, thumb, version) {
    var enc = encodeURIComponent;
    return "/353?album=" + enc(album) + "&name=" + enc(name) + (user ? "&user=" + enc(user) : "") +
           (thumb ? "&thumb=on" : "") + "&v=" + (version || 0);
  };

  /* An <img> that tries again while the client is still fetching the file. */
  Q.patientImage = function (src, alt, tries, onMissing) {
    var img = Q.el("img", {src: src, alt: alt, loading: "lazy"});
    var left = tries;
    img.addEventListener("error", function () {
      if (onMissing && left === tries) onMissing();
      if (left-- <= 0) return;
      window.setTimeout(function () { img.src = src + "&try=" + (tries - left); }, 1500);
    });
    return img;
  };

  /* A progress bar: returns {node, set(fraction or null, label)}. */
  Q.progress = function (label) {
    var bar = Q.el("span", {className: "progress-bar"});
    var words = Q.el("span", {className: "progress-text", text: label || ""});
    var node = Q.el("span", {className: "progress", role: "progressbar", "aria-valuemin": "0",
                             "aria-valuemax": "100"}, [bar, words]);
    return {
      node: node,
      set: function (fraction, text) {
        if (fraction === null || fraction === undefined || !isFinite(fraction)) {
          node.classList.add("unknown");
          node.removeAttribute("aria-valuenow");
          bar.style.width = "";
        } else {
          var percent = Q.percent(fraction);
          node.classList.remove("unknown");
          node.setAttribute("aria-valuenow", String(percent));
          bar.style.width = percent + "%";
        }
        Q.text(words, text === undefined ? "" : text);
      }
    };
  };

  /* Fills <header id="top"> of a signed-in page and keeps the connection
   * state current; a signed-out client sends the page to the logon form. */
  Q.header = function (active) {
    var top = Q.byId("top");
    if (!top) return;
    top.className = "bar";
    top.textContent = "";
    top.appendChild(Q.el("a", {className: "brand", href: "/001", text: "Quorvel"}));
    var nav = Q.el("nav", {"aria-label": "Main"});
    Q.NAV.forEach(function (entry) {
      var link = Q.el("a", {href: entry[2], text: entry[1]});
      if (entry[0] === active) link.setAttribute("aria-current", "page");
      nav.appendChild(link);
    });
    top.appendChild(nav);
    var user = Q.el("span", {id: "user-id", className: "user"});
    var state = Q.el("span", {id: "connection-state", className: "state", text: "checking\u2026", role: "status"});
    // Signing out changes state: a POST of the session's own page.
    var signOut = Q.el("form", {id: "signout-form", className: "signout", method: "post", action: "/003"}, [
      Q.el("input", {type: "hidden", name: "logout", value: "1"}),
      Q.el("button", {id: "signout", type: "submit", className: "link", text: "Sign out"})
    ]);
    top.appendChild(Q.el("span", {className: "who"}, [user, state, signOut]));
    // The sign-out's own answer brings the logon form and this browser's new
    // page session; leaving for the form sooner, when the poll sees the
    // client signed out, would drop that answer and its session with it.
    var signingOut = false;
    signOut.addEventListener("submit", function () { signingOut = true; });

    Q.poll("/910", 5000, function (doc) {
      if (signingOut) return false;
      var status = doc.querySelector("status");
      if (!status) return true;
      var word = status.textContent.trim();
      Q.text(user, status.getAttribute("id") || "");
      Q.text(state, STATE_WORDS[word] || word);
      state.className = "state" + (word === "Online" ? " online" : word === "Reconnecting" ? "" : " offline");
      if (word === "Offline" || word === "Failed") {
        window.location.replace("/003");
        return false;
      }
      if (Q.onStatus) Q.onStatus(status);
      return true;
    }, function () {
      Q.text(state, "Quorvel is not running");
      state.className = "state offline";
    });
  };

  window.Q = Q;
})();
