#!/usr/bin/python3
"""The composer with the keyboard alone, in Korean and in Vietnamese at text size 1.25: a text and a mention
sent by Enter on the send button, an emoji and a drawn sticker picked in the panel, a file attached through the
file dialog, a screen capture chosen in the capture menu and sent from its editor, a voice recording started and
cancelled, and the game and poll creation started and left with Escape. Every stop of the focus is named and
shows: the screen around the focused control differs from the moment before it came there; and after each menu
and dialog the focus is back on the composer's button that opened it."""

import ctypes
import os
import shutil
import struct
import subprocess
import zlib

import pyatspi

from keyboard_journey import Focus
from velmora_e2e import (ROLES, JourneyFailed, api_call, catalogue, click, find, find_all, forget_device, key,
                         leaving_no_trace, list_rows, run, shows, sign_in, token_of, wait_until)
from voice_journey import PrivatePulse

ROOM, ROOM_TITLE = "r1", "Engineering"
ROLES.setdefault("dialog", (pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW, pyatspi.ROLE_FRAME))


def store_device_setting(name, value):
    """A device setting in the program's secure store, as the program itself keeps it."""
    subprocess.run(["secret-tool", "store", "--label=Velmora", "server", "Velmora", "user", name, "type",
                    "plaintext"], input=value.encode("utf-8"), check=True)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "25", text], check=True)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Screen:
    """The screen's pixels, read from the X server in this process (a picture of a control's surroundings
    costs a few milliseconds, not a program's start), and the pictures kept of each step."""

    def __init__(self, language):
        self.folder = os.path.join(os.getcwd(), "composer_keyboard_journey_shots", language)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(_XWindowAttributes)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise JourneyFailed("no X display to read the screen from")
        self.root = self.x.XDefaultRootWindow(self.display)
        geometry = subprocess.run(["xdotool", "getdisplaygeometry"], check=True, capture_output=True, text=True)
        self.width, self.height = (int(v) for v in geometry.stdout.split())
        self.taken = 0

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def grab(self, box=None):
        """The RGB bytes of a box (x0, y0, x1, y1) of the screen, the whole screen when none."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        image = self.x.XGetImage(self.display, self.root, x0, y0, x1 - x0, y1 - y0, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise JourneyFailed("the X server gave no picture of %r" % (box,))
        try:
            img = image.contents
            if img.bits_per_pixel != 32 or img.byte_order != 0:
                raise JourneyFailed("a screen of %d bits a pixel is not read here" % img.bits_per_pixel)
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            width, height, stride = img.width, img.height, img.bytes_per_line
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        if stride != width * 4:
            raw = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]  # BGRX, least significant first
        return bytes(rgb)

    def pixels(self):
        return self.grab()

    def pop_up_at(self, box):
        """Whether a pop-up window (one the window manager leaves alone) is mapped over the box."""
        x0, y0, x1, y1 = box
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            raise JourneyFailed("the X server did not list its windows")
        try:
            for i in range(count.value):
                a = _XWindowAttributes()
                if not self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(a)):
                    continue
                if a.override_redirect and a.map_state == 2 and a.x < x1 and x0 < a.x + a.width and \
                        a.y < y1 and y0 < a.y + a.height:  # IsViewable, overlapping
                    return True
            return False
        finally:
            if children:
                self.x.XFree(children)

    def box(self, node, margin=5):
        """A control's rectangle on the screen with a margin for the focus mark around it."""
        ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x0, y0 = max(0, ext.x - margin), max(0, ext.y - margin)
        x1 = min(self.width, ext.x + ext.width + margin)
        y1 = min(self.height, ext.y + ext.height + margin)
        if x1 <= x0 or y1 <= y0:
            raise AssertionError("%r lies off the screen: %r" % (node.name, (ext.x, ext.y, ext.width, ext.height)))
        return x0, y0, x1, y1

    def crop(self, pixels, box):
        x0, y0, x1, y1 = box
        row = self.width * 3
        return b"".join(pixels[y * row + x0 * 3:y * row + x1 * 3] for y in range(y0, y1))

    def keep(self, what):
        """The whole screen as a PNG, named after the step."""
        self.taken += 1
        name = "%02d-%s.png" % (self.taken, "".join(c if c.isalnum() else "_" for c in what)[:60])
        rgb = self.grab()
        row = self.width * 3
        body = b"".join(b"\x00" + rgb[y * row:(y + 1) * row] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0,
                                                                         0, 0)) +
                    chunk(b"IDAT", zlib.compress(body, 1)) + chunk(b"IEND", b""))


def window_of(node):
    """The name and role of the window (frame or dialog) that holds a control."""
    for _ in range(40):
        parent = node.parent
        if parent is None or parent.getRole() == pyatspi.ROLE_APPLICATION:
            return node.name, node.getRole()
        node = parent
    raise JourneyFailed("no window above %r" % node.name)


class Keyboard:
    """Keys pressed as a user presses them; after each, the focus is where it should be and shows there."""

    def __init__(self, app, texts, language):
        self.app = app
        self.T = texts
        self.focus = Focus()
        self.screen = Screen(language)

    def name(self):
        return self.focus.name()

    def press(self, keys, what, focus_on=None, moves=True, timeout=10, until=None):
        """Presses keys; when `moves`, waits for the focus to move (to `focus_on`, when named) and for the screen
        around the newly focused control to change; otherwise for the screen to change (a menu opens, a tab is
        chosen). Then for `until` (a description and a test), when given. Keeps a picture either way."""
        before = self.screen.pixels()
        count = self.focus.count()
        key(*keys)
        if moves:
            wait_until("%s to move the focus%s" % (" ".join(keys), " to %r" % focus_on if focus_on else ""),
                       lambda: self.focus.count() > count and (focus_on is None or self.name() == focus_on),
                       timeout=timeout)
            self.shows_focus(before, what)
        else:
            wait_until("%s to change the screen (%s)" % (" ".join(keys), what),
                       lambda: self.screen.pixels() != before, timeout=timeout, interval=0.05)
        if until:
            wait_until(until[0], until[1], timeout=timeout)
        self.screen.keep(what)

    def menu_open(self):
        """Whether a pop-up menu of the program shows; notes where it is."""
        self.focus.count()
        for popup in self.focus.popups:
            try:
                if popup.getRole() == pyatspi.ROLE_POPUP_MENU and popup.getState().contains(pyatspi.STATE_SHOWING):
                    self.menu_box = self.screen.box(popup, margin=0)
                    return True
            except Exception:  # a closed menu's object is gone
                continue
        return False

    def menu_shows(self):
        return ("the menu to show", self.menu_open)

    def menu_gone(self):
        """The menu is closed for the program and gone from the screen too."""
        return ("the menu to close", lambda: not self.menu_open() and not self.screen.pop_up_at(self.menu_box))

    def opens(self, keys, what, timeout=20):
        """Presses keys that open a window of the program (a dialog, the editor) and waits for it to take the
        keyboard: the focus moves into a window other than the one it was in."""
        count = self.focus.count()
        was = window_of(self.focus.now()[2])
        key(*keys)
        wait_until("%s to take the keyboard" % what,
                   lambda: self.focus.count() > count and window_of(self.focus.now()[2]) != was, timeout=timeout)
        self.screen.keep(what)

    def shows_focus(self, before, what):
        current, role, node = self.focus.now()
        if not current:
            raise AssertionError("an unnamed control takes the focus at %s (role %s)" % (what, role))
        box = self.screen.box(node)
        old = self.screen.crop(before, box)
        # The caret of a field blinks: the mark has a second to show.
        wait_until("the focus on %r to show (%s)" % (current, what),
                   lambda: self.screen.grab(box) != old, timeout=3, interval=0.05)

    def tab_to(self, name, backwards=False, limit=30):
        for _ in range(limit):
            self.press(["shift+Tab" if backwards else "Tab"], "tab to " + name)
            if self.name() == name:
                return
        raise JourneyFailed("%r was not reached with %s" % (name, "Shift+Tab" if backwards else "Tab"))

    def expect_focus(self, name, what):
        wait_until("the focus back on %r after %s (it is on %r)" % (name, what, self.name()),
                   lambda: self.name() == name, timeout=10)


def messages_of(base_url, token):
    return api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None, token)["messages"]


def composer_by_keyboard(language):
    T = catalogue(language)

    def journey(session):
        forget_device()
        # The language and the larger text size, as the settings dialog stores them.
        store_device_setting("language", language)
        store_device_setting("font_scale", "1.25")
        pulse = PrivatePulse()
        had_server = os.environ.get("PULSE_SERVER")
        os.environ["PULSE_SERVER"] = pulse.start()
        attachment = os.path.join(session.home, "notes-for-the-team.txt")
        with open(attachment, "w") as f:
            f.write("attached from the keyboard\n")
        try:
            walk(session, T, language, attachment)
        finally:
            if had_server is None:
                os.environ.pop("PULSE_SERVER", None)
            else:
                os.environ["PULSE_SERVER"] = had_server
            pulse.stop()

    journey.__name__ = "composer_by_keyboard_" + language
    return journey


def walk(session, T, language, attachment):
    app = sign_in(session, texts=T)
    k = Keyboard(app, T, language)
    try:
        compose(session, T, app, k, attachment)
    finally:
        k.screen.close()
    print("%s: %d pictures in %s" % (language, k.screen.taken, k.screen.folder))


def compose(session, T, app, k, attachment):
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])  # the conversation list's own keyboard walk is the keyboard journey's
    field = find(app, "text", T["chatSendHint"])
    wait_until("the field to take the focus by itself", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    carol = token_of(session.base_url, "carol", "carol-pass-1")
    before = {m["seq"] for m in messages_of(session.base_url, carol)}

    def sent(kind, check=lambda m: True):
        def look():
            found = [m for m in messages_of(session.base_url, carol)
                     if m["seq"] not in before and m["kind"] == kind and check(m)]
            if found:
                before.add(found[-1]["seq"])
                return found[-1]
            return None
        return wait_until("a %s message on the server" % kind, look, timeout=30)

    # Text: typed, then Tab walks every button of the composer up to send, which Enter presses.
    typed("keyboard only")
    for name in (T["fileAttach"], T["captureSend"], T["voiceRecord"], T["chatMention"], T["chatSticker"],
                 T["gameTooltip"], T["pollLabel"], T["send"]):
        k.press(["Tab"], "tab to " + name, focus_on=name)
    k.press(["Return"], "send by Enter", focus_on=T["chatSendHint"])
    sent("text", lambda m: m["body"] == "keyboard only")

    # The arrows move along the buttons; Shift+Tab goes back.
    k.tab_to(T["fileAttach"])
    k.press(["Right"], "right to capture", focus_on=T["captureSend"])
    k.press(["Left"], "left to attach", focus_on=T["fileAttach"])
    k.press(["Right"], "right to capture again", focus_on=T["captureSend"])
    k.press(["shift+Tab"], "back to attach", focus_on=T["fileAttach"])

    # Mention: the button inserts "@", the field takes the focus, Tab chooses Carol, Enter sends.
    k.tab_to(T["chatMention"])
    k.press(["space"], "mention", focus_on=T["chatSendHint"])
    typed("Car")
    # The suggestions follow the field's text as it changes: with "@Car" there, Carol is offered.
    wait_until("Carol among the suggestions", lambda: field.queryText().getText(0, -1) == "@Car")
    key("Tab")
    wait_until("the mention in the field", lambda: field.queryText().getText(0, -1).startswith("@Carol Choi "))
    typed("hi")
    key("Return")
    sent("text", lambda m: m["body"] == "@Carol Choi hi" and m.get("mentions"))

    # Emoji: the panel opens on its first tab with the focus on it; End and Enter choose the emoji tab, Tab goes
    # to the group and into the grid, the arrows move there, Enter picks; Escape closes and gives the field back.
    k.tab_to(T["chatSticker"])
    k.press(["space"], "open the panel", focus_on=T["stickerPackKim"])
    k.press(["End"], "the emoji tab", focus_on=T["emojiTitle"])
    k.press(["Return"], "choose the emoji tab", moves=False)
    wait_until("the emoji groups", lambda: shows(app, "button", T["emojiGroupFaces"]))
    k.press(["Tab"], "the group", focus_on=T["emojiGroupFaces"])
    k.press(["Right"], "the next group", focus_on=T["emojiGroupGestures"])
    k.press(["Return"], "choose the gestures", moves=False)
    k.press(["Tab"], "the first gesture", focus_on="\U0001F44D")
    k.press(["Right"], "the next gesture", focus_on="\U0001F44E")
    k.press(["Left"], "back", focus_on="\U0001F44D")
    k.press(["Return"], "pick the emoji", moves=False)
    wait_until("the emoji in the field", lambda: field.queryText().getText(0, -1) == "\U0001F44D")
    k.press(["Escape"], "close the panel", focus_on=T["chatSendHint"])
    if shows(app, "button", T["emojiTitle"]):
        raise AssertionError("Escape left the panel open")
    key("Return")
    sent("text", lambda m: m["body"] == "\U0001F44D")

    # Sticker: back to the first pack, Tab into its grid, the second sticker, Enter holds it, Enter sends it.
    k.tab_to(T["chatSticker"])
    k.press(["Return"], "open the panel again", focus_on=T["emojiTitle"])
    k.press(["Home"], "the first pack", focus_on=T["stickerPackKim"])
    k.press(["space"], "choose it", moves=False)
    k.press(["Tab"], "the first sticker")
    k.press(["Right"], "the second sticker")
    k.press(["Return"], "hold it", focus_on=T["chatSendHint"])
    find(app, "button", T["chatCancelSticker"])
    key("Return")
    sent("sticker")

    # Attachment: Enter on the attach button opens the file dialog, its name field takes the path, Enter
    # opens the send dialog whose OK has the focus, Enter sends; the focus is back on the attach button.
    k.press(["Tab"], "tab to attach", focus_on=T["fileAttach"])
    k.opens(["Return"], "the file dialog")
    wait_until("the file dialog's name field to take the keyboard",
               lambda: k.focus.now()[1] in ROLES["text"] and k.name() != T["chatSendHint"])
    typed(attachment)
    key("Return")
    wait_until("the send dialog's OK to take the focus", lambda: k.name() == T["ok"], timeout=20)
    k.screen.keep("send files dialog")
    key("Return")
    sent("file", lambda m: m["file"]["name"] == os.path.basename(attachment))
    k.expect_focus(T["fileAttach"], "the attach dialogs")

    # Capture: Space opens the menu, the arrows highlight its entries (the divider is passed), Escape gives the
    # focus back; again, the full screen, the editor's send button by Tab and Enter.
    k.tab_to(T["captureSend"])
    k.press(["space"], "the capture menu", moves=False, until=k.menu_shows())
    k.press(["Down"], "select area", focus_on=T["captureRegion"])
    k.press(["Down"], "full screen", focus_on=T["captureFullScreen"])
    k.press(["Down"], "hide window", focus_on=T["captureHideWindow"])
    k.press(["Escape"], "leave the capture menu", focus_on=T["captureSend"], until=k.menu_gone())
    k.press(["Return"], "the capture menu again", moves=False, until=k.menu_shows())
    k.press(["Down"], "select area again", focus_on=T["captureRegion"])
    k.press(["Down"], "full screen again", focus_on=T["captureFullScreen"])
    k.opens(["Return"], "the capture editor", timeout=30)
    find(app, "button", T["captureUndo"])
    k.tab_to(T["send"], backwards=True)
    key("Return")
    sent("file", lambda m: m["file"]["name"].startswith("screenshot-"))
    k.expect_focus(T["captureSend"], "the capture editor")

    # Voice: Enter shows the ready row with the focus on Start, Escape closes it; again, Start records, the
    # focus is on the send button, Shift+Tab reaches cancel, Enter cancels and nothing is sent.
    k.tab_to(T["voiceRecord"])
    k.press(["Return"], "the ready row", focus_on=T["voiceStart"])
    k.press(["Escape"], "close the ready row", focus_on=T["voiceRecord"])
    k.press(["space"], "the ready row again", focus_on=T["voiceStart"])
    k.press(["Return"], "record", focus_on=T["voiceSend"], timeout=30)
    k.press(["shift+Tab"], "cancel recording", focus_on=T["voiceCancelRecording"])
    k.press(["Return"], "cancel", focus_on=T["chatSendHint"])

    # Games: the menu from the keyboard, its entries highlighted by the arrows, Escape back to the button; the
    # ladder's creation dialog opened by Enter and left with Escape, the focus back on the button.
    k.tab_to(T["gameTooltip"])
    k.press(["Return"], "the game menu", moves=False, until=k.menu_shows())
    k.press(["Down"], "ladder", focus_on=T["gameLadder"])
    k.press(["Down"], "roulette", focus_on=T["gameRoulette"])
    k.press(["Escape"], "leave the game menu", focus_on=T["gameTooltip"], until=k.menu_gone())
    k.press(["space"], "the game menu again", moves=False, until=k.menu_shows())
    k.press(["Down"], "ladder again", focus_on=T["gameLadder"])
    k.opens(["Return"], "the game creation dialog")
    wait_until("the game creation dialog", lambda: [n for n in find_all(app, "dialog") if n.name], timeout=20)
    key("Escape")
    k.expect_focus(T["gameTooltip"], "the game creation dialog")

    # Poll: Enter opens the creation dialog, Escape leaves it, the focus is back on the button.
    k.tab_to(T["pollLabel"])
    k.opens(["Return"], "the poll creation dialog")
    wait_until("the poll creation dialog", lambda: [n for n in find_all(app, "dialog")
                                                    if n.name == T["pollCreateTitle"]], timeout=20)
    key("Escape")
    k.expect_focus(T["pollLabel"], "the poll creation dialog")

    # The recording cancelled long before was never sent: the only files are the attachment and the capture.
    files = [m["file"]["name"] for m in messages_of(session.base_url, carol)
             if m["seq"] not in before and m["kind"] == "file"]
    if files:
        raise AssertionError("a cancelled recording was sent: %r" % files)


if __name__ == "__main__":
    run([leaving_no_trace(composer_by_keyboard("ko")), leaving_no_trace(composer_by_keyboard("vi"))])
