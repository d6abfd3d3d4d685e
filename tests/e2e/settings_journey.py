#!/usr/bin/python3
"""Settings from home: the rail's settings item opens the dialog; switching the language to English turns
home and the dialog to English at once; switching the theme to dark darkens the window."""

import subprocess

import pyatspi

from velmora_e2e import (ROLES, JourneyFailed, catalogue, click, find, find_all, forget_device, press, run, select_tab,
                         shows, sign_in, wait_until)

ROLES["item"] = (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_TABLE_CELL)
ROLES["dialog"] = (pyatspi.ROLE_DIALOG,)

KO = catalogue("ko")
EN = catalogue("en")


def window_lightness(session):
    """The mean lightness of the program's first window the X server can picture (hidden windows of the
    program have no picture)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.tessaly.pid)],
                         capture_output=True, text=True).stdout.split()
    for window in out:
        shot = subprocess.run(["import", "-window", window, "-colorspace", "gray", "-format", "%[fx:mean]",
                               "info:"], capture_output=True, text=True)
        try:
            return float(shot.stdout.strip())
        except ValueError:
            continue
    raise JourneyFailed("no window of the program to picture")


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
    # On Linux Qt names a drop-down by its current choice (its label is a relation), so the language
    # drop-down is the one that shows Korean in its own name.
    language = find(app, "combo", "한국어")
    # Chosen with the pointer: the drop-down opens its list, and English is picked from it.
    click(language)
    click(find(app, "item", "English"))
    # The dialog and home follow at once.
    find(app, "label", EN["settingsTitle"])
    find(app, "tab", EN["settingsTabLook"])
    wait_until("home in English", lambda: shows(app, "button", EN["settings"]))
    if shows(app, "button", KO["settings"]):
        raise AssertionError("the Korean rail item outlived the switch")

    # The theme choices are further down the tab: the wheel over the section title scrolls them in.
    title = find(app, "label", EN["language"])
    ext = title.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2)], check=True)
    subprocess.run(["xdotool", "click", "--repeat", "10", "5"], check=True)

    before = window_lightness(session)
    # The choices follow the stored theme rather than each other, so Qt announces them as check boxes.
    click(find(app, "button", EN["settingsModeDark"]))
    wait_until("a darker window", lambda: window_lightness(session) < before - 0.2)
    # The dialog's own close button (the main window's title bar has one of the same name).
    press(find(find(app, "dialog", EN["settingsTitle"]), "button", EN["close"]))
    wait_until("the dialog to close", lambda: not find_all(app, "label", EN["settingsTitle"]))


if __name__ == "__main__":
    run([language_and_theme])
