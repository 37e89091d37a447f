#!/usr/bin/python3
"""The desktop's host commands in the real window: the real executable under a virtual display.

Usage (under xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --):
    host_commands_window_e2e.py <tavrin executable> <screenshot directory>

The backup chip backs up every case file into a folder typed into the real folder dialog; a
picture chosen with the board's image tool in the real file dialog is stored with its preview,
placed on the cork (the board's next backup links it) and copied out again. As root with iproute2, the window runs in a network namespace of its own and a
second host (`tavrin serve`) announces itself from another one: the cabinet's discovery banner
names it. A probe script in the page (TAVRIN_DESKTOP_TEST_SCRIPT) reports to this test's HTTP
server and takes its actions from it. Every wait is bounded and fails with what it waited for.
"""

import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import time

from drive import Page, check, desktop_home, fail, quiet, screenshot, stop, type_into_dialog, until, window, windows, x

TAVRIN = os.path.abspath(sys.argv[1])
SHOTS = os.path.abspath(sys.argv[2])
ID = str(os.getpid())
NS_WINDOW, NS_OTHER = "tvhw" + ID, "tvho" + ID
ADDRESS_WINDOW, ADDRESS_OTHER = "10.251.7.1", "10.251.7.2"


def namespaces_possible():
    return os.geteuid() == 0 and shutil.which("ip") is not None


def make_namespaces():
    """Two namespaces joined by a veth pair; False when the machine does not allow them."""
    if quiet("ip", "netns", "add", NS_WINDOW).returncode != 0:
        return False
    quiet("ip", "netns", "add", NS_OTHER)
    dev_w, dev_o = "tvw" + ID[:8], "tvo" + ID[:8]
    steps = [["ip", "link", "add", dev_w, "netns", NS_WINDOW, "type", "veth", "peer", "name", dev_o, "netns", NS_OTHER]]
    for ns, dev, address in ((NS_WINDOW, dev_w, ADDRESS_WINDOW), (NS_OTHER, dev_o, ADDRESS_OTHER)):
        steps += [["ip", "-n", ns, "link", "set", "lo", "up"], ["ip", "-n", ns, "addr", "add", address + "/24", "dev", dev],
                  ["ip", "-n", ns, "link", "set", dev, "up"], ["ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev]]
    for step in steps:
        check(quiet(*step).returncode == 0, "cannot set up the namespaces: %s" % " ".join(step))
    return True


def enter_namespace(name):
    """Moves this thread, and so every thread and process it starts from now on, into `name`."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    check(libc.setns(fd, 0x40000000) == 0, "setns failed: %s" % os.strerror(ctypes.get_errno()))  # CLONE_NEWNET
    os.close(fd)


isolated = namespaces_possible() and make_namespaces()
if isolated:
    enter_namespace(NS_WINDOW)
else:
    print("host commands window e2e: without network namespaces (needs root and iproute2): "
          "the second host's announcement is not checked", flush=True)

# The report server is bound inside the window's namespace, where the window reaches it.
page = Page(start="""
    await report('loaded', location.href)""", actions="""
        if (a.kind === 'click') {
          const el = a.selector ? document.querySelector(a.selector) : [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === a.text)
          if (el) el.click()
          await report('clicked', !!el)
        }
        if (a.kind === 'go') { history.pushState(null, '', a.path); dispatchEvent(new PopStateEvent('popstate', { state: null })); await report('went', location.pathname) }
        if (a.kind === 'images') await report('images', [...document.querySelectorAll('[data-board-record] img')].map((i) => i.getAttribute('src') || ''))
        if (a.kind === 'invoke') report('invoked', await outcome(shell.invoke(a.name, a.args)))
        if (a.kind === 'pick') shell.openDialog({ title: a.title }).then((p) => report('picked', p), (e) => report('picked', 'error: ' + e))""")


def visible(title):
    return windows("^" + re.escape(title) + "$")


def type_into(title, path):
    dialog = window("^" + re.escape(title) + "$", 20, "a dialog named %r" % title)
    if not type_into_dialog(dialog, path, lambda: time.sleep(1.5) or not visible(title)):
        fail("the dialog %r did not take %s" % (title, path))


def files_under(top):
    return sorted(os.path.relpath(os.path.join(d, n), top) for d, _, names in os.walk(top) for n in names)


root, home, env = desktop_home("tavrin-host-commands-e2e-", page.script)
data_dir = os.path.join(home, "data", "app.tavrin.desktop")
os.makedirs(SHOTS, exist_ok=True)
desktop = other = None
try:
    if isolated:
        web = os.path.join(root, "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write("<p>other</p>")
        other_log = open(os.path.join(root, "other.log"), "w")
        other = subprocess.Popen(["ip", "netns", "exec", NS_OTHER, TAVRIN, "serve", "--office", os.path.join(root, "other"),
                                  "--create", "--web-root", web, "--http-port", "0", "--ws-port", "0"],
                                 stdout=other_log, stderr=subprocess.STDOUT)
    desktop = subprocess.Popen([TAVRIN], env=env, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    page.wait_for("loaded", 60)
    until("the cabinet shows the case file Default", 30, lambda: "Default" in page.text())
    folders = json.load(open(os.path.join(data_dir, "folders.json")))
    case_file = folders[0]["id"]

    # The backup chip: its dialog's button, then the folder typed into the folder dialog.
    chosen = os.path.join(root, "chosen", "backups")
    os.makedirs(chosen)
    page.act("click", selector='[data-testid="backup-chip"]')
    check(page.wait_for("clicked", 10), "no backup chip")
    time.sleep(0.5)
    page.act("click", selector='[data-testid="backup-run"]')
    check(page.wait_for("clicked", 10), "no button to back up")
    type_into("Choose a folder for the backup", chosen)
    expected = ["Office/%s/%s.md" % (f["name"], f["name"]) for f in folders] + ["Office/index.md"]
    until("the backup wrote %s" % expected, 20, lambda: all(e in files_under(chosen) for e in expected))
    until("the chip says the backup was just taken", 10, lambda: "Backup just now" in page.text())
    time.sleep(0.5)
    screenshot(os.path.join(SHOTS, "desktop-backup.png"))
    page.act("click", text="Close")
    check(page.wait_for("clicked", 10), "no button to close the backup dialog")

    # A picture chosen through the board's own image tool and the desktop's file dialog.
    picture = os.path.join(root, "Lobby.JPG")
    subprocess.run(["convert", "-size", "3000x2000", "gradient:red-blue", picture], check=True, timeout=60)
    page.act("go", path="/board/" + case_file)
    page.wait_for("went", 10)
    media = os.path.join(data_dir, "boards", case_file, "media", "images")
    def tool_clicked():
        page.act("click", selector='[data-testid="tool-image"]')
        return page.wait_for("clicked", 10)
    until("the board's image tool", 30, tool_clicked)
    type_into("Select Image", picture)
    # The original lands before its preview is made: wait for the preview, then check the pair.
    def stored_pair():
        names = sorted(n for n in os.listdir(media) if n.endswith(".jpg")) if os.path.isdir(media) else []
        return names if any(n.endswith(".board.jpg") for n in names) else None
    stored = until("the picture stored with its preview", 30, stored_pair)
    check(len(stored) == 2 and stored[0].endswith(".board.jpg") and stored[1] == stored[0].replace(".board", ""),
          "stored %s" % stored)
    item = {"id": stored[1][:-len(".jpg")]}
    preview = x("identify", "-format", "%wx%h", os.path.join(media, stored[0]))
    check(preview == "2048x1365", "preview %s" % preview)
    # Stored first, then placed where the cork is pressed, as the status line asks.
    until("the board asks where to place the picture", 20, lambda: "to place the" in page.text())
    wid = window("^Tavrin", 10, "the window")
    x("xdotool", "mousemove", "--window", wid, "600", "450")
    x("xdotool", "click", "1")

    def shown():
        page.act("images")
        return [src for src in page.wait_for("images", 10) if item["id"] in src]
    until("the board shows the picture on a placed record", 30, shown)
    until("the board is done placing", 10, lambda: "to place the" not in page.text())
    # The board's document holds the record: a backup of it links the stored picture.
    def board_links_picture():
        page.act("invoke", name="backup_all_folders", args={"format": "md", "targetDir": os.path.join(root, "after")})
        report = page.wait_for("invoked", 30)
        check("ok" in report, "backup_all_folders %s" % report)
        board = [e for e in report["ok"]["exported"] if e["folderId"] == case_file][0]["primaryPath"]
        return item["id"] + ".jpg" in open(board).read()
    until("the board's backup links the picture", 20, board_links_picture)
    x("xdotool", "mousemove", "--window", wid, "1100", "700")
    time.sleep(1.5)
    screenshot(os.path.join(SHOTS, "desktop-board-import.png"))
    page.act("go", path="/")
    page.wait_for("went", 10)
    copy = os.path.join(root, "copy.jpg")
    page.act("invoke", name="save_media_copy", args={
        "mediaPath": "/media/folders/%s/images/%s?original=1" % (case_file, item["id"]), "destination": copy})
    saved = page.wait_for("invoked", 30)
    check(saved == {"ok": None} and open(copy, "rb").read() == open(picture, "rb").read(), "save_media_copy %s" % saved)

    if isolated:
        # The other namespace's host, and only it, in the answer and on the banner.
        def others():
            page.act("invoke", name="discover_hosts", args={})
            found = page.wait_for("invoked", 30)
            check("ok" in found, "discover_hosts %s" % found)
            check(not [h for h in found["ok"] if ADDRESS_WINDOW in h["ips"]], "the window's own host listed: %s" % found)
            return [h for h in found["ok"] if h["ips"] == [ADDRESS_OTHER]]
        hosts = until(lambda: "discover_hosts finds the host of the other namespace (its log: %s)"
                      % open(os.path.join(root, "other.log")).read(), 40, others)
        check(len(hosts) == 1 and hosts[0]["version"] == "1.7.1" and hosts[0]["wsPort"], "discovered %s" % hosts)
        until("the cabinet's banner names the other host", 60,
              lambda: "Another Tavrin host is on this network: %s" % hosts[0]["name"] in page.text())
        time.sleep(0.5)
        screenshot(os.path.join(SHOTS, "desktop-discovery.png"))
    print("host commands window e2e: ok", flush=True)
finally:
    for proc in (desktop, other):
        if proc:
            stop(proc, 12)
    page.close()
    shutil.rmtree(root, ignore_errors=True)
    if isolated:
        quiet("ip", "netns", "del", NS_WINDOW)
        quiet("ip", "netns", "del", NS_OTHER)
