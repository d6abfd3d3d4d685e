#!/usr/bin/python3
"""Drawn stickers between two people. Carol sends Alice a sticker by an older pack word; Alice, in the program,
sees it arrive drawn under its canonical caption, moving for its three plays and then still."""

import subprocess
import uuid

import pyatspi

from velmora_e2e import (api_call, catalogue, click, find, forget_device, leaving_no_trace, list_rows, run,
                         sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"


def token_of(base_url, login_id, password):
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": login_id, "password": password, "device_name": "e2e"})["token"]


def semantics(pack, caption):
    """What assistive technology reads for a sticker: the catalogue's text with its two arguments."""
    import os, re
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "l10n", "messages_ko.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^stickerSemantics\(pack: text, caption: text\) = "(.*)"\s*$', line)
            if m:
                return m.group(1).replace("{0}", pack).replace("{1}", caption)
    raise AssertionError("no stickerSemantics in the catalogue")


def grab(node):
    """The pixels of a control on screen, as raw RGB bytes."""
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return subprocess.run(["import", "-silent", "-window", "root", "-crop",
                           "%dx%d+%d+%d" % (ext.width, ext.height, ext.x, ext.y), "rgb:-"],
                          check=True, capture_output=True).stdout


def stickers(session):
    forget_device()
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])
    find(app, "text", T["chatSendHint"])

    # "bear" is the older word for the kim pack: the row reads the canonical sticker's pack and caption.
    carol = token_of(session.base_url, "carol", "carol-pass-1")
    api_call(session.base_url, "POST", "/conversations/%s/messages" % ROOM,
             {"client_msg_id": str(uuid.uuid4()), "body": "", "sticker": "bear/yes"}, carol)
    name = "Carol Choi: " + semantics(T["stickerPackKim"], T["stickerKimYes"])
    try:
        row = wait_until("the sticker row", lambda: next((r for r in list_rows(app, ROOM_TITLE) if r[0] == name), None))
    except Exception:
        raise AssertionError("no row %r among %r" % (name, [r[0] for r in list_rows(app, ROOM_TITLE)]))

    # It moves while it plays: two grabs a fraction of a cycle apart differ ...
    first = grab(row[2])
    frames = set()
    for _ in range(6):
        subprocess.run(["sleep", "0.13"])
        frames.add(grab(row[2]))
    if len(frames | {first}) < 2:
        raise AssertionError("the sticker did not move while it played")
    # ... and after three cycles of 1.6 seconds it rests.
    subprocess.run(["sleep", "5"])
    still = grab(row[2])
    subprocess.run(["sleep", "0.4"])
    if grab(row[2]) != still:
        raise AssertionError("the sticker still moves after its three plays")


if __name__ == "__main__":
    run([leaving_no_trace(stickers)])
