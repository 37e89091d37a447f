"""What the drivers of the desktop tests share: failing with a message, bounded waits, the X tools,
the page of the real window seen through a probe script, the command harness, and a started
`tavrin serve`.

Every wait here has a bound and fails with what it waited for.
"""

import contextlib
import http.server
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time


def fail(message):
    print("FAIL: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def arrivals(q, timeout):
    """What comes on the queue `q` within `timeout` seconds, as it comes."""
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        try:
            yield q.get(timeout=left)
        except queue.Empty:
            pass


def until(what, timeout, probe, interval=0.3):
    """The first true value of `probe()`, tried every `interval` seconds for `timeout` seconds; when
    none comes, a failure naming `what` (a text, or a function that gives one)."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        check(time.monotonic() < deadline, "%s within %ss" % (what() if callable(what) else what, timeout))
        time.sleep(interval)


def lines_of(stream, parse=lambda line: line):
    """A queue that gets every line of `stream` as `parse` reads it, and None at its end."""
    lines = queue.Queue()

    def read():
        for line in stream:
            lines.put(parse(line))
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


# Processes

def quiet(*args, timeout=30):
    """A command run for its output and status; one that does not end in time is a failure."""
    try:
        return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s did not end within %ss" % (" ".join(args), timeout))


def wait_exit(proc, timeout, what):
    """The status of `proc` once it ends by itself; one still running after `timeout` seconds is
    killed, and that is a failure."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("%s did not end within %ss" % (what, timeout))


def stop(proc, timeout):
    """Asks `proc` to end, and kills it when it has not within `timeout` seconds."""
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()


@contextlib.contextmanager
def serving(command, what="tavrin serve", timeout=20):
    """Runs `command`, a `tavrin serve ... --print-ready`, and yields the process and its ready record
    once it has said it is ready; stops it after."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ready = None
        for line in arrivals(lines_of(proc.stdout), timeout):
            if line is None:
                break
            if line.startswith("TAVRIN_HOST_SERVICES_READY"):
                ready = json.loads(line.split(" ", 1)[1])
                break
        check(ready is not None, "%s did not say it was ready" % what)
        yield proc, ready
    finally:
        stop(proc, 15)


class Harness:
    """The desktop's commands over the command harness's stdin and stdout: calls, their answers, and
    the events, titles and log lines it prints between them (those not waited for yet are in `seen`)."""

    def __init__(self, executable, data, web, startup=None):
        cmd = [executable, "--data", data] + (["--web-root", web] if web is not None else [])
        if startup is not None:
            cmd += ["--startup"] + startup
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = lines_of(self.proc.stdout, json.loads)
        self.seen = []
        self.next_id = 0
        self.ready = self.wait(lambda l: "ready" in l, "the ready line")["ready"]

    def wait(self, match, what, limit=15):
        for line in self.seen:
            if match(line):
                self.seen.remove(line)
                return line
        for line in arrivals(self.lines, limit):
            if line is None:
                fail("the harness ended before %s" % what)
            if match(line):
                return line
            self.seen.append(line)
        fail("no %s within %d s" % (what, limit))

    def call(self, cmd, **args):
        self.next_id += 1
        call_id = self.next_id
        self.proc.stdin.write(json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.wait(lambda l: l.get("id") == call_id and ("ok" in l or "error" in l), "answer to " + cmd)

    def ok(self, cmd, **args):
        answer = self.call(cmd, **args)
        check("ok" in answer, "%s %s failed: %s" % (cmd, args, answer.get("error")))
        return answer["ok"]

    def error(self, cmd, **args):
        answer = self.call(cmd, **args)
        check("error" in answer, "%s %s answered %s" % (cmd, args, answer.get("ok")))
        return answer["error"]

    def event(self, name):
        return self.wait(lambda l: l.get("event") == name, "event " + name)["payload"]

    def title(self):
        return self.wait(lambda l: "title" in l, "a title")["title"]

    def no_more(self, key):
        check(not any(key in l for l in self.seen), "unexpected %s: %s" % (key, [l for l in self.seen if key in l]))

    def close(self):
        self.proc.stdin.close()
        self.wait(lambda l: "exit" in l, "the exit line", limit=20)
        status = wait_exit(self.proc, 10, "the harness")
        check(status == 0, "the harness ended with %d" % status)


# The real window

def x(*args):
    return quiet(*args).stdout


def windows(name):
    """The ids of the visible windows whose name matches the pattern `name`."""
    return x("xdotool", "search", "--onlyvisible", "--name", name).split()


def window(name, timeout, what=None):
    """The first visible window whose name matches the pattern `name`, within `timeout` seconds."""
    return until(what or "no visible window named %s" % name, timeout, lambda: windows(name), interval=0.2)[0]


def type_into_dialog(dialog, path, taken):
    """Types `path` into the file dialog `dialog` and presses Return, up to three times: keys sent
    before the dialog takes the focus are lost. The first true value of `taken()` after a try, or the
    last one."""
    for _ in range(3):
        x("xdotool", "windowfocus", "--sync", dialog)
        time.sleep(1)
        x("xdotool", "key", "ctrl+a", "BackSpace")
        x("xdotool", "type", "--delay", "30", path)
        time.sleep(0.5)
        x("xdotool", "key", "Return")
        value = taken()
        if value:
            break
    return value


def screenshot(path):
    return quiet("/usr/bin/import", "-window", "root", path)


def desktop_home(prefix, script):
    """A new temporary root whose home/ is the desktop's home, and the environment that runs the
    desktop there with `script` in its page: (root, home, environment)."""
    root = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(root, "home")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               TAVRIN_DESKTOP_TEST_SCRIPT=os.path.join(root, "probe.js"))
    for d in ("data", "config", "cache"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    with open(env["TAVRIN_DESKTOP_TEST_SCRIPT"], "w") as f:
        f.write(script)
    return root, home, env


PROBE = """
(() => {
  const base = 'http://127.0.0.1:%(port)d'
  const report = (what, value) => fetch(base + '/', { method: 'POST', body: JSON.stringify({ what, value }) })
  const outcome = async (p) => { try { return { ok: await p } } catch (e) { return { error: String(e && e.message || e) } } }
  const shell = window.__TAVRIN_SHELL__
  ;(async () => {
    if (!shell) { await report('no-shell', location.href); return }
%(start)s
    for (;;) {
      for (const a of await (await fetch(base + '/')).json()) {
        if (a.kind === 'text') await report('text', document.body.innerText)
%(actions)s
      }
      await new Promise((r) => setTimeout(r, 100))
    }
  })()
})()
"""


class _Reports(http.server.BaseHTTPRequestHandler):
    def _reply(self, status, body=b""):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.server.page.reports.put(json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0)))))
        self._reply(204)

    def do_GET(self):
        self._reply(200, json.dumps(self.server.page.take_actions()).encode())

    def log_message(self, *args):
        pass


class Page:
    """The page of the real window through a probe script (`script`, for TAVRIN_DESKTOP_TEST_SCRIPT):
    it reports to a small HTTP server here and polls it for actions. `start` runs once in the page,
    with `report`, `outcome` and `shell` at hand; `actions` handles one action `a`, named by
    `a.kind`. The action "text" reports the page's text."""

    def __init__(self, start, actions):
        self.reports = queue.Queue()
        self.pending = []
        self._actions = []
        self._lock = threading.Lock()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Reports)
        self.server.page = self
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.script = PROBE % {"port": self.server.server_address[1], "start": start, "actions": actions}

    def take_actions(self):
        with self._lock:
            taken, self._actions = self._actions, []
        return taken

    def act(self, kind, **fields):
        with self._lock:
            self._actions.append(dict(fields, kind=kind))

    def wait_for(self, what, timeout, predicate=lambda value: True, required=True):
        """The next report named `what` whose value passes `predicate`, within `timeout` seconds.
        When none comes: a failure, or None when not `required`. Reports of other names wait in
        `pending` for `requeue`."""
        for r in arrivals(self.reports, timeout):
            if r["what"] == "no-shell":
                fail("the page has no shell object at " + str(r["value"]))
            if r["what"] == what and predicate(r["value"]):
                return r["value"]
            if r["what"] != what:
                self.pending.append(r)
        if not required:
            return None
        fail("no report %r within %ss" % (what, timeout))

    def requeue(self):
        for r in self.pending:
            self.reports.put(r)
        self.pending.clear()

    def forget(self):
        """Drops every report not waited for yet."""
        self.pending.clear()
        while not self.reports.empty():
            self.reports.get_nowait()

    def text(self):
        self.act("text")
        return self.wait_for("text", 10)

    def close(self):
        self.server.shutdown()
