#!/usr/bin/python3
"""Polls and the board between two people, each in a program of their own on a computer of their own. Alice
creates a date poll of two days with several choices and automatic closing in her conversation with Bob; Bob,
in his program, ticks both days on the card and votes; Alice sees the counts move on her card, votes too, and
closes the poll; Bob's card then shows the closed poll with its counts, the first day on top. Alice writes a
board post as the notice; Bob's program shows the notice banner, and Bob opens the post from it.

Both programs reach the server through a relay, which loses the answers to Alice's added day and to her post
on their way back after the server has stored them: her program says the request failed, and the server holds
the day and the post once each."""

import os
import re
import subprocess
import time

import pyatspi

from velmora_e2e import (api_call, catalogue, click, find, find_all, forget_device, key, leaving_no_trace,
                         list_rows, press, run, _showing, shows, sign_in, start_relay, text_of, token_of,
                         wait_until, _walk)

T = catalogue("ko")  # a new computer starts in Korean
ROOM = "r2"  # Alice and Bob's conversation
SLOW = 30  # each program is a Debug build with sanitizers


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


def counts(app):
    return [r[1] for r in option_rows(app)]


def ticks(app):
    """Which option lines are ticked, as a screen reader reads them."""
    return [r[2].getState().contains(pyatspi.STATE_CHECKED) for r in option_rows(app)]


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


def click_on(display, node):
    """A left click in the middle of a control on another computer's screen, as its user's pointer would."""
    x, y, w, h = extents(node)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=True)


def open_conversation(app, title, clicker):
    row = wait_until("the conversation with " + title,
                     lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == title], timeout=SLOW)
    clicker(row[0][2])
    find(app, "text", T["chatSendHint"], timeout=SLOW)


def showing_text(app, text):
    """A showing label or text of any kind whose name holds the text."""
    return [n for n in _walk(app) if _showing(n) and
            n.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_STATIC) and text in (n.name or "")]


def pick_day(app, days_after=0):
    """Picks a day in the open date picker: the one it starts on (today), or that many days after it."""
    ok = find(app, "button", T["ok"])
    if days_after:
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
        for _ in range(days_after):
            key("Right")
    press(ok)
    wait_until("the picker to close", lambda: not shows(app, "button", T["ok"]))


def poll_and_board(session):
    forget_device()
    began = time.monotonic()
    # Bob's program on a computer (and screen) of its own; then Alice's here.
    bob_app = None
    relay = None

    def start_bob():
        nonlocal bob_app, relay
        relay = start_relay(session)  # both programs reach the server through it
        bob_app = session.start_other_computer("bob", own_display=True)
    app = sign_in(session, before_start=start_bob)
    bob = session.computers["bob"]
    bob.sign_in("bob", "bob-pass-1")
    open_conversation(app, "Bob Lee", click)
    open_conversation(bob_app, "Alice Park", lambda node: click_on(bob.display, node))
    check = token_of(session.base_url, "bob", "bob-pass-1")
    print("both programs in the conversation after %.0f s" % (time.monotonic() - began))

    # Alice creates a date poll of today and tomorrow, several choices allowed, closing on its own.
    press(find(app, "button", T["pollLabel"]))
    find(app, "text", T["pollTitleHint"]).queryEditableText().setTextContents("Team dinner")
    # The type tabs are a pair of exclusive choices.
    date_tab = wait_until("the date tab", lambda: (find_all(app, "radio", T["pollTypeDate"]) or
                                                   find_all(app, "button", T["pollTypeDate"]) or [None])[0])
    click(date_tab)  # a pointer's click: the accessible toggle would only tick it
    press(find(app, "button", text_of("pollDateHint", 1)))
    pick_day(app)
    press(find(app, "button", text_of("pollDateHint", 2)))
    pick_day(app, days_after=1)
    press(find(app, "button", T["pollMultiple"]))
    press(find(app, "button", T["pollAutoClose"]))
    create = [b for b in find_all(app, "button", T["pollCreateTitle"])]
    if not create:
        raise AssertionError("no create button")
    press(create[-1])
    wait_until("the creation dialog to close", lambda: not shows(app, "text", T["pollTitleHint"]))

    poll = wait_until("the poll on the server", lambda: latest_poll(session.base_url, check))
    info = poll["poll"]
    if info.get("type") != "date" or len(info["options"]) != 2 or not info.get("multiple"):
        raise AssertionError("not the poll asked for: %r" % info)
    if not info.get("closes_at"):
        raise AssertionError("the poll does not close on its own: %r" % info)
    days = [o["label"] for o in info["options"]]
    if days[0] == days[1] or not all(re.match(r"^\d{4}-\d{2}-\d{2}$", d) for d in days):
        raise AssertionError("not two days: %r" % days)

    # Both cards: two lines, no votes yet, the same two days.
    no_votes = [text_of("pollVotes", 0)] * 2
    rows = wait_until("Alice's poll card", lambda: option_rows(app) if counts(app) == no_votes else None,
                      timeout=SLOW)
    bob_rows = wait_until("the poll card in Bob's program",
                          lambda: option_rows(bob_app) if counts(bob_app) == no_votes else None, timeout=SLOW)
    if [r[0] for r in bob_rows] != [r[0] for r in rows]:
        raise AssertionError("Bob's card shows other days: %r, Alice's %r" % ([r[0] for r in bob_rows],
                                                                            [r[0] for r in rows]))
    find(bob_app, "label", "Team dinner", timeout=SLOW)
    if shows(bob_app, "button", T["pollClose"]):
        raise AssertionError("Bob may close a poll he did not make")

    # Alice adds the day after tomorrow; the server stores it, and the connection drops before the answer
    # comes back. Her program says the request failed and does not send it again: the server holds the day
    # once, and both cards show three lines.
    options = "/api/v1/conversations/%s/polls/*/options" % ROOM
    relay.drop("POST", options)
    press(find(app, "button", T["pollAddOption"]))
    pick_day(app, days_after=2)
    wait_until("the failure in Alice's program", lambda: showing_text(app, T["unknownError"]), timeout=SLOW)

    def stored_days():
        return [o["label"] for o in latest_poll(session.base_url, check)["poll"]["options"]]
    wait_until("the third day on the server", lambda: len(stored_days()) > 2)
    if len(stored_days()) != 3 or len(set(stored_days())) != 3:
        raise AssertionError("the server holds the days %r" % stored_days())
    if relay.forwarded("POST", options) != 1 or relay.dropped("POST", options) != 1:
        raise AssertionError("the added day reached the server %d times" % relay.forwarded("POST", options))
    no_votes = [text_of("pollVotes", 0)] * 3
    rows = wait_until("the third line on Alice's card",
                      lambda: option_rows(app) if counts(app) == no_votes else None, timeout=SLOW)
    # The card shows itself anew on each change of its poll: Bob's lines are looked up again.
    bob_rows = wait_until("the third line on Bob's card",
                          lambda: option_rows(bob_app) if counts(bob_app) == no_votes else None, timeout=SLOW)

    # Bob ticks the first two days in his program and votes; the counts move on both cards.
    vote = find(bob_app, "button", T["pollVote"], timeout=SLOW)
    if enabled_now(vote):
        raise AssertionError("Vote is offered before anything is ticked")
    for i, (_, _, row) in enumerate(bob_rows[:2]):
        press(row)
        wait_until("Bob's tick on day %d" % (i + 1), lambda: ticks(bob_app)[:i + 1] == [True] * (i + 1),
                   timeout=SLOW)
    press(wait_until("Bob's Vote button", lambda: next(
        (b for b in find_all(bob_app, "button", T["pollVote"]) if enabled_now(b)), None), timeout=SLOW))
    one_each = [text_of("pollVotes", 1)] * 2 + [text_of("pollVotes", 0)]
    wait_until("Bob's votes on his card", lambda: counts(bob_app) == one_each, timeout=SLOW)
    find(bob_app, "button", T["pollRevote"], timeout=SLOW)  # his recorded choice: the results, to change
    if ticks(bob_app) != [True, True, False]:
        raise AssertionError("Bob's recorded choice is not ticked: %r" % ticks(bob_app))
    wait_until("Bob's votes on Alice's card", lambda: counts(app) == one_each, timeout=SLOW)
    voted = latest_poll(session.base_url, check)["poll"]
    if [o["count"] for o in voted["options"]] != [1, 1, 0]:
        raise AssertionError("the server holds other votes: %r" % voted["options"])

    # Alice votes for the first day.
    press(option_rows(app)[0][2])
    press(find(app, "button", T["pollVote"]))
    two_one = [text_of("pollVotes", 2), text_of("pollVotes", 1), text_of("pollVotes", 0)]
    wait_until("Alice's vote on her card", lambda: counts(app) == two_one, timeout=SLOW)
    find(app, "button", T["pollRevote"])  # a recorded choice: the results with the change button
    if ticks(app) != [True, False, False]:
        raise AssertionError("Alice's ticks: %r" % ticks(app))
    wait_until("Alice's vote on Bob's card", lambda: counts(bob_app) == two_one, timeout=SLOW)

    # Alice closes the poll after the confirmation.
    card_close = find(app, "button", T["pollClose"])
    press(card_close)
    confirm = wait_until("the confirmation", lambda: [b for b in find_all(app, "button", T["pollClose"])
                                                      if extents(b) != extents(card_close)])
    press(confirm[0])
    find(app, "label", T["pollClosed"], timeout=SLOW)
    wait_until("the card's buttons to go", lambda: not shows(app, "button", T["pollRevote"]), timeout=SLOW)

    # Bob's card shows the poll closed: no voting left, the first day on top with two votes.
    find(bob_app, "label", T["pollClosed"], timeout=SLOW)
    wait_until("Bob's card to leave voting", lambda: not shows(bob_app, "button", T["pollRevote"]) and
               not shows(bob_app, "button", T["pollVote"]), timeout=SLOW)
    if counts(bob_app) != two_one:
        raise AssertionError("Bob's closed card counts %r" % counts(bob_app))
    closed = latest_poll(session.base_url, check)["poll"]
    if not closed.get("closed") or [o["count"] for o in closed["options"]] != [2, 1, 0]:
        raise AssertionError("the server's closed poll: %r" % closed)
    # The top mark itself is drawn only (the line's outline and bold label); what a screen reader reads is
    # the count of each line, whose highest is the first day.
    top = [r[0] for r in option_rows(bob_app) if r[1] == text_of("pollVotes", 2)]
    if top != [rows[0][0]]:
        raise AssertionError("Bob's top day %r, not the first day %r" % (top, rows[0][0]))
    if ticks(bob_app) != [True, True, False]:
        raise AssertionError("Bob's closed card lost his ticks: %r" % ticks(bob_app))

    # Alice writes a board post as the notice.
    press(find(app, "button", T["chatBoard"]))
    write = find(app, "button", T["boardWrite"], timeout=SLOW)
    board = window_of(write)
    press(write)
    find(app, "text", T["boardTitleLabel"]).queryEditableText().setTextContents("Dinner on Friday")
    find(app, "text", T["boardBodyLabel"]).queryEditableText().setTextContents("The first day won.")
    press(find(app, "button", T["boardSetNotice"]))
    # The server stores the post; its answer is lost on the way back. The dialog says the post was not saved
    # and keeps what Alice typed; the server holds the post once, and Alice leaves the dialog.
    posting = "/api/v1/conversations/%s/posts" % ROOM
    relay.drop("POST", posting)
    press(find(app, "button", T["save"]))
    wait_until("the failure in the writing dialog", lambda: showing_text(app, T["saveFailed"]), timeout=SLOW)
    posts = wait_until("the post on the server", lambda: api_call(
        session.base_url, "GET", "/conversations/%s/posts" % ROOM, None, check)["posts"])
    sent = relay.forwarded("POST", posting)
    if len([p for p in posts if p["title"] == "Dinner on Friday"]) != 1 or sent != 1:
        raise AssertionError("the post reached the server %d times: %r" % (sent, posts))
    post = posts[0]
    if post["title"] != "Dinner on Friday" or not post.get("is_notice"):
        raise AssertionError("not the notice post: %r" % post)
    press(find(app, "button", T["cancel"]))
    wait_until("the writing dialog to close", lambda: not shows(app, "text", T["boardTitleLabel"]),
               timeout=SLOW)
    press(find(board, "button", T["close"]))
    wait_until("the board to close", lambda: not shows(app, "button", T["boardWrite"]), timeout=SLOW)

    # Bob's program shows the notice banner; from it Bob opens the post.
    def banner_of(root):
        return next((n for n in _walk(root) if n.name == "Dinner on Friday" and _showing(n) and
                     n.getRole() not in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT)), None)
    banner = wait_until("the notice banner in Bob's program", lambda: banner_of(bob_app), timeout=SLOW)
    wait_until("the notice banner in Alice's program", lambda: banner_of(app), timeout=SLOW)
    press(banner)  # a button to a screen reader, named by the notice's title
    wait_until("the post's body in Bob's program", lambda: showing_text(bob_app, "The first day won."),
               timeout=SLOW)
    dialog = window_of(showing_text(bob_app, "The first day won.")[0])
    wait_until("the post's title in Bob's program", lambda: [
        n for n in _walk(dialog) if _showing(n) and n.getRole() == pyatspi.ROLE_LABEL and
        n.name == "Dinner on Friday"])
    find(dialog, "label", T["boardNoticeTag"])
    print("journey took %.0f s" % (time.monotonic() - began))


def enabled_now(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


if __name__ == "__main__":
    run([leaving_no_trace(poll_and_board)])
