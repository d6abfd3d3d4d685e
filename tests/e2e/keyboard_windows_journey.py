#!/usr/bin/python3
"""The board, the media window and the capture editor with the keyboard alone, in Korean and in Vietnamese at
text size 1.25. Alice writes a post as the notice from the board (Tab leaves the body), opens it from the board's
list and from the notice banner, opens the media window and saves a file from its files tab, and sends a capture
from the capture editor after choosing a colour. Every stop of the focus is screenshotted and differs from the
one before (the focus shows); every dialog draws its own title bar (the window manager adds no frame), opens
over its own window and stands wholly on the screen."""

import functools
import os
import re
import subprocess
import time

import pyatspi

from child_windows_journey import children_of, x_windows
from files_forward_journey import png, png_size, token_of, upload
from media_journey import documents_in
from velmora_e2e import (JourneyFailed, PopupMenus, Session, Shots, _showing, _walk, api_call, catalogue, click, find,
                         find_all, forget_device, key, leaving_no_trace, list_rows, press, run, select_tab, shows,
                         sign_in, wait_until)

KO = catalogue("ko")  # a new computer starts in Korean
ROOM = "r2"  # Alice and Bob's conversation
SLOW = 30  # a Debug build with sanitizers
LANGUAGE_NAMES = {"ko": "한국어", "vi": "Tiếng Việt"}


class Focus:
    """Where the keyboard's focus is, as a screen reader hears it: the focus events of every program of the
    session (the media window is a process of its own). Listens from before the program starts."""

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        try:
            if event.detail1:
                self.events.append((event.source.name, event.source.getRole(), event.source))
        except Exception:  # gone already
            pass

    def _pump(self):
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def now(self):
        self._pump()
        return self.events[-1] if self.events else (None, None, None)

    def count(self):
        self._pump()
        return len(self.events)

    def name(self):
        return self.now()[0]


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def step(focus, shots, which, what=None):
    """Presses a key that moves the focus, waits for the new focus and pictures it; answers its name."""
    before = focus.count()
    key(which)
    wait_until("%s to move the focus" % which, lambda: focus.count() > before, timeout=10)
    current, role, _ = focus.now()
    if not current:
        raise AssertionError("an unnamed control takes the focus (role %s) after %s" % (role, which))
    shots.take(what or current)
    return current


def tab_to(focus, shots, name, backwards=False, limit=40):
    """Presses Tab (or Shift+Tab) until the control of that accessible name has the focus; every stop is named
    and shows its focus."""
    for _ in range(limit):
        if step(focus, shots, "shift+Tab" if backwards else "Tab") == name:
            return
    raise JourneyFailed("%r was not reached with %s" % (name, "Shift+Tab" if backwards else "Tab"))


def screen():
    width, height = subprocess.run(["xdotool", "getdisplaygeometry"], check=True, capture_output=True,
                                   text=True).stdout.split()
    return 0, 0, int(width), int(height)


def frame_extents(wid):
    """The window manager's frame around an X window: left, right, top, bottom."""
    out = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def dialog_of(node):
    window = node
    while window is not None and window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                          pyatspi.ROLE_WINDOW):
        window = window.parent
    if window is None:
        raise JourneyFailed("%r is in no window" % node.name)
    return window


def check_window(pid, dialog, over, what):
    """The dialog's X window has no frame of the window manager's, stands wholly on the screen and over the
    window it belongs to."""
    looks = [None]

    def laid_out_and_still():
        # A dialog that grows as its content arrives settles first: the same place and size twice running.
        before, looks[0] = looks[0], extents(dialog)
        return looks[0] if looks[0][2] > 1 and looks[0] == before else None
    x, y, w, h = wait_until("%s laid out" % what, laid_out_and_still, interval=0.25)
    windows = [win for win in x_windows(pid) if abs(win[1] - x) <= 1 and abs(win[2] - y) <= 1 and
               abs(win[3] - w) <= 1 and abs(win[4] - h) <= 1]
    if not windows:
        raise AssertionError("no X window of %s at %r among %r" % (what, (x, y, w, h), x_windows(pid)))
    if frame_extents(windows[0][0]) != (0, 0, 0, 0):
        raise AssertionError("%s carries the window manager's frame %r" % (what, frame_extents(windows[0][0])))
    sx, sy, sw, sh = screen()
    if x < sx or y < sy or x + w > sx + sw or y + h > sy + sh:
        raise AssertionError("%s at %r is not wholly on the %dx%d screen" % (what, (x, y, w, h), sw, sh))
    ox, oy, ow, oh = over
    cx, cy = x + w // 2, y + h // 2
    if not (ox <= cx <= ox + ow and oy <= cy <= oy + oh):
        raise AssertionError("%s at %r is not over its window %r" % (what, (x, y, w, h), over))


def set_look(app, language):
    """Set-up through the settings dialog: the language and the largest text size."""
    press(find(app, "button", KO["settings"]))
    select_tab(app, KO["settingsTabLook"])
    if language != "ko":
        click(find(app, "combo", LANGUAGE_NAMES["ko"]))
        click(wait_until("the language %s" % language, lambda: [
            n for n in _walk(app) if n.name == LANGUAGE_NAMES[language] and _showing(n) and
            n.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_TABLE_CELL)])[0])
    t = catalogue(language)
    wait_until("the dialog in the new language", lambda: shows(app, "tab", t["settingsTabLook"]), timeout=SLOW)
    larger = wait_until("the largest text size", lambda: [
        n for n in _walk(app) if n.name == t["themeScaleLarger"] and _showing(n) and
        n.getRole() in (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON)])[0]
    larger.queryAction().doAction(0)
    wait_until("the text size chosen", lambda: larger.getState().contains(pyatspi.STATE_CHECKED), timeout=10)
    dialog = dialog_of(find(app, "tab", t["settingsTabLook"]))
    press([n for n in find_all(dialog, "button", t["close"])][0])
    wait_until("the settings to close", lambda: not shows(app, "tab", t["settingsTabLook"]))
    return t


def windows_by_keyboard(session, language):
    forget_device()
    began = time.monotonic()
    focus = Focus()
    shots = Shots("keyboard_windows_journey_shots", language)
    menus = PopupMenus()
    report = b"%PDF-1.4 the quarterly report\n" * 40

    def seed():
        token = token_of(session.base_url, "bob", "bob-pass-1")
        upload(session.base_url, token, ROOM, "report.pdf", report)

    downloads = documents_in(session)
    app = sign_in(session, before_start=seed)
    T = set_look(app, language)
    main = wait_until("the main window", lambda: [w for w in x_windows(session.tessaly.pid) if w[3] > 400])[0]
    main_extents = main[1:]

    # Set-up: Bob's conversation opens from the list.
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                    if r[0] == "Bob Lee"], timeout=SLOW)
    click(bob[0][2])
    find(app, "text", T["chatSendHint"], timeout=SLOW)
    shots.take("conversation")

    # The board: from the header's button, Write, the title, Tab out of the body, the notice box, Save.
    tab_to(focus, shots, T["chatBoard"])
    key("space")
    write = find(app, "button", T["boardWrite"], timeout=SLOW)
    board = dialog_of(write)
    check_window(session.tessaly.pid, board, main_extents, "the board")
    shots.take("board")
    tab_to(focus, shots, T["boardWrite"])
    key("Return")
    title = find(app, "text", T["boardTitleLabel"], timeout=SLOW)
    check_window(session.tessaly.pid, dialog_of(title), main_extents, "the writing dialog")
    wait_until("the title field to take the focus", lambda: focus.name() == T["boardTitleLabel"], timeout=10)
    typed("Dinner on Friday")
    shots.take("title typed")
    if step(focus, shots, "Tab") != T["boardBodyLabel"]:
        raise AssertionError("Tab from the title reached %r, not the body" % focus.name())
    typed("The first day won.")
    shots.take("body typed")
    step(focus, shots, "Tab", "out of the body")
    body = find(app, "text", T["boardBodyLabel"])
    if "\t" in body.queryText().getText(0, -1):
        raise AssertionError("Tab typed into the body")
    if focus.name() != T["boardSetNotice"]:
        raise AssertionError("Tab from the body reached %r, not the notice box" % focus.name())
    key("space")
    wait_until("the notice box ticked", lambda: focus.now()[2].getState().contains(pyatspi.STATE_CHECKED))
    shots.take("notice ticked")
    tab_to(focus, shots, T["save"])
    key("Return")
    wait_until("the writing dialog to close", lambda: not shows(app, "text", T["boardTitleLabel"]), timeout=SLOW)
    check = token_of(session.base_url, "alice", "alice-pass-1")
    post = wait_until("the post on the server", lambda: api_call(
        session.base_url, "GET", "/conversations/%s/posts" % ROOM, None, check)["posts"])[0]
    if post["title"] != "Dinner on Friday" or post["body"] != "The first day won." or not post.get("is_notice"):
        raise AssertionError("not the post that was written: %r" % post)

    # The post from the board's list: Tab to its row, Enter opens it, Escape closes it and the board.
    wait_until("the post in the board's list", lambda: [n for n in find_all(board, "button", "Dinner on Friday")],
               timeout=SLOW)
    tab_to(focus, shots, "Dinner on Friday")
    key("Return")
    wait_until("the post's body", lambda: [n for n in _walk(app) if _showing(n) and
                                           n.name == "The first day won."], timeout=SLOW)
    post_dialog = dialog_of([n for n in _walk(app) if _showing(n) and n.name == "The first day won."][0])
    check_window(session.tessaly.pid, post_dialog, main_extents, "the post from the list")
    shots.take("post from the list")
    key("Escape")
    wait_until("the post to close", lambda: not [n for n in _walk(app) if _showing(n) and
                                                 n.name == "The first day won."], timeout=10)
    wait_until("the focus back on the post's row", lambda: focus.name() == "Dinner on Friday", timeout=10)
    shots.take("back on the row")
    key("Escape")
    wait_until("the board to close", lambda: not shows(app, "button", T["boardWrite"]), timeout=10)
    wait_until("the focus back on the board button", lambda: focus.name() == T["chatBoard"], timeout=10)
    shots.take("back on the board button")

    # The same post from the notice banner.
    tab_to(focus, shots, "Dinner on Friday", backwards=True)
    key("Return")
    wait_until("the post from the banner", lambda: [n for n in _walk(app) if _showing(n) and
                                                    n.name == "The first day won."], timeout=SLOW)
    post_dialog = dialog_of([n for n in _walk(app) if _showing(n) and n.name == "The first day won."][0])
    check_window(session.tessaly.pid, post_dialog, main_extents, "the post from the banner")
    shots.take("post from the banner")
    key("Escape")
    wait_until("the focus back on the banner", lambda: focus.name() == "Dinner on Friday", timeout=10)
    shots.take("back on the banner")

    # The media window: its files tab, the file's row, Enter saves it.
    tab_to(focus, shots, T["chatMedia"])
    key("space")
    media_pid = wait_until("the media window's process", lambda: (children_of(session.tessaly.pid) or [None])[0],
                           timeout=SLOW)
    media = wait_until("the media window on the accessibility bus", lambda: Session._app_of(media_pid), timeout=60)
    find(media, "tab", T["mediaTabFiles"], timeout=SLOW)
    wait_until("the media window shown", lambda: x_windows(media_pid), timeout=SLOW)
    shots.take("media window")
    tab_to(focus, shots, T["mediaTabPictures"])
    step(focus, shots, "Right", "files tab")
    if focus.name() != T["mediaTabFiles"]:
        raise AssertionError("Right on the tabs reached %r, not the files tab" % focus.name())
    wait_until("the file's row", lambda: [r for r in list_rows(media, T["mediaTabFiles"]) if r[0] == "report.pdf"],
               timeout=SLOW)
    tab_to(focus, shots, "report.pdf")
    key("Return")
    saved = os.path.join(downloads, "report.pdf")
    wait_until("the saved file in the download folder",
               lambda: os.path.isfile(saved) and open(saved, "rb").read() == report, timeout=SLOW)
    shots.take("file saved")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+w"], check=False)
    for wid, *_ in x_windows(media_pid):
        subprocess.run(["xdotool", "windowclose", wid], check=False)
    wait_until("the media window to close", lambda: not x_windows(media_pid), timeout=SLOW)
    subprocess.run(["xdotool", "windowactivate", "--sync", main[0]], check=False)

    # The capture editor: the capture comes from the composer's menu (Enter on its entry); in the editor the
    # keyboard picks a colour and sends.
    press(find(app, "button", T["captureSend"]))
    menus.item(T["captureFullScreen"], timeout=SLOW)
    key("Down")
    key("Down")
    key("Return")
    editor = wait_until("the capture editor", lambda: [n for n in _walk(app) if n.getRole() == pyatspi.ROLE_DIALOG
                                                       and n.name == T["captureEditTitle"] and _showing(n)],
                        timeout=SLOW)[0]
    check_window(session.tessaly.pid, editor, main_extents, "the capture editor")
    shots.take("capture editor")
    tab_to(focus, shots, T["captureColor"])
    for _ in range(4):  # on to the near-black swatch
        step(focus, shots, "Tab")
    key("Return")
    shots.take("near black chosen")
    tab_to(focus, shots, T["send"])
    key("Return")
    wait_until("the editor to close", lambda: not _showing(editor), timeout=SLOW)
    bob_token = token_of(session.base_url, "bob", "bob-pass-1")

    def capture():
        for m in api_call(session.base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                          bob_token)["messages"]:
            if m.get("kind") == "file" and m["file"]["name"].startswith("screenshot-"):
                return m
        return None
    sent = wait_until("the capture at Bob's", capture, timeout=SLOW)
    if not sent["file"]["name"].endswith(".png"):
        raise AssertionError("not a picture: %r" % sent["file"])
    shots.finish()
    print("%s: %d screenshots in %s, %.0f s" % (language, shots.taken, shots.folder, time.monotonic() - began))


def in_language(language):
    journey = functools.partial(windows_by_keyboard, language=language)
    journey.__name__ = "windows_by_keyboard_" + language
    return leaving_no_trace(journey)


if __name__ == "__main__":
    run([in_language("ko"), in_language("vi")])
