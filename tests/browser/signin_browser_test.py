#!/usr/bin/env python3
"""Signing in from a real browser: the launch page the client wrote into its
private runtime folder, opened as a file, gives the browser its page
session and leads to the logon form (styled before any session); a wrong
password shows the failure, the demo user's password leads to the signed-in
page with the user id, the connection state and the navigation of every
page. Without the launch page's session, the form refuses and says why."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, log, run, wait_for  # noqa: E402


def test(session):
    client = session.client("client")
    driver = session.browser()
    # Without the launch page a browser reaches the form, but cannot sign the client in.
    driver.open(client.loopback_entry)
    wait_for("the logon form", lambda: driver.find("#userid"))
    driver.type(driver.find("#userid"), "demo")
    driver.type(driver.find("#passwd"), "demo")
    driver.click(driver.find("#signin"))
    refused = wait_for("the refusal", lambda: driver.text(driver.find("#logon-error")))
    if "run quorvel again" not in refused.lower():
        raise Failure("unexpected refusal: " + refused)
    if client.status() != "Offline":
        raise Failure("the refused sign-in changed the client's state to " + client.status())

    # The file:// page's navigation may look cross-site; its key admits it, and the cookie set there goes with
    # the launch page's own navigation that follows, and with the form's sign-in.
    driver.open(client.launch_file_url("003"))
    userid = wait_for("the logon form", lambda: re.search(r"/003$", driver.url()) and driver.find("#userid"))
    log("the launch page led to " + driver.url())
    if not driver.cookie("sid"):
        raise Failure("the launch page gave the browser no page session")
    # Before any session the page still gets its stylesheet.
    wait_for("the logon page's stylesheet", lambda: driver.execute(
        "return Array.prototype.some.call(document.styleSheets, function (sheet) {"
        "  try { return sheet.cssRules.length > 0; } catch (e) { return false; } });"))
    session.screenshots("logon")

    driver.type(userid, "demo")
    driver.type(driver.find("#passwd"), "not the password")
    driver.click(driver.find("#signin"))
    error = driver.find("#logon-error")
    shown = wait_for("the failure message", lambda: driver.text(error))
    if "not right" not in shown:
        raise Failure("unexpected failure message: " + shown)
    driver.screenshot(os.path.join(session.out, "signin-wrong-password.png"))

    driver.type(driver.find("#passwd"), "demo")
    driver.click(driver.find("#signin"))
    wait_for("the signed-in page", lambda: re.search(r"/001$", driver.url()))
    wait_for("the signed-in page to load", lambda: driver.execute("return document.readyState") == "complete")
    user = wait_for("the user id on the signed-in page", lambda: driver.find("#user-id"))
    wait_for("the user id demo", lambda: driver.text(user) == "demo")
    wait_for("the connection state", lambda: driver.text(driver.find("#connection-state")) == "connected")
    labels = [driver.text(link) for link in driver.find_all("header nav a")]
    expected = ["Friends", "Browse", "Search", "Transfers", "Sharing", "Photos", "Feed", "Settings"]
    if labels != expected:
        raise Failure("the navigation reads %r" % labels)
    check_session(driver)
    session.screenshots("signed-in")


def check_session(driver):
    """The browser holds the session cookie, and "/910" asked with it says demo is on-line."""
    if not driver.cookie("sid"):
        raise Failure("the browser has no session cookie after signing in")
    status = driver.execute_async(
        "var done = arguments[arguments.length - 1];"
        "fetch('/910', {credentials: 'same-origin'}).then(function (r) { return r.text(); })"
        ".then(done, function (e) { done('error ' + e); });")
    if not re.search(r'id="demo"[^>]*>Online</status>', status or ""):
        raise Failure("the status after signing in is " + repr(status))


if __name__ == "__main__":
    sys.exit(run("signin", test))
