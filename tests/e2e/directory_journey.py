#!/usr/bin/python3
"""The directory and user administration: a user finds a colleague in the directory, opens the card and starts
a chat from it; an administrator adds an account and copies its temporary password, which then signs in."""

import shutil
import subprocess

import pyatspi

from velmora_e2e import (JourneyFailed, api_call, catalogue, click, find, find_all, forget_device, key,
                         leaving_no_trace, list_rows, press, run, shows, sign_in, type_into, wait_until)

T = catalogue("ko")  # a new computer starts in Korean


def ancestors(node):
    while node is not None:
        node = node.parent
        if node is not None:
            yield node


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def chat_row(app, title):
    for name, _, node in list_rows(app, T["homeTabChats"]):
        if name == title:
            return node
    return None


def selected(node):
    return node.getState().contains(pyatspi.STATE_SELECTED)


def signed_in_home(session, user, password):
    forget_device()
    app = sign_in(session, user, password, T)
    wait_until("the home screen", lambda: len(list_rows(app, T["homeTabChats"])) >= 1, timeout=30)
    return app


def clipboard_text(app, field):
    """What the clipboard holds: read from the X selection where a reader is installed, otherwise pasted into
    one of the program's own text fields as a user would (Ctrl+V) and read back."""
    for reader in (["xclip", "-o", "-selection", "clipboard"], ["xsel", "--clipboard", "--output"]):
        if shutil.which(reader[0]):
            return subprocess.run(reader, check=True, capture_output=True, text=True, timeout=10).stdout
    type_into(field, "")
    click(field)
    wait_until("the field to take the focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    key("ctrl+v")
    return wait_until("the pasted text", lambda: text_of(field))


def person_card_start_chat(session):
    app = signed_in_home(session, "alice", "alice-pass-1")
    if chat_row(app, "Carol Choi"):
        raise JourneyFailed("a conversation with Carol exists before the journey")

    # The directory through the rail: the departments as a tree.
    click(find(app, "button", T["homeTabOrg"]))
    search = find(app, "text", T["orgSearchHint"])
    find(app, "button", "Management")
    if shows(app, "button", "Carol Choi"):
        raise JourneyFailed("a person of a closed department shows before the search")

    # A search finds Carol; her row opens her card beside the list.
    type_into(search, "carol")
    tile = find(app, "button", "Carol Choi")
    if shows(app, "button", "Bob Lee"):
        raise JourneyFailed("the search result holds someone it does not match")
    click(tile)
    # Her login id, e-mail and away note (inside a sentence of the catalogue).
    find(app, "label", "carol")
    find(app, "label", "carol@example.test")
    wait_until("the away note on the card", lambda: any("On leave" in n.name for n in find_all(app, "label")))

    # The card's own start button (each row has one with the same name, inside the row's button): the
    # conversation opens in the pane and its row shows, highlighted, in the list.
    def card_button():
        return [b for b in find_all(app, "button", T["orgStartChat"])
                if not any(a.getRole() == pyatspi.ROLE_PUSH_BUTTON for a in ancestors(b))]
    start = wait_until("the card's start button", lambda: (card_button() or [None])[0])
    press(start)
    wait_until("the conversation with Carol in the list", lambda: chat_row(app, "Carol Choi"), timeout=30)
    wait_until("the conversation to be the open one", lambda: selected(chat_row(app, "Carol Choi")))
    find(app, "text", T["chatSendHint"])
    if shows(app, "text", T["orgSearchHint"]):
        raise JourneyFailed("the directory still shows after the chat opened")


def admin_adds_account(session):
    app = signed_in_home(session, "admin", "admin-pass-1")

    click(find(app, "button", T["homeTabAdmin"]))
    find(app, "label", "Alice Park")  # the accounts have loaded
    press(find(app, "button", T["adminAddAccount"]))

    type_into(find(app, "text", T["adminLoginIdRequired"]), "dana")
    type_into(find(app, "text", T["adminNameRequired"]), "Dana Yoon")
    type_into(find(app, "text", T["adminJobTitle"]), "Designer")
    press(find(app, "button", T["chatRoomNameStart"]))

    # The temporary password shows once, beside its copy button.
    copy = find(app, "button", T["copy"], timeout=30)
    if not shows(app, "label", T["adminAccountCreated"]):
        raise JourneyFailed("the dialog has not the title of a created account")
    if not shows(app, "label", T["adminTempPasswordNotice"]):
        raise JourneyFailed("the dialog does not say the password shows only now")
    box = copy.parent
    labels = [box.getChildAtIndex(i) for i in range(box.childCount)]
    labels = [n for n in labels if n is not None and n.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)]
    if not any("dana" in n.name for n in labels):
        raise JourneyFailed("the dialog does not name the login id: %r" % [n.name for n in labels])
    password = labels[-1].name
    if not password or "dana" in password:
        raise JourneyFailed("no temporary password shows: %r" % password)
    press(copy)
    press(find(app, "button", T["ok"]))
    wait_until("the dialog to close", lambda: not shows(app, "button", T["copy"]))

    # The new account is in the list, waiting for its first password change.
    find(app, "label", "Dana Yoon")
    find(app, "label", T["adminTagMustChangePassword"])

    copied = clipboard_text(app, find(app, "text", T["orgSearchHint"]))
    if copied != password:
        raise JourneyFailed("the clipboard holds %r, not the password shown" % copied)

    # The copied password is the account's: it signs in on the server.
    answer = api_call(session.base_url, "POST", "/auth/login",
                      {"login_id": "dana", "password": copied, "device_name": "e2e"})
    if not answer.get("token"):
        raise JourneyFailed("the temporary password does not sign in")


if __name__ == "__main__":
    run([leaving_no_trace(person_card_start_chat), leaving_no_trace(admin_adds_account)])
