/* Adding a friend ("/440"): the form asks "/441", which waits for the
 * service's verdict (up to 15 s), and says how it went. */
(function () {
  "use strict";
  var form = Q.byId("add-form");
  var button = Q.byId("add");
  var result = Q.byId("add-result");

  Q.header("friends");

  function show(text, kind, link) {
    result.textContent = "";
    result.className = kind;
    result.appendChild(Q.el("span", {text: text}));
    if (link) {
      result.appendChild(document.createTextNode(" "));
      result.appendChild(Q.el("a", {href: link[0], text: link[1]}));
    }
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var contact = form.contact.value.trim();
    var nick = form.nick.value.trim();
    if (!contact) {
      show("Enter the user id of the friend to invite.", "error");
      form.contact.focus();
      return;
    }
    button.disabled = true;
    show("Sending the invitation to " + contact + "\u2026", "note");
    Q.post("/441", {contact: contact, nick: nick}).then(function (doc) {
      var status = Q.status(doc);
      if (status === "1") {
        form.reset();
        show("Invitation sent to " + (nick || contact) + ". They appear among your friends, waiting, " +
             "until they accept it.", "note", ["/001", "Back to Friends"]);
      } else if (status === "2") {
        show("Another invitation is still waiting for the service. Try again in a moment.", "error");
      } else if (status === "3") {
        show(contact + " is already your friend. No invitation was sent.", "note", ["/001", "Back to Friends"]);
      } else if (status === "4") {
        show("You cannot invite yourself: " + contact + " is your own user id. No invitation was sent.", "error");
      } else {
        show("No invitation was sent: no Quorvel user has the id " + contact + ", or the service did not " +
             "answer. Check the id and try again.", "error");
      }
    }, function () {
      show("Quorvel is not answering. Try again in a moment.", "error");
    }).then(function () {
      button.disabled = false;
    });
  });
  form.contact.focus();
})();
