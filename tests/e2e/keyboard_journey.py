#!/usr/bin/python3
"""Sign-in and home with the keyboard alone: Tab and Shift+Tab walk the controls, each one showing that it has
the focus (every step is screenshotted and differs from the one before), Enter and Space press, the arrows move
in the conversation list, the rail's account button opens the account card and its entry signs out."""

import os
import shutil
import subprocess
import time

import pyatspi

from velmora_e2e import (JourneyFailed, _walk, catalogue, forget_device, key, leaving_no_trace, run, shows,
                         wait_until)

T = catalogue("ko")  # a new computer starts in Korean
SHOTS = os.path.join(os.getcwd(), "keyboard_journey_shots")


class Focus:
    """Where the keyboard's focus is, as a screen reader hears it: the focus events of the program, pop-ups
    (the account card) included. Listens from before the program starts."""

    def __init__(self):
        self.events = []
        self.popups = []
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(self._on_showing, "object:state-changed:showing")

    def _on_showing(self, event):
        try:
            if event.detail1 and event.source.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_WINDOW,
                                                            pyatspi.ROLE_FRAME, pyatspi.ROLE_POPUP_MENU):
                self.popups.append(event.source)
        except Exception:  # gone already
            pass

    def in_popup(self):
        """The focused control of a showing pop-up (the account card): Qt lists no pop-up among the
        application's windows."""
        self._pump()
        for popup in reversed(self.popups):
            try:
                if not popup.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                for node in _walk(popup):
                    if node.getState().contains(pyatspi.STATE_FOCUSED) and node is not popup:
                        return node.name
            except Exception:  # a closed pop-up's object is gone
                continue
        return None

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


class Shots:
    """A screenshot of the whole screen at each focus; each differs from the one before it."""

    def __init__(self):
        shutil.rmtree(SHOTS, ignore_errors=True)
        os.makedirs(SHOTS)
        self.taken = 0
        self.last = None

    def take(self, what):
        self.taken += 1
        path = os.path.join(SHOTS, "%02d-%s.png" % (self.taken, what.replace(" ", "_").replace("/", "_")))
        subprocess.run(["import", "-window", "root", path], check=True)
        with open(path, "rb") as f:
            pixels = subprocess.run(["convert", path, "rgb:-"], check=True, capture_output=True).stdout
        if self.last is not None and pixels == self.last:
            raise AssertionError("the screen did not change at %s (%s)" % (what, path))
        self.last = pixels
        return path


def tab_to(focus, shots, name, backwards=False, limit=40):
    """Presses Tab (or Shift+Tab) until the control of that accessible name has the focus; every stop is
    named and shows its focus."""
    for _ in range(limit):
        before = focus.count()
        key("shift+Tab" if backwards else "Tab")
        wait_until("the focus to move", lambda: focus.count() > before, timeout=5)
        time.sleep(0.3)  # the window repaints around the new focus before the picture
        current, role, _ = focus.now()
        if not current:
            raise AssertionError("an unnamed control takes the focus (role %s)" % role)
        shots.take(current)
        if current == name:
            return
    raise JourneyFailed("%r was not reached with %s" % (name, "Shift+Tab" if backwards else "Tab"))


def card_key(which, focus, shots, name, limit=1):
    """Presses a key in the account card until the control of that name has the focus."""
    for _ in range(limit):
        before = focus.in_popup()
        key(which)
        current = wait_until("%s to move the focus in the card" % which,
                             lambda: (focus.in_popup() or "") if focus.in_popup() != before else None,
                             timeout=5)
        if not current:
            raise AssertionError("an unnamed control of the card takes the focus")
        time.sleep(0.3)
        shots.take(current)
        if current == name:
            return
    raise AssertionError("%s did not bring the focus to %r (last %r)" % (which, name, focus.in_popup()))


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def keyboard_only(session):
    forget_device()
    focus = Focus()
    shots = Shots()
    session.start_server()
    app = session.start_tessaly()

    # Set-up: Tab to the address, type it, Enter goes on.
    wait_until("the set-up screen", lambda: shows(app, "text", T["loginGroupwareAddress"]), timeout=30)
    tab_to(focus, shots, T["loginGroupwareAddress"])
    typed(session.groupware_address())
    tab_to(focus, shots, T["next"])
    key("space")

    # Sign-in: the ID, the password, back with Shift+Tab, Space on the check box and on the button.
    wait_until("the sign-in screen", lambda: shows(app, "text", T["orgLoginId"]), timeout=30)
    tab_to(focus, shots, T["orgLoginId"])
    typed("alice")
    tab_to(focus, shots, T["loginPassword"])
    typed("alice-pass-1")
    tab_to(focus, shots, T["orgLoginId"], backwards=True)
    tab_to(focus, shots, T["loginPassword"])
    tab_to(focus, shots, T["loginStaySignedIn"])
    box = focus.now()[2]
    checked = box.getState().contains(pyatspi.STATE_CHECKED)
    key("space")
    wait_until("the box to change", lambda: box.getState().contains(pyatspi.STATE_CHECKED) != checked, timeout=5)
    shots.take("stay signed in toggled")
    key("space")
    wait_until("the box to change back",
               lambda: box.getState().contains(pyatspi.STATE_CHECKED) == checked, timeout=5)
    tab_to(focus, shots, T["loginPassword"], backwards=True)
    key("Return")  # Enter in the password field signs in
    wait_until("home", lambda: not shows(app, "text", T["orgLoginId"]), timeout=30)

    # Home: Tab reaches the account button on the rail.
    wait_until("the conversation list", lambda: shows(app, "button", T["homeMyAccount"]), timeout=30)
    tab_to(focus, shots, T["homeMyAccount"])

    # Enter opens the account card; the arrows move between its round buttons, Tab walks on to the
    # sign-out entry, Enter signs out.
    key("Return")
    time.sleep(1)
    shots.take("account card")
    card_key("Tab", focus, shots, T["modelSelfChatTitle"], limit=10)
    card_key("Right", focus, shots, T["homeEditProfile"])
    card_key("Left", focus, shots, T["modelSelfChatTitle"])
    card_key("Tab", focus, shots, T["logout"], limit=10)
    key("Return")
    wait_until("the sign-in screen after signing out", lambda: shows(app, "text", T["orgLoginId"]), timeout=30)
    shots.take("signed out")
    print("screenshots: %d in %s" % (shots.taken, SHOTS))


if __name__ == "__main__":
    run([leaving_no_trace(keyboard_only)])
