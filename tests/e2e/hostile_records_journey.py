#!/usr/bin/python3
"""Records no real client sends, in a group Alice belongs to: a text of 1 MB without a blank, a poll with
100,000 options under a title of 1 MB, a file whose name is 1 MB and a reply quoting 1 MB under a huge number,
each followed by an ordinary message. They come in the conversation's history; a text of 1 MB and a roulette
with 100,000 results are pushed while it is open. The program opens the conversation, keeps answering every question put to it, shows each
message that follows a bad one, and shows the pushed ones and the message after them."""

import json
import os
import subprocess
import time

import pyatspi

from velmora_e2e import (JourneyFailed, SOURCE_DIR, catalogue, click, forget_device, leaving_no_trace, list_rows,
                         run, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"  # Admin, Alice and Carol's group
CAROL = "u4"
MEGABYTE = "x" * (1 << 20)
# How long one question to the program may take: a Debug build with sanitizers on a loaded machine answers
# within this; a program held by a record does not answer for a minute.
ANSWER_WITHIN = 5.0


def game(kind):
    return {"type": kind, "status": "open", "creator_id": CAROL,
            "results": ["r%d" % i for i in range(100000)],
            "players": [{"user_id": "p%d" % i, "display_name": "P%d" % i} for i in range(20000)]}


# The records of the history: each held the program for a minute or more before; together they stay small
# enough for a Debug build with sanitizers to read within the journey's time.
HOSTILE = [
    ("megabyte-text", {"kind": "text", "body": MEGABYTE}),
    ("poll-options", {"kind": "poll", "body": "poll",
                      "poll": {"title": MEGABYTE, "options": [{"id": i, "label": str(i)} for i in range(100000)]}}),
    ("file-name", {"kind": "file", "body": "",
                   "file": {"id": "f-big", "name": MEGABYTE, "mime_type": "application/octet-stream",
                            "size_bytes": 10}}),
    ("huge-quote", {"kind": "text", "body": "a reply",
                    "reply_to": {"seq": 9 * 10 ** 18, "kind": "text", "body": MEGABYTE}}),
]


def after(name):
    return "after " + name


def write_seed(home):
    """The sample organisation with the hostile records, each followed by an ordinary message, in the group's
    history."""
    with open(os.path.join(SOURCE_DIR, "tests", "fake_server", "seed.json"), encoding="utf-8") as f:
        seed = json.load(f)
    room = next(c for c in seed["conversations"] if c["id"] == ROOM)
    for name, record in HOSTILE:
        room.setdefault("messages", []).append(dict(record, sender_id=CAROL))
        room["messages"].append({"sender_id": CAROL, "kind": "text", "body": after(name)})
    path = os.path.join(home, "seed.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(seed, f)
    return path


def start_seeded_server(session, seed):
    """The stand-in server on the hostile seed, with its control for pushing records of any shape."""
    p = subprocess.Popen([session.server_path, "--seed", seed, "--test-controls"], stdout=subprocess.PIPE,
                         text=True)
    session.processes.append(p)
    session.base_url = p.stdout.readline().strip()
    if not session.base_url.startswith("http"):
        raise JourneyFailed("the fake server did not start")
    return session.base_url


def push(base_url, kind, body, **parts):
    """Carol's message of any shape, stored and pushed over every member's link at once."""
    import urllib.request
    data = json.dumps({"conversation_id": ROOM, "sender_id": CAROL, "kind": kind, "body": body,
                       "extra": parts}).encode("utf-8")
    request = urllib.request.Request(base_url + "/test/messages", data=data, method="POST")
    request.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read().decode("utf-8"))["seq"]


LONGEST_ANSWER = [0.0]


def answered(what, question):
    """Puts a question to the program and fails the journey when it takes longer than a program that keeps
    answering ever needs."""
    began = time.monotonic()
    value = question()
    took = time.monotonic() - began
    LONGEST_ANSWER[0] = max(LONGEST_ANSWER[0], took)
    if took > ANSWER_WITHIN:
        raise JourneyFailed("the program took %.1f s to answer %s" % (took, what))
    return value


def shown_messages(app):
    """The names of the messages the conversation shows, read as a screen reader reads them."""
    return [name for name, _, _ in answered("which messages show", lambda: list_rows(app, ROOM_TITLE))]


def shows_message(app, text):
    return any(name.endswith(text) for name in shown_messages(app))


def scroll_over(app, notches, button="4"):
    """Turns the wheel over the message list, as a user reading back (4) or forward (5) would."""
    for node in list_rows(app, ROOM_TITLE)[:1]:
        ext = node[2].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2),
                        "click", "--repeat", str(notches), "--delay", "30", button], check=True)


def shows_after_reading_on(app, text):
    """Whether the message shows once the reader has turned the wheel on towards the newest messages."""
    answered("a turn of the wheel", lambda: scroll_over(app, 10, "5"))
    return shows_message(app, text)


def hostile_records(session):
    forget_device()
    began = time.monotonic()
    seed = write_seed(session.home)
    session.start_server = lambda: start_seeded_server(session, seed)
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE],
                      timeout=60)
    click(room[0][2])

    # The newest message of the history shows, and the program answers all along.
    last = after(HOSTILE[-1][0])
    try:
        # The first page carries every record whole: the stand-in server and the program read megabytes.
        wait_until("the message after the last bad one", lambda: shows_message(app, last), timeout=150)
    except JourneyFailed:
        print("shown: %r" % [n[:80] for n, _, _ in list_rows(app, ROOM_TITLE)])
        raise
    print("the conversation opened after %.0f s" % (time.monotonic() - began))

    # Reading back through the history, every message after a bad one shows.
    seen = set()
    wanted = {after(name) for name, _ in HOSTILE}
    deadline = time.monotonic() + 120
    while not wanted <= seen:
        if time.monotonic() > deadline:
            raise JourneyFailed("never shown: %r" % sorted(wanted - seen))
        names = shown_messages(app)
        seen.update(text for text in wanted if any(n.endswith(text) for n in names))
        answered("a turn of the wheel", lambda: scroll_over(app, 3))
        time.sleep(0.2)
    print("every message after a bad one showed")

    # Two more pushed while the conversation is open, then an ordinary one.
    push(session.base_url, "text", MEGABYTE)
    push(session.base_url, "game", "\ub8f0\ub81b", game=game("roulette"))
    push(session.base_url, "text", "after the pushed ones")
    wait_until("the message after the pushed ones", lambda: shows_after_reading_on(app, "after the pushed ones"),
               timeout=90)
    print("the longest answer took %.2f s; journey took %.0f s" % (LONGEST_ANSWER[0], time.monotonic() - began))


if __name__ == "__main__":
    run([leaving_no_trace(hostile_records)])
