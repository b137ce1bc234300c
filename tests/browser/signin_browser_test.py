#!/usr/bin/env python3
"""Signing in from a real browser.

Starts the local service (with its web host serving our templates) and the
client "quorvel", then drives headless Chromium through chromedriver over the
WebDriver protocol: the launch page leads to the logon form (styled before
any session), a wrong password shows the failure, the demo user's password
leads to the signed-in page with the user id. Screenshots land in the output
folder.

Exit codes: 0 passed, 1 failed, 77 skipped (no chromium or chromedriver).
"""
import argparse
import base64
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM_CANDIDATES = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"]
CHROMEDRIVER = "/usr/bin/chromedriver"
# Every wait polls with this deadline; none sleeps for a fixed long time.
DEADLINE_SECONDS = 90
POLL_SECONDS = 0.1


class Failure(Exception):
    pass


def log(text):
    print("browser test: " + text, flush=True)


def wait_for(what, check, seconds=DEADLINE_SECONDS):
    """Polls check() until it returns something true; fails after the deadline."""
    end = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except Failure as error:
            last_error = error
        if time.monotonic() > end:
            raise Failure("gave up waiting for " + what + (": " + str(last_error) if last_error else ""))
        time.sleep(POLL_SECONDS)


class Process:
    """A child process whose output goes to a file that the test reads."""

    def __init__(self, name, args, folder, env=None):
        self.name = name
        self.output_path = os.path.join(folder, name + ".out")
        self.output = open(self.output_path, "wb")
        self.popen = subprocess.Popen(args, stdout=self.output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                      env=env)

    def text(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        if self.popen.poll() is not None:
            raise Failure(self.name + " ended early with " + str(self.popen.returncode) + ":\n" + self.text()[-4000:])
        return True

    def stop(self):
        if self.popen.poll() is None:
            self.popen.terminate()
            try:
                self.popen.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self.output.close()


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as reply:
                answer = json.loads(reply.read().decode())
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read().decode() or "{}")
            value = answer.get("value", {})
            raise Failure("%s %s: %s %s" % (method, path, value.get("error"), value.get("message", "")[:300]))
        return answer.get("value")

    def start(self, chromium, user_data_dir):
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--window-size=1280,800", "--user-data-dir=" + user_data_dir]
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": {"binary": chromium, "args": args}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def s(self, path):
        return "/session/" + self.session + path

    def open(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def url(self):
        return self.call("GET", self.s("/url"))

    def find(self, css):
        found = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def text(self, element):
        return self.call("GET", self.s("/element/%s/text" % element))

    def type(self, element, text):
        self.call("POST", self.s("/element/%s/clear" % element), {})
        self.call("POST", self.s("/element/%s/value" % element), {"text": text})

    def click(self, element):
        self.call("POST", self.s("/element/%s/click" % element), {})

    def execute(self, script):
        return self.call("POST", self.s("/execute/sync"), {"script": script, "args": []})

    def execute_async(self, script):
        return self.call("POST", self.s("/execute/async"), {"script": script, "args": []})

    def cookie(self, name):
        try:
            return self.call("GET", self.s("/cookie/" + name)).get("value")
        except Failure:
            return None

    def window_size(self, width, height):
        self.call("POST", self.s("/window/rect"), {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", self.s("/screenshot"))))
        log("screenshot " + path)

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session)
            except (Failure, OSError):
                pass
            self.session = None


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def start_service(args, work):
    accounts = os.path.join(work, "accounts.txt")
    with open(accounts, "w") as f:
        f.write("demo %s friend\nfriend %s\n" % (md5("demo"), md5("friend")))
    service = Process("local-service", [
        args.service, "--ports", "0", "--accounts", accounts,
        "--cert", os.path.join(args.certs, "server-cert.pem"), "--key", os.path.join(args.certs, "server-key.pem"),
        "--templates", args.templates, "--web-http-port", "0", "--web-https-port", "0"], work)

    def ports():
        service.alive()
        text = service.text()
        found = re.search(r"^listening on [^\n]*:(\d+)$", text, re.M)
        http = re.search(r"^web host http on [^\n]*:(\d+)$", text, re.M)
        https = re.search(r"^web host https on [^\n]*:(\d+)$", text, re.M)
        return found and http and https and (found.group(1), http.group(1), https.group(1))

    return service, wait_for("the local service's ports", ports)


def start_client(args, work, ports):
    """The real client in a home of its own; its program folder holds the test CA."""
    message_port, http_port, https_port = ports
    program = os.path.join(work, "program")
    os.makedirs(program)
    binary = os.path.join(program, "quorvel")
    try:
        os.link(args.client, binary)
    except OSError:
        shutil.copy2(args.client, binary)
    shutil.copy(os.path.join(args.certs, "ca-cert.pem"), os.path.join(program, "ca-cert.pem"))
    home = os.path.join(work, "home")
    config = os.path.join(work, "config", "quorvel")
    runtime = os.path.join(work, "run")
    for folder in (home, runtime, os.path.dirname(config)):
        os.makedirs(folder, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_DIRS=os.path.join(work, "etc-xdg"), QUORVEL_NO_BROWSER="1")
    made = subprocess.run([args.demo_config, config, "browser-test"], env=env, capture_output=True, text=True)
    if made.returncode != 0:
        raise Failure("the demo configuration was not made: " + made.stdout + made.stderr)
    registry = {
        "ServiceHost": "127.0.0.1",
        "ServicePorts": message_port,
        "DefaultWebPort": "0",
        "WebHost": "127.0.0.1",
        "WebHostHttpPort": http_port,
        "WebHostHttpsPort": https_port,
    }
    with open(os.path.join(config, "registry.txt"), "w") as f:
        f.writelines("%s=%s\n" % item for item in registry.items())
    client = Process("client", [binary], work, env)

    def launch_address():
        client.alive()
        for path in glob.glob(os.path.join(config, "logs", "logfile.*.txt")):
            with open(path, "rb") as f:
                found = re.search(rb"Launching browser with url: (http://127\.0\.0\.1:\d+/005\S*)", f.read())
            if found:
                return found.group(1).decode()
        return None

    return client, config, wait_for("the client's launch page address in its log", launch_address)


def sign_in(driver, launch, out):
    driver.open(launch)
    userid = wait_for("the logon form", lambda: driver.find("#userid"))
    log("the launch page led to " + driver.url())
    # Before any session the page still gets its stylesheet.
    wait_for("the logon page's stylesheet", lambda: driver.execute(
        "return Array.prototype.some.call(document.styleSheets, function (sheet) {"
        "  try { return sheet.cssRules.length > 0; } catch (e) { return false; } });"))
    driver.screenshot(os.path.join(out, "signin-logon.png"))
    driver.window_size(390, 844)
    driver.screenshot(os.path.join(out, "signin-logon-phone.png"))
    driver.window_size(1280, 800)

    driver.type(userid, "demo")
    driver.type(driver.find("#passwd"), "not the password")
    driver.click(driver.find("#signin"))
    error = driver.find("#logon-error")
    shown = wait_for("the failure message", lambda: driver.text(error))
    if "not right" not in shown:
        raise Failure("unexpected failure message: " + shown)
    driver.screenshot(os.path.join(out, "signin-wrong-password.png"))

    driver.type(driver.find("#passwd"), "demo")
    driver.click(driver.find("#signin"))
    wait_for("the signed-in page", lambda: re.search(r"/001$", driver.url()))
    wait_for("the signed-in page to load", lambda: driver.execute("return document.readyState") == "complete")
    user = wait_for("the user id on the signed-in page", lambda: driver.find("#user-id"))
    wait_for("the user id demo", lambda: driver.text(user) == "demo")
    wait_for("the connection state", lambda: driver.text(driver.find("#connection-state")) == "connected")
    check_session(driver)
    driver.screenshot(os.path.join(out, "signin-signed-in.png"))
    driver.window_size(390, 844)
    driver.screenshot(os.path.join(out, "signin-signed-in-phone.png"))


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


def main():
    parser = argparse.ArgumentParser()
    for name in ("client", "service", "demo-config", "certs", "templates", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for name in ("client", "service", "demo_config", "certs", "templates", "out"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    chromium = next((path for path in CHROMIUM_CANDIDATES if os.access(path, os.X_OK)), None)
    if not chromium or not os.access(CHROMEDRIVER, os.X_OK):
        print("SKIPPED: the browser test needs chromium and chromium-driver (scripts/setup installs them)")
        return SKIP

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="signin-", dir=args.out)
    processes = []
    driver = None
    try:
        service, ports = start_service(args, work)
        processes.append(service)
        client, config, launch = start_client(args, work, ports)
        processes.append(client)
        log("launch page " + launch)
        chromedriver = Process("chromedriver", [CHROMEDRIVER, "--port=0"], work)
        processes.append(chromedriver)

        def driver_port():
            chromedriver.alive()
            found = re.search(r"started successfully on port (\d+)", chromedriver.text())
            return found and int(found.group(1))

        driver = WebDriver(wait_for("chromedriver's port", driver_port))
        driver.start(chromium, os.path.join(work, "chromium"))
        sign_in(driver, launch, args.out)
        log("passed")
        return 0
    except Failure as error:
        log("FAILED: " + str(error))
        if driver and driver.session:
            try:
                driver.screenshot(os.path.join(args.out, "signin-failure.png"))
            except (Failure, OSError):
                pass
        for path in glob.glob(os.path.join(work, "config", "quorvel", "logs", "logfile.*.txt")):
            with open(path, "rb") as f:
                log("client log tail:\n" + f.read().decode("utf-8", "replace")[-6000:])
        return 1
    finally:
        if driver:
            driver.quit()
        for process in reversed(processes):
            process.stop()
        if os.environ.get("QUORVEL_KEEP_BROWSER_TEST") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
