#!/usr/bin/python3
"""Both faces of an installed Tavrin serve the one installed copy of the web client.

Usage: installed_web_root.py <cmake> <build directory> <tavrin-command-harness>

Installs the build into a temporary prefix, puts the command harness beside the installed
executable (so it finds its web root as the desktop does), opens an office through it and asks
its host for "/"; then asks the installed `tavrin serve`, started without --web-root, the same.
Every wait is bounded.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

from drive import Harness, check, serving


def fetch(port):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open("http://127.0.0.1:%d/" % port, timeout=10) as response:
        return response.status, response.read()


def check_installed(prefix, harness):
    web = os.path.join(prefix, "share", "tavrin-server", "web")
    linked = os.path.join(prefix, "lib", "Tavrin", "tavrin-web")
    check(os.path.isfile(os.path.join(web, "index.html")), "no client under share/tavrin-server/web")
    check(os.path.realpath(linked) == os.path.realpath(web), "lib/Tavrin/tavrin-web is not the installed client")
    with open(os.path.join(web, "index.html"), "rb") as f:
        index = f.read()

    # The desktop's lookup, from beside the installed executable (a hard link keeps its place).
    placed = os.path.join(prefix, "bin", "tavrin-command-harness")
    try:
        os.link(harness, placed)
    except OSError:
        shutil.copy2(harness, placed)
    root = os.path.dirname(prefix)
    h = Harness(placed, os.path.join(root, "data"), None)
    check(h.ready["webRoot"] == linked, "the desktop's web root is %s" % h.ready["webRoot"])
    h.ok("create_office", parentDir=root, name="Installed")
    status, body = fetch(h.ok("get_host_session")["httpPort"])
    check(status == 200 and body == index, "the desktop's host served %d, %d bytes" % (status, len(body)))
    h.close()

    with serving([os.path.join(prefix, "bin", "tavrin"), "serve", "--office", os.path.join(root, "served"), "--create",
                  "--http-port", "0", "--ws-port", "0", "--no-mdns", "--print-ready"],
                 "the installed tavrin serve") as (_, ready):
        status, body = fetch(ready["httpPort"])
        check(status == 200 and body == index, "the server served %d, %d bytes" % (status, len(body)))


def main():
    cmake, build, harness = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    root = os.path.realpath(tempfile.mkdtemp(prefix="tavrin-installed-"))
    try:
        prefix = os.path.join(root, "usr")
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL,
                       timeout=120)
        check_installed(prefix, harness)
        print("ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
