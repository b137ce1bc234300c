"""What the browser tests share: the local service and real clients in
homes of their own, headless Chromium driven over the WebDriver protocol
through chromedriver, waits that poll with a deadline, and screenshots at a
desktop and a phone width.

A test is a function of a Session; `run(name, body)` makes the session from
the command line (--client --service --demo-config --certs --templates --out),
runs the body and tidies up. Exit codes: 0 passed, 1 failed, 77 skipped (no
chromium or chromedriver).
"""
import argparse
import base64
import glob
import hashlib
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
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


# How the WebDriver protocol names an element found before.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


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

    def start(self, chromium, user_data_dir, downloads):
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--window-size=1280,800", "--user-data-dir=" + user_data_dir]
        # Downloads land in the test's own folder without a question.
        prefs = {"download.default_directory": downloads, "download.prompt_for_download": False}
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": {"binary": chromium, "args": args, "prefs": prefs}}}}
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

    def find_all(self, css):
        found = self.call("POST", self.s("/elements"), {"using": "css selector", "value": css})
        return [next(iter(item.values())) for item in found]

    def attribute(self, element, name):
        return self.call("GET", self.s("/element/%s/attribute/%s" % (element, name)))

    def value(self, element):
        """What a form field holds now, as the page sees it."""
        return self.call("GET", self.s("/element/%s/property/value" % element))

    def text(self, element):
        return self.call("GET", self.s("/element/%s/text" % element))

    def type(self, element, text):
        self.call("POST", self.s("/element/%s/clear" % element), {})
        self.call("POST", self.s("/element/%s/value" % element), {"text": text})

    def click(self, element):
        self.call("POST", self.s("/element/%s/click" % element), {})

    def drag(self, element, dx, dy):
        """Presses the mouse on the element's middle, moves it by dx, dy CSS pixels and lets go."""
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "duration": 0, "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0},
            {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "duration": 150, "origin": "pointer", "x": dx, "y": dy},
            {"type": "pointerUp", "button": 0}]}
        self.call("POST", self.s("/actions"), {"actions": [pointer]})
        self.call("DELETE", self.s("/actions"))

    def execute(self, script, *args):
        return self.call("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", self.s("/execute/async"), {"script": script, "args": list(args)})

    def cdp(self, command, params):
        return self.call("POST", self.s("/goog/cdp/execute"), {"cmd": command, "params": params})

    def hold_requests(self, path):
        """Pages opened from now on keep their fetches of path unanswered until
        release_requests(); gives what to pass to stop_holding()."""
        script = ("(function () { var fetch0 = window.fetch; var held = [];"
                  " window.releaseHeld = function () { held.splice(0).forEach(function (go) { go(); }); };"
                  " window.fetch = function (url) { var args = arguments;"
                  "  if (String(url).split('?')[0] !== %s) return fetch0.apply(this, args);"
                  "  return new Promise(function (go) { held.push(go); })"
                  "   .then(function () { return fetch0.apply(window, args); }); }; })();" % json.dumps(path))
        return self.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": script})["identifier"]

    def release_requests(self):
        self.execute("window.releaseHeld();")

    def stop_holding(self, identifier):
        self.cdp("Page.removeScriptToEvaluateOnNewDocument", {"identifier": identifier})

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


# What the client's web server serves from its program folder without the web host.
PROGRAM_FILES = ["favicon.ico", "quorvel48.png", "network.html"]

# The accounts of the local service in every browser test: demo and friend
# are each other's friends.
ACCOUNTS = {"demo": ("demo", ["friend"]), "friend": ("friend", ["demo"])}


def start_service(args, work, accounts=None):
    accounts = accounts or ACCOUNTS
    accounts_file = os.path.join(work, "accounts.txt")
    sessions_file = os.path.join(work, "sessions.txt")
    sessions = {user: md5("session of " + user + str(time.time())) for user in accounts}
    with open(accounts_file, "w") as f:
        for user, (password, friends) in accounts.items():
            f.write("%s %s %s\n" % (user, md5(password), " ".join(friends)))
    with open(sessions_file, "w") as f:
        f.writelines("%s %s\n" % item for item in sessions.items())
    os.chmod(sessions_file, 0o600)
    service = Process("local-service", [
        args.service, "--ports", "0", "--accounts", accounts_file, "--sessions", sessions_file,
        "--cert", os.path.join(args.certs, "server-cert.pem"), "--key", os.path.join(args.certs, "server-key.pem"),
        "--templates", args.templates, "--web-https-port", "0"], work)

    def ports():
        service.alive()
        text = service.text()
        found = re.search(r"^listening on [^\n]*:(\d+)$", text, re.M)
        https = re.search(r"^web host https on [^\n]*:(\d+)$", text, re.M)
        return found and https and (found.group(1), https.group(1))

    return service, wait_for("the local service's ports", ports), sessions


class Client:
    """The real client "quorvel" in a home of its own; its program folder holds the test CA and the
    transfer certificate."""

    def __init__(self, args, work, name, ports, user=None, session=None, share=None, album=None):
        self.name = name
        self.folder = os.path.join(work, name)
        message_port, https_port = ports
        program = os.path.join(self.folder, "program")
        os.makedirs(program)
        binary = os.path.join(program, "quorvel")
        try:
            os.link(args.client, binary)
        except OSError:
            shutil.copy2(args.client, binary)
        shutil.copy(os.path.join(args.certs, "ca-cert.pem"), os.path.join(program, "ca-cert.pem"))
        # The transfer certificate every test client presents to the others and pins.
        shutil.copy(os.path.join(args.certs, "transfer-cert.pem"), os.path.join(program, "cert.pem"))
        shutil.copy(os.path.join(args.certs, "transfer-key.pem"), os.path.join(program, "key1.pem"))
        os.chmod(os.path.join(program, "key1.pem"), 0o600)
        # The icons and the page for an unreachable web host, which the build leaves beside the program.
        for served in PROGRAM_FILES:
            shutil.copy(os.path.join(os.path.dirname(args.client), served), os.path.join(program, served))
        self.home = os.path.join(self.folder, "home")
        self.config = os.path.join(self.folder, "config", "quorvel")
        runtime = os.path.join(self.folder, "run")
        for folder in (self.home, runtime, os.path.dirname(self.config)):
            os.makedirs(folder, mode=0o700)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_RUNTIME_DIR=runtime, XDG_CONFIG_DIRS=os.path.join(self.folder, "etc-xdg"),
                   QUORVEL_NO_BROWSER="1")
        command = [args.demo_config, self.config, "browser-test"]
        if user:
            # A remembered login: the client signs in to the service as it starts.
            command += [user, session, "127.0.0.1", message_port]
        if share:
            # Shared with all the user's friends; the client scans it as it signs in.
            command += ["--share", share]
        if album:
            # An album of the folder's pictures, shared with all the user's friends.
            command += ["--album", album]
        made = subprocess.run(command, env=env, capture_output=True, text=True)
        if made.returncode != 0:
            raise Failure("the configuration of " + name + " was not made: " + made.stdout + made.stderr)
        registry = {
            "ServiceHost": "127.0.0.1",
            "ServicePorts": message_port,
            "DefaultWebPort": "0",
            "WebHost": "127.0.0.1",
            "WebHostHttpsPort": https_port,
            # No gateway answers there: the tests send no UPnP discovery to the network.
            "UpnpGatewayDescription": "http://127.0.0.1:9/rootDesc.xml",
        }
        with open(os.path.join(self.config, "registry.txt"), "w") as f:
            f.writelines("%s=%s\n" % item for item in registry.items())
        self.user = user
        self.process = Process(name, [binary], work, env)
        # The launch page in the client's private runtime folder; the tests run as the same user, so they
        # read its one-time key as the user's browser does.
        self.launch_file = wait_for("the launch page's path in the log of " + name, self._launch_file)
        # The pages' own name of this start and the web port, which only the launch page tells: the page
        # session counts under that name alone. The browser resolves every name below "localhost" to the
        # loopback address.
        self.page_host, self.port = wait_for("the page host in the launch page of " + name, self._page_host)
        self.base = "http://%s:%d" % (self.page_host, self.port)
        # The web port under a loopback name: the logon form, the status and the static files only.
        self.loopback = "http://127.0.0.1:%d" % self.port
        # The pages' entry under that name, where no key counts: it leads to the logon form.
        self.loopback_entry = self.loopback + "/005"
        self.used_keys = set()

    def log_text(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.config, "logs", "logfile.*.txt"))):
            with open(path, "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return text

    def _launch_file(self):
        self.process.alive()
        found = re.search(r"LAUNCH: the launch page is (/\S+)", self.log_text())
        return found and found.group(1)

    def _page_host(self):
        self.process.alive()
        with open(self.launch_file, encoding="utf-8") as f:
            found = re.search(r"http://([0-9a-f]{32}\.localhost):(\d+)/005\?key=", f.read())
        return found and (found.group(1), int(found.group(2)))

    def launch_key(self, taken=True):
        """A launch key the client has not handed out yet: each one works once, and the client writes the
        next into its launch page at once. taken False: the key is shown where it counts for nothing, so it
        stays the current one."""
        def fresh():
            self.process.alive()
            with open(self.launch_file, encoding="utf-8") as f:
                found = re.search(r"/005\?key=([0-9a-f]{32})", f.read())
            return found and found.group(1) not in self.used_keys and found.group(1)

        key = wait_for("a fresh key in the launch page of " + self.name, fresh)
        if taken:
            self.used_keys.add(key)
        return key

    def launch_url(self, host=None, page=""):
        """The address the launch page sends the browser to, with a fresh key, under the page host; under any
        other host (a loopback name) the key counts for nothing and the browser lands on the logon form."""
        base = self.base if host is None else "http://%s:%d" % (host, self.port)
        url = base + "/005?key=" + self.launch_key(taken=host is None)
        return url + ("&url=" + urllib.parse.quote(page, safe="") if page else "")

    def launch_file_url(self, page=""):
        """The launch page itself, as the client hands it to the browser."""
        return "file://" + self.launch_file + ("#" + page if page else "")

    def status(self):
        """The connection state "/910" answers without a session: Online, Reconnecting, Offline, ..."""
        with urllib.request.urlopen(self.loopback + "/910", timeout=60) as reply:
            found = re.search(r">([A-Za-z]+)</status>", reply.read().decode("utf-8", "replace"))
        return found.group(1) if found else ""

    def wait_settled(self):
        """Waits while a remembered sign-in is still under way."""
        return wait_for(self.name + "'s sign-in to settle",
                        lambda: self.process.alive() and self.status() != "Reconnecting" and self.status())

    def wait_logged(self, what, pattern):
        return wait_for(what, lambda: self.process.alive() and re.search(pattern, self.log_text()))


class Session:
    """One test's processes and browser; stop() ends them all."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.out = args.out
        self.work = tempfile.mkdtemp(prefix=name + "-", dir=args.out)
        self.processes = []
        self.clients = []
        self.driver = None
        self.scratch = None
        # Chromium's download folder.
        self.downloads = os.path.join(self.work, "downloads")
        self.service, self.ports, self.sessions = start_service(args, self.work)
        self.processes.append(self.service)

    def client(self, name, user=None, share=None, album=None):
        """A client; given a user, it signs in to the service as it starts, sharing the folder share and an
        album of the folder album if given."""
        client = Client(self.args, self.work, name, self.ports, user, self.sessions.get(user) if user else None, share,
                        album)
        self.processes.append(client.process)
        self.clients.append(client)
        log(name + "'s launch page " + client.launch_file)
        return client

    def browser(self):
        # Chromium's own scratch folders go into one of the test's that stop() removes. It stays short: a
        # socket's path in it must fit the 108 bytes of a Unix socket address, or chromium exits at start.
        self.scratch = tempfile.mkdtemp(prefix="quorvel-chromium-")
        env = dict(os.environ, TMPDIR=self.scratch)
        # Given port 0, chromedriver picks a free IPv6 port and then binds IPv4 to the same number, which
        # another test running at once may hold; it then exits at once, and a new start picks another port.
        for attempt in range(1, 6):
            chromedriver = Process("chromedriver-%d" % attempt, [CHROMEDRIVER, "--port=0"], self.work, env)
            self.processes.append(chromedriver)

            def driver_port():
                if chromedriver.popen.poll() is not None and "port not available" in chromedriver.text():
                    return -1
                chromedriver.alive()
                found = re.search(r"started successfully on port (\d+)", chromedriver.text())
                return found and int(found.group(1))

            port = wait_for("chromedriver's port", driver_port)
            if port != -1:
                break
            log("chromedriver found its port taken; starting it again")
        else:
            raise Failure("chromedriver found its port taken five times")
        self.driver = WebDriver(port)
        os.makedirs(self.downloads, exist_ok=True)
        self.driver.start(self.args.chromium, os.path.join(self.work, "chromium"), self.downloads)
        return self.driver

    def screenshots(self, label):
        """The page at a desktop width and at a phone width."""
        self.driver.window_size(1280, 800)
        self.driver.screenshot(os.path.join(self.out, "%s-%s.png" % (self.name, label)))
        self.driver.window_size(390, 844)
        self.driver.screenshot(os.path.join(self.out, "%s-%s-phone.png" % (self.name, label)))
        self.driver.window_size(1280, 800)

    def failed(self):
        if self.driver and self.driver.session:
            try:
                self.driver.screenshot(os.path.join(self.out, self.name + "-failure.png"))
            except (Failure, OSError):
                pass
        for client in self.clients:
            log(client.name + "'s log tail:\n" + client.log_text()[-6000:])

    def stop(self):
        if self.driver:
            self.driver.quit()
        for process in reversed(self.processes):
            process.stop()
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
        if os.environ.get("QUORVEL_KEEP_BROWSER_TEST") != "1":
            shutil.rmtree(self.work, ignore_errors=True)


class Pages:
    """A client's pages driven over HTTP as a browser of its own would: opens a page session from the
    client's launch page, signs in with the user's password when the client is not signed in, keeps the
    cookies, GETs and POSTs forms."""

    def __init__(self, client, user, password):
        self.port = client.port
        # Connected to 127.0.0.1, named as the page host: the session counts under that name alone.
        self.host = "%s:%d" % (client.page_host, client.port)
        self.cookies = {}
        state = client.wait_settled()
        self.get(client.launch_url().split(str(self.port), 1)[1])
        if state != "Online":
            self.post("/004", {"userid": user, "passwd": password})
        wait_for(client.name + "'s pages to sign in",
                 lambda: client.process.alive() and "sid" in self.cookies and ">Online</status>" in self.get("/910"))

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Host": self.host}
        if self.cookies:
            headers["Cookie"] = "; ".join("%s=%s" % item for item in self.cookies.items())
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            connection.request(method, path, body=body, headers=headers)
            reply = connection.getresponse()
            text = reply.read().decode("utf-8", "replace")
            for header, value in reply.getheaders():
                if header.lower() != "set-cookie":
                    continue
                name, _, rest = value.partition("=")
                cookie = rest.split(";", 1)[0]
                if "max-age=0" in value.lower():
                    self.cookies.pop(name.strip(), None)
                else:
                    self.cookies[name.strip()] = cookie
        finally:
            connection.close()
        if reply.status != 200:
            raise Failure("%s %s answered %d" % (method, path, reply.status))
        return text

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, fields):
        return self.request("POST", path, urllib.parse.urlencode(fields))


def demo_folder(session, name, album=False):
    """A small generated folder to share (nested folders, text files, pictures), or with album only pictures,
    named name in the test's work folder; returns its path."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(session.work, "albums" if album else "shares", name)
    subprocess.run([sys.executable, os.path.join(root, "scripts", "make-demo-share")] + (["--album"] if album else []) +
                   [folder], check=True)
    return folder


def check_list_stays(driver, status_css, row_css):
    """Fails when the row below a status line moves as the line fills: a click aimed at the row's buttons
    while the page's answer arrives would land beside them. The line's text is put back afterwards."""
    moved = driver.execute(
        "var row = document.querySelector(arguments[0]), state = document.querySelector(arguments[1]);"
        "var text = state.textContent;"
        "state.textContent = ''; var empty = row.getBoundingClientRect().top;"
        "state.textContent = 'A line of news.'; var filled = row.getBoundingClientRect().top;"
        "state.textContent = text; return filled - empty;", row_css, status_css)
    if moved:
        raise Failure("%s moves %s px down when %s above it fills" % (row_css, moved, status_css))


def looks_disabled(driver, css):
    """Fails unless the control css names is disabled (the attribute) and looks it: its text and background
    colours differ from what the same control shows enabled, and the pointer says it does nothing."""
    found = driver.execute(
        "var node = document.querySelector(arguments[0]);"
        "if (!node) return 'missing';"
        "if (!node.hasAttribute('disabled')) return 'not disabled';"
        "function look() { var s = getComputedStyle(node); return [s.color, s.backgroundColor, s.cursor]; }"
        "var off = look(); node.disabled = false; var on = look(); node.disabled = true;"
        "return off[0] !== on[0] && off[1] !== on[1] && off[2] === 'not-allowed' ? '' :"
        "  'looks like it does when enabled: ' + off.join(', ') + ' against ' + on.join(', ');", css)
    if found:
        raise Failure("%s: %s" % (css, found))


def words_broken(driver, css, width=390, height=844):
    """The words of the elements css names that the page breaks across lines at the given window size."""
    driver.window_size(width, height)
    try:
        return driver.execute(
            "var broken = [];"
            "document.querySelectorAll(arguments[0]).forEach(function (node) {"
            "  var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT), text;"
            "  while ((text = walker.nextNode())) {"
            "    var word = /\\S+/g, m;"
            "    while ((m = word.exec(text.data))) {"
            "      var range = document.createRange();"
            "      range.setStart(text, m.index); range.setEnd(text, m.index + m[0].length);"
            "      var tops = Array.prototype.map.call(range.getClientRects(), function (r) { return r.top; });"
            "      if (new Set(tops).size > 1) broken.push(m[0]);"
            "    }"
            "  }"
            "});"
            "return broken;", css)
    finally:
        driver.window_size(1280, 800)


def sign_in(driver, client, user, password, host=None):
    """Opens the client's pages from its launch page (under the page host, or under host, where the key counts
    for nothing and the logon form leads on to the page host) and, when the client is not signed in or the
    browser came under another host, signs in on the logon form; waits for the signed-in page."""
    client.wait_settled()
    driver.open(client.launch_url(host))

    def landed():
        if re.search(r"/001$", driver.url()):
            return "signed in"
        return driver.find_all("#userid") and "logon form"

    if wait_for("the signed-in page or the logon form", landed) == "logon form":
        driver.type(driver.find("#userid"), user)
        driver.type(driver.find("#passwd"), password)
        driver.click(driver.find("#signin"))
        wait_for("the signed-in page", lambda: re.search(r"/001$", driver.url()))
    wait_for("the connection state", lambda: driver.text(driver.find("#connection-state")) == "connected")


def sign_out(driver, client):
    """Signs out with the header's button, which posts the sign-out; waits for the logon form."""
    driver.open(client.base + "/001")
    driver.click(wait_for("the sign-out button", lambda: driver.find("#signout")))
    wait_for("the logon form after signing out", lambda: driver.find_all("#userid"))


def run(name, body):
    """Runs body(session) as the test called name; returns the exit code."""
    parser = argparse.ArgumentParser()
    for option in ("client", "service", "demo-config", "certs", "templates", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    for option in ("client", "service", "demo_config", "certs", "templates", "out"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    args.chromium = next((path for path in CHROMIUM_CANDIDATES if os.access(path, os.X_OK)), None)
    if not args.chromium or not os.access(CHROMEDRIVER, os.X_OK):
        print("SKIPPED: the browser test needs chromium and chromium-driver (scripts/setup installs them)")
        return SKIP
    os.makedirs(args.out, exist_ok=True)
    session = None
    try:
        session = Session(args, name)
        body(session)
        log("passed")
        return 0
    except Failure as error:
        log("FAILED: " + str(error))
        if session:
            session.failed()
        return 1
    finally:
        if session:
            session.stop()


def make_demo_share(session, name, album=False):
    """A folder of the test named name, filled by scripts/make-demo-share: nested folders, texts and pictures, or
    with album only pictures for an album."""
    folder = os.path.join(session.work, name)
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "scripts",
                          "make-demo-share")
    subprocess.run([sys.executable, script] + (["--album"] if album else []) + [folder], check=True)
    return folder


def friend_sharing_with_demo(session, share, album=None):
    """friend signed in, sharing the folder share (and an album of the folder album) once scanned, and demo signed
    in on the pages of a browser; returns (friend, demo, driver)."""
    friend = session.client("friend", user="friend", share=share, album=album)
    demo = session.client("demo", user="demo")
    friend.wait_logged("friend's scan of its share", r"UpdateFromMeFiles:.*Finished")
    demo.wait_logged("demo's sign-in", r"DeviceConnect: signed in as demo")
    driver = session.browser()
    sign_in(driver, demo, "demo", "demo")
    return friend, demo, driver


def rename_friend(driver, client, user, name):
    """Gives the friend user the name name on the profile page of client's pages, as the user does, and waits
    until the service has confirmed it; leaves the browser on that page."""
    driver.open(client.base + "/460?user=" + urllib.parse.quote(user))
    wait_for("the friend's profile", lambda: driver.text(driver.find("#friend-name")) == user)
    field = driver.find("#rename-input")

    # The page puts the friend's name back into an untouched field as the list refreshes.
    def typed():
        driver.type(field, name)
        return driver.value(field) == name
    wait_for("the new name in the field", typed)
    driver.click(driver.find("#rename-form button"))
    wait_for("the new name confirmed", lambda: driver.text(driver.find("#friend-name")) == name
             and "changed" in driver.text(driver.find("#friend-note")))


def albums_view_holds(driver):
    """Whether the Browse page, opened on the albums view by its address, holds that view for good: its
    "/908" requests since the friend's listing was asked for ("/341") are all for albums, and some was
    answered. A page that went on to the friend's files asks for their listing; that fails at once."""
    asked = driver.execute(
        "var all = performance.getEntriesByType('resource').map(function (e) {"
        "  var url = new URL(e.name); return [url.pathname, url.search, e.startTime, e.responseEnd]; });"
        "var ask = all.filter(function (e) { return e[0] === '/341'; }).pop();"
        "return ask ? all.filter(function (e) { return e[0] === '/908' && e[2] > ask[3]; })"
        "                .map(function (e) { return e[1]; }) : null;")
    # An album's pictures are posted for, with no query; a listing of files names the friend and no type.
    files = [query for query in asked or [] if "user=" in query and "type=album" not in query]
    if files:
        raise Failure("the albums view asked for the friend's files: %r" % files)
    return bool(asked) and driver.attribute(driver.find("#show-albums"), "aria-pressed") == "true"
