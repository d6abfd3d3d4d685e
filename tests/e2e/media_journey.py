#!/usr/bin/python3
"""A conversation's media in their own window: the pictures page to their end, the newest tile (found by its
name through the accessibility interface) opens in its picture window, the wheel zooms it, and Save puts it
into the download folder, where the file is found with the same bytes."""

import os
import subprocess
import time

from child_windows_journey import children_of, x_windows
from files_forward_journey import png, token_of, upload
from velmora_e2e import (Session, catalogue, click, find, find_all, forget_device, leaving_no_trace, list_rows,
                         press, run, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
PICTURES = 33  # more than one page of the server's media list


def window_picture(wid):
    """The pixels of an X window, as PNG bytes."""
    return subprocess.run(["import", "-silent", "-window", wid, "png:-"], capture_output=True, check=True).stdout


def documents_in(session):
    """Gives the run a documents folder of its own, so the default download folder lies inside the run."""
    documents = os.path.join(session.home, "documents")
    os.makedirs(documents, exist_ok=True)
    config = os.path.join(session.home, "config")
    os.makedirs(config, mode=0o700, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="%s"\n' % documents)
    return os.path.join(documents, "Velmora")


def media_pictures_open_zoom_and_save(session):
    forget_device()
    sent = {}

    def seed():
        token = token_of(session.base_url, "bob", "bob-pass-1")
        for i in range(PICTURES):
            name = "photo-%02d.png" % i
            sent[name] = png(120 + i, 80 + i)
            upload(session.base_url, token, "r2", name, sent[name])

    downloads = documents_in(session)
    app = sign_in(session, before_start=seed)
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                    if r[0] == "Bob Lee"])
    click(bob[0][2])
    press(find(app, "button", T["chatMedia"]))
    media_pid = wait_until("the media window's process", lambda: (children_of(session.tessaly.pid) or [None])[0])
    media = wait_until("the media window on the accessibility bus", lambda: Session._app_of(media_pid), timeout=60)

    # Page to the end of the pictures: More shows under the first page and goes with the last one.
    press(find(media, "button", T["mediaMore"], timeout=30))
    wait_until("the last page of pictures", lambda: not find_all(media, "button", T["mediaMore"]), timeout=20)

    # The newest picture is the first tile of the pictures list, named by its file; it takes a press once its
    # picture is in.
    newest = "photo-%02d.png" % (PICTURES - 1)
    tiles = wait_until("the newest picture's tile", lambda: [r for r in list_rows(media, T["mediaTabPictures"])
                                                             if r[0] == newest])
    press(tiles[0][2])
    picture_pid = wait_until("the picture window's process", lambda: (children_of(media_pid) or [None])[0])
    shown = wait_until("the picture window on the screen", lambda: (x_windows(picture_pid) or [None])[0])
    wid, wx, wy, ww, wh = shown
    time.sleep(1.0)
    before = window_picture(wid)
    subprocess.run(["xdotool", "mousemove", str(wx + ww // 2), str(wy + wh // 2)], check=True)
    for _ in range(3):
        subprocess.run(["xdotool", "click", "4"], check=True)
    wait_until("the picture zoomed in", lambda: window_picture(wid) != before, timeout=10)

    viewer = wait_until("the picture window on the accessibility bus", lambda: Session._app_of(picture_pid),
                        timeout=60)
    press(find(viewer, "button", T["save"]))
    path = os.path.join(downloads, newest)
    wait_until("the saved picture in the download folder",
               lambda: os.path.isfile(path) and open(path, "rb").read() == sent[newest], timeout=20)


if __name__ == "__main__":
    run([leaving_no_trace(media_pictures_open_zoom_and_save)])
