/* The page "/310" shows on its way to the search page. */
(function () {
  "use strict";
  Q.header("search");
})();
