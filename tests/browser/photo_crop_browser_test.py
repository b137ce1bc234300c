#!/usr/bin/env python3
"""Cropping a picture by mouse in a real browser: demo opens a picture of
its own album, goes to its crop page, sizes the frame by its corner and
moves it by its middle, and saves; the page says the new size, the picture
has it, and no frame is left set: Save waits for a new frame. "Back to the
album" leads to the album, whose thumbnail follows the cut (a landscape
picture cut to a portrait one gives a portrait thumbnail), and the picture
is still cut when opened again. The arrow keys and typed numbers move the frame too, and a
crop page without a picture says where to go."""
import os
import sys

# The photos test is imported for its helpers; nothing is cached beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, run, sign_in, wait_for  # noqa: E402
from photos_browser_test import OWN_ALBUM, click_tile, make_album, open_own_album, shown_size  # noqa: E402


def frame_numbers(driver):
    return [driver.execute("return document.getElementById(arguments[0]).value;", field)
            for field in ("crop-left", "crop-top", "crop-width", "crop-height")]


def retype(driver, css, text):
    """Deletes a field's text with backspaces and types text, as a user does."""
    field = driver.find(css)
    length = len(driver.execute("return document.querySelector(arguments[0]).value;", css))
    driver.click(field)
    driver.call("POST", driver.s("/element/%s/value" % field), {"text": "\ue003" * length + text})


def tile_thumbnail(driver, name):
    """The natural size of the picture tile's thumbnail, once it is drawn."""
    return driver.execute(
        "var tiles = document.querySelectorAll('#pictures .tile');"
        "for (var i = 0; i < tiles.length; i++) {"
        "  if (tiles[i].getAttribute('aria-label') !== arguments[0]) continue;"
        "  var img = tiles[i].querySelector('img');"
        "  return img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null; }"
        "return null;", name)


def test(session):
    demo = session.client("demo", user="demo", album=make_album(session, OWN_ALBUM))
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    driver.open(demo.base + "/356")
    wait_for("what to do without a picture",
             lambda: "Photos page" in driver.text(driver.find("#crop-error")))

    open_own_album(driver, demo)
    before = wait_for("dawn's thumbnail", lambda: tile_thumbnail(driver, "dawn.png"))
    if before[0] <= before[1]:
        raise Failure("dawn's thumbnail is not a landscape one: %r" % before)
    click_tile(driver, "pictures", "dawn.png")
    wait_for("dawn's size", lambda: "160 \u00d7 120 pixels" in driver.text(driver.find("#picture-details")))
    driver.click(driver.find("#crop"))

    wait_for("the crop page", lambda: driver.find_all("#frame:not([hidden])"))
    wait_for("the frame a tenth in from each side", lambda: frame_numbers(driver) == ["16", "12", "128", "96"])
    session.screenshots("crop")
    # A small picture is shown larger: two CSS pixels a picture pixel.
    scale = driver.execute("var img = document.getElementById('crop-picture');"
                           "return img.getBoundingClientRect().width / img.naturalWidth;")
    if scale != 2:
        raise Failure("the 160 pixels wide picture is shown %g times its size" % scale)
    # The bottom right corner to 76, 112, then the frame to the top left corner: 60 x 100 from 0, 0.
    driver.drag(driver.find("#frame .se"), -68 * scale, 4 * scale)
    wait_for("the frame sized", lambda: frame_numbers(driver) == ["16", "12", "60", "100"])
    driver.drag(driver.find("#frame"), -30 * scale, -30 * scale)
    wait_for("the frame moved, and held inside the picture", lambda: frame_numbers(driver) == ["0", "0", "60", "100"])
    # By keyboard: an arrow moves the frame, Shift and an arrow sizes it.
    frame = driver.find("#frame")
    keys = "/element/%s/value" % frame
    driver.call("POST", driver.s(keys), {"text": "\ue014\ue008\ue015\ue000"})
    wait_for("the frame moved and sized by keys", lambda: frame_numbers(driver) == ["1", "0", "60", "101"])
    driver.call("POST", driver.s(keys), {"text": "\ue012\ue008\ue013\ue000"})
    wait_for("the frame back by keys", lambda: frame_numbers(driver) == ["0", "0", "60", "100"])
    retype(driver, "#crop-left", "5")
    wait_for("the frame moved by its number", lambda: driver.execute(
        "return document.getElementById('frame').style.left;") == "%gpx" % (5 * scale))
    retype(driver, "#crop-left", "0")
    wait_for("the frame back at the left", lambda: frame_numbers(driver) == ["0", "0", "60", "100"])
    session.screenshots("crop-framed")
    driver.click(driver.find("#crop-save"))
    wait_for("the new size said", lambda: "now 60 \u00d7 100 pixels" in driver.text(driver.find("#crop-state")))
    wait_for("the cut picture shown", lambda: driver.execute(
        "var img = document.getElementById('crop-picture');"
        "return img.complete && img.naturalWidth === 60 && img.naturalHeight === 100;"))
    # The frame is the whole picture again: a second Save would cut without being asked.
    wait_for("the frame around the whole cut picture", lambda: frame_numbers(driver) == ["0", "0", "60", "100"])
    if driver.attribute(driver.find("#crop-save"), "disabled") is None:
        raise Failure("Save is offered again right after the crop, with no new frame")
    session.screenshots("cropped")
    driver.drag(driver.find("#frame .se"), -20, 0)
    wait_for("Save offered for a new frame", lambda: int(frame_numbers(driver)[2]) < 60 and
             driver.attribute(driver.find("#crop-save"), "disabled") is None)

    driver.click(driver.find("#back"))
    after = wait_for("the album, with dawn's new thumbnail", lambda: tile_thumbnail(driver, "dawn.png"))
    if after[0] >= after[1]:
        raise Failure("dawn's thumbnail did not follow the crop: %r" % after)
    if "picture=" in driver.url() or not driver.execute("return document.getElementById('picture-panel').hidden;"):
        raise Failure("Back to the album opened the picture: " + driver.url())
    click_tile(driver, "pictures", "dawn.png")
    wait_for("dawn opened again", lambda: shown_size(driver) == [60, 100])
    wait_for("its size under it", lambda: "60 \u00d7 100 pixels" in driver.text(driver.find("#picture-details")))


if __name__ == "__main__":
    sys.exit(run("photo-crop", test))
