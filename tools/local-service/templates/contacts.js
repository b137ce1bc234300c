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

  C.conversation = function (contact) {
    return "/410?user=" + encodeURIComponent(contact.id) + "&nick=" + encodeURIComponent(contact.name);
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

  Q.contacts = C;
})();
