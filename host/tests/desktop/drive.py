"""What the drivers of the desktop tests share: failing with a message, bounded waits, the command
harness, and a started `tavrin serve`.

Every wait here has a bound and fails with what it waited for.
"""

import contextlib
import json
import queue
import subprocess
import sys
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
