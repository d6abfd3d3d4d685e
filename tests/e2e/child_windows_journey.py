#!/usr/bin/python3
"""A conversation in a window of its own, a process beside the main window's. It knows where the window manager
shows it: assistive technology reports its real place, a press at a control's reported place reaches that
control, and its drop-down and file dialog open over it rather than over the main window. A picture's window
knows its place too. Without a tray (this desktop has none), closing the main window ends the conversation
window with it."""

import os
import re
import time
import subprocess

import pyatspi

from files_forward_journey import png, token_of, upload
from velmora_e2e import (Session, _walk, catalogue, click, find, find_all, forget_device, key, leaving_no_trace,
                         list_rows, press, run, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def alive(pid):
    """Whether a process runs (an ended child that nobody has reaped yet counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def x_windows(pid):
    """The shown X windows of a process, as the X server has them: (id, x, y, width, height)."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    windows = []
    for wid in ids:
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        values = {}
        for name, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"),
                            ("h", "Height")):
            m = re.search(r"%s:\s+(-?\d+)" % label, info)
            if m:
                values[name] = int(m.group(1))
        if len(values) == 4 and values["w"] > 1 and values["h"] > 1:
            windows.append((wid, values["x"], values["y"], values["w"], values["h"]))
    return windows


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def inside(rect, point):
    x, y, w, h = rect
    return x <= point[0] < x + w and y <= point[1] < y + h


def open_in_own_window(session):
    """Signs in, opens Bob's conversation and moves it into a window of its own; answers the main program, the
    conversation window's program and its process id."""
    app = sign_in(session)
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                    if r[0] == "Bob Lee"])
    click(bob[0][2])
    press(find(app, "button", T["chatOpenInNewWindow"]))
    pid = wait_until("the conversation window's process", lambda: (children_of(session.tessaly.pid) or [None])[0])
    window = wait_until("the conversation window on the accessibility bus", lambda: Session._app_of(pid), timeout=60)
    find(window, "text", T["chatSendHint"], timeout=60)  # signed in with the main window's session
    return app, window, pid


def placed_window_knows_its_place(session):
    forget_device()
    app, window, pid = open_in_own_window(session)
    # Its one window as the X server shows it: beside the main window, away from the screen's corner.
    shown = wait_until("the conversation window on the screen",
                       lambda: [w for w in x_windows(pid) if (w[3], w[4]) == (520, 720)])[0]
    rect = shown[1:]
    if rect[0] < 400:
        raise AssertionError("the conversation window is not beside the main window: %r" % (rect,))

    # Assistive technology reports the window where it is.
    frame = window.getChildAtIndex(0)
    reported = wait_until("the window's reported place", lambda: (lambda e: e if e[:2] == rect[:2] else None)(
        extents(frame)), timeout=10)
    if reported[2:] != rect[2:]:
        raise AssertionError("reported %r, shown %r" % (reported, rect))

    # A press at the field's reported middle reaches the field: what is typed then lands in it.
    composer = find(window, "text", T["chatSendHint"])
    fx, fy, fw, fh = extents(composer)
    if not inside(rect, (fx + fw // 2, fy + fh // 2)):
        raise AssertionError("the field is reported outside its window: %r" % ((fx, fy, fw, fh),))
    subprocess.run(["xdotool", "mousemove", str(fx + fw // 2), str(fy + fh // 2), "click", "1"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", "placed"], check=True)
    wait_until("the typed text in the field", lambda: composer.queryText().getText(0, -1) == "placed")

    # The room's sound drop-down opens under itself, inside this window.
    press(find(window, "button", T["chatRoomSettings"]))
    # Qt names a drop-down after its current choice; its label beside it says what it is.
    label = find(window, "label", T["roomSound"])
    _, ly, _, lh = extents(label)
    sound = wait_until("the sound drop-down", lambda: next(
        (c for c in find_all(window, "combo") if ly <= extents(c)[1] + extents(c)[3] // 2 < ly + lh), None))
    sx, sy, sw, sh = extents(sound)
    if not inside(rect, (sx + sw // 2, sy + sh // 2)):
        raise AssertionError("the drop-down is reported outside its window: %r" % ((sx, sy, sw, sh),))
    before = {w[0] for w in x_windows(pid)}
    click(sound)
    popup = wait_until("the drop-down's list on the screen",
                       lambda: [w for w in x_windows(pid) if w[0] not in before])[0]
    if not (abs(popup[1] - sx) <= 16 and inside(rect, (popup[1] + 4, popup[2] + 4))):
        raise AssertionError("the list opened at %r, the drop-down is at %r in %r" % (popup[1:], (sx, sy), rect))
    key("Escape")
    wait_until("the list to close", lambda: popup[0] not in {w[0] for w in x_windows(pid)})

    # The attach button's file dialog opens over this window.
    before = {w[0] for w in x_windows(pid)}
    press(find(window, "button", T["fileAttach"]))
    dialog = wait_until("the file dialog on the screen", lambda: [w for w in x_windows(pid) if w[0] not in before])[0]
    middle = (dialog[1] + dialog[3] // 2, dialog[2] + dialog[4] // 2)
    if not inside(rect, middle):
        raise AssertionError("the file dialog opened at %r, away from its window %r" % (dialog[1:], rect))
    # On a busy machine the dialog can be on the screen before it has the keyboard; the window beneath is
    # blocked by it meanwhile, so Escape is pressed again until the dialog goes.
    pressed = [0.0]

    def dialog_closed():
        if dialog[0] not in {w[0] for w in x_windows(pid)}:
            return True
        if time.monotonic() - pressed[0] > 2.0:
            key("Escape")
            pressed[0] = time.monotonic()
        return False
    wait_until("the file dialog to close", dialog_closed)


def open_picture(session):
    """Signs in, opens Bob's conversation, where Bob then sends a picture, and the picture in its window;
    answers the program and the window's process id."""
    forget_device()
    app = sign_in(session)
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                    if r[0] == "Bob Lee"])
    click(bob[0][2])
    upload(session.base_url, token_of(session.base_url, "bob", "bob-pass-1"), "r2", "view.png", png(200, 120))
    row = wait_until("the picture in the list", lambda: next(
        (r for r in list_rows(app, "Bob Lee") if "view.png" in r[0]), None))
    # The picture is the bubble at the entry's lower left, beside the sender's picture column.
    x, y, _, h = extents(row[2])
    subprocess.run(["xdotool", "mousemove", str(x + 120), str(y + h - 60), "click", "1"], check=True)
    pid = wait_until("the picture window's process", lambda: (children_of(session.tessaly.pid) or [None])[0])
    return app, pid


def picture_window_knows_its_place(session):
    _, pid = open_picture(session)
    # Centred on the screen, away from its corner.
    shown = wait_until("the picture window on the screen", lambda: (x_windows(pid) or [None])[0])
    rect = shown[1:]
    if rect[0] < 400 or rect[1] < 200:
        raise AssertionError("the picture window is not centred: %r" % (rect,))
    window = wait_until("the picture window on the accessibility bus", lambda: Session._app_of(pid), timeout=60)
    wait_until("the picture window's reported place (shown at %r)" % (rect,),
               lambda: extents(window.getChildAtIndex(0)) == rect, timeout=10)


def closing_the_main_window_ends_the_conversation_window(session):
    forget_device()
    app, window, pid = open_in_own_window(session)
    main = session.tessaly
    # The main window's own close button, in its title bar (openbox shows no tray, so nothing keeps it).
    closes = [b for b in find_all(app, "button", T["close"])
              if extents(b)[1] < extents(app.getChildAtIndex(0))[1] + 40]
    if not closes:
        raise AssertionError("no close button in the main window's title bar")
    press(closes[0])
    wait_until("the main process to end", lambda: main.poll() is not None)
    wait_until("the conversation window's process to end", lambda: not alive(pid), timeout=10)
    if x_windows(pid):
        raise AssertionError("the conversation window is still on the screen")


if __name__ == "__main__":
    run([leaving_no_trace(placed_window_knows_its_place),
         leaving_no_trace(picture_window_knows_its_place),
         leaving_no_trace(closing_the_main_window_ends_the_conversation_window)])
