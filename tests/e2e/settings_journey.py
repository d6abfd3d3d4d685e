#!/usr/bin/python3
"""Settings from home: the rail's settings item opens the dialog; switching the language to English turns
home and the dialog to English at once; switching the theme to dark darkens the window."""

import subprocess

from velmora_e2e import (JourneyFailed, catalogue, click, find, find_all, forget_device, press, run, select_tab,
                         shows, sign_in, wait_until)

KO = catalogue("ko")
EN = catalogue("en")


def window_lightness(session):
    """The mean lightness of the program's main window, from the X server's own picture of it."""
    out = subprocess.run(["xdotool", "search", "--pid", str(session.tessaly.pid), "--name", "Velmora"],
                         capture_output=True, text=True).stdout.split()
    if not out:
        raise JourneyFailed("no main window")
    shot = subprocess.run(["import", "-window", out[0], "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True)
    return float(shot.stdout.strip() or "nan")


def language_and_theme(session):
    forget_device()  # a new computer, whatever an earlier journey left in the keyring
    try:
        settings_from_home(session)
    finally:
        forget_device()


def settings_from_home(session):
    app = sign_in(session)
    press(find(app, "button", KO["settings"]))
    find(app, "label", KO["settingsTitle"])

    select_tab(app, KO["settingsTabLook"])
    language = find(app, "combo", KO["language"])
    # The choices are in their own names; English comes second after Korean.
    language.queryComponent().grabFocus()
    subprocess.run(["xdotool", "key", "Down"], check=True)
    # The dialog and home follow at once.
    find(app, "label", EN["settingsTitle"])
    find(app, "tab", EN["settingsTabLook"])
    wait_until("home in English", lambda: shows(app, "button", EN["settings"]))
    if shows(app, "button", KO["settings"]):
        raise AssertionError("the Korean rail item outlived the switch")

    before = window_lightness(session)
    click(find(app, "radio", EN["settingsModeDark"]))
    wait_until("a darker window", lambda: window_lightness(session) < before - 0.2)
    press(find(app, "button", EN["close"]))
    wait_until("the dialog to close", lambda: not find_all(app, "label", EN["settingsTitle"]))


if __name__ == "__main__":
    run([language_and_theme])
