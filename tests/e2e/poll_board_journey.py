#!/usr/bin/python3
"""Polls and the board in one group on the fake server. Alice, in the program, creates a date poll of two days
with several choices and automatic closing; Carol, in her own client, votes for both days; Alice sees the
counts move on the card, votes too, and closes the poll; Carol's client then holds the closed poll with its
winning day. Alice writes a board post as the notice; Carol's client sees the notice, and Alice opens the post
from the notice banner."""

import os
import re
import subprocess

import pyatspi

from velmora_e2e import (_showing, _walk, api_call, catalogue, click, find, find_all, forget_device, key,
                         leaving_no_trace, list_rows, press, run, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"


def text_of(name, *args):
    """A catalogue entry that takes arguments, filled in as the program fills it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "l10n", "messages_ko.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^%s\(.*\) = "(.*)"\s*$' % re.escape(name), line)
            if m:
                text = m.group(1)
                for i, a in enumerate(args):
                    text = text.replace("{%d}" % i, str(a))
                return text
    raise AssertionError("no %s in the catalogue" % name)


def carol_token(base_url):
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": "carol", "password": "carol-pass-1", "device_name": "e2e"})["token"]


def latest_poll(base_url, token):
    polls = [m for m in api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                                 token)["messages"] if m.get("kind") == "poll"]
    return polls[-1] if polls else None


def option_rows(app):
    """The showing option lines of the poll card: (name, votes text, node); the votes read "N표"."""
    votes = re.compile("^" + re.escape(text_of("pollVotes", "#")).replace("\\#", r"\d+") + "$")
    rows = []
    for node in find_all(app, "button"):
        try:
            if votes.match(node.description or ""):
                rows.append((node.name, node.description, node))
        except Exception:
            continue
    return rows


def window_of(node):
    """The dialog or window that holds a control."""
    window = node.parent
    while window is not None and window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                          pyatspi.ROLE_WINDOW):
        window = window.parent
    return window or node.parent


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def pick_day(app, next_day):
    """Picks a day in the open date picker: the one it starts on (today), or the day after it."""
    ok = find(app, "button", T["ok"])
    if next_day:
        cells = [n for n in _walk(window_of(ok))
                 if n.getRole() == pyatspi.ROLE_TABLE_CELL and _showing(n) and
                 n.getState().contains(pyatspi.STATE_SELECTED)]
        if not cells:  # no selection state offered: today's number among the enabled days
            import datetime
            today = str(datetime.date.today().day)
            cells = [n for n in _walk(window_of(ok))
                     if n.getRole() == pyatspi.ROLE_TABLE_CELL and _showing(n) and n.name == today and
                     n.getState().contains(pyatspi.STATE_ENABLED)]
        if not cells:
            raise AssertionError("the picker shows no chosen day")
        click(cells[0])  # the keyboard now moves within the calendar
        key("Right")
    press(ok)
    wait_until("the picker to close", lambda: not shows(app, "button", T["ok"]))


def poll_and_board(session):
    forget_device()
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])
    find(app, "text", T["chatSendHint"])
    carol = carol_token(session.base_url)

    # Alice creates a date poll of today and tomorrow, several choices allowed, closing on its own.
    press(find(app, "button", T["pollLabel"]))
    find(app, "text", T["pollTitleHint"]).queryEditableText().setTextContents("Team dinner")
    # The type tabs are a pair of exclusive choices.
    date_tab = wait_until("the date tab", lambda: (find_all(app, "radio", T["pollTypeDate"]) or
                                                   find_all(app, "button", T["pollTypeDate"]) or [None])[0])
    click(date_tab)  # a pointer's click: the accessible toggle would only tick it
    press(find(app, "button", text_of("pollDateHint", 1)))
    pick_day(app, next_day=False)
    press(find(app, "button", text_of("pollDateHint", 2)))
    pick_day(app, next_day=True)
    press(find(app, "button", T["pollMultiple"]))
    press(find(app, "button", T["pollAutoClose"]))
    create = [b for b in find_all(app, "button", T["pollCreateTitle"])]
    if not create:
        raise AssertionError("no create button")
    press(create[-1])
    wait_until("the creation dialog to close", lambda: not shows(app, "text", T["pollTitleHint"]))

    poll = wait_until("the poll on the server", lambda: latest_poll(session.base_url, carol))
    info = poll["poll"]
    if info.get("type") != "date" or len(info["options"]) != 2 or not info.get("multiple"):
        raise AssertionError("not the poll asked for: %r" % info)
    if not info.get("closes_at"):
        raise AssertionError("the poll does not close on its own: %r" % info)
    days = [o["label"] for o in info["options"]]
    if days[0] == days[1] or not all(re.match(r"^\d{4}-\d{2}-\d{2}$", d) for d in days):
        raise AssertionError("not two days: %r" % days)

    # The card in the conversation: two lines, no votes yet.
    rows = wait_until("the poll card's options", lambda: option_rows(app) if len(option_rows(app)) == 2 else None)
    if [r[1] for r in rows] != [text_of("pollVotes", 0)] * 2:
        raise AssertionError("a new poll with votes: %r" % [r[:2] for r in rows])

    # Carol votes for both days; the counts move on Alice's card.
    ids = [o["id"] for o in info["options"]]
    api_call(session.base_url, "PUT", "/conversations/%s/polls/%d/vote" % (ROOM, poll["seq"]), {"options": ids},
             carol)
    wait_until("Carol's votes on the card",
               lambda: [r[1] for r in option_rows(app)] == [text_of("pollVotes", 1)] * 2)

    # Alice votes for the first day.
    press(option_rows(app)[0][2])
    press(find(app, "button", T["pollVote"]))
    wait_until("Alice's vote on the card",
               lambda: [r[1] for r in option_rows(app)] == [text_of("pollVotes", 2), text_of("pollVotes", 1)])
    find(app, "button", T["pollRevote"])  # a recorded choice: the results with the change button

    # Alice closes the poll after the confirmation.
    card_close = find(app, "button", T["pollClose"])
    press(card_close)
    confirm = wait_until("the confirmation", lambda: [b for b in find_all(app, "button", T["pollClose"])
                                                      if extents(b) != extents(card_close)])
    press(confirm[0])
    find(app, "label", T["pollClosed"])
    wait_until("the card's buttons to go", lambda: not shows(app, "button", T["pollRevote"]))

    # Carol's client holds the closed poll; its top is the first day.
    closed = wait_until("the closed poll for Carol",
                        lambda: (lambda p: p if p and p["poll"].get("closed") else None)(
                            latest_poll(session.base_url, carol)))
    counts = [o["count"] for o in closed["poll"]["options"]]
    if counts != [2, 1]:
        raise AssertionError("the closed poll's counts: %r" % counts)

    # Alice writes a board post as the notice.
    press(find(app, "button", T["chatBoard"]))
    write = find(app, "button", T["boardWrite"])
    board = window_of(write)
    press(write)
    find(app, "text", T["boardTitleLabel"]).queryEditableText().setTextContents("Dinner on Friday")
    find(app, "text", T["boardBodyLabel"]).queryEditableText().setTextContents("The first day won.")
    press(find(app, "button", T["boardSetNotice"]))
    press(find(app, "button", T["save"]))
    wait_until("the writing dialog to close", lambda: not shows(app, "text", T["boardTitleLabel"]))
    posts = wait_until("the post on the server", lambda: api_call(
        session.base_url, "GET", "/conversations/%s/posts" % ROOM, None, carol)["posts"])
    post = posts[0]
    if post["title"] != "Dinner on Friday" or not post.get("is_notice"):
        raise AssertionError("not the notice post: %r" % post)

    # Carol's client sees it as the conversation's notice.
    def carol_notice():
        for c in api_call(session.base_url, "GET", "/conversations", None, carol)["conversations"]:
            if c["id"] == ROOM:
                return (c.get("notice") or {}).get("id")
        return None
    if wait_until("the notice for Carol", carol_notice) != post["id"]:
        raise AssertionError("Carol's notice is another post")

    # The board closes; the notice banner opens the post.
    press(find(board, "button", T["close"]))
    wait_until("the board to close", lambda: not shows(app, "button", T["boardWrite"]))
    banner = wait_until("the notice banner", lambda: next(
        (n for n in _walk(app) if n.name == "Dinner on Friday" and _showing(n) and
         n.getRole() not in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT)), None))
    click(banner)
    wait_until("the post", lambda: [n for n in _walk(app) if _showing(n) and
                                    n.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_STATIC) and
                                    "The first day won." in (n.name or "")])


if __name__ == "__main__":
    run([leaving_no_trace(poll_and_board)])
