#!/usr/bin/python3
"""A race in a group of three, each player in a program of their own on a computer of their own. Alice creates
a race from the composer's game menu; Carol and Admin pick their lanes on the card in their programs; Alice
picks hers and starts it. All three programs show the race run in its dialog and then the same finishing
order, the order of the server's draw; each card shows its player's result once the dialog is closed.

The programs reach the server through a relay, which loses the answer to Alice's new race on its way back
after the server has stored it: her program says the request failed, the server holds one race, and every
program shows it from the server's own news of it."""

import os
import re
import subprocess
import time

import pyatspi

from velmora_e2e import (api_call, catalogue, click, count_messages, enabled, find, find_all, forget_device,
                         leaving_no_trace, list_rows, PopupMenus, press, run, _showing, shows, sign_in,
                         start_relay, text_of, token_of, wait_until, _walk)

T = catalogue("ko")  # a new computer starts in Korean
ROOM, ROOM_TITLE = "r1", "Engineering"  # Admin, Alice and Carol's group
PRIZES = ["Coffee", "Snacks", "Dishes"]
SLOW = 30  # each program is a Debug build with sanitizers
# The other players: who signs in, with which password, and the lane they pick.
OTHERS = (("carol", "carol-pass-1", "Carol Choi", 2), ("admin", "admin-pass-1", "Admin Kim", 3))


def latest_game(base_url, token):
    games = [m for m in api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % ROOM, None,
                                 token)["messages"] if m.get("kind") == "game"]
    return games[-1] if games else None


def server_order(message):
    """The finishing order of the server's draw as the result rows name it, best place first:
    "place name result"."""
    game = message["game"]
    names = {p["user_id"]: p.get("display_name", "") for p in game["players"]}
    order, columns, results = game["draw"]["order"], game["columns"], game["results"]
    return ["%s %s %s" % (text_of("gamePlace", place + 1), names.get(columns[slot], ""), results[place])
            for place, slot in enumerate(order) if columns[slot]]


PLACE = re.compile("^" + re.escape(text_of("gamePlace", "#")).replace("\\#", r"(\d+)") + " ")


def race_dialog(app):
    """The showing race dialog among the program's windows."""
    for i in range(app.childCount):
        try:
            node = app.getChildAtIndex(i)
            if node.getRole() == pyatspi.ROLE_DIALOG and node.name == T["gameRace"] and _showing(node):
                return node
        except Exception:
            continue
    return None


def shown_order(dialog):
    """The finishing order the dialog shows, best place first, read from its result rows; empty while the
    race still runs."""
    rows = []
    for node in _walk(dialog):
        try:
            m = PLACE.match(node.name or "")
            if m and _showing(node):
                rows.append((int(m.group(1)), node.name))
        except Exception:
            continue
    return [name for _, name in sorted(rows)]


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def click_on(display, node):
    """A left click in the middle of a control on another computer's screen, as its user's pointer would."""
    x, y, w, h = extents(node)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                   env=dict(os.environ, DISPLAY=display), check=True)


def open_group(app, clicker):
    row = wait_until("the group", lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == ROOM_TITLE],
                     timeout=SLOW)
    clicker(row[0][2])
    find(app, "text", T["chatSendHint"], timeout=SLOW)


def lane(number, holder):
    return "%s %s" % (text_of("gameHorse", number), holder)


def race_game(session):
    forget_device()
    began = time.monotonic()
    menus = PopupMenus()  # before the program starts, so it announces its menus from the start
    apps = {}

    def start_others():
        start_relay(session)  # every program reaches the server through it
        for login, _, _, _ in OTHERS:
            apps[login] = session.start_other_computer(login, own_display=True)
    app = sign_in(session, before_start=start_others)
    for login, password, _, _ in OTHERS:
        session.computers[login].sign_in(login, password)
    open_group(app, click)
    for login, _, _, _ in OTHERS:
        open_group(apps[login], lambda node, d=session.computers[login].display: click_on(d, node))
    check = token_of(session.base_url, "carol", "carol-pass-1")
    print("three programs in the group after %.0f s" % (time.monotonic() - began))

    # Alice creates a race from the game menu: one place per member, each with its prize.
    press(find(app, "button", T["gameTooltip"]))
    press(menus.item(T["gameRace"]))
    fields = [find(app, "text", text_of("gamePlace", i + 1)) for i in range(len(PRIZES))]
    if shows(app, "text", text_of("gamePlace", len(PRIZES) + 1)):
        raise AssertionError("more places than members")
    for field, prize in zip(fields, PRIZES):
        field.queryEditableText().setTextContents(prize)
    # The server stores the race; its answer is lost on the way back. Alice's program says the request
    # failed and does not send it again.
    games = "/api/v1/conversations/%s/games" % ROOM
    session.relay.drop("POST", games)
    press(find(app, "button", T["chatRoomNameStart"]))
    wait_until("the creation dialog to close", lambda: not shows(app, "text", text_of("gamePlace", 1)))
    wait_until("the failure in Alice's program", lambda: find_all(app, "label", T["unknownError"]),
               timeout=SLOW)

    game = wait_until("the race on the server", lambda: latest_game(session.base_url, check))
    sent = session.relay.forwarded("POST", games)
    if count_messages(session.base_url, check, ROOM, "game") != 1 or sent != 1:
        raise AssertionError("the race reached the server %d times" % sent)
    if game["game"]["type"] != "race" or game["game"]["results"] != PRIZES:
        raise AssertionError("not the race asked for: %r" % game["game"])
    if len(game["game"]["players"]) != 3:
        raise AssertionError("not a race for three: %r" % game["game"]["players"])

    # Carol and Admin each pick their lane on the card in their own program; every card shows it taken.
    for login, _, name, number in OTHERS:
        theirs = apps[login]
        press(find(theirs, "button", lane(number, T["gamePickHere"]), timeout=SLOW))
        find(theirs, "button", lane(number, name), timeout=SLOW)
        if shows(theirs, "button", T["gameStart"]):
            raise AssertionError("%s's program offers Start for Alice's race" % name)
    taken = [lane(number, name) for _, _, name, number in OTHERS]
    for who, root in [("Alice", app)] + [(login, apps[login]) for login, _, _, _ in OTHERS]:
        wait_until("the lanes taken on %s's card" % who,
                   lambda: all(find_all(root, "button", name) for name in taken), timeout=SLOW)

    # Start waits for Alice; she picks the first lane, then everyone has chosen and she starts the race.
    if enabled(find(app, "button", T["gameStart"])):
        raise AssertionError("the race can start before everyone has chosen")
    press(find(app, "button", lane(1, T["gamePickHere"])))
    find(app, "button", lane(1, "Alice Park"), timeout=SLOW)
    for login, _, _, _ in OTHERS:
        find(apps[login], "button", lane(1, "Alice Park"), timeout=SLOW)
    # The card shows itself anew on each change of its game: look the button up again.
    press(wait_until("Start to be offered", lambda: next(
        (b for b in find_all(app, "button", T["gameStart"]) if enabled(b)), None), timeout=SLOW))

    # Every program opens the race dialog and runs the race in it; the finishing order shows once the
    # runners are in. Watch all three at once: the run lasts a few seconds.
    everyone = {"alice": app, **apps}
    seen_running, orders = set(), {}
    deadline = time.monotonic() + 60
    while len(orders) < len(everyone):
        if time.monotonic() > deadline:
            raise AssertionError("the race did not run to its end in every program: running %r, ended %r" %
                                 (sorted(seen_running), orders))
        for who, root in everyone.items():
            if who in orders:
                continue
            dialog = race_dialog(root)
            if dialog is None:
                continue
            order = shown_order(dialog)
            if not order:
                seen_running.add(who)
            elif who not in seen_running:
                raise AssertionError("%s's program showed the order without running the race" % who)
            elif len(order) == len(everyone):
                # The rows reach the accessibility bus one by one: the order is read once all are there.
                orders[who] = order
        time.sleep(0.1)

    started = latest_game(session.base_url, check)
    if started["game"].get("status") != "started":
        raise AssertionError("the race has not started on the server: %r" % started["game"])
    expected = server_order(started)
    if len(expected) != 3:
        raise AssertionError("not three runners placed: %r" % expected)
    for who, order in orders.items():
        if order != orders["alice"]:
            raise AssertionError("%s's program shows the order %r, Alice's %r" % (who, order, orders["alice"]))
    if orders["alice"] != expected:
        raise AssertionError("the programs show the order %r, the server drew %r" % (orders["alice"], expected))
    print("all three programs show %s" % " / ".join(expected))

    # Closed, each card keeps its player's result.
    game = started["game"]
    for who, root in everyone.items():
        dialog = race_dialog(root)
        press(find(dialog, "button", T["close"]))
        wait_until("%s's dialog to close" % who, lambda: race_dialog(root) is None, timeout=SLOW)
        user = {"alice": "u2", "carol": "u4", "admin": "u1"}[who]
        mine = game["results"][game["draw"]["order"].index(game["columns"].index(user))]
        find(root, "label", text_of("gameMyResult", mine), timeout=SLOW)
        find(root, "button", T["gameShowAgain"])
    print("journey took %.0f s" % (time.monotonic() - began))


if __name__ == "__main__":
    run([leaving_no_trace(race_game)])
