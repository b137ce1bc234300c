/* The profile page: the user's id, the pages' language and the two
 * visibility choices the service keeps. The form goes to the preferences
 * command ("/291") with every other stored setting as it is, and the page
 * stays here to say it is saved. */
(function () {
  "use strict";

  var form = Q.byId("profile");
  var note = Q.byId("profile-note");
  var language = Q.byId("language");

  Q.onStatus = function (status) { Q.text(Q.byId("profile-user"), status.getAttribute("id") || ""); };
  Q.header("settings");

  // A language stored that the list lacks stays chosen rather than turning into the first one.
  var stored = language.getAttribute("value") || "en";
  if (!Array.prototype.some.call(language.options, function (o) { return o.value === stored; })) {
    language.appendChild(Q.el("option", {value: stored, text: stored}));
  }
  language.value = stored;

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var fields = {};
    new FormData(form).forEach(function (value, name) { fields[name] = value; });
    Q.byId("profile-save").disabled = true;
    Q.text(note, "Saving\u2026");
    note.className = "note";
    Q.post("/291", fields).then(function () {
      Q.text(note, "Saved.");
    }, function () {
      Q.text(note, "Quorvel is not running. Start it, then try again.");
      note.className = "note error";
    }).then(function () { Q.byId("profile-save").disabled = false; });
  });
})();
