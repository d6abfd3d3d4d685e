#!/usr/bin/python3
"""The composer with the keyboard alone, in Korean and in Vietnamese at text size 1.25: a text and a mention
sent by Enter on the send button, an emoji and a drawn sticker picked in the panel, a file attached through the
file dialog, a screen capture chosen in the capture menu and sent from its editor, a voice recording started and
cancelled, and the game and poll creation started and left with Escape. Every stop of the focus is named and
shows: the screen around the focused control differs from the moment before it came there; and after each menu
and dialog the focus is back on the composer's button that opened it."""

import os
import shutil
import subprocess
import time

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


class Screen:
    """The whole screen's pixels, and the pictures kept of each step."""

    def __init__(self, language):
        self.folder = os.path.join(os.getcwd(), "composer_keyboard_journey_shots", language)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        geometry = subprocess.run(["xdotool", "getdisplaygeometry"], check=True, capture_output=True, text=True)
        self.width, self.height = (int(v) for v in geometry.stdout.split())
        self.taken = 0

    def pixels(self):
        return subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"], check=True,
                              capture_output=True).stdout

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
        self.taken += 1
        name = "%02d-%s.png" % (self.taken, "".join(c if c.isalnum() else "_" for c in what)[:60])
        subprocess.run(["import", "-silent", "-window", "root", os.path.join(self.folder, name)], check=True)


class Keyboard:
    """Keys pressed as a user presses them; after each, the focus is where it should be and shows there."""

    def __init__(self, app, texts, language):
        self.app = app
        self.T = texts
        self.focus = Focus()
        self.screen = Screen(language)

    def name(self):
        return self.focus.name()

    def press(self, keys, what, focus_on=None, moves=True, timeout=10):
        """Presses keys; when `moves`, waits for the focus to move (to `focus_on`, when named) and for the screen
        around the newly focused control to change; keeps a picture either way."""
        before = self.screen.pixels()
        count = self.focus.count()
        key(*keys)
        if moves:
            wait_until("%s to move the focus%s" % (" ".join(keys), " to %r" % focus_on if focus_on else ""),
                       lambda: self.focus.count() > count and (focus_on is None or self.name() == focus_on),
                       timeout=timeout)
            self.shows_focus(before, what)
        else:
            time.sleep(0.4)
        self.screen.keep(what)

    def shows_focus(self, before, what):
        current, role, node = self.focus.now()
        if not current:
            raise AssertionError("an unnamed control takes the focus at %s (role %s)" % (what, role))
        box = self.screen.box(node)
        old = self.screen.crop(before, box)
        # The caret of a field blinks: the mark has a second to show.
        wait_until("the focus on %r to show (%s)" % (current, what),
                   lambda: self.screen.crop(self.screen.pixels(), box) != old, timeout=3, interval=0.15)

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

    # Mention: the button inserts "@", the field takes the focus, Tab chooses Carol, Enter sends.
    k.tab_to(T["chatMention"])
    k.press(["space"], "mention", focus_on=T["chatSendHint"])
    typed("Car")
    wait_until("Carol among the suggestions", lambda: field.queryText().getText(0, -1) == "@Car")
    time.sleep(0.5)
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
    k.tab_to(T["fileAttach"], backwards=True)
    key("Return")
    time.sleep(1.5)  # the file dialog takes the keyboard once the window manager has shown it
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
    k.press(["space"], "the capture menu", moves=False)
    k.press(["Down"], "select area", focus_on=T["captureRegion"])
    k.press(["Down"], "full screen", focus_on=T["captureFullScreen"])
    k.press(["Down"], "hide window", focus_on=T["captureHideWindow"])
    k.press(["Escape"], "leave the capture menu", focus_on=T["captureSend"])
    k.press(["Return"], "the capture menu again", moves=False)
    k.press(["Down"], "select area again", focus_on=T["captureRegion"])
    k.press(["Down"], "full screen again", focus_on=T["captureFullScreen"])
    key("Return")
    wait_until("the capture editor", lambda: shows(app, "button", T["captureUndo"]), timeout=30)
    time.sleep(1)
    k.tab_to(T["send"])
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
    time.sleep(1)
    if [m for m in messages_of(session.base_url, carol) if m["seq"] not in before and m["kind"] == "file"]:
        raise AssertionError("a cancelled recording was sent")

    # Games: the menu from the keyboard, its entries highlighted by the arrows, Escape back to the button; the
    # ladder's creation dialog opened by Enter and left with Escape, the focus back on the button.
    k.tab_to(T["gameTooltip"])
    k.press(["Return"], "the game menu", moves=False)
    k.press(["Down"], "ladder", focus_on=T["gameLadder"])
    k.press(["Down"], "roulette", focus_on=T["gameRoulette"])
    k.press(["Escape"], "leave the game menu", focus_on=T["gameTooltip"])
    k.press(["space"], "the game menu again", moves=False)
    k.press(["Down"], "ladder again", focus_on=T["gameLadder"])
    key("Return")
    wait_until("the game creation dialog", lambda: [n for n in find_all(app, "dialog") if n.name], timeout=20)
    time.sleep(1)
    k.screen.keep("game creation")
    key("Escape")
    k.expect_focus(T["gameTooltip"], "the game creation dialog")

    # Poll: Enter opens the creation dialog, Escape leaves it, the focus is back on the button.
    k.tab_to(T["pollLabel"])
    key("Return")
    wait_until("the poll creation dialog", lambda: [n for n in find_all(app, "dialog")
                                                    if n.name == T["pollCreateTitle"]], timeout=20)
    time.sleep(1)
    k.screen.keep("poll creation")
    key("Escape")
    k.expect_focus(T["pollLabel"], "the poll creation dialog")
    print("%s: %d pictures in %s" % (language, k.screen.taken, k.screen.folder))


if __name__ == "__main__":
    run([leaving_no_trace(composer_by_keyboard("ko")), leaving_no_trace(composer_by_keyboard("vi"))])
