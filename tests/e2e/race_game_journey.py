#!/usr/bin/python3
"""A race in a group of three on the fake server. Alice, in the program, creates a race from the composer's
game menu; Carol and Admin, each in a client of their own, pick their lanes; Alice picks hers and starts it.
The program shows the race run in its dialog and then the finishing order, which is the order both other
clients hold; Alice's card shows her result once the dialog is closed."""

import os
import re

import pyatspi

from velmora_e2e import (PopupMenus, _showing, _walk, api_call, catalogue, click, enabled, find, find_all,
                         forget_device, leaving_no_trace, list_rows, press, run, shows, sign_in, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"
PRIZES = ["Coffee", "Snacks", "Dishes"]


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


def token_of(base_url, login_id, password):
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": login_id, "password": password, "device_name": "e2e"})["token"]


def latest_game(base_url, token):
    games = [m for m in api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                                 token)["messages"] if m.get("kind") == "game"]
    return games[-1] if games else None


def finishing_order(message):
    """What a client shows as the race's result, best place first: "place name result"."""
    game = message["game"]
    names = {p["user_id"]: p.get("display_name", "") for p in game["players"]}
    order, columns, results = game["draw"]["order"], game["columns"], game["results"]
    return ["%s %s %s" % (text_of("gamePlace", place + 1), names.get(columns[slot], ""), results[place])
            for place, slot in enumerate(order) if columns[slot]]


def nodes_named(root, wanted):
    """The showing nodes, of any role, whose accessible name is among `wanted`."""
    found = []
    for node in _walk(root):
        try:
            if node.name in wanted and _showing(node):
                found.append(node)
        except Exception:
            continue
    return found


def race_dialog(app):
    for node in _walk(app):
        try:
            if node.getRole() == pyatspi.ROLE_DIALOG and node.name == T["gameRace"] and _showing(node):
                return node
        except Exception:
            continue
    return None


def race_game(session):
    forget_device()
    menus = PopupMenus()  # before the program starts, so it announces its menus from the start
    app = sign_in(session)
    room = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE])
    click(room[0][2])
    find(app, "text", T["chatSendHint"])
    carol = token_of(session.base_url, "carol", "carol-pass-1")
    admin = token_of(session.base_url, "admin", "admin-pass-1")

    # Alice creates a race from the game menu: one place per member, each with its prize.
    press(find(app, "button", T["gameTooltip"]))
    press(menus.item(T["gameRace"]))
    fields = [find(app, "text", text_of("gamePlace", i + 1)) for i in range(len(PRIZES))]
    if shows(app, "text", text_of("gamePlace", len(PRIZES) + 1)):
        raise AssertionError("more places than members")
    for field, prize in zip(fields, PRIZES):
        field.queryEditableText().setTextContents(prize)
    press(find(app, "button", T["chatRoomNameStart"]))
    wait_until("the creation dialog to close", lambda: not shows(app, "text", text_of("gamePlace", 1)))

    game = wait_until("the race on the server", lambda: latest_game(session.base_url, carol))
    seq = game["seq"]
    if game["game"]["type"] != "race" or game["game"]["results"] != PRIZES:
        raise AssertionError("not the race asked for: %r" % game["game"])
    if len(game["game"]["players"]) != 3:
        raise AssertionError("not a race for three: %r" % game["game"]["players"])

    # Carol and Admin pick lanes 2 and 3 in their clients; Alice's card shows them taken.
    for token, slot in ((carol, 1), (admin, 2)):
        api_call(session.base_url, "PUT", "/conversations/%s/games/%d/choice" % (ROOM, seq),
                 {"join": True, "slot": slot}, token)
    taken = ["%s %s" % (text_of("gameHorse", 2), "Carol Choi"), "%s %s" % (text_of("gameHorse", 3), "Admin Kim")]
    wait_until("the lanes taken on Alice's card",
               lambda: all(find_all(app, "button", name) for name in taken))

    # Start waits for Alice; she picks the first lane, then everyone has chosen and she starts the race.
    if enabled(find(app, "button", T["gameStart"])):
        raise AssertionError("the race can start before everyone has chosen")
    press(find(app, "button", "%s %s" % (text_of("gameHorse", 1), T["gamePickHere"])))
    find(app, "button", "%s %s" % (text_of("gameHorse", 1), "Alice Park"))
    # The card shows itself anew on each change of its game: look the button up again.
    press(wait_until("Start to be offered", lambda: next(
        (b for b in find_all(app, "button", T["gameStart"]) if enabled(b)), None)))

    # The race runs in its dialog; the finishing order shows once the runners are in.
    dialog = wait_until("the race dialog", lambda: race_dialog(app))
    started = wait_until("the started race on the server", lambda: (lambda m: m if m and m["game"].get(
        "status") == "started" else None)(latest_game(session.base_url, carol)))
    expected = finishing_order(started)
    if len(expected) != 3:
        raise AssertionError("not three runners placed: %r" % expected)
    if nodes_named(dialog, expected):
        raise AssertionError("the order shows before the race has run")
    wait_until("the finishing order in the dialog",
               lambda: len(nodes_named(dialog, expected)) == 3, timeout=30)

    # Both other clients hold the same order.
    for token in (carol, admin):
        theirs = finishing_order(latest_game(session.base_url, token))
        if theirs != expected:
            raise AssertionError("another client's order %r differs from Alice's %r" % (theirs, expected))

    # Closed, the card keeps Alice's result.
    press(find(dialog, "button", T["close"]))
    wait_until("the dialog to close", lambda: race_dialog(app) is None)
    game = started["game"]
    mine = game["results"][game["draw"]["order"].index(game["columns"].index("u2"))]
    find(app, "label", text_of("gameMyResult", mine))
    find(app, "button", T["gameShowAgain"])


if __name__ == "__main__":
    run([leaving_no_trace(race_game)])
