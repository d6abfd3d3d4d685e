#!/usr/bin/python3
"""A picture in its window of its own when the session locks and when it signs out: the window goes with the
session, and no plain copy of the picture is left on disk."""

import os
import subprocess

from child_windows_journey import alive, children_of, extents, x_windows
from files_forward_journey import png, token_of, upload
from pin_lock_journey import dialog, showing_dialog
from velmora_e2e import (catalogue, click, find, forget_device, leaving_no_trace, list_rows, press, run, shows,
                         sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def copies(session):
    """The plain copies of pictures in the program's runtime folder."""
    folder = os.path.join(session.home, "run", "velmora-pictures")
    return os.listdir(folder) if os.path.isdir(folder) else []


def open_picture(session):
    """Signs in, opens Bob's conversation, where Bob then sends a picture, and the picture in its window;
    answers the program and the window's process id."""
    forget_device()
    app = sign_in(session)
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                    if r[0] == "Bob Lee"])
    click(bob[0][2])
    upload(session.base_url, token_of(session.base_url, "bob", "bob-pass-1"), "r2", "view.png", png(200, 120))
    row = wait_until("the picture in the list", lambda: next(
        (r for r in list_rows(app, "Bob Lee") if "view.png" in r[0]), None))
    # The picture is the bubble at the entry's lower left, beside the sender's picture column.
    x, y, _, h = extents(row[2])
    subprocess.run(["xdotool", "mousemove", str(x + 120), str(y + h - 60), "click", "1"], check=True)
    pid = wait_until("the picture window's process", lambda: (children_of(session.tessaly.pid) or [None])[0])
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
