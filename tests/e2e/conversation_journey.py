#!/usr/bin/python3
"""A conversation with a long history: it opens from the home list, scrolling the message list up loads older
pages, and searching a word steps from the first result to the second."""

import subprocess
import time
import uuid

import pyatspi

from velmora_e2e import (_walk, api_call, catalogue, click, find, forget_device, key, leaving_no_trace, list_rows, sign_in,
                         run, shows, type_into, wait_until, JourneyFailed)

T = catalogue("ko")  # a new computer starts in Korean

PAGE = 50  # the program reads the history in pages of this many messages
WORD = "kumquat"
HISTORY = 2 * PAGE + 30  # more than two pages, so scrolling up has to load at least twice
WORD_AT = (3, 60, 125)  # the word in the oldest page, the middle one and the newest


def seed_history(base_url):
    """Bob writes a long history into his conversation with Alice before she signs in, so the program has to
    page it in from the server rather than receive it live."""
    token = api_call(base_url, "POST", "/auth/login",
                     {"login_id": "bob", "password": "bob-pass-1", "device_name": "e2e"})["token"]
    for i in range(HISTORY):
        body = "History line %d" % i + (" about the %s order" % WORD if i in WORD_AT else "")
        api_call(base_url, "POST", "/conversations/r2/messages", {"client_msg_id": str(uuid.uuid4()), "body": body},
                 token)


def sign_in_with_history(session):
    forget_device()
    app = sign_in(session, before_start=lambda: seed_history(session.base_url))
    wait_until("the conversation list", lambda: len(list_rows(app, T["homeTabChats"])) >= 3, timeout=30)
    return app


def message_scroll_bar(app, composer):
    """The message list's scroll bar: the painted list exposes no rows, but its scroll range grows by the height of
    every older page it takes in. It is the showing scroll bar above the composer (the home list is to the left)."""
    field = composer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for node in _walk(app):
        try:
            if node.getRole() != pyatspi.ROLE_SCROLL_BAR or not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            bar = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if field.x <= bar.x <= field.x + field.width + 40 and bar.y + bar.height <= field.y:
                return node
        except Exception:
            continue
    return None


def scroll_range(bar):
    value = bar.queryValue()
    return value.currentValue, value.maximumValue


def wheel_up_over(bar, notches):
    """Turns the mouse wheel up over the list, left of its scroll bar, as a user reading back would."""
    ext = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x - 200), str(ext.y + ext.height // 2),
                    "click", "--repeat", str(notches), "--delay", "30", "4"], check=True)


def history_and_search(session):
    app = sign_in_with_history(session)
    bob = wait_until("Bob's conversation", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == "Bob Lee"])
    click(bob[0][2])
    composer = find(app, "text", T["chatSendHint"])
    bar = wait_until("the message list's scroll bar", lambda: message_scroll_bar(app, composer))

    # The newest page opens at the bottom of the list.
    _, first_range = wait_until("the newest page at the bottom",
                                lambda: (lambda v: v if v[1] > 0 and v[0] == v[1] else None)(scroll_range(bar)))

    # Reading back: each older page the list takes in lengthens its range, and the view does not jump to the
    # newest end; the whole history (131 messages with the seeded one) is three pages.
    ranges = [first_range]
    # The next turn of the wheel waits until the program has taken in every notch of the last one (the view
    # moved, then held still between two looks), so turns do not pile up in a busy program; a turn that moved
    # nothing for a while (at the top, a page on its way) is repeated. A page whose measure leaves the view near
    # the top still asks for the next one at once, so the last two pages can come between two looks: the list
    # at the top, grown by more than two pages' worth and no longer growing, has the whole history too.
    last_turn = {"value": None, "at": 0.0, "seen": None}
    grown = {"at": time.monotonic()}

    def read_back():
        value, current = scroll_range(bar)
        if current > ranges[-1]:
            ranges.append(current)
            grown["at"] = time.monotonic()
        if len(ranges) >= 3:
            return True
        if value == 0 and current > ranges[0] + 2500 and time.monotonic() - grown["at"] > 5:
            return True
        settled = value == last_turn["seen"]
        last_turn["seen"] = value
        if (settled and value != last_turn["value"]) or time.monotonic() - last_turn["at"] > 3:
            last_turn.update(value=value, at=time.monotonic())
            wheel_up_over(bar, 5)
        return False

    try:
        wait_until("two older pages to load while scrolling up", read_back, timeout=90, interval=0.3)
    except JourneyFailed as failed:
        raise JourneyFailed("%s (ranges seen %r, now %r)" % (failed, ranges, scroll_range(bar))) from None
    if not ranges[1] > ranges[0] + 1000 or not ranges[-1] > ranges[0] + 2500:
        raise AssertionError("the list did not grow by older pages: %r" % ranges)
    value, full_range = scroll_range(bar)
    if value >= full_range:
        raise AssertionError("a page added at the top moved the view to the newest end")

    # At the top of the oldest page nothing more is asked for: the range stays that of the three pages.
    def at_top():
        if scroll_range(bar)[0] > 0:
            wheel_up_over(bar, 10)
            return False
        return True

    wait_until("the top of the history", at_top, timeout=30, interval=0.3)
    if scroll_range(bar)[1] != ranges[-1]:
        raise AssertionError("the list grew beyond the whole history: %r" % (scroll_range(bar),))

    # Search: Ctrl+F opens the bar with its field focused; Enter runs the query and shows the newest result.
    key("ctrl+f")
    field = find(app, "text", T["chatSearchHint"])
    type_into(field, WORD)
    key("Return")
    find(app, "label", "1 / %d" % len(WORD_AT))
    wait_until("the newest result in view", lambda: (lambda v: v[1] - v[0] < 600)(scroll_range(bar)))
    newest_value = scroll_range(bar)[0]

    # Enter again with the same words steps to the next older result, in the middle page.
    key("Return")
    find(app, "label", "2 / %d" % len(WORD_AT))
    if shows(app, "label", "1 / %d" % len(WORD_AT)):
        raise AssertionError("the counter still shows the first result")
    wait_until("the list to move up to the second result", lambda: scroll_range(bar)[0] < newest_value - 1000)


if __name__ == "__main__":
    run([leaving_no_trace(history_and_search)])
