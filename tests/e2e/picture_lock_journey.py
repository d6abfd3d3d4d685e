#!/usr/bin/python3
"""A picture in its window of its own when the session locks and when it signs out: the window goes with the
session, and no plain copy of the picture is left on disk."""

import os

from child_windows_journey import alive, open_picture as shown_picture, x_windows
from pin_lock_journey import dialog, showing_dialog
from velmora_e2e import catalogue, click, find, leaving_no_trace, press, run, shows, wait_until

T = catalogue("ko")  # a new computer starts in Korean


def copies(session):
    """The plain copies of pictures in the program's runtime folder."""
    folder = os.path.join(session.home, "run", "velmora-pictures")
    return os.listdir(folder) if os.path.isdir(folder) else []


def open_picture(session):
    """As the window journey opens it, with a plain copy on disk to be shown from."""
    app, pid = shown_picture(session)
    wait_until("the picture window on the screen", lambda: x_windows(pid))
    if not copies(session):
        raise AssertionError("the picture has no copy to be shown from")
    return app, pid


def gone_with_its_copy(session, pid, when):
    wait_until("the picture window to end at the " + when, lambda: not alive(pid), timeout=10)
    if x_windows(pid):
        raise AssertionError("the picture window is still on the screen after the " + when)
    if copies(session):
        raise AssertionError("plain copies left after the %s: %r" % (when, copies(session)))


def settings_dialog(app):
    # The rail's item is a checkable button whose accessible action only toggles it.
    click(find(app, "button", T["settings"]))
    return dialog(app, T["settingsTitle"])


def picture_goes_with_the_lock(session):
    app, pid = open_picture(session)
    settings = settings_dialog(app)
    click(find(settings, "tab", T["settingsTabSecurity"]))
    press(find(settings, "button", T["settingsLockNow"]))
    find(app, "password", T["loginPassword"])
    gone_with_its_copy(session, pid, "lock")


def picture_goes_with_the_sign_out(session):
    app, pid = open_picture(session)
    press(find(settings_dialog(app), "button", T["logout"]))
    wait_until("the sign-in screen", lambda: shows(app, "text", T["orgLoginId"]) or
               shows(app, "password", T["loginPassword"]), timeout=30)
    gone_with_its_copy(session, pid, "sign-out")
    if showing_dialog(app, T["settingsTitle"]):
        raise AssertionError("the settings dialog outlived the sign-out")


if __name__ == "__main__":
    run([leaving_no_trace(picture_goes_with_the_lock), leaving_no_trace(picture_goes_with_the_sign_out)])
