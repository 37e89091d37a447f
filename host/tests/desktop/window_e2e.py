#!/usr/bin/python3
"""The desktop window end to end: the real executable under a virtual display and a private bus.

Usage (under xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --):
    window_e2e.py <tavrin executable> <screenshot directory>

A probe script is put into the page (TAVRIN_DESKTOP_TEST_SCRIPT). It calls the bridge as the
client does, reports what it sees to a small HTTP server of this test, and polls it for actions
(close the window). Every wait is bounded and fails with what it waited for.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time

from drive import Page, check, desktop_home, quiet, screenshot, type_into_dialog, until, wait_exit, window, x

TAVRIN = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2])
SCREEN = (1600, 1000)

page = Page(start="""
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
    })""", actions="""
        if (a.kind === 'close') await shell.window().close()
        if (a.kind === 'navigate-away') location.href = 'data:text/html,away'
        if (a.kind === 'where') await report('where', location.href)
        if (a.kind === 'offices') location.href = '/offices'
        if (a.kind === 'pick-directory') shell.openDialog({ title: 'Locate an office', directory: true }).then((p) => report('picked', p), (e) => report('picked', 'error: ' + e))
        if (a.kind === 'save-file') shell.saveDialog({ title: 'Save a copy', defaultPath: 'copy.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] }).then((p) => report('saved', p), (e) => report('saved', 'error: ' + e))""")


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
        check(screenshot(shot).returncode == 0, "no screenshot %s" % shot)
        colours = int(quiet("/usr/bin/identify", "-format", "%k", shot).stdout or 0)
        pixels = subprocess.run(["/usr/bin/convert", shot, "rgb:-"], capture_output=True, timeout=30).stdout
        if colours > 200 and previous is not None and len(pixels) == len(previous) and \
                sum(1 for p, q in zip(pixels[::7], previous[::7]) if p != q) * 7 < len(pixels) // 200:
            return
        previous = pixels
        check(time.monotonic() < deadline, "%s has %d colours: the client did not draw" % (name, colours))
        time.sleep(1)


def until_text(what, shows):
    """Asks for the page's text until `shows(text)`, for 30 s; the failure quotes the last text."""
    last = [""]

    def probe():
        last[0] = page.text()
        return shows(last[0])
    until(lambda: "%s: %r" % (what, last[0][:400]), 30, probe)


root, home, env = desktop_home("tavrin-desktop-e2e-", page.script)
os.makedirs(os.path.join(home, "data/applications"))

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
    loaded = page.wait_for("loaded", 60)
    check(loaded["href"].startswith("tavrin://localhost/"), "page at %s" % loaded["href"])
    check(loaded["origin"] == "tavrin://localhost", "origin %s" % loaded["origin"])
    check(loaded["handlerInPage"] == "undefined", "the page's own world reaches the message handler")

    session = page.wait_for("session", 30)
    check("ok" in session, "get_host_session failed: %s" % session.get("error"))
    s = session["ok"]
    check(list(s.keys()) == ["wsUrl", "wsPort", "httpPort", "persistenceDegraded", "network", "localIps",
                             "officeId", "officeName", "officeShade", "officeCabinet", "officePath"],
          "session keys %s" % list(s.keys()))
    check(s["wsUrl"] == "ws://127.0.0.1:%d" % s["wsPort"], "wsUrl %s" % s["wsUrl"])
    check(s["officePath"] == data_dir and s["officeName"] == "Office", "session office %s" % s)

    checks = page.wait_for("checks", 30)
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
    until("the system browser was not asked to open the https address", 10,
          lambda: os.path.exists(opened_log) and "https://example.org/tavrin-e2e" in open(opened_log).read(), 0.1)
    check(open(opened_log).read().strip() == "https://example.org/tavrin-e2e",
          "the browser was asked for: %r" % open(opened_log).read())

    # Frameless, 1200 x 800, centred, at least 800 x 600.
    wid = window("^Tavrin", 30)
    gx, gy, gw, gh = geometry(wid)
    check((gw, gh) == (1200, 800), "window size %dx%d" % (gw, gh))
    check((gx, gy) == ((SCREEN[0] - 1200) // 2, (SCREEN[1] - 800) // 2), "window at %d,%d" % (gx, gy))
    hints = x("xprop", "-id", wid, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS")
    check("minimum size: 800 by 600" in hints, "size hints: %s" % hints)
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = ([^\n]+)", hints)
    fields = [int(v, 0) for v in motif.group(1).split(", ")] if motif else []
    check(len(fields) >= 3 and fields[0] & 0x2 and fields[2] == 0, "decorations: %s" % hints)

    # The client has drawn the cabinet with the office's first case file (many colours, not a blank view).
    until_text("the cabinet never showed the case file Default",
               lambda text: "Default" in text and "Opening the cabinet" not in text)
    stable_shot("desktop-window.png")

    # A second launch with a relative path hands it over, absolute, and ends with 0.
    page.requeue()
    elsewhere = os.path.join(root, "elsewhere")
    os.makedirs(os.path.join(elsewhere, "Some office"))
    second = subprocess.run([TAVRIN, "Some office"], env=env, cwd=elsewhere, capture_output=True, timeout=20)
    check(second.returncode == 0, "second launch status %d: %s" % (second.returncode, second.stderr))
    requested = page.wait_for("office-requested", 10)
    check(requested == os.path.join(elsewhere, "Some office"), "office requested: %r" % requested)
    third = subprocess.run([TAVRIN, "--office=../elsewhere/./Some office"], env=env, cwd=os.path.join(root, "home"),
                           capture_output=True, timeout=20)
    check(third.returncode == 0, "third launch status %d" % third.returncode)
    requested = page.wait_for("office-requested", 10)
    check(requested == os.path.join(elsewhere, "Some office"), "office requested: %r" % requested)

    # The window's size changes reach the page.
    x("xdotool", "windowsize", "--sync", wid, "1100", "750")
    resized = page.wait_for("resized", 10, lambda v: v["width"] == 1100)
    check(resized["height"] == 750, "resized to %s" % resized)

    # Dialogs: a directory chosen by typing its path; a save dialog dismissed.
    picked_dir = os.path.join(root, "picked")
    os.makedirs(picked_dir)
    page.act("pick-directory")
    picked = type_into_dialog(window("^Locate an office$", 20), picked_dir,
                              lambda: page.wait_for("picked", 4, required=False))
    check(picked == picked_dir, "picked %r" % picked)
    page.act("save-file")
    dialog = window("^Save a copy$", 20)
    x("xdotool", "windowfocus", "--sync", dialog)
    x("xdotool", "key", "Escape")
    check(page.wait_for("saved", 10) is None, "a dismissed save dialog answers none")

    # The page cannot leave the client's pages.
    page.act("navigate-away")
    time.sleep(1)
    page.act("where")
    where = page.wait_for("where", 10)
    check(where.startswith("tavrin://localhost/"), "the page left for %s" % where)

    # The offices room lists the register through the commands.
    page.requeue()
    page.act("offices")
    page.wait_for("loaded", 30, lambda v: v["href"].startswith("tavrin://localhost/offices"))
    until_text("the offices room never listed the open office", lambda text: "Office" in text and data_dir in text)
    stable_shot("desktop-offices.png")

    # Closing from the page: the host stops, the state is saved, status 0 within 10 s.
    page.act("close")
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
    page.forget()
    again = subprocess.Popen([TAVRIN], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = page.wait_for("session", 60)
    check(session.get("ok", {}).get("officeId") == s["officeId"], "the same office reopens: %s" % session)
    gx, gy, gw, gh = geometry(window("^Tavrin", 30))
    check((gx, gy, gw, gh) == (40, 60, 1000, 700), "restored window %s" % ((gx, gy, gw, gh),))
    again.terminate()
    check(wait_exit(again, 12, "the instance after SIGTERM") == 0, "exit status after SIGTERM")

    # Without a session bus the instance runs on its own.
    page.forget()
    lone_env = dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"))
    lone = subprocess.Popen([TAVRIN], env=lone_env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = page.wait_for("session", 60)
    check("ok" in session, "without a bus: %s" % session)
    lone.terminate()
    check(wait_exit(lone, 12, "the instance without a bus") == 0, "exit status without a bus")
    print("desktop window e2e: ok", flush=True)
finally:
    page.close()
    shutil.rmtree(root, ignore_errors=True)
