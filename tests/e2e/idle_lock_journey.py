#!/usr/bin/python3
"""The automatic lock strikes while the settings dialog is left open: the dialog goes, nothing of the session is
usable over the lock screen, and the owner types the PIN on the keyboard to come back."""

import subprocess

from pin_lock_journey import PIN, on_home, open_pin_dialog, showing_dialog
from velmora_e2e import (catalogue, click, find, forget_device, leaving_no_trace, press, run,
                         shows, sign_in, type_into, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def store_device_setting(key, value):
    """A device setting in the program's secure store, as the program itself keeps it."""
    subprocess.run(["secret-tool", "store", "--label=Velmora", "server", "Velmora", "user", key, "type",
                    "plaintext"], input=value.encode("utf-8"), check=True)


def idle_lock_over_the_settings_dialog(session):
    forget_device()
    # The shortest automatic lock the stored setting allows: one minute without input.
    store_device_setting("auto_lock_minutes", "1")
    app = sign_in(session)
    wait_until("home", lambda: on_home(app), timeout=30)

    # A PIN, set from the settings dialog, which is then left open on its Security tab.
    settings, pin_dialog = open_pin_dialog(app)
    type_into(find(pin_dialog, "password", T["loginAccountPassword"]), "alice-pass-1")
    type_into(find(pin_dialog, "password", T["loginPinField"]), PIN)
    type_into(find(pin_dialog, "password", T["loginPinConfirm"]), PIN)
    press(find(pin_dialog, "button", T["loginSetPin"]))
    wait_until("the PIN dialog to close", lambda: showing_dialog(app, T["loginSetPinTitle"]) is None)
    find(settings, "button", T["loginRemovePin"])

    # No input for a minute: the lock screen asks for the PIN, and no dialog is left over it.
    field = find(app, "password", T["loginPin"], timeout=150)
    if showing_dialog(app, T["settingsTitle"]):
        raise AssertionError("the settings dialog outlived the lock")
    if shows(app, "button", T["loginRemovePin"]) or shows(app, "button", T["settingsLockNow"]):
        raise AssertionError("the settings' controls are still usable over the lock screen")

    # The owner types the PIN with the keyboard, as at the desk; the sixth digit unlocks.
    click(field)
    subprocess.run(["xdotool", "type", "--delay", "50", PIN], check=True)
    wait_until("home after unlocking", lambda: on_home(app), timeout=30)
    if shows(app, "password", T["loginPin"]):
        raise AssertionError("the lock screen outlived the unlock")


if __name__ == "__main__":
    run([leaving_no_trace(idle_lock_over_the_settings_dialog)])
