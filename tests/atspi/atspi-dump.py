#!/usr/bin/python3
# Lists what the AT-SPI bus shows of the running player's window, as a screen reader reads it,
# and checks that its controls are named, that the window and the toggles read their state, and
# that the events a screen reader follows come (and that hidden labels stay quiet). Waits for the
# application and for its song to play. Arguments: the application's name, the seconds to wait
# and the player's PID (the wait ends when it is gone). Exit 0: every check passed.
import os
import re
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
    ("check box", {"Song list"}),
    ("check box", {"Elapsed and remaining time"}),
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
unnamed = [r for _, r, n, _ in nodes if r in ("push button", "check box", "slider", "progress bar") and not n]
if unnamed:
    print("controls without a name: %s" % unnamed, file=sys.stderr)
    sys.exit(1)

from gi.repository import GLib  # noqa: E402 (only once the tree is there)

TIME = re.compile(r"^-?\d+:\d\d$")
failures = []


def check(what, ok):
    print("%s %s" % ("ok  " if ok else "FAIL", what))
    if not ok:
        failures.append(what)


def find(node, role, name):
    try:
        if node.getRoleName() == role and node.name == name:
            return node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            found = find(child, role, name) if child is not None else None
            if found is not None:
                return found
    except Exception:
        pass
    return None


def has_state(node, state):
    return node.getState().contains(state)


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Toggle", "Press"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return True
    return False


app = find_app()
window = app.getChildAtIndex(0)
times = find(app, "check box", "Elapsed and remaining time")
songs = find(app, "check box", "Song list")
skip = find(app, "push button", "Skip")

# The window: the application's frame, by its name, with the song as its description.
check("the window is a frame named Zephrola", window.getRoleName() == "frame" and window.name == "Zephrola")
deadline = time.monotonic() + 30
while not window.description and time.monotonic() < deadline:
    time.sleep(0.2)
first_song = window.description
check("the window's description is the song (%r)" % first_song, " \u2013 " in first_song)
# The toggles: check boxes (Qt 6.4's bridge does not pass "checkable" on; the role is checkable
# by itself), off while the art shows without its times.
for name, toggle in (("times", times), ("song list", songs)):
    check("the %s toggle is a check box and off" % name,
          toggle.getRoleName() == "check box" and not has_state(toggle, pyatspi.STATE_CHECKED))

events = []


def on_event(event):
    try:
        role, name = event.source.getRoleName(), event.source.name
    except Exception:
        role, name = "gone", ""
    events.append((time.monotonic(), event.type, role, name, event.detail1))


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:checked",
                                       "object:property-change:accessible-name",
                                       "object:property-change:accessible-description")
# Each step runs after the one before, a few seconds apart, on the event loop that delivers the
# events: a quiet spell with the times hidden, the times shown, the list shown, a skip.
marks = {}
steps = [
    (3000, "hidden", lambda: None),
    (3000, "times", lambda: press(times)),
    (3000, "list", lambda: press(songs)),
    (15000, "skip", lambda: press(skip)),
]


def run_steps(index=0):
    if index == len(steps):
        pyatspi.Registry.stop()
        return False
    wait, mark, act = steps[index]
    marks[mark] = time.monotonic()
    act()
    GLib.timeout_add(wait, run_steps, index + 1)
    return False


GLib.timeout_add(100, run_steps)
pyatspi.Registry.start()


def between(first, last):
    end = marks.get(last, float("inf"))
    return [e for e in events if marks[first] <= e[0] < end]


quiet = [e for e in between("hidden", "times") if e[1].endswith("accessible-name") and TIME.match(e[3] or "")]
check("hidden time labels send no name change (%d sent)" % len(quiet), not quiet)
shown = [e for e in between("times", "list") if e[1].endswith("accessible-name") and TIME.match(e[3] or "")]
check("shown time labels send their name changes (%d sent)" % len(shown), len(shown) > 0)
for mark, last, name in (("times", "list", "Elapsed and remaining time"), ("list", "skip", "Song list")):
    flips = [e for e in between(mark, last) if e[1].startswith("object:state-changed:checked") and e[3] == name]
    check("the %s toggle tells that it is on" % name, any(e[4] == 1 for e in flips))
check("the times toggle reads on", has_state(times, pyatspi.STATE_CHECKED))
check("the song list toggle reads on", has_state(songs, pyatspi.STATE_CHECKED))
retitled = [e for e in between("skip", None) if e[1].endswith("accessible-description") and e[2] == "frame"]
check("the window tells of the next song (%r)" % window.description,
      bool(retitled) and window.description != first_song)
if failures:
    sys.exit(1)
