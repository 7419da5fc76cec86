#!/usr/bin/python3
# Lists what the AT-SPI bus shows of the running player's window, as a screen reader reads it,
# and checks that its controls are named. Waits for the application and for its song to play.
# Arguments: the application's name, the seconds to wait and the player's PID (the wait ends
# when it is gone). Exit 0: every control named.
import os
import sys
import time

import pyatspi

APP, WAIT, PID = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])


def player_runs():
    try:
        os.kill(PID, 0)
        return True
    except OSError:
        return False

# Role and names (None: any name but the empty one) to be found, each at least once. The
# progress bar is left out: it is on screen only while the times are shown.
EXPECTED = [
    ("push button", {"Pause", "Play"}),
    ("push button", {"Skip"}),
    ("push button", {"Buy"}),
    ("push button", {"About"}),
    ("push button", {"Song list", "Album art"}),
    ("slider", {"Volume"}),
    ("label", None),
]


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower() == APP.lower():
            return app
    return None


def walk(node, depth, out):
    try:
        role, name = node.getRoleName(), node.name
        value = None
        try:
            value = node.queryValue().currentValue
        except NotImplementedError:
            pass
        out.append((depth, role, name, value))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as error:  # a view going away while it is read
        out.append((depth, "gone", str(error), None))


def missing(nodes):
    left = []
    for role, names in EXPECTED:
        if not any(r == role and n and (names is None or n in names) for _, r, n, _ in nodes):
            left.append((role, names))
    return left


deadline = time.monotonic() + WAIT
nodes, left = [], EXPECTED
while time.monotonic() < deadline and player_runs():
    app = find_app()
    if app is not None:
        nodes = []
        walk(app, 0, nodes)
        left = missing(nodes)
        if not left:
            break
    time.sleep(0.5)

for depth, role, name, value in nodes:
    print("%s%s %r%s" % ("  " * depth, role, name, "" if value is None else " value=%g" % value))
if left:
    print("not found: %s" % left, file=sys.stderr)
    sys.exit(1)
unnamed = [r for _, r, n, _ in nodes if r in ("push button", "slider", "progress bar") and not n]
if unnamed:
    print("controls without a name: %s" % unnamed, file=sys.stderr)
    sys.exit(1)
