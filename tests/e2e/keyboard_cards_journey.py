#!/usr/bin/python3
"""Polls and games with the keyboard alone, in Korean and in Vietnamese at text size 1.25. Alice creates a poll
in her conversation with Bob (the question, Enter, the options, Tab to Create, Enter), then from the composer
Shift+Tab brings her into the poll's card in the message list: Space ticks an option, Enter votes, changes the
vote, withdraws it and votes again, adds an option through its dialog and closes the poll after the
confirmation. She creates a ladder game from the game menu with the arrows and Enter, picks a number on its
card with Enter, starts it once Bob has picked his, and closes the result dialog with Escape, the focus back on
the card. At every step the focus is where the keys sent it, and the screen shows it: each screenshot differs
from the one before."""

import json
import os
import re
import subprocess
import time

import pyatspi

from velmora_e2e import (SOURCE_DIR, JourneyFailed, PopupMenus, Shots, _showing, api_call, click, find, find_all,
                         forget_device, key, leaving_no_trace, list_rows, press, run, shows, sign_in, token_of,
                         wait_until)

ROOM = "r2"  # Alice and Bob's conversation
SLOW = 30  # a Debug build with sanitizers


def texts(language):
    """The catalogue of a language, key -> text; entries with arguments keep their {0} places, references
    ("@other") are followed."""
    raw = {}
    path = os.path.join(SOURCE_DIR, "app", "l10n", "messages_%s.txt" % language)
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^([A-Za-z0-9_]+)(\([^)]*\))? = (".*"|@[A-Za-z0-9_]+)\s*$', line)
            if m:
                raw[m.group(1)] = m.group(3)
    out = {}
    for name, value in raw.items():
        seen = 0
        while value.startswith("@") and seen < 10:
            value = raw.get(value[1:], '""')
            seen += 1
        out[name] = json.loads(value)
    return out


def fill(text, *args):
    for i, a in enumerate(args):
        text = text.replace("{%d}" % i, str(a))
    return text


def seed_device(language, scale):
    """What a user set on this computer before: the language and the text size, in the secure store where
    the program keeps its device settings."""
    for name, value in (("language", language), ("font_scale", scale)):
        subprocess.run(["secret-tool", "store", "--label=Velmora", "user", name, "server", "Velmora", "type",
                        "plaintext"], input=value.encode("utf-8"), check=True)


class Focus:
    """Where the keyboard's focus is, as a screen reader hears it (listening from before the program starts)."""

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

    def name(self):
        return self.now()[0]

    def count(self):
        self._pump()
        return len(self.events)


class Keyboard:
    """The keys of one journey, each step checked and screenshotted."""

    def __init__(self, focus, shots):
        self.focus = focus
        self.shots = shots

    def press(self, which, what=None, moves=True, shot=True):
        """Presses a key; with `moves`, waits for the focus to move and fails when it does not. Without `shot`
        the step's screenshot is the caller's, once what the key started has ended: a key that sends something
        to the server shows its answer some time later, and a screenshot taken in between could show either
        the waiting card or the answered one."""
        before = self.focus.count()
        key(which)
        if moves:
            wait_until("%s to move the focus" % which, lambda: self.focus.count() > before, timeout=SLOW)
        if shot:
            self.shots.take(what or ("%s %s" % (which, self.focus.name())))

    def tab_to(self, name, backwards=False, limit=40, role=None):
        """Tab (or Shift+Tab) until the control of that accessible name has the focus; every stop is named."""
        for _ in range(limit):
            self.press("shift+Tab" if backwards else "Tab")
            current, current_role, _ = self.focus.now()
            if not current:
                raise AssertionError("an unnamed control takes the focus (role %s)" % current_role)
            if current == name and (role is None or current_role == role):
                return self.focus.now()[2]
        raise JourneyFailed("%r was not reached with %s" % (name, "Shift+Tab" if backwards else "Tab"))

    def expect(self, name, what):
        wait_until("the focus on %r (%s)" % (name, what), lambda: self.focus.name() == name, timeout=SLOW)

    def typed(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        self.shots.take("typed " + text)


def latest(base_url, token, kind):
    found = [m for m in api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                                 token)["messages"] if m.get("kind") == kind]
    return found[-1] if found else None


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def cards_by_keyboard(language):
    T = texts(language)

    def journey(session):
        shots = Shots("keyboard_cards_journey_shots", language)
        try:
            steps(session, shots)
        finally:
            shots.finish()

    def steps(session, shots):
        forget_device()
        seed_device(language, "1.25")
        focus = Focus()
        menus = PopupMenus()
        keys = Keyboard(focus, shots)
        began = time.monotonic()
        app = sign_in(session, texts=T)
        row = wait_until("the conversation with Bob",
                         lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == "Bob Lee"], timeout=SLOW)
        click(row[0][2])
        composer = find(app, "text", T["chatSendHint"], timeout=SLOW)
        check = token_of(session.base_url, "bob", "bob-pass-1")
        shots.take("conversation")

        # ---- A poll, made in its dialog with the keyboard.
        # The composer's poll button opens the dialog (the composer's own keys are another journey's).
        press(find(app, "button", T["pollLabel"]))
        keys.expect(T["pollTitleHint"], "the question, focused as the dialog opens")
        shots.take("poll dialog")
        keys.typed("Lunch")
        keys.press("Return", "Enter in the question")
        keys.expect(fill(T["pollOptionHint"], 1), "Enter goes on to the first option")
        keys.typed("Noodles")
        keys.tab_to(fill(T["pollOptionHint"], 2))
        keys.typed("Rice")
        keys.tab_to(T["pollCreateTitle"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", "Create", moves=False)
        wait_until("the dialog to close", lambda: not shows(app, "text", T["pollTitleHint"]), timeout=SLOW)
        poll = wait_until("the poll on the server", lambda: latest(session.base_url, check, "poll"), timeout=SLOW)
        if [o["label"] for o in poll["poll"]["options"]] != ["Noodles", "Rice"]:
            raise AssertionError("not the poll typed: %r" % poll["poll"])
        keys.expect(T["chatSendHint"], "the focus back in the composer")
        seq = poll["seq"]

        def votes():
            message = api_call(session.base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                               check)["messages"]
            return [o["count"] for m in message if m.get("seq") == seq for o in m["poll"]["options"]]

        # ---- Into the card from the composer, backwards through the list's hosted controls.
        option = keys.tab_to("Noodles", backwards=True)
        keys.press("space", "tick Noodles", moves=False)
        wait_until("Noodles ticked", lambda: checked(option), timeout=SLOW)
        keys.tab_to(T["pollVote"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", moves=False, shot=False)
        wait_until("the vote on the server", lambda: votes() == [1, 0], timeout=SLOW)
        keys.expect(T["pollRevote"], "the focus kept on the card's main button")
        shots.take("voted")

        # Change the vote: voting again, the focus on the first option; untick it, withdraw.
        keys.press("Return", "change the vote")
        keys.expect("Noodles", "the options again")
        keys.press("space", "untick Noodles", moves=False)
        wait_until("Noodles unticked", lambda: not checked(focus.now()[2]), timeout=SLOW)
        keys.tab_to(T["pollWithdraw"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", moves=False, shot=False)
        wait_until("the vote taken back on the server", lambda: votes() == [0, 0], timeout=SLOW)
        keys.expect("Noodles", "voting again, on the first option")
        shots.take("withdrawn")
        keys.tab_to("Rice")
        keys.press("space", "tick Rice", moves=False)
        keys.tab_to(T["pollVote"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", moves=False, shot=False)
        wait_until("the new vote on the server", lambda: votes() == [0, 1], timeout=SLOW)
        keys.expect(T["pollRevote"], "the focus kept on the card's main button")
        shots.take("voted again")

        # Add an option through its dialog.
        keys.tab_to(T["pollAddOption"], backwards=True)
        keys.press("Return", "add an option")
        keys.expect(T["pollNewOption"], "the new option's field")
        keys.typed("Soup")
        keys.press("Return", shot=False)
        wait_until("Soup on the server", lambda: len(votes()) == 3, timeout=SLOW)
        keys.expect(T["pollAddOption"], "the focus back on the add button")
        find(app, "button", "Soup", timeout=SLOW)
        shots.take("option added")

        # Close the poll after the confirmation.
        keys.tab_to(T["pollClose"])
        keys.press("Return", "confirmation")
        keys.press("Return", moves=False, shot=False)
        find(app, "label", T["pollClosed"], timeout=SLOW)
        wait_until("the card to leave voting", lambda: not shows(app, "button", T["pollRevote"]), timeout=SLOW)
        shots.take("poll closed")

        # ---- A ladder game: the menu with the arrows, the dialog with Tab and Enter.
        keys.tab_to(T["chatSendHint"])
        press(find(app, "button", T["gameTooltip"]))
        menus.item(T["gameLadder"], timeout=SLOW)
        shots.take("game menu")
        key("Down")
        shots.take("menu item highlighted")
        key("Return")
        find(app, "label", fill(T["gameCreateTitle"], T["gameLadder"]), timeout=SLOW)
        shots.take("game dialog")
        keys.tab_to(T["gameCreate"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", "create the game", moves=False)
        game = wait_until("the game on the server", lambda: latest(session.base_url, check, "game"), timeout=SLOW)
        keys.expect(T["chatSendHint"], "the focus back in the composer")

        # Pick the first number on the card, Bob picks the second, start, and watch the draw.
        first = "%s %s" % (fill(T["gameNumber"], 1), T["gamePickHere"])
        keys.tab_to(first, backwards=True)
        keys.press("Return", moves=False, shot=False)
        wait_until("Alice's pick on the server", lambda: any(
            p.get("slot") == 0 for p in latest(session.base_url, check, "game")["game"]["players"]), timeout=SLOW)
        shots.take("picked")
        api_call(session.base_url, "PUT", "/conversations/%s/games/%d/choice" % (ROOM, game["seq"]),
                 {"join": True, "slot": 1}, check)
        start = wait_until("Start to be offered", lambda: next(
            (b for b in find_all(app, "button", T["gameStart"])
             if b.getState().contains(pyatspi.STATE_ENABLED)), None), timeout=SLOW)
        keys.tab_to(T["gameStart"], role=pyatspi.ROLE_PUSH_BUTTON)
        keys.press("Return", moves=False, shot=False)
        wait_until("the game started on the server", lambda: latest(
            session.base_url, check, "game")["game"].get("status") == "started", timeout=SLOW)
        dialog = wait_until("the result dialog", lambda: next(
            (app.getChildAtIndex(i) for i in range(app.childCount)
             if app.getChildAtIndex(i) is not None and app.getChildAtIndex(i).getRole() == pyatspi.ROLE_DIALOG
             and app.getChildAtIndex(i).name == T["gameLadder"] and _showing(app.getChildAtIndex(i))), None),
                            timeout=SLOW)
        find(dialog, "label", T["gameResults"], timeout=SLOW)
        shots.take("result")
        keys.press("Escape", "close the result")
        wait_until("the result dialog to close", lambda: not _showing(dialog), timeout=SLOW)
        keys.expect(T["gameShowAgain"], "the focus back on the card")
        del start
        print("%s: %d screenshots in %s; journey took %.0f s" % (language, shots.taken, shots.folder,
                                                                 time.monotonic() - began))

    journey.__name__ = "cards_by_keyboard_" + language
    return journey


if __name__ == "__main__":
    run([leaving_no_trace(cards_by_keyboard("ko")), leaving_no_trace(cards_by_keyboard("vi"))])
