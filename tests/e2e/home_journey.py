#!/usr/bin/python3
"""Home after sign-in: a conversation opens from the list, a message from another user moves its row to the
top with its unread badge, and Ctrl+K finds a person and opens the conversation with them."""

import pyatspi

from velmora_e2e import sign_in as sign_in_as_alice
from velmora_e2e import (catalogue, click, find, forget_device, key, leaving_no_trace, list_rows, run,
                         send_as, shows, type_into, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def sign_in(session):
    forget_device()
    app = sign_in_as_alice(session)
    wait_until("the conversation list", lambda: len(list_rows(app, T["homeTabChats"])) >= 3, timeout=30)
    return app


def selected(node):
    return node.getState().contains(pyatspi.STATE_SELECTED)


def titles(app):
    return [name for name, _, _ in list_rows(app, T["homeTabChats"])]


def row(app, title):
    for name, description, node in list_rows(app, T["homeTabChats"]):
        if name == title:
            return name, description, node
    return None


def list_and_incoming_message(session):
    app = sign_in(session)
    # Open the group from the list: its row becomes the highlighted one.
    click(row(app, "Engineering")[2])
    wait_until("the group to open", lambda: selected(row(app, "Engineering")[2]))

    # Bob writes in the direct conversation: that row moves to the top and shows its badge.
    send_as(session.base_url, "bob", "bob-pass-1", "r2", "Are you there?")
    wait_until("Bob's row at the top", lambda: titles(app)[0] == "Bob Lee")
    name, description, _ = row(app, "Bob Lee")
    if not description.startswith("Are you there?") or " · " not in description:
        raise AssertionError("the row shows no preview and badge: %r" % description)

    # Carol writes in the group: it moves back to the top and stays the highlighted row.
    send_as(session.base_url, "carol", "carol-pass-1", "r1", "Stand-up in five")
    wait_until("the group at the top", lambda: titles(app)[0] == "Engineering")
    if not selected(row(app, "Engineering")[2]):
        raise AssertionError("the open conversation lost its highlight")


def switcher_to_a_person(session):
    app = sign_in(session)
    if row(app, "Carol Choi"):
        raise AssertionError("a conversation with Carol exists before the journey")
    click(row(app, "Engineering")[2])  # the window has the focus
    key("ctrl+k")
    field = find(app, "text", T["switcherHint"])
    type_into(field, "carol")
    # The people part comes from the server after the pause in typing.
    wait_until("Carol among the results", lambda: "Carol Choi" in [n for n, _, _ in list_rows(app, T["switcherHint"])])
    key("Return")
    wait_until("the switcher to close", lambda: not shows(app, "text", T["switcherHint"]))
    wait_until("the conversation with Carol in the list", lambda: row(app, "Carol Choi"))


if __name__ == "__main__":
    run([leaving_no_trace(list_and_incoming_message), leaving_no_trace(switcher_to_a_person)])
