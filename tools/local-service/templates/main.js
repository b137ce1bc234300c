/* The signed-in home page: the header, and what "/910" says of the session. */
(function () {
  "use strict";
  Q.onStatus = function (status) {
    Q.byId("kicked").hidden = status.getAttribute("kicked") !== "1";
    Q.text(Q.byId("reachable"), status.getAttribute("connection") === "open" ? "yes" : "no");
  };
  Q.header("friends");
})();
