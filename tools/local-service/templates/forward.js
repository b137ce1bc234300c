/* The pages whose job another page does: each holds a link (#forward) to
 * that page, which it replaces itself with at once. With data-keep-query
 * the page's own parameters go along (a friend, an album, a picture); they
 * are only appended to the link's own path, so they cannot lead elsewhere. */
(function () {
  "use strict";
  var link = document.getElementById("forward");
  if (!link) return;
  var target = link.getAttribute("href");
  var query = window.location.search.slice(1);
  if (link.hasAttribute("data-keep-query") && query) {
    var at = target.indexOf("#");
    var fragment = at < 0 ? "" : target.slice(at);
    var path = at < 0 ? target : target.slice(0, at);
    target = path + (path.indexOf("?") < 0 ? "?" : "&") + query + fragment;
    link.setAttribute("href", target);
  }
  window.location.replace(target);
})();
