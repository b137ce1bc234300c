/* Adding a friend ("/440"): the form asks "/441", which waits for the
 * service's verdict (up to 15 s), and says how it went. The name to see for
 * the friend is checked by the rule of contacts.js, told beside the field,
 * before anything is sent. */
(function () {
  "use strict";
  var C = Q.contacts;
  var form = Q.byId("add-form");
  var button = Q.byId("add");
  var result = Q.byId("add-result");
  var problem = Q.byId("nick-problem");
  // The contact list by user id, for the names the friends have.
  var friends = {};

  Q.header("friends");
  Q.text(Q.byId("nick-rules"), C.NAME_RULES);
  // Opened to invite someone in particular ("Invite them" of a conversation): their id is filled in.
  if (Q.param("contact")) form.contact.value = Q.param("contact");
  Q.poll("/903", 10000, function (doc) {
    if (C.answered(doc)) friends = C.read(doc).byId;
    return true;
  });

  /* words: [before, a name, after], as Q.say takes them; link: [href, text]. */
  function show(words, kind, link) {
    result.textContent = "";
    result.className = kind;
    result.appendChild(Q.say(Q.el("span"), words[0], words[1] || "", words[2] || ""));
    if (link) {
      result.appendChild(document.createTextNode(" "));
      result.appendChild(Q.el("a", {href: link[0], text: link[1]}));
    }
  }

  // Says under the field what is wrong with the name given; false when nothing is.
  function nameProblem(contact, nick, refused) {
    var found = refused ? C.refusedName(refused) : nick ? C.nameProblem(nick, friends, contact) : null;
    problem.hidden = !found;
    if (found) C.sayNameProblem(problem, found);
    return Boolean(found);
  }

  form.nick.addEventListener("input", function () {
    nameProblem(form.contact.value.trim().toLowerCase(), form.nick.value.trim());
  });

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var contact = form.contact.value.trim();
    // User ids are the same whatever their letter case; the client keeps them in small letters.
    var id = contact.toLowerCase();
    var nick = form.nick.value.trim();
    if (!contact) {
      show(["Enter the user id of the friend to invite."], "error");
      form.contact.focus();
      return;
    }
    if (nameProblem(id, nick)) {
      result.textContent = "";
      form.nick.focus();
      return;
    }
    button.disabled = true;
    show(["Sending the invitation to the user id ", contact, "\u2026"], "note");
    Q.post("/441", {contact: contact, nick: nick}).then(function (doc) {
      var status = Q.status(doc);
      if (status === "1") {
        form.reset();
        show(["Invitation sent to ", nick || contact, ". They appear among your friends, waiting, until they " +
              "accept it."], "note", ["/001", "Back to Friends"]);
      } else if (status === "2") {
        show(["Another invitation is still waiting for the service. Try again in a moment."], "error");
      } else if (status === "3") {
        show(["", friends[id] ? friends[id].name : contact, " is your friend already. No invitation was " +
              "sent."], "note", ["/001", "Back to Friends"]);
      } else if (status === "4") {
        show(["You cannot invite yourself: ", contact, " is your own user id. No invitation was sent."], "error");
      } else if (status === "5") {
        result.textContent = "";
        nameProblem(id, nick, doc.documentElement.getAttribute("problem") || "?");
        form.nick.focus();
      } else {
        show(["No invitation was sent: no Quorvel user has the id ", contact, ", or the service did not answer. " +
              "Check the id and try again."], "error");
      }
    }, function () {
      show(["Quorvel is not answering. Try again in a moment."], "error");
    }).then(function () {
      button.disabled = false;
    });
  });
  form.contact.focus();
})();
