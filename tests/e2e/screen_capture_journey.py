#!/usr/bin/python3
"""A screen capture sent from the composer. Alice, in her conversation with Bob, takes a capture of the whole
screen with her window hidden, draws a stroke in the capture editor, undoes it, draws again and sends; Bob's
client receives a PNG of the screen's size. Then, with another program's window on the screen, she drags an
area on the selection window and sends it; Bob receives a PNG of that area's size."""

import struct
import subprocess
import time
import urllib.request

import pyatspi

from velmora_e2e import (PopupMenus, _walk, _showing, api_call, click, catalogue, enabled, find, forget_device,
                         leaving_no_trace, list_rows, press, run, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def png_size(data):
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def screen_size():
    geometry = subprocess.run(["xdotool", "getdisplaygeometry"], check=True, capture_output=True, text=True)
    width, height = geometry.stdout.split()
    return int(width), int(height)


def editor_of(app):
    """The showing capture editor dialog."""
    def look():
        for node in _walk(app):
            try:
                if node.getRole() == pyatspi.ROLE_DIALOG and node.name == T["captureEditTitle"] and _showing(node):
                    return node
            except Exception:
                continue
        return None
    return wait_until("the capture editor", look)


def drag_across(editor, start, end):
    """A drag with the mouse between two fractions of the editor's width and height."""
    ext = editor.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    def at(fraction):
        return str(ext.x + int(ext.width * fraction[0])), str(ext.y + int(ext.height * fraction[1]))
    subprocess.run(["xdotool", "mousemove"] + list(at(start)) + ["mousedown", "1"], check=True)
    for step in range(1, 6):
        middle = (start[0] + (end[0] - start[0]) * step / 5, start[1] + (end[1] - start[1]) * step / 5)
        subprocess.run(["xdotool", "mousemove"] + list(at(middle)), check=True)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def open_bob(session):
    forget_device()
    menus = PopupMenus()
    app = sign_in(session)
    bob_row = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                         if r[0] == "Bob Lee"])
    click(bob_row[0][2])
    find(app, "text", T["chatSendHint"])
    return app, menus


def bob_token(session):
    return api_call(session.base_url, "POST", "/auth/login",
                    {"login_id": "bob", "password": "bob-pass-1", "device_name": "e2e"})["token"]


def received_capture(session, bob, count):
    """The bytes of the newest capture that Bob can read, once Alice has sent `count` of them."""
    def sent_captures():
        messages = api_call(session.base_url, "GET", "/conversations/r2/messages?limit=50", None, bob)["messages"]
        files = [m for m in messages if m.get("sender_id") == "u2" and m.get("file")]
        return files if len(files) >= count else None
    message = wait_until("the capture on the server", sent_captures, timeout=30)[-1]
    name = message["file"]["name"]
    if not (name.startswith("screenshot-") and name.endswith(".png") and len(name) == len("screenshot-20260305-090703.png")):
        raise AssertionError("the capture's name: %r" % name)
    request = urllib.request.Request(session.base_url + "/api/v1/files/%s/content" % message["file"]["id"])
    request.add_header("Authorization", "Bearer " + bob)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def root_window():
    info = subprocess.run(["xwininfo", "-root"], check=True, capture_output=True, text=True).stdout
    return int(info.split("Window id:")[1].split()[0], 16)


def selection_shown():
    """Whether a window other than the desktop covers the whole screen at its top-left corner."""
    subprocess.run(["xdotool", "mousemove", "2", "2"], check=True)
    where = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, capture_output=True,
                           text=True).stdout
    window = int(dict(line.split("=", 1) for line in where.split())["WINDOW"])
    if window == root_window():
        return False
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True, text=True)
    if shape.returncode != 0:
        return False
    geometry = dict(line.split("=", 1) for line in shape.stdout.split())
    return (int(geometry["WIDTH"]), int(geometry["HEIGHT"])) == screen_size()


def capture_and_send(session):
    app, menus = open_bob(session)

    press(find(app, "button", T["captureSend"]))
    press(menus.item(T["captureFullScreen"]))

    editor = editor_of(app)
    undo = find(editor, "button", T["captureUndo"])
    if enabled(undo):
        raise AssertionError("undo is offered before anything was drawn")
    drag_across(editor, (0.3, 0.4), (0.6, 0.5))
    wait_until("undo to be offered", lambda: enabled(undo))
    press(undo)
    wait_until("undo to go once the stroke is gone", lambda: not enabled(undo))
    drag_across(editor, (0.35, 0.6), (0.55, 0.45))
    wait_until("undo to be offered again", lambda: enabled(undo))
    press(find(editor, "button", T["send"]))
    wait_until("the editor to close", lambda: not shows(app, "button", T["captureUndo"]))

    received = received_capture(session, bob_token(session), 1)
    if png_size(received) != screen_size():
        raise AssertionError("Bob received %r, not a PNG of the screen's size %r" % (png_size(received), screen_size()))
    # The window is back once the capture is taken.
    find(app, "text", T["chatSendHint"])

    # An area, with another program's window, which the window manager looks after, on the screen while
    # Alice's window is hidden around the selection.
    other = subprocess.Popen(["xmessage", "-geometry", "320x120+1500+40", "another program"])
    try:
        wait_until("the other program's window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "Xmessage"], capture_output=True).returncode == 0)
        select_area(app, menus)
    finally:
        other.kill()
        other.wait()
    received = received_capture(session, bob_token(session), 2)
    if png_size(received) != (400, 250):
        raise AssertionError("Bob received %r, not a PNG of the dragged area (400, 250)" % (png_size(received),))


def select_area(app, menus):
    press(find(app, "button", T["captureSend"]))
    press(menus.item(T["captureRegion"]))
    wait_until("the selection window", selection_shown)
    # A moment for the window manager to move its focus around; the selection waits for the drag.
    time.sleep(1)
    if not selection_shown():
        raise AssertionError("the selection ended before the user dragged")
    subprocess.run(["xdotool", "mousemove", "200", "150", "mousedown", "1"], check=True)
    for step in range(1, 6):
        subprocess.run(["xdotool", "mousemove", str(200 + 80 * step), str(150 + 50 * step)], check=True)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)

    editor = editor_of(app)
    press(find(editor, "button", T["send"]))
    wait_until("the editor to close", lambda: not shows(app, "button", T["captureUndo"]))


if __name__ == "__main__":
    run([leaving_no_trace(capture_and_send)])
