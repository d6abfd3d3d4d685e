#!/usr/bin/python3
"""Two people in one group on the fake server. Carol writes; Alice, in the program, answers her from the hover
bar's reply button with a mention chosen from the suggestions; Carol's client sees the quote and the mention,
reacts, and Alice sees the reaction chip. Alice then reacts to Carol's message from the hover bar."""

import subprocess
import uuid

import pyatspi

from velmora_e2e import (api_call, catalogue, click, find, forget_device, key, leaving_no_trace, list_rows, press,
                         run, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"
HEART = "\u2764\ufe0f"
THUMBS = "\U0001F44D"


def reaction_label(emoji):
    """The hover bar's name for an emoji button (the catalogue's text with its argument)."""
    import os, re
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "l10n", "messages_ko.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^chatReactionWith\(emoji: text\) = "(.*)"\s*$', line)
            if m:
                return m.group(1).replace("{0}", emoji)
    raise AssertionError("no chatReactionWith in the catalogue")


def token_of(base_url, login_id, password):
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": login_id, "password": password, "device_name": "e2e"})["token"]


def messages_of(base_url, token):
    return api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None, token)["messages"]


def hover(node):
    """Rests the pointer on a message, as a user reading it would."""
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + 40), str(ext.y + ext.height // 2)], check=True)
    # A small move inside the row, so the program sees the pointer rest there.
    subprocess.run(["xdotool", "mousemove_relative", "--", "2", "0"], check=True)


def suggested(app, name):
    """Whether a showing suggestion (a row, a cell or a label) carries exactly that person's name."""
    from velmora_e2e import _showing, _walk
    roles = (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LABEL, pyatspi.ROLE_PUSH_BUTTON,
             pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL)
    for node in _walk(app):
        try:
            if node.name == name and node.getRole() in roles and _showing(node):
                return True
        except Exception:
            continue
    return False


def row(app, starts):
    return wait_until("the message " + repr(starts),
                      lambda: next((r for r in list_rows(app, ROOM_TITLE) if r[0].startswith(starts)), None))


def reply_and_react(session):
    forget_device()
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])
    composer = find(app, "text", T["chatSendHint"])

    carol = token_of(session.base_url, "carol", "carol-pass-1")
    question = "Can you review the build?"
    api_call(session.base_url, "POST", "/conversations/%s/messages" % ROOM,
             {"client_msg_id": str(uuid.uuid4()), "body": question}, carol)
    asked = row(app, "Carol Choi: " + question)
    question_seq = [m for m in messages_of(session.base_url, carol) if m["body"] == question][0]["seq"]

    # The hover bar's reply button puts the question into the composer's reply bar.
    hover(asked[2])
    press(find(app, "button", T["chatReply"]))
    find(app, "button", T["chatCancelReply"])

    # "@Car" offers Carol; Tab chooses her, and Enter sends the answer with its quote and mention.
    click(composer)
    subprocess.run(["xdotool", "type", "--delay", "30", "@Car"], check=True)
    wait_until("Carol among the suggestions", lambda: suggested(app, "Carol Choi"))
    key("Tab")
    wait_until("the mention in the field", lambda: composer.queryText().getText(0, -1).startswith("@Carol Choi "))
    # Typed on after the chosen name, as the keyboard does (setting the field's text would replace it).
    subprocess.run(["xdotool", "type", "--delay", "30", "on it"], check=True)
    key("Return")
    wait_until("the field to empty", lambda: composer.queryText().getText(0, -1) == "")
    if shows(app, "button", T["chatCancelReply"]):
        raise AssertionError("the reply bar stayed after sending")

    # Carol's client sees the quote of her question and her mention.
    def answer():
        found = [m for m in messages_of(session.base_url, carol) if m.get("sender_id") == "u2" and
                 m["body"] == "@Carol Choi on it"]
        return found[0] if found else None
    try:
        sent = wait_until("the answer on the server", answer)
    except Exception:
        raise AssertionError("no answer on the server; the last messages: %r" %
                             (messages_of(session.base_url, carol)[-3:],))
    if (sent.get("reply_to") or {}).get("seq") != question_seq:
        raise AssertionError("the answer does not quote the question: %r" % sent)
    if [m["user_id"] for m in sent.get("mentions", [])] != ["u4"]:
        raise AssertionError("the answer does not mention Carol: %r" % sent)
    mine = row(app, "Alice Park: @Carol Choi on it")
    if "Carol Choi" not in mine[1]:
        raise AssertionError("the answer shows no quote: %r" % (mine[:2],))

    # Carol reacts; Alice sees the chip under her answer.
    api_call(session.base_url, "PUT", "/conversations/%s/messages/%d/reactions" % (ROOM, sent["seq"]),
             {"emoji": THUMBS}, carol)
    wait_until("the reaction chip", lambda: THUMBS + " 1" in row(app, "Alice Park: @Carol Choi on it")[1])

    # Alice reacts to the question from the hover bar; Carol's client sees it.
    hover(row(app, "Carol Choi: " + question)[2])
    press(find(app, "button", reaction_label(HEART)))

    def reacted():
        question_now = [m for m in messages_of(session.base_url, carol) if m["seq"] == question_seq][0]
        return any(r["emoji"] == HEART and [u["user_id"] for u in r["users"]] == ["u2"]
                   for r in question_now.get("reactions", []))
    wait_until("Alice's heart on the server", reacted)


if __name__ == "__main__":
    run([leaving_no_trace(reply_and_react)])
