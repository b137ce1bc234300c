#!/usr/bin/env python3
"""A server of another account on another local port learns nothing that
opens the user's pages. demo signs in in Chromium from the launch page, and
again from the logon form under 127.0.0.1, which leads on to the pages' own
host; the browser then visits a
server that uid 65534 runs on another port of 127.0.0.1 (typed as
127.0.0.1 and as localhost, and as a link clicked on a signed-in page),
which records every request. Replayed by uid 65534 against the client's web
port, every connection is closed unanswered: the pages serve the user's own
account only. Replayed by the user's own account (a program of theirs that
is not the browser, or any account where the owner of a connection cannot
be learned), what the other port received reads nothing ("/904", "/903")
under 127.0.0.1 and localhost and changes nothing (a POST to "/211"); the
same replay with the browser's own cookie under the page host does read, so
the replay would have shown a leak."""
import json
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Pages, Process, log, run, sign_in, wait_for  # noqa: E402

NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]

# Another account's web server: answers every request with a small page and prints each request as a JSON line.
RECORDER = r'''
import http.server, json, os
class Recorder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        print(json.dumps({"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                          "body": body}), flush=True)
        page = b"<!DOCTYPE html><title>Another account</title><p id='other'>another account's server</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
print("listening %d as uid %d" % (server.server_address[1], os.getuid()), flush=True)
server.serve_forever()
'''

# Sends each attempt of stdin's JSON to the client's web port on 127.0.0.1 and prints the answers as JSON; a
# connection closed with no answer is status 0.
REPLAYER = r'''
import http.client, json, os, sys
job = json.load(sys.stdin)
answers = []
for attempt in job["attempts"]:
    connection = http.client.HTTPConnection("127.0.0.1", job["port"], timeout=60)
    body = attempt.get("body")
    headers = dict(attempt["headers"])
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    try:
        connection.request(attempt["method"], attempt["path"], body=body, headers=headers)
        reply = connection.getresponse()
        text = reply.read().decode("utf-8", "replace")
        answers.append({"status": reply.status, "location": reply.getheader("Location") or "",
                        "cookies": reply.getheader("Set-Cookie") or "", "body": text[:4000], "uid": os.getuid()})
    except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
        answers.append({"status": 0, "location": "", "cookies": "", "body": "", "uid": os.getuid()})
    connection.close()
print(json.dumps(answers))
'''

# What the replay asks for: two reads of the user's data and one change.
def actions(folder):
    return [("GET", "/904?type=system&path=/", None), ("GET", "/903", None),
            ("POST", "/211", "type=folder&action=add&name=" + urllib.parse.quote(folder, safe=""))]


# Request headers a replay leaves to the connection.
CONNECTION_HEADERS = {"host", "content-length", "connection", "content-type"}


def replay(port, attempts, uid):
    """The answers to the attempts, sent as uid (this test's own, or NOBODY)."""
    command = ([] if uid == os.getuid() else AS_NOBODY) + [sys.executable, "-c", REPLAYER]
    done = subprocess.run(command, input=json.dumps({"port": port, "attempts": attempts}), capture_output=True,
                          text=True, timeout=300)
    if done.returncode != 0:
        raise Failure("the replay as uid %d failed: %s" % (uid, done.stderr[-2000:]))
    answers = json.loads(done.stdout)
    if any(answer["uid"] != uid for answer in answers):
        raise Failure("the replay did not run as uid %d" % uid)
    return answers


def recorded(server):
    return [json.loads(line) for line in server.text().splitlines() if line.startswith("{")]


def test(session):
    demo = session.client("demo")
    private = os.path.join(demo.home, "Private")
    os.makedirs(private)

    server = Process("other-account-server", AS_NOBODY + [sys.executable, "-u", "-c", RECORDER], session.work)
    session.processes.append(server)
    other_port = int(wait_for("the other account's server", lambda: server.alive() and re.search(
        r"^listening (\d+) as uid %d$" % NOBODY, server.text(), re.M)).group(1))

    driver = session.browser()
    # The first sign-in, from the launch page; the client then holds the password to check a sign-in against.
    sign_in(driver, demo, "demo", "demo")
    # The logon form under a loopback name (a bookmark): the password leads on to the page host.
    driver.open(demo.loopback + "/003")
    wait_for("the logon form", lambda: driver.find("#userid"))
    session.screenshots("logon")
    sign_in(driver, demo, "demo", "demo", host="127.0.0.1")
    if not driver.url().startswith(demo.base + "/"):
        raise Failure("the sign-in under 127.0.0.1 led to " + driver.url() + ", not to the page host")
    session.screenshots("signed-in")
    sid = driver.cookie("sid")
    if not sid:
        raise Failure("the page host holds no page session")
    secrets = {"the page token": sid, "the page host": demo.page_host.split(".")[0]}

    # The browser under the other account's port, by both loopback names and by a link from a signed-in page.
    for url in ("http://127.0.0.1:%d/typed" % other_port, "http://localhost:%d/typed-localhost" % other_port):
        driver.open(url)
        wait_for("the other account's page " + url, lambda: driver.find_all("#other"))
    driver.open(demo.loopback + "/003")
    if driver.cookie("sid"):
        raise Failure("a page session cookie is set under 127.0.0.1")
    driver.open(demo.base + "/001")
    wait_for("the signed-in page", lambda: driver.find("#connection-state"))
    driver.execute("var link = document.createElement('a'); link.id = 'to-other'; link.href = arguments[0];"
                   "link.textContent = 'another account'; document.body.appendChild(link);",
                   "http://127.0.0.1:%d/clicked" % other_port)
    driver.click(driver.find("#to-other"))
    wait_for("the other account's page after the click", lambda: driver.find_all("#other"))

    received = wait_for("the three visits in the other account's records", lambda: (lambda records: all(
        any(record["path"] == path for record in records) for path in ("/typed", "/typed-localhost", "/clicked"))
        and records)(recorded(server)))
    log("the other account's server received %d requests" % len(received))
    for record in received:
        for name, value in record["headers"]:
            for what, secret in secrets.items():
                if secret in value:
                    raise Failure("%s reached the other port in %s of %s" % (what, name, record["path"]))
        if record["path"] == "/clicked" and any(name.lower() == "referer" for name, _ in record["headers"]):
            raise Failure("the link from a signed-in page sent a Referer")

    # Replayed, everything it received, under both loopback names.
    attempts = []
    for record in received:
        kept = [(name, value) for name, value in record["headers"] if name.lower() not in CONNECTION_HEADERS]
        for host in ("127.0.0.1", "localhost"):
            for method, path, body in actions(private):
                attempts.append({"method": method, "path": path, "body": body, "what": host + " " + path,
                                 "headers": kept + [("Host", "%s:%d" % (host, demo.port))]})
    # As the other account: no connection of it is read.
    for attempt, answer in zip(attempts, replay(demo.port, attempts, NOBODY)):
        if answer["status"] != 0:
            raise Failure("the replay of %s as uid %d answered %d %r" % (attempt["what"], NOBODY, answer["status"],
                                                                         answer["body"][:300]))
    # As the user's own account: what reached the other port opens nothing.
    for attempt, answer in zip(attempts, replay(demo.port, attempts, os.getuid())):
        refused = answer["status"] == 403 or (answer["status"] == 302 and answer["location"] == "/003") or (
            answer["status"] == 200 and 'logout="1"' in answer["body"])
        if not refused or "sid=" in answer["cookies"] or "<file" in answer["body"] or "friend" in answer["body"]:
            raise Failure("the replay of %s answered %d %s %r" % (attempt["what"], answer["status"],
                                                                  answer["location"], answer["body"][:300]))
    pages = Pages(demo, "demo", "demo")
    if os.path.basename(private) in pages.get("/904?type=fromme"):
        raise Failure("the replay shared a folder")

    # The same replay with the browser's own cookie under the page host reads the folders: the check above
    # would have seen a leak.
    control = replay(demo.port, [{"method": "GET", "path": "/904?type=system&path=/", "headers": [
        ("Host", "%s:%d" % (demo.page_host, demo.port)), ("Cookie", "sid=" + sid)]}], os.getuid())
    if "<file" not in control[0]["body"]:
        raise Failure("the page session itself read nothing: %d %r" % (control[0]["status"], control[0]["body"][:300]))


if __name__ == "__main__":
    sys.exit(run("other_port", test))
