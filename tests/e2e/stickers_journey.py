#!/usr/bin/python3
"""Stickers between two people. Carol sends Alice a sticker by an older pack word; Alice, in the program,
sees it arrive drawn under its canonical caption, moving for its three plays and then still. Then Alice opens
the emoji and sticker panel with the keyboard and with the mouse, picks an emoji into her text, a drawn
sticker and a groupware sticker, sends them, and Carol's client reads all of them."""

import subprocess
import uuid

import pyatspi

from velmora_e2e import (api_call, catalogue, click, find, find_all, forget_device, key, leaving_no_trace,
                         list_rows, run, sign_in, wait_until)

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


def messages_of(base_url, token):
    return api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None, token)["messages"]


def panel_open(app):
    """The panel shows: its emoji tab is there."""
    return bool(find_all(app, "button", T["emojiTitle"]))


def panel_stickers(session):
    forget_device()
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])
    field = find(app, "text", T["chatSendHint"])
    carol = token_of(session.base_url, "carol", "carol-pass-1")
    before = {m["seq"] for m in messages_of(session.base_url, carol)}

    # With the keyboard: Tab from the text field reaches the sticker button past the buttons before it,
    # Space opens the panel, Escape closes it and gives the field its focus back.
    click(field)
    wait_until("the field to take the focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    sticker_button = find(app, "button", T["chatSticker"])
    for _ in range(8):
        if sticker_button.getState().contains(pyatspi.STATE_FOCUSED):
            break
        key("Tab")
        subprocess.run(["sleep", "0.2"])
    wait_until("Tab to reach the sticker button",
               lambda: sticker_button.getState().contains(pyatspi.STATE_FOCUSED), timeout=5)
    key("space")
    wait_until("the panel to open", lambda: panel_open(app))
    key("Escape")
    wait_until("the panel to close", lambda: not panel_open(app))
    wait_until("the field to take the focus back", lambda: field.getState().contains(pyatspi.STATE_FOCUSED),
               timeout=5)

    # With the mouse: the button opens it on the first pack; the emoji tab, the gestures, a thumb into the
    # text. The panel stays open after an emoji.
    click(sticker_button)
    wait_until("the panel to open", lambda: panel_open(app))
    click(find(app, "button", T["emojiTitle"]))
    click(find(app, "button", T["emojiGroupGestures"]))
    click(find(app, "button", "\U0001F44D"))
    wait_until("the emoji in the text", lambda: field.queryText().getText(0, -1) == "\U0001F44D")
    if not panel_open(app):
        raise AssertionError("the panel closed after an emoji")

    # A drawn sticker: the kim pack's tab, "thanks"; it is held over the message area and the panel closes.
    click(find(app, "button", T["stickerPackKim"]))
    click(find(app, "button", T["stickerKimThanks"]))
    wait_until("the panel to close", lambda: not panel_open(app))
    find(app, "button", T["chatCancelSticker"])  # the held sticker's strip over the message area
    key("Return")  # the field has the focus again: the sticker and the text go
    wait_until("the held sticker to go", lambda: not find_all(app, "button", T["chatCancelSticker"]))

    # A groupware sticker from the server's first pack.
    click(sticker_button)
    wait_until("the panel to open", lambda: panel_open(app))
    click(find(app, "button", "Office"))
    click(find(app, "button", "Thumbs up"))
    find(app, "button", T["chatCancelSticker"])
    key("Return")

    def arrived():
        new = [m for m in messages_of(session.base_url, carol) if m["seq"] not in before]
        bodies = [(m["kind"], m["body"]) for m in new]
        want = [("sticker", "kim/thanks"), ("text", "\U0001F44D"), ("sticker", "x/s1")]
        return all(w in bodies for w in want) and bodies
    wait_until("Carol to read the two stickers and the emoji", arrived)


if __name__ == "__main__":
    run([leaving_no_trace(stickers), leaving_no_trace(panel_stickers)])
