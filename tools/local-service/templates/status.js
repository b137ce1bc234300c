/* The settings page ("/200"): the connection with the service, the scans
 * of the shared folders and of the download folder, and the transfers
 * running now, with the ways to the preferences and the profile. The
 * status answer ("/910") is polled often so a scan's progress moves; the
 * transfer counts come with the statistics ("/940"). */
(function () {
  "use strict";

  Q.header("settings");

  var CONNECTION_WORDS = {
    Online: "connected",
    Reconnecting: "connecting\u2026",
    Offline: "signed out",
    Disconnected: "closed by the service",
    Failed: "sign-in refused"
  };

  // One scan line: the worker's pass over the folder and the file it reads.
  function scanLine(prefix) {
    var row = Q.byId("scan-" + prefix);
    var detail = Q.byId("scan-" + prefix + "-detail");
    var bar = Q.progress("");
    bar.node.hidden = true;
    row.appendChild(bar.node);
    return function (status) {
      var total = Number(status.getAttribute(prefix + "_scan_total") || 0);
      var fraction = Number(status.getAttribute(prefix + "_scan_progress"));
      var file = status.getAttribute(prefix + "_file_path") || "";
      var fileTotal = Number(status.getAttribute(prefix + "_file_total") || 0);
      var fileFraction = Number(status.getAttribute(prefix + "_file_progress"));
      var scanning = total > 0 || (file !== "" && fileTotal > 0);
      bar.node.hidden = !scanning;
      row.classList.toggle("scanning", scanning);
      if (!scanning) {
        Q.text(detail, "up to date");
        return;
      }
      var words = total > 0 ? "scanning " + total + " items" : "scanning";
      if (file) {
        var name = file.split(/[\\/]/).pop();
        words += ", reading " + name + (fileTotal > 0 ? " (" + Q.formatSize(fileTotal) + ")" : "");
      }
      Q.text(detail, words + "\u2026");
      // The file being read moves slowest: its share of the work is what the user waits for.
      var shown = file ? fileFraction : fraction;
      bar.set(isFinite(shown) ? shown : null, isFinite(shown) ? Math.round(shown * 100) + "%" : "");
    };
  }

  var scans = [scanLine("fromme"), scanLine("tome")];

  Q.poll("/910", 1500, function (doc) {
    var status = doc.querySelector("status");
    if (!status) return true;
    var word = status.textContent.trim();
    Q.text(Q.byId("status-user"), status.getAttribute("id") || "nobody");
    Q.text(Q.byId("status-connection"), CONNECTION_WORDS[word] || word);
    Q.text(Q.byId("status-version"), status.getAttribute("full_version") || status.getAttribute("version") || "");
    var open = status.getAttribute("connection") === "open";
    Q.text(Q.byId("status-reach"), open ? "yes" : "no, not directly");
    Q.byId("status-reach-note").hidden = open || word !== "Online";
    Q.byId("status-kicked").hidden = status.getAttribute("kicked") !== "1";
    var update = status.getAttribute("update") || "";
    Q.text(Q.byId("status-update-version"), update);
    Q.byId("status-update").hidden = update === "";
    scans.forEach(function (show) { show(status); });
    return true;
  });

  function figure(doc, name) {
    var node = doc.querySelector(name);
    var value = node ? Number(node.textContent) : 0;
    return isFinite(value) && value > 0 ? value : 0;
  }

  Q.poll("/940", 5000, function (doc) {
    var downloads = figure(doc, "NumOutgoingConnections");
    var uploads = figure(doc, "NumIncomingConnections");
    Q.text(Q.byId("downloads-count"), downloads);
    Q.text(Q.byId("uploads-count"), uploads);
    Q.byId("transfer-counts").hidden = downloads + uploads === 0;
    Q.byId("transfers-empty").hidden = downloads + uploads !== 0;
    return true;
  });
})();
