#!/usr/bin/python3
"""The PIN of a new user: set from the settings' Security tab, the program locks at once, a wrong PIN shows
the tries left, the right one unlocks to home."""

import re

import pyatspi

from velmora_e2e import (SOURCE_DIR, JourneyFailed, catalogue, click, find, find_all, forget_device, list_rows,
                         press, run, shows, sign_in, type_into, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
PIN = "258025"  # neither repeated nor sequential digits


def template(key, language="ko"):
    """A catalogue text with arguments as a pattern: each {n} stands for any text."""
    pattern = re.compile(r'^%s\(.*\) = "(.*)"\s*$' % re.escape(key))
    with open("%s/app/l10n/messages_%s.txt" % (SOURCE_DIR, language), encoding="utf-8") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                parts = re.split(r"\{\d+\}", m.group(1))
                return re.compile("^" + "(.+)".join(re.escape(p) for p in parts) + "$")
    raise JourneyFailed("no catalogue text " + key)


def showing_dialog(app, name):
    """The showing dialog window of that accessible name (its title), or None."""
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.getRole() == pyatspi.ROLE_DIALOG and window.name == name and \
                window.getState().contains(pyatspi.STATE_SHOWING):
            return window
    return None


def dialog(app, name):
    return wait_until("the dialog %r" % name, lambda: showing_dialog(app, name))


def labels_matching(root, pattern):
    return [n.name for n in find_all(root, "label") if pattern.match(n.name or "")]


def on_home(app):
    return shows(app, "button", T["settings"]) and list_rows(app, T["homeTabChats"])


def open_pin_dialog(app):
    """Settings from the rail, then the Security tab, with the pointer (the rail item is a checkable button whose
    accessible action only toggles it), then the PIN section's offer to set one ("설정", the same word as the rail's
    item: looked up in the dialog). Answers the settings dialog and the PIN dialog."""
    click(find(app, "button", T["settings"]))
    settings = dialog(app, T["settingsTitle"])
    click(find(settings, "tab", T["settingsTabSecurity"]))
    press(find(settings, "button", T["loginSetPin"]))
    return settings, dialog(app, T["loginSetPinTitle"])


def set_pin_lock_and_unlock(session):
    forget_device()
    try:
        app = sign_in(session)
        wait_until("home", lambda: on_home(app), timeout=30)

        settings, pin_dialog = open_pin_dialog(app)
        type_into(find(pin_dialog, "password", T["loginAccountPassword"]), "alice-pass-1")
        type_into(find(pin_dialog, "password", T["loginPinField"]), "123456")
        type_into(find(pin_dialog, "password", T["loginPinConfirm"]), "123456")
        press(find(pin_dialog, "button", T["loginSetPin"]))
        # Sequential digits are refused before the server is asked.
        find(pin_dialog, "label", T["loginPinTooEasy"])
        type_into(find(pin_dialog, "password", T["loginPinField"]), PIN)
        type_into(find(pin_dialog, "password", T["loginPinConfirm"]), PIN)
        press(find(pin_dialog, "button", T["loginSetPin"]))
        wait_until("the PIN dialog to close", lambda: showing_dialog(app, T["loginSetPinTitle"]) is None)
        # With a PIN set the section offers to change or remove it.
        find(settings, "button", T["loginRemovePin"])
        find(settings, "button", T["change"])

        # Lock now: the dialog closes and the lock screen asks for the PIN.
        press(find(settings, "button", T["settingsLockNow"]))
        field = find(app, "password", T["loginPin"])
        find(app, "label", T["settingsLockNow"])
        wait_until("the PIN prompt", lambda: labels_matching(app, template("loginEnterPinOf")))
        if showing_dialog(app, T["settingsTitle"]):
            raise AssertionError("the settings dialog outlived the lock")
        if shows(app, "button", T["settings"]):
            raise AssertionError("home shows behind the lock screen")

        # A wrong PIN: six digits are checked at once; the error tells the tries left and the field empties.
        wrong = template("loginPinWrong")
        type_into(field, "147036")
        error = wait_until("the wrong-PIN error", lambda: labels_matching(app, wrong))[0]
        left = int(wrong.match(error).group(1))
        if left < 1:
            raise AssertionError("no tries left after one wrong PIN: %r" % error)
        wait_until("the field to empty", lambda: field.queryText().characterCount == 0)
        if not shows(app, "password", T["loginPin"]):
            raise AssertionError("a wrong PIN left the lock screen")

        # The right PIN: back home, the lock screen and its error gone.
        type_into(field, PIN)
        wait_until("home after unlocking", lambda: on_home(app), timeout=30)
        if shows(app, "password", T["loginPin"]) or labels_matching(app, wrong):
            raise AssertionError("the lock screen outlived the unlock")
    finally:
        forget_device()


if __name__ == "__main__":
    run([set_pin_lock_and_unlock])
