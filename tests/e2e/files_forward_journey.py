#!/usr/bin/python3
"""Files between people on the fake server. Alice, in the program, pastes a copied picture into her conversation
with Bob and sends it; Bob's client downloads the picture. Bob sends a file; Alice saves it with a click on its
card and finds it in her documents folder. Alice forwards her picture to Carol, with whom she had no
conversation, from the picture's menu; Carol's client finds it in their new conversation."""

import os
import struct
import subprocess
import urllib.request
import uuid
import zlib

import pyatspi

from velmora_e2e import (PopupMenus, api_call, catalogue, click, find, forget_device, key, leaving_no_trace, list_rows,
                         press, run, select_tab, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def png(width=24, height=16):
    """A small striped picture, encoded as PNG without any imaging library."""
    rows = b"".join(b"\x00" + b"".join(bytes([(x * 10) % 256, (y * 15) % 256, 200]) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_size(data):
    """Width and height of PNG bytes, or None when they are not a PNG."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def token_of(base_url, login_id, password):
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": login_id, "password": password, "device_name": "e2e"})["token"]


def messages_of(base_url, token, room):
    return api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % room, None, token)["messages"]


def download(base_url, token, file_id):
    request = urllib.request.Request(base_url + "/api/v1/files/%s/content" % file_id)
    request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read()


def upload(base_url, token, room, name, content):
    """Sends a file as another client does: the upload, then the file message."""
    boundary = uuid.uuid4().hex
    body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name)).encode() + content + \
        ("\r\n--%s--\r\n" % boundary).encode()
    request = urllib.request.Request(base_url + "/api/v1/conversations/%s/files" % room, data=body, method="POST")
    request.add_header("Content-Type", "multipart/form-data; boundary=" + boundary)
    request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        import json
        stored = json.loads(answer.read().decode())
    api_call(base_url, "POST", "/conversations/%s/messages" % room,
             {"client_msg_id": str(uuid.uuid4()), "body": "", "file_id": stored["id"]}, token)
    return stored


def copy_picture(path):
    """Puts a picture on the clipboard as an image editor does (xclip keeps serving it in the background)."""
    subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def send_save_forward(session):
    forget_device()
    documents = os.path.join(session.home, "documents")
    os.makedirs(os.path.join(session.home, "config"), mode=0o700, exist_ok=True)
    with open(os.path.join(session.home, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="%s"\n' % documents)
    menus = PopupMenus()  # before the program starts, so it announces its menus from the start
    app = sign_in(session)
    bob_row = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"])
                                                         if r[0] == "Bob Lee"])
    click(bob_row[0][2])
    composer = find(app, "text", T["chatSendHint"])

    # Ctrl+V with a copied picture asks first, with the picture and its made-up name; OK sends it.
    picture = png()
    picture_path = os.path.join(session.home, "copied.png")
    with open(picture_path, "wb") as f:
        f.write(picture)
    copy_picture(picture_path)
    click(composer)
    key("ctrl+v")
    press(find(app, "button", T["ok"]))

    bob = token_of(session.base_url, "bob", "bob-pass-1")

    def sent_picture():
        files = [m for m in messages_of(session.base_url, bob, "r2") if m.get("sender_id") == "u2" and m.get("file")]
        return files[-1] if files else None
    message = wait_until("the picture on the server", sent_picture, timeout=30)
    name = message["file"]["name"]
    if not (name.endswith(".png") and name.startswith("이미지_")):
        raise AssertionError("the pasted picture's name: %r" % name)
    # The clipboard hands the picture over as an image, which the program encodes as PNG again.
    received = download(session.base_url, bob, message["file"]["id"])
    if png_size(received) != png_size(picture):
        raise AssertionError("Bob's client did not download the copied picture: %r" % (received[:32],))
    if composer.queryText().getText(0, -1) != "":
        raise AssertionError("the picture's paste also put text into the field")

    # Bob sends a report; a click on its card saves it into the documents folder.
    report = b"Quarterly numbers\n" * 40
    upload(session.base_url, bob, "r2", "report.txt", report)
    card = wait_until("the report's card", lambda: next(
        (r for r in list_rows(app, "Bob Lee") if "report.txt" in r[0]), None))
    # The card is the bubble at the entry's lower left, beside the sender's picture column.
    ext = card[2].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + 120), str(ext.y + ext.height - 30), "click", "1"],
                   check=True)
    saved = os.path.join(documents, "Velmora", "report.txt")
    wait_until("the report on disk", lambda: os.path.exists(saved) and open(saved, "rb").read() == report,
               timeout=30)

    # Forwarding the picture to Carol, with whom Alice has no conversation yet: a right click on the picture
    # opens its menu; "Forward" opens the dialog; its people tab lists Carol, and choosing her sends it.
    carol = token_of(session.base_url, "carol", "carol-pass-1")

    def with_alice():
        return [c for c in api_call(session.base_url, "GET", "/conversations", None, carol)["conversations"]
                if c.get("kind") == "direct" and c.get("peer_id") == "u2"]
    if with_alice():
        raise AssertionError("Carol already has a conversation with Alice")
    mine = wait_until("the picture in the list", lambda: next(
        (r for r in list_rows(app, "Bob Lee") if name in r[0]), None))
    ext = mine[2].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width - 40), str(ext.y + ext.height // 2),
                    "click", "3"], check=True)
    press(menus.item(T["forwardTitle"]))
    select_tab(app, T["forwardTabUsers"])
    press(find(app, "button", "Carol Choi"))
    wait_until("the forward dialog to close", lambda: not shows(app, "tab", T["forwardTabUsers"]))

    def forwarded():
        for c in with_alice():
            for m in messages_of(session.base_url, carol, c["id"]):
                if m.get("sender_id") == "u2" and m.get("file") and m["file"]["name"] == name and \
                        m["file"]["size_bytes"] == len(received):
                    return m
        return None
    got = wait_until("the forwarded picture in Carol's conversation with Alice", forwarded, timeout=30)
    if download(session.base_url, carol, got["file"]["id"]) != received:
        raise AssertionError("the forwarded picture's bytes differ")

if __name__ == "__main__":
    run([leaving_no_trace(send_save_forward)])
