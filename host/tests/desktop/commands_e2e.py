#!/usr/bin/python3
"""The desktop's commands from another process: the command harness over stdin and stdout, with the
register and office.lock looked at on disk, and offices held by second processes (the headless
server itself, and a holder that never answers).

Usage: commands_e2e.py <tavrin-command-harness> <tavrin>

Every wait is bounded and fails with what it waited for.
"""

import fcntl
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from drive import Harness, check, serving

HARNESS = None  # set by main
TAVRIN = None


def read_json(path):
    with open(path) as f:
        return json.load(f)


def lock_is_held(office):
    """Whether another process holds office.lock, tried as a second process would."""
    fd = os.open(os.path.join(office, "office.lock"), os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def register_and_offices(root, web):
    data = os.path.join(root, "data")
    parent = os.path.join(root, "parent")
    # The preferred ports held here: the office opens all the same. (A port another process has
    # may come free at any moment, so only those held here are checked.)
    taken = {}
    for port in (3883, 8080):
        sock = socket.socket()
        try:
            sock.bind(("", port))
            sock.listen(1)
            taken[port] = sock
        except OSError:
            sock.close()
    h = Harness(HARNESS, data, web)
    check(h.ready["pid"] == h.proc.pid, "ready names another process: %s" % h.ready)
    check(h.ok("office_status") == {"state": "none"}, "status before any office")
    check(h.ok("list_offices") == {"offices": [], "openId": None}, "an empty register lists nothing")

    # Create: opened, told, titled, registered, locked with its kind and port.
    river = h.ok("create_office", parentDir=parent, name="  Riverside  ")
    check(river["name"] == "Riverside" and river["path"] == os.path.join(parent, "Riverside"), "created %s" % river)
    check(h.event("tavrin://office-opened") == river, "the office-opened payload is the office")
    check(h.title() == "Tavrin", "one office titles the window Tavrin")
    reg = read_json(os.path.join(data, "offices.json"))
    check(reg["version"] == 1 and reg["lastOpenedId"] == river["id"], "register after create: %s" % reg)
    check([(e["id"], e["path"]) for e in reg["offices"]] == [(river["id"], river["path"])], "register entries %s" % reg)
    session = h.ok("get_host_session")
    holder = read_json(os.path.join(river["path"], "office.lock"))
    check(holder["pid"] == h.proc.pid and holder["kind"] == "desktop", "lock record %s" % holder)
    check(holder["httpPort"] == session["httpPort"], "the lock names the bound port: %s / %s" % (holder, session))
    check(lock_is_held(river["path"]), "the open office's lock is held")
    check(not {session["httpPort"], session["wsPort"]} & set(taken), "bound a port held here: %s" % session)
    opened_line = h.wait(lambda l: "log" in l and l["log"]["message"].startswith("Office %s open at " % river["id"]),
                         "the open log line")["log"]
    check(opened_line == {"target": "app_lib::office_runtime", "level": "INFO",
                          "message": "Office %s open at %s (http %d, ws %d)" % (river["id"], river["path"],
                                                                             session["httpPort"], session["wsPort"])},
          "the open line %s" % opened_line)
    for sock in taken.values():
        sock.close()

    # A second office: the first is let go, the title names the open one.
    hill = h.ok("create_office", parentDir=parent, name="Hillside")
    check(h.event("tavrin://office-opened") == hill, "second office-opened")
    check(h.title() == "Tavrin: Hillside", "two offices title the window with the open one's name")
    check(not lock_is_held(river["path"]) and lock_is_held(hill["path"]), "locks after the second create")
    check(h.error("create_office", parentDir=parent, name="Hillside") == hill["path"] + " is already an office.",
          "a second create of one folder")
    check(h.error("create_office", parentDir=os.path.join(hill["path"], "boards"), name="x") ==
          "That location overlaps the office at %s. An office cannot hold another one." % hill["path"],
          "create inside an office")

    # Name, shade and cabinet, on the office that is not open and on the open one.
    check(h.ok("rename_office", id=river["id"], name="River\tside ") == "Riverside", "rename drops the tab")
    check(h.ok("rename_office", id=river["id"], name="River Side") == "River Side", "rename")
    check(read_json(os.path.join(river["path"], "office.json"))["name"] == "River Side", "office.json renamed")
    check(h.ok("set_office_shade", id=hill["id"], shade=" moss ") == "moss", "shade trimmed")
    check(h.error("set_office_shade", id="nosuchid00", shade="Moss") == "A shade is a short lowercase name.",
          "a malformed shade before the register")
    check(h.ok("set_office_cabinet", id=hill["id"], cabinet="steel") == "steel", "cabinet")
    check(h.ok("set_office_shade", id=river["id"]) is None, "a left-out shade clears")
    check("shade" not in read_json(os.path.join(river["path"], "office.json")), "a cleared shade leaves office.json")
    manifest = read_json(os.path.join(hill["path"], "office.json"))
    check((manifest["shade"], manifest["cabinet"]) == ("moss", "steel"), "office.json of the open office %s" % manifest)
    session = h.ok("get_host_session")
    check((session["officeShade"], session["officeCabinet"]) == ("moss", "steel"), "the running host follows")
    listing = h.ok("list_offices")
    check(listing["openId"] == hill["id"], "openId")
    names = [(o["name"], o["open"], o["missing"], o["shade"], o["cabinet"]) for o in listing["offices"]]
    check(names == [("River Side", False, False, None, None), ("Hillside", True, False, "moss", "steel")],
          "listing %s" % names)

    # Switch back, then forget the other one.
    switched = h.ok("switch_office", id=river["id"])
    check(switched == {"id": river["id"], "name": "River Side", "path": river["path"]}, "switched %s" % switched)
    check(h.event("tavrin://office-opened") == switched, "switch tells the page")
    check(h.title() == "Tavrin: River Side", "switch titles the window")
    check(lock_is_held(river["path"]) and not lock_is_held(hill["path"]), "locks after the switch")
    check(h.ok("switch_office", id=river["id"]) == switched, "switching to the open office")
    link = os.path.join(root, "river-link")
    os.symlink(river["path"], link)
    check(h.ok("open_office_at", path=link + "/.") == switched, "the open office through a link")
    h.no_more("event")

    # A moved office keeps its id: its entry follows it, the register never holds it twice.
    moved = os.path.join(parent, "Hillside moved")
    os.rename(hill["path"], moved)
    hill = dict(hill, path=moved)
    check(h.ok("open_office_at", path=moved) == hill, "the moved office opens")
    check(h.event("tavrin://office-opened") == hill, "the moved office is told")
    h.title()
    reg = read_json(os.path.join(data, "offices.json"))
    check([(e["id"], e["path"]) for e in reg["offices"]] == [(river["id"], river["path"]), (hill["id"], moved)],
          "register after the move %s" % reg)
    check(h.ok("switch_office", id=river["id"]) == switched, "back to River Side")
    h.event("tavrin://office-opened")
    h.title()
    check(h.error("forget_office", id=river["id"]) == "Close this office before taking it off the list.",
          "forgetting the open office")
    check(h.ok("forget_office", id=hill["id"]) is None, "forget")
    reg = read_json(os.path.join(data, "offices.json"))
    check([e["id"] for e in reg["offices"]] == [river["id"]] and reg["lastOpenedId"] == river["id"],
          "register after forget %s" % reg)
    check(os.path.isfile(os.path.join(hill["path"], "office.json")), "a forgotten office's files stay")
    check(h.error("switch_office", id=hill["id"]) == "That office is not in the register.", "switch to a forgotten one")

    # The bridge's own refusals.
    declined = h.call("Switch_office", id=river["id"])
    check(declined.get("declined") is True, "a name in another case is declined: %s" % declined)
    check(h.error("switch_office") == "Command switch_office is missing its argument id.", "missing argument")
    check(h.error("rename_office", id=river["id"], name=None) ==
          "Command rename_office: the argument name must be a text.", "null required argument")
    check(h.error("set_office_cabinet", id=river["id"], cabinet=3) ==
          "Command set_office_cabinet: the argument cabinet must be a text.", "mistyped optional argument")
    h.no_more("event")
    h.close()
    check(not lock_is_held(river["path"]), "the lock is let go at exit")
    return data, river, hill


def served_by_the_headless_server(root, web, data, hill):
    """The server of this machine holds an office: the start-up opens nothing and offers its address."""
    with serving([TAVRIN, "serve", "--office", hill["path"], "--web-root", web, "--http-port", "0", "--ws-port", "0",
                  "--no-mdns", "--print-ready"]) as (serve, ready):
        port = ready["httpPort"]
        h = Harness(HARNESS, data, web, startup=["--office", hill["path"]])
        served = h.event("tavrin://office-served-here")
        expected = {"path": hill["path"], "officeName": "Hillside", "holderKind": "server", "pid": serve.pid,
                    "holderVersion": "1.7.1", "appVersion": "1.7.1", "httpPort": port,
                    "url": "http://127.0.0.1:%d" % port}
        check(served == expected, "served-here record %s" % served)
        h.wait(lambda l: l.get("startup") == "done", "the end of the start-up")
        status = h.ok("office_status")
        check(status == dict({"state": "servedHere"}, **expected), "status %s" % status)
        check(h.error("switch_office", id="nosuchid00") == "That office is not in the register.", "still answers")
        h.no_more("title")
        check(not os.path.exists(os.path.join(data, "office.json")), "no other candidate was tried")
        h.close()


def served_by_another_desktop(root, web, data, hill):
    """Another desktop of this machine holds the office: its record, and no address to offer."""
    other = Harness(HARNESS, os.path.join(root, "other-data"), web)
    other.ok("open_office_at", path=hill["path"])
    h = Harness(HARNESS, data, web, startup=["--office=" + hill["path"]])
    served = h.event("tavrin://office-served-here")
    check((served["holderKind"], served["pid"], served["url"]) == ("desktop", other.proc.pid, None),
          "a desktop holder's record %s" % served)
    check(served["httpPort"] == other.ok("get_host_session")["httpPort"], "the holder's port %s" % served)
    h.wait(lambda l: l.get("startup") == "done", "the end of the start-up")
    h.close()
    other.close()


def a_register_as_found_on_disk(root, web, data, river):
    """Entries that are gone, not offices or under a syncing service; a refused --office falls back."""
    plain = os.path.join(root, "plain")
    os.makedirs(plain)
    a_file = os.path.join(root, "a-file")
    with open(a_file, "w") as f:
        f.write("x")
    synced = os.path.join(root, "Dropbox", "Club")
    with open(os.path.join(data, "offices.json"), "w") as f:
        json.dump({"version": 1, "lastOpenedId": river["id"], "offices": [
            {"id": "plain00001", "path": plain, "lastOpenedAt": 1},
            {"id": "file000001", "path": a_file, "lastOpenedAt": 2},
            {"id": "synced0001", "path": synced, "lastOpenedAt": 3},
            {"id": river["id"], "path": river["path"], "lastOpenedAt": 4}]}, f)
    nowhere = os.path.join(root, "nowhere")
    h = Harness(HARNESS, data, web, startup=["--office", nowhere])
    refused = h.wait(lambda l: "log" in l and l["log"]["message"].startswith("--office "), "the refusal line")["log"]
    check(refused == {"target": "app_lib::office_runtime", "level": "ERROR",
                      "message": "--office %s refused: %s is not an office." % (nowhere, nowhere)},
          "refusal %s" % refused)
    check(h.event("tavrin://office-opened")["id"] == river["id"], "the last opened office comes first")
    h.wait(lambda l: l.get("startup") == "done", "the end of the start-up")
    listing = h.ok("list_offices")
    items = {o["id"]: (o["name"], o["missing"], o["problem"], o["syncWarning"]) for o in listing["offices"]}
    check(items == {"plain00001": ("plain", False, plain + " holds no office.json.", None),
                    "file000001": ("a-file", True, None, None),
                    "synced0001": ("Club", True, None, "Dropbox"),
                    river["id"]: ("River Side", False, None, None)}, "listing %s" % items)
    check(h.error("rename_office", id="plain00001", name="x") == plain + " holds no office.json.",
          "renaming an entry without office.json")
    check(os.listdir(plain) == [], "nothing written into it")
    own = h.ok("inspect_office_location", parentDir=os.path.dirname(river["path"]), name="Riverside")
    check(own == {"path": river["path"], "exists": True, "isOffice": True, "notEmpty": True, "nestedIn": None,
                  "syncWarning": None}, "inspecting a registered office's own folder: %s" % own)
    check(h.error("create_office", parentDir=root, name="a-file").startswith("Cannot create %s: " % a_file),
          "creating where a file stands")
    check(h.ok("inspect_office_location", parentDir=os.path.join(root, "Dropbox"), name="Club")["syncWarning"] ==
          "Dropbox", "a syncing service's folder")
    h.close()


def a_start_that_fails(root, web, data, river):
    """An office whose host cannot start: the previous office comes back; with none, nothing is open."""
    broken = os.path.join(root, "broken")
    os.makedirs(broken)
    with open(os.path.join(broken, "office.json"), "w") as f:
        json.dump({"office": 1, "id": "broken0001", "name": "Broken", "createdAt": 0, "createdBy": "1.7.1"}, f)
    with open(os.path.join(broken, "boards"), "w") as f:
        f.write("a file where the boards folder belongs")

    h = Harness(HARNESS, os.path.join(root, "first-data"), web)
    reason = h.error("open_office_at", path=broken)
    check(reason.startswith("Cannot prepare %s: " % broken), "the start's text: %s" % reason)
    check(h.ok("office_status") == {"state": "none"}, "nothing is open after a failed first start")
    h.no_more("event")
    h.close()

    h = Harness(HARNESS, data, web)
    switched = h.ok("switch_office", id=river["id"])
    h.event("tavrin://office-opened")
    h.title()
    check(h.error("open_office_at", path=broken) == reason, "the same text after a switch")
    check(h.event("tavrin://office-opened") == switched, "the previous office is told again")
    messages = [l["log"]["message"] for l in h.seen if "log" in l]
    check("Reopening %s after a failed switch" % river["path"] in messages, "reopen lines %s" % messages)
    check(any(m.startswith("Office %s reopened on port " % river["id"]) for m in messages), "reopen lines %s" % messages)
    check(h.ok("office_status") == dict({"state": "open"}, **switched), "the previous office is open again")
    check(lock_is_held(river["path"]) and not lock_is_held(broken), "locks after the failed switch")
    reg = read_json(os.path.join(data, "offices.json"))
    check("broken0001" not in [e["id"] for e in reg["offices"]], "a failed office is not registered: %s" % reg)
    h.no_more("title")
    h.close()


def the_start_up_candidates(root, web):
    """A last-opened id with no entry, one folder written two ways, then the data directory."""
    data = os.path.join(root, "fresh-data")
    plain = os.path.join(root, "plain")
    os.makedirs(data)
    with open(os.path.join(data, "offices.json"), "w") as f:
        json.dump({"version": 1, "lastOpenedId": "gone000001", "offices": [
            {"id": "plain00001", "path": plain, "lastOpenedAt": 1},
            {"id": "plain00002", "path": plain + "/", "lastOpenedAt": 2}]}, f)
    h = Harness(HARNESS, data, web, startup=[])
    opened = h.event("tavrin://office-opened")
    check((opened["name"], opened["path"]) == ("Office", data), "the data directory becomes the office: %s" % opened)
    h.wait(lambda l: l.get("startup") == "done", "the end of the start-up")
    tried = [l["log"]["message"] for l in h.seen if "log" in l and l["log"]["message"].startswith("Cannot open office at")]
    check(tried == ["Cannot open office at %s: %s is not an office." % (plain, plain)], "candidates tried %s" % tried)
    reg = read_json(os.path.join(data, "offices.json"))
    check(reg["lastOpenedId"] == opened["id"] and len(reg["offices"]) == 3, "register after the start-up %s" % reg)
    h.close()


def served_by_a_silent_holder(root, web, data):
    """A holder that records a server port but never answers: no address after at most a second."""
    office = os.path.join(root, "silent")
    os.makedirs(office)
    with open(os.path.join(office, "office.json"), "w") as f:
        json.dump({"office": 1, "id": "silent0001", "name": "Silent", "createdAt": 0, "createdBy": "1.7.1"}, f)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)  # connects, never answers
    port = listener.getsockname()[1]
    holder = subprocess.Popen([sys.executable, "-c", """
import fcntl, json, os, socket, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
os.ftruncate(fd, 0)
os.write(fd, json.dumps({"pid": os.getpid(), "host": socket.gethostname(), "version": "1.7.0",
                         "openedAt": 1, "kind": "server", "httpPort": int(sys.argv[2])}).encode())
print("held", flush=True)
sys.stdin.read()
""", os.path.join(office, "office.lock"), str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(holder.stdout.readline().strip() == "held", "the holder did not take the lock")
        started = time.monotonic()
        h = Harness(HARNESS, data, web, startup=[office])
        served = h.event("tavrin://office-served-here")
        took = time.monotonic() - started
        check(served["url"] is None and served["httpPort"] == port and served["holderVersion"] == "1.7.0",
              "silent holder's record %s" % served)
        check(served["pid"] == holder.pid and served["officeName"] == "Silent", "silent holder's record %s" % served)
        check(took < 5, "the probe took %.1f s" % took)
        h.wait(lambda l: l.get("startup") == "done", "the end of the start-up")
        check(h.ok("office_status")["url"] is None, "status without an address")
        h.close()
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)
        listener.close()


def main():
    global HARNESS, TAVRIN
    HARNESS, TAVRIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    root = tempfile.mkdtemp(prefix="tavrin-commands-")
    try:
        root = os.path.realpath(root)
        web = os.path.join(root, "web")
        os.makedirs(web)
        with open(os.path.join(web, "index.html"), "w") as f:
            f.write("<!doctype html><title>Tavrin</title>")
        data, river, hill = register_and_offices(root, web)
        served_by_the_headless_server(root, web, data, hill)
        served_by_another_desktop(root, web, data, hill)
        served_by_a_silent_holder(root, web, data)
        a_register_as_found_on_disk(root, web, data, river)
        a_start_that_fails(root, web, data, river)
        the_start_up_candidates(root, web)
        print("ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
