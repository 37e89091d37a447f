#!/usr/bin/python3
"""The desktop window end to end: the real executable under a virtual display and a private bus.

Usage (under xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --):
    window_e2e.py <tavrin executable> <screenshot directory>

A probe script is put into the page (TAVRIN_DESKTOP_TEST_SCRIPT). It calls the bridge as the
client does, reports what it sees to a small HTTP server of this test, and polls it for actions
(close the window). Every wait is bounded and fails with what it waited for.
"""

import http.server
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TAVRIN = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2])
SCREEN = (1600, 1000)

reports = queue.Queue()
actions = []
actions_lock = threading.Lock()


class Reports(http.server.BaseHTTPRequestHandler):
    def _cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        reports.put(json.loads(body))
        self.send_response(204)
        self._cors()
        self.end_headers()

    def do_GET(self):
        with actions_lock:
            body = json.dumps(actions).encode()
            actions.clear()
        self.send_response(200)
        self._cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Reports)
threading.Thread(target=server.serve_forever, daemon=True).start()
PORT = server.server_address[1]

PROBE = """
(() => {
  const base = 'http://127.0.0.1:%d'
  const report = (what, value) => fetch(base + '/', { method: 'POST', body: JSON.stringify({ what, value }) })
  const outcome = async (p) => { try { return { ok: await p } } catch (e) { return { error: String(e && e.message || e) } } }
  const shell = window.__TAVRIN_SHELL__
  ;(async () => {
    if (!shell) { await report('no-shell', location.href); return }
    shell.listen('tavrin://office-requested', (path) => { report('office-requested', path) })
    shell.listen('tavrin://office-opened', (office) => { report('office-opened', office) })
    shell.window().onResized(() => { setTimeout(() => report('resized', { width: innerWidth, height: innerHeight }), 300) })
    await report('loaded', {
      href: location.href,
      origin: location.origin,
      handlerInPage: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin),
    })
    await report('session', await outcome(shell.invoke('get_host_session', {})))
    await report('checks', {
      version: await outcome(shell.appVersion()),
      status: await outcome(shell.invoke('office_status', {})),
      unknown: await outcome(shell.invoke('no_such_command', {})),
      mailto: await outcome(shell.openUrl('mailto:someone@example.org')),
      file: await outcome(shell.openUrl('file:///etc/passwd')),
      https: await outcome(shell.openUrl('https://example.org/tavrin-e2e')),
      maximized: await outcome(shell.window().isMaximized()),
      fullscreen: await outcome(shell.window().isFullscreen()),
      unlisted: await outcome(new Promise((resolve, reject) => {
        const id = 'forged'
        addEventListener('tavrin-bridge-reply', function once(e) {
          const m = JSON.parse(e.detail)
          if (m.id !== id) return
          removeEventListener('tavrin-bridge-reply', once)
          m.ok ? resolve(m.value) : reject(new Error(m.error))
        })
        dispatchEvent(new CustomEvent('tavrin-bridge-call', { detail: JSON.stringify({ id, kind: 'op', name: 'window:set-title', args: {} }) }))
      })),
    })
    for (;;) {
      const todo = await (await fetch(base + '/')).json()
      for (const action of todo) {
        if (action === 'close') await shell.window().close()
        if (action === 'navigate-away') location.href = 'data:text/html,away'
        if (action === 'where') await report('where', location.href)
        if (action === 'offices') location.href = '/offices'

        if (action === 'text') await report('text', document.body.innerText)
        if (action === 'pick-directory') shell.openDialog({ title: 'Locate an office', directory: true }).then((p) => report('picked', p), (e) => report('picked', 'error: ' + e))
        if (action === 'save-file') shell.saveDialog({ title: 'Save a copy', defaultPath: 'copy.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] }).then((p) => report('saved', p), (e) => report('saved', 'error: ' + e))
      }
      await new Promise((r) => setTimeout(r, 100))
    }
  })()
})()
""" % PORT


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_for(what, timeout, predicate=lambda value: True, required=True):
    """The next report named `what` whose value passes `predicate`, within `timeout` seconds.
    When none comes: a failure, or None when not `required`."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            if not required:
                return None
            fail("no report %r within %ss" % (what, timeout))
        try:
            r = reports.get(timeout=left)
        except queue.Empty:
            continue
        if r["what"] == "no-shell":
            fail("the page has no shell object at " + str(r["value"]))
        if r["what"] == what and predicate(r["value"]):
            return r["value"]
        if r["what"] != what:
            pending.append(r)


pending = []


def requeue():
    for r in pending:
        reports.put(r)
    pending.clear()


def act(action):
    with actions_lock:
        actions.append(action)


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=20).stdout


def window_id(timeout=30, name="^Tavrin"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = x("xdotool", "search", "--onlyvisible", "--name", name)
        ids = [i for i in out.split() if i]
        if ids:
            return ids[0]
        time.sleep(0.2)
    fail("no visible window named %s within %ss" % (name, timeout))


def geometry(wid):
    info = x("xwininfo", "-id", wid)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def stable_shot(name):
    """A screenshot once the view has painted: two shots a second apart agree (a blinking clock may
    differ; the rest must be still) and the client drew more than a blank view."""
    shot = os.path.join(SHOTS, name)
    deadline = time.monotonic() + 30
    previous = None
    while True:
        subprocess.run(["/usr/bin/import", "-window", "root", shot], check=True, timeout=30)
        colours = int(subprocess.run(["/usr/bin/identify", "-format", "%k", shot], capture_output=True, text=True,
                                     timeout=30).stdout or 0)
        pixels = subprocess.run(["/usr/bin/convert", shot, "rgb:-"], capture_output=True, timeout=30).stdout
        if colours > 200 and previous is not None and len(pixels) == len(previous) and \
                sum(1 for p, q in zip(pixels[::7], previous[::7]) if p != q) * 7 < len(pixels) // 200:
            return
        previous = pixels
        check(time.monotonic() < deadline, "%s has %d colours: the client did not draw" % (name, colours))
        time.sleep(1)


def wait_exit(proc, timeout, what):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("%s did not end within %ss" % (what, timeout))


root = tempfile.mkdtemp(prefix="tavrin-desktop-e2e-")
home = os.path.join(root, "home")
env = dict(os.environ)
env.update({
    "HOME": home,
    "XDG_DATA_HOME": os.path.join(home, "data"),
    "XDG_CONFIG_HOME": os.path.join(home, "config"),
    "XDG_CACHE_HOME": os.path.join(home, "cache"),
    "TAVRIN_DESKTOP_TEST_SCRIPT": os.path.join(root, "probe.js"),
})
for d in ("data/applications", "config", "cache"):
    os.makedirs(os.path.join(home, d), exist_ok=True)
with open(env["TAVRIN_DESKTOP_TEST_SCRIPT"], "w") as f:
    f.write(PROBE)

# The system browser of this run writes down what it was asked to open.
opened_log = os.path.join(root, "browser.log")
with open(os.path.join(home, "data/applications/e2e-browser.desktop"), "w") as f:
    f.write("[Desktop Entry]\nType=Application\nName=E2E browser\nExec=/bin/sh -c 'echo \"$0\" >> %s' %%u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n"
            % opened_log)
with open(os.path.join(home, "config/mimeapps.list"), "w") as f:
    f.write("[Default Applications]\n" + "".join(
        "x-scheme-handler/%s=e2e-browser.desktop\n" % s for s in ("http", "https", "mailto", "file")))

data_dir = os.path.join(home, "data", "app.tavrin.desktop")
state_file = os.path.join(data_dir, ".window-state.json")
log_file = os.path.join(data_dir, "logs", "tavrin.log")
os.makedirs(SHOTS, exist_ok=True)

try:
    # No display: one sentence, a failure status, no crash.
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    no_display = subprocess.run([TAVRIN], env=bare, capture_output=True, text=True, timeout=30)
    check(no_display.returncode == 1, "without a display the status is %d" % no_display.returncode)
    check(no_display.stderr.count("\n") == 1 and "display" in no_display.stderr,
          "without a display: %r" % no_display.stderr)

    # First start: the data directory becomes the office; the window shows the client.
    first = subprocess.Popen([TAVRIN], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    loaded = wait_for("loaded", 60)
    check(loaded["href"].startswith("tavrin://localhost/"), "page at %s" % loaded["href"])
    check(loaded["origin"] == "tavrin://localhost", "origin %s" % loaded["origin"])
    check(loaded["handlerInPage"] == "undefined", "the page's own world reaches the message handler")

    session = wait_for("session", 30)
    check("ok" in session, "get_host_session failed: %s" % session.get("error"))
    s = session["ok"]
    check(list(s.keys()) == ["wsUrl", "wsPort", "httpPort", "persistenceDegraded", "network", "localIps",
                             "officeId", "officeName", "officeShade", "officeCabinet", "officePath"],
          "session keys %s" % list(s.keys()))
    check(s["wsUrl"] == "ws://127.0.0.1:%d" % s["wsPort"], "wsUrl %s" % s["wsUrl"])
    check(s["officePath"] == data_dir and s["officeName"] == "Office", "session office %s" % s)

    checks = wait_for("checks", 30)
    check(checks["version"] == {"ok": "1.7.1"}, "version %s" % checks["version"])
    check(checks["status"]["ok"]["state"] == "open" and checks["status"]["ok"]["id"] == s["officeId"],
          "office_status %s" % checks["status"])
    check("no_such_command" in checks["unknown"].get("error", ""), "unknown command %s" % checks["unknown"])
    for scheme in ("mailto", "file"):
        check("error" in checks[scheme], "%s opened: %s" % (scheme, checks[scheme]))
    check(checks["https"] == {"ok": None}, "https not opened: %s" % checks["https"])
    check(checks["maximized"] == {"ok": False} and checks["fullscreen"] == {"ok": False},
          "window queries %s %s" % (checks["maximized"], checks["fullscreen"]))
    check("error" in checks["unlisted"], "an operation outside the grants ran: %s" % checks["unlisted"])
    deadline = time.monotonic() + 10
    while not (os.path.exists(opened_log) and "https://example.org/tavrin-e2e" in open(opened_log).read()):
        check(time.monotonic() < deadline, "the system browser was not asked to open the https address")
        time.sleep(0.1)
    check(open(opened_log).read().strip() == "https://example.org/tavrin-e2e",
          "the browser was asked for: %r" % open(opened_log).read())

    # Frameless, 1200 x 800, centred, at least 800 x 600.
    wid = window_id()
    gx, gy, gw, gh = geometry(wid)
    check((gw, gh) == (1200, 800), "window size %dx%d" % (gw, gh))
    check((gx, gy) == ((SCREEN[0] - 1200) // 2, (SCREEN[1] - 800) // 2), "window at %d,%d" % (gx, gy))
    hints = x("xprop", "-id", wid, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS")
    check("minimum size: 800 by 600" in hints, "size hints: %s" % hints)
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = ([^\n]+)", hints)
    fields = [int(v, 0) for v in motif.group(1).split(", ")] if motif else []
    check(len(fields) >= 3 and fields[0] & 0x2 and fields[2] == 0, "decorations: %s" % hints)

    # The client has drawn the cabinet with the office's first case file (many colours, not a blank view).
    deadline = time.monotonic() + 30
    while True:
        act("text")
        text = wait_for("text", 10)
        if "Default" in text and "Opening the cabinet" not in text:
            break
        check(time.monotonic() < deadline, "the cabinet never showed the case file Default: %r" % text[:400])
        time.sleep(0.3)
    stable_shot("desktop-window.png")

    # A second launch with a relative path hands it over, absolute, and ends with 0.
    requeue()
    elsewhere = os.path.join(root, "elsewhere")
    os.makedirs(os.path.join(elsewhere, "Some office"))
    second = subprocess.run([TAVRIN, "Some office"], env=env, cwd=elsewhere, capture_output=True, timeout=20)
    check(second.returncode == 0, "second launch status %d: %s" % (second.returncode, second.stderr))
    requested = wait_for("office-requested", 10)
    check(requested == os.path.join(elsewhere, "Some office"), "office requested: %r" % requested)
    third = subprocess.run([TAVRIN, "--office=../elsewhere/./Some office"], env=env, cwd=os.path.join(root, "home"),
                           capture_output=True, timeout=20)
    check(third.returncode == 0, "third launch status %d" % third.returncode)
    requested = wait_for("office-requested", 10)
    check(requested == os.path.join(elsewhere, "Some office"), "office requested: %r" % requested)

    # The window's size changes reach the page.
    x("xdotool", "windowsize", "--sync", wid, "1100", "750")
    resized = wait_for("resized", 10, lambda v: v["width"] == 1100)
    check(resized["height"] == 750, "resized to %s" % resized)

    # Dialogs: a directory chosen by typing its path; a save dialog dismissed.
    picked_dir = os.path.join(root, "picked")
    os.makedirs(picked_dir)
    act("pick-directory")
    dialog = window_id(20, "^Locate an office$")
    picked = None
    for _ in range(3):  # keys sent before the dialog takes the focus are lost: type again
        x("xdotool", "windowfocus", "--sync", dialog)
        time.sleep(1)
        x("xdotool", "key", "ctrl+a", "BackSpace")
        x("xdotool", "type", "--delay", "30", picked_dir)
        time.sleep(0.5)
        x("xdotool", "key", "Return")
        picked = wait_for("picked", 4, required=False)
        if picked is not None:
            break
    check(picked == picked_dir, "picked %r" % picked)
    act("save-file")
    dialog = window_id(20, "^Save a copy$")
    x("xdotool", "windowfocus", "--sync", dialog)
    x("xdotool", "key", "Escape")
    check(wait_for("saved", 10) is None, "a dismissed save dialog answers none")

    # The page cannot leave the client's pages.
    act("navigate-away")
    time.sleep(1)
    act("where")
    where = wait_for("where", 10)
    check(where.startswith("tavrin://localhost/"), "the page left for %s" % where)

    # The offices room lists the register through the commands.
    requeue()
    act("offices")
    wait_for("loaded", 30, lambda v: v["href"].startswith("tavrin://localhost/offices"))
    deadline = time.monotonic() + 30
    while True:
        act("text")
        text = wait_for("text", 10)
        if "Office" in text and data_dir in text:
            break
        check(time.monotonic() < deadline, "the offices room never listed the open office: %r" % text[:400])
        time.sleep(0.3)
    stable_shot("desktop-offices.png")

    # Closing from the page: the host stops, the state is saved, status 0 within 10 s.
    act("close")
    started = time.monotonic()
    status = wait_exit(first, 12, "the first instance after close")
    check(status == 0, "exit status %d after close" % status)
    check(time.monotonic() - started < 10.5, "the exit took %.1fs" % (time.monotonic() - started))
    saved = json.load(open(state_file))
    check(saved == {"main": {"width": 1100, "height": 750, "x": gx, "y": gy, "maximized": False}},
          "window state %s" % saved)
    log = open(log_file).read()
    check(re.search(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib::office_runtime\]\[INFO\] Office %s open at %s "
                    r"\(http \d+, ws \d+\)$" % (s["officeId"], re.escape(data_dir)), log, re.M),
          "no office-open line in the log:\n" + log)

    # Second start: the saved place is restored; SIGTERM is an exit request too.
    with open(state_file, "w") as f:
        json.dump({"main": {"width": 1000, "height": 700, "x": 40, "y": 60, "maximized": False}}, f)
    requeue()
    while not reports.empty():
        reports.get_nowait()
    again = subprocess.Popen([TAVRIN], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = wait_for("session", 60)
    check(session.get("ok", {}).get("officeId") == s["officeId"], "the same office reopens: %s" % session)
    gx, gy, gw, gh = geometry(window_id())
    check((gx, gy, gw, gh) == (40, 60, 1000, 700), "restored window %s" % ((gx, gy, gw, gh),))
    again.terminate()
    check(wait_exit(again, 12, "the instance after SIGTERM") == 0, "exit status after SIGTERM")

    # Without a session bus the instance runs on its own.
    requeue()
    while not reports.empty():
        reports.get_nowait()
    lone_env = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"))
    lone = subprocess.Popen([TAVRIN], env=lone_env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = wait_for("session", 60)
    check("ok" in session, "without a bus: %s" % session)
    lone.terminate()
    check(wait_exit(lone, 12, "the instance without a bus") == 0, "exit status without a bus")
    print("desktop window e2e: ok", flush=True)
finally:
    server.shutdown()
    shutil.rmtree(root, ignore_errors=True)
