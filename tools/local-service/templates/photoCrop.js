/* Cropping one picture of an own album ("/356?album=A&name=P"): the
 * picture ("/353") with a frame over it that is dragged by its middle and
 * sized by its corners, with the mouse, a finger or the arrow keys, and the
 * frame's numbers in fields that move it too. Save cuts the picture to the
 * frame ("/921", op "CROP2" with left;top;right;bottom in the picture's
 * pixels); the album's thumbnail is made again from the cut picture, and the
 * frame then holds the whole cut picture, so that Save waits for a new one.
 * The size shown is the one "/924" gives. Names are set as text only. */
(function () {
  "use strict";

  Q.header("photos");

  var enc = encodeURIComponent;
  var album = Q.param("album");
  var name = Q.param("name");
  var image = Q.byId("crop-picture");
  var frame = Q.byId("frame");
  var save = Q.byId("crop-save");
  var state = Q.byId("crop-state");
  var error = Q.byId("crop-error");
  var fields = {x: Q.byId("crop-left"), y: Q.byId("crop-top"), w: Q.byId("crop-width"), h: Q.byId("crop-height")};

  // The picture's size and the frame, both in the picture's own pixels.
  var picture = {w: 0, h: 0};
  var rect = {x: 0, y: 0, w: 0, h: 0};
  var version = Date.now();

  function showError(text) {
    error.hidden = !text;
    Q.text(error, text || "");
  }

  // On screen, a picture pixel is this many CSS pixels across and down.
  function scale() {
    var box = image.getBoundingClientRect();
    return picture.w && picture.h ? {x: box.width / picture.w, y: box.height / picture.h} : {x: 1, y: 1};
  }

  // Keeps the frame inside the picture and at least one pixel wide and high.
  function clamp(r) {
    var w = Math.max(1, Math.min(Math.round(r.w), picture.w));
    var h = Math.max(1, Math.min(Math.round(r.h), picture.h));
    return {x: Math.max(0, Math.min(Math.round(r.x), picture.w - w)),
            y: Math.max(0, Math.min(Math.round(r.y), picture.h - h)), w: w, h: h};
  }

  function isWhole(r) {
    return r.x === 0 && r.y === 0 && r.w === picture.w && r.h === picture.h;
  }

  /* The picture as large as the page and 55% of the window's height allow;
   * a small one shown at least 320 pixels wide, so its corners can be taken. */
  function fit() {
    var room = Q.byId("stage").parentNode.clientWidth;
    var width = Math.min(Math.max(picture.w, Math.min(320, room)), room,
                         window.innerHeight * 0.55 * picture.w / picture.h);
    image.style.width = Math.floor(width) + "px";
    image.style.height = Math.floor(width * picture.h / picture.w) + "px";
  }

  function draw(fromField) {
    var s = scale();
    frame.style.left = rect.x * s.x + "px";
    frame.style.top = rect.y * s.y + "px";
    frame.style.width = rect.w * s.x + "px";
    frame.style.height = rect.h * s.y + "px";
    Object.keys(fields).forEach(function (key) {
      if (fields[key] !== fromField && fields[key].value !== String(rect[key])) fields[key].value = String(rect[key]);
    });
    fields.x.max = String(picture.w - 1);
    fields.y.max = String(picture.h - 1);
    fields.w.max = String(picture.w);
    fields.h.max = String(picture.h);
    save.disabled = !picture.w || isWhole(rect);
  }

  function setRect(r, fromField) {
    rect = clamp(r);
    draw(fromField);
  }

  // The frame a tenth in from each side: visibly a frame that can be moved.
  function startFrame() {
    setRect({x: picture.w / 10, y: picture.h / 10, w: picture.w * 0.8, h: picture.h * 0.8});
  }

  function sayingSize(words) {
    return words + picture.w + " \u00d7 " + picture.h + " pixels";
  }

  /* Reads the picture's size from "/924" and shows it afresh, with the
   * frame a tenth in or, with whole, around all of it. */
  function load(whole) {
    return Q.getXml("/924?album=" + enc(album) + "&name=" + enc(name)).then(function (doc) {
      var found = doc.getElementsByTagName("description")[0];
      if (!found) {
        showError("This picture is not in the album any more.");
        frame.hidden = true;
        return false;
      }
      picture = {w: Number(found.getAttribute("width")) || 0, h: Number(found.getAttribute("height")) || 0};
      Q.text(Q.byId("crop-size"), sayingSize("The picture is "));
      return new Promise(function (resolve) {
        image.onload = function () {
          // The file decides: the size "/924" gave comes from the last thumbnail.
          picture = {w: image.naturalWidth, h: image.naturalHeight};
          Q.text(Q.byId("crop-size"), sayingSize("The picture is "));
          frame.hidden = false;
          fit();
          if (whole) {
            setRect({x: 0, y: 0, w: picture.w, h: picture.h});
          } else {
            startFrame();
          }
          resolve(true);
        };
        image.onerror = function () {
          showError("The picture could not be shown.");
          resolve(false);
        };
        image.src = "/353?album=" + enc(album) + "&name=" + enc(name) + "&v=" + version;
      });
    }, function () {
      showError("Quorvel did not answer. Is it still running?");
      return false;
    });
  }

  /* --- Dragging: the middle moves the frame, a corner moves its two sides. */

  var drag = null;

  frame.addEventListener("pointerdown", function (event) {
    if (!picture.w) return;
    event.preventDefault();
    frame.setPointerCapture(event.pointerId);
    drag = {handle: event.target.dataset.handle || "move", x: event.clientX, y: event.clientY, from: rect,
            s: scale()};
    frame.focus();
  });

  frame.addEventListener("pointermove", function (event) {
    if (!drag) return;
    var dx = (event.clientX - drag.x) / drag.s.x;
    var dy = (event.clientY - drag.y) / drag.s.y;
    var f = drag.from;
    if (drag.handle === "move") {
      setRect({x: f.x + dx, y: f.y + dy, w: f.w, h: f.h});
      return;
    }
    // The opposite corner stays where it is.
    var left = f.x;
    var top = f.y;
    var right = f.x + f.w;
    var bottom = f.y + f.h;
    if (drag.handle.indexOf("w") >= 0) left = Math.max(0, Math.min(left + dx, right - 1));
    if (drag.handle.indexOf("e") >= 0) right = Math.min(picture.w, Math.max(right + dx, left + 1));
    if (drag.handle.indexOf("n") >= 0) top = Math.max(0, Math.min(top + dy, bottom - 1));
    if (drag.handle.indexOf("s") >= 0) bottom = Math.min(picture.h, Math.max(bottom + dy, top + 1));
    setRect({x: left, y: top, w: right - left, h: bottom - top});
  });

  function endDrag() { drag = null; }
  frame.addEventListener("pointerup", endDrag);
  frame.addEventListener("pointercancel", endDrag);

  // Arrows move the frame a pixel (ten with Ctrl); with Shift they move its right and bottom sides.
  frame.addEventListener("keydown", function (event) {
    var step = event.ctrlKey ? 10 : 1;
    var moves = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step]};
    var move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    if (event.shiftKey) {
      setRect({x: rect.x, y: rect.y, w: rect.w + move[0], h: rect.h + move[1]});
    } else {
      setRect({x: rect.x + move[0], y: rect.y + move[1], w: rect.w, h: rect.h});
    }
  });

  Object.keys(fields).forEach(function (key) {
    fields[key].addEventListener("input", function () {
      var value = Number(fields[key].value);
      if (fields[key].value === "" || !isFinite(value)) return;
      var next = {x: rect.x, y: rect.y, w: rect.w, h: rect.h};
      next[key] = value;
      setRect(next, fields[key]);
    });
    // Leaving a field shows the number that holds.
    fields[key].addEventListener("change", function () { draw(); });
  });

  window.addEventListener("resize", function () {
    if (!picture.w) return;
    fit();
    draw();
  });

  Q.byId("crop-reset").addEventListener("click", function () { setRect({x: 0, y: 0, w: picture.w, h: picture.h}); });

  save.addEventListener("click", function () {
    var cut = rect;
    save.disabled = true;
    showError("");
    Q.text(state, "Cropping\u2026");
    var param = [cut.x, cut.y, cut.x + cut.w, cut.y + cut.h].join(";");
    Q.post("/921", {album: album, file: name, op: "CROP2", param: param}).then(function (doc) {
      if (Q.status(doc) !== "0") {
        Q.text(state, "");
        showError("The picture could not be cropped. Try a frame inside the picture.");
        draw();
        return;
      }
      version = Date.now();
      load(true).then(function (shown) {
        Q.text(state, shown ? sayingSize("Cropped: the picture is now ") + "." : "");
      });
    }, function () {
      Q.text(state, "");
      showError("Quorvel did not answer; the picture is as it was.");
      draw();
    });
  });

  if (!album || !name) {
    showError("Open a picture of one of your albums on the Photos page, then choose Crop.");
    Q.byId("crop-help").hidden = true;
    return;
  }
  Q.say(Q.byId("crop-title"), "Crop ", name, "");
  image.alt = Q.shownName(name);
  Q.byId("back").href = "/351?album=" + enc(album);
  if (/\.jpe?g$/i.test(name)) {
    Q.text(Q.byId("crop-help"), Q.byId("crop-help").textContent + " A JPEG picture is cut without losing quality, " +
                                "so its left and top sides may move out by a few pixels.");
  }
  load();
})();
