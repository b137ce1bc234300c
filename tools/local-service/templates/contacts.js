/* What the friends, conversation and profile pages share: the contact list
 * of "/903" read into plain objects, presence in words, and the addresses
 * of a friend's pages. Loaded after quorvel.js. */
(function () {
  "use strict";

  var C = {};

  // The contact list's status words as the user reads them.
  C.PRESENCE = {
    online: "Online",
    offline: "Offline",
    waiting: "Invited \u2013 waiting for their answer"
  };

  /* The contact list: {groups: [{name, members: [contact]}], byId: {id: contact}}.
   * A contact: {id, name, status, unread, version, groups: [names]}. Every
   * value is text, shown only through Q.text and Q.el. */
  C.read = function (doc) {
    var list = {groups: [], byId: {}};
    // Every page then shows these friends by these names.
    Q.friendNames(doc);
    Array.prototype.forEach.call(doc.getElementsByTagName("group"), function (groupNode) {
      var group = {name: groupNode.getAttribute("name") || "", members: []};
      Array.prototype.forEach.call(groupNode.getElementsByTagName("contact"), function (node) {
        var id = node.getAttribute("id") || "";
        var contact = list.byId[id];
        if (!contact) {
          contact = {
            id: id,
            name: node.getAttribute("name") || id,
            status: node.getAttribute("status") || "offline",
            unread: Number(node.getAttribute("message")) || 0,
            version: node.getAttribute("full_version") || "",
            groups: []
          };
          list.byId[id] = contact;
        }
        contact.groups.push(group.name);
        group.members.push(contact);
      });
      list.groups.push(group);
    });
    return list;
  };

  /* Whether doc is an answer of the signed-in session ("<response>", or
   * "<stub />" when nothing is new); signed out, the pages change nothing. */
  C.answered = function (doc) {
    var root = doc.documentElement;
    return Boolean(root) && (root.nodeName === "response" || root.nodeName === "stub") && !root.hasAttribute("logout");
  };

  C.presence = function (contact) {
    return C.PRESENCE[contact.status] || C.PRESENCE.offline;
  };

  /* A presence dot for a contact's row; update(node, contact) keeps it current. */
  C.dot = function (contact) {
    var node = Q.el("span", {className: "presence", "aria-hidden": "true"});
    C.setDot(node, contact);
    return node;
  };
  C.setDot = function (node, contact) {
    var name = "presence " +
        (contact.status === "online" ? "online" : contact.status === "waiting" ? "waiting" : "offline");
    if (node.className !== name) node.className = name;
  };

  // The conversation names the friend as the contact list does, whatever an address says.
  C.conversation = function (contact) {
    return "/410?user=" + encodeURIComponent(contact.id);
  };
  C.profile = function (id) {
    return "/460?user=" + encodeURIComponent(id);
  };

  /* The pending invitations of "/911": {accept: [ids], reject: [ids]}. */
  C.readInvitations = function (doc) {
    function ids(element) {
      var found = [];
      Array.prototype.forEach.call(doc.getElementsByTagName(element), function (node) {
        Array.prototype.forEach.call(node.getElementsByTagName("id"), function (id) {
          found.push(id.textContent);
        });
      });
      return found;
    }
    return {accept: ids("pending-accept"), reject: ids("pending-reject")};
  };

  /* The rule for the name the user gives a friend or a group, the client's
   * own (platform/NameRules.h): the name also names a folder (the friend's
   * downloads, the group's shared files), so it is refused, not changed,
   * when a folder could not keep it as typed, and no two friends (no two
   * groups) have the same name, letter case aside. Every field that takes
   * such a name says the rule beside it and checks it while typing and
   * before anything is sent. The length is the client's: bytes of UTF-8,
   * told as what each kind of character takes, so the user can count it. */
  C.NAME_MAX_BYTES = 64;
  var NAME_LENGTH = "A name has room for 64 plain letters, digits or blanks; a letter with an accent takes the " +
                    "room of 2, a letter of many other scripts 3 and an emoji 4.";
  C.NAME_RULES = NAME_LENGTH + " It also names the folder of this friend's downloads, so it cannot hold " +
                 "\\ / : * ? \" < > | or end with a dot, and no two friends can have the same name, whatever its " +
                 "capitals.";
  C.GROUP_NAME_RULES = NAME_LENGTH + " It also names the group's folder of shared files, so it cannot hold " +
                       "\\ / : * ? \" < > | or end with a dot, and no two groups can have the same name, whatever " +
                       "its capitals.";
  var NAME_FORBIDDEN = /[\\/:*?"<>|]/;
  var NAME_CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

  // Only ASCII letters differ by case for the client, as for its user ids.
  function foldCase(text) { return text.replace(/[A-Z]+/g, function (c) { return c.toLowerCase(); }); }
  C.sameName = function (a, b) { return foldCase(a) === foldCase(b); };

  C.nameBytes = function (name) { return new TextEncoder().encode(name).length; };

  /* How many characters at the end of name must go for it to fit. */
  function overBy(name) {
    var chars = Array.from(name);
    var cut = 0;
    while (chars.length && C.nameBytes(chars.join("")) > C.NAME_MAX_BYTES) { chars.pop(); cut += 1; }
    return cut;
  }

  /* What the rule itself refuses in name, other names aside; null when nothing. */
  function ruleProblem(name) {
    var forbidden = name.match(NAME_FORBIDDEN);
    if (!name) return C.refusedName("empty");
    if (NAME_CONTROL.test(name)) return C.refusedName("control");
    if (forbidden) {
      return {word: "forbidden", parts: ["A name cannot hold \u201c" + forbidden[0] + "\u201d. Leave out " +
                                         "\\ / : * ? \" < > |.", "", ""]};
    }
    if (/[. ]$/.test(name)) return C.refusedName("end");
    if (C.nameBytes(name) > C.NAME_MAX_BYTES) {
      var cut = overBy(name);
      return {word: "too-long", parts: ["The name is too long: it fits without its last " +
                                        (cut === 1 ? "character" : cut + " characters") + ". " + NAME_LENGTH,
                                        "", ""]};
    }
    return null;
  }

  /* What the client would refuse in name as the name of the friend userId
   * ("" for someone new), friends being the contact list's byId; null when
   * nothing. {word, parts: [words, a name, words]} for C.sayNameProblem. */
  C.nameProblem = function (name, friends, userId) {
    var other = Object.keys(friends || {}).filter(function (id) {
      return id !== userId && C.sameName(friends[id].name, name);
    })[0];
    var problem = ruleProblem(name);
    if (problem) return problem;
    if (other) return {word: "taken", parts: ["Another friend is called ", friends[other].name,
                                              " already. Choose another name."]};
    return null;
  };

  /* The same for a group's name, groups being the names of the groups there are. */
  C.groupNameProblem = function (name, groups) {
    var other = (groups || []).filter(function (group) { return C.sameName(group, name); })[0];
    var problem = ruleProblem(name);
    if (problem) return problem;
    if (other !== undefined) return {word: "taken", parts: ["There is a group called ", other,
                                                            " already, whatever its capitals. Choose another name."]};
    return null;
  };

  /* The client's own refusal of a name (the "problem" of its answer), in words. */
  var REFUSED_NAMES = {
    empty: "Give a name.",
    "not-utf8": "A name can only hold text.",
    control: "A name cannot hold a line break, a tab or another control character.",
    forbidden: "A name cannot hold \\ / : * ? \" < > |.",
    end: "A name cannot end with a dot or a blank.",
    "too-long": "The name is too long. " + NAME_LENGTH,
    taken: "Another friend, or someone who was your friend, has this name already. Choose another name."
  };
  var REFUSED_GROUP_NAMES = {taken: "Another group has this name already, whatever its capitals. Choose another name."};
  C.refusedName = function (word, group) {
    var words = (group && REFUSED_GROUP_NAMES[word]) || REFUSED_NAMES[word];
    return {word: word, parts: [words || "Quorvel cannot keep this name. Choose another one.", "", ""]};
  };

  C.sayNameProblem = function (node, problem) {
    return Q.say(node, problem.parts[0], problem.parts[1], problem.parts[2]);
  };

  Q.contacts = C;
})();
