#!/usr/bin/python3
"""The sign-in path of a new user: the groupware address finds the server, a wrong password shows the
server's text, the right one leaves the sign-in path for home."""

from velmora_e2e import catalogue, find, press, run, shows, type_into, wait_until

T = catalogue("ko")  # a new computer starts in Korean


def first_sign_in(session):
    session.start_server()
    app = session.start_tessaly()

    # Server set-up: the address field is named by its label.
    address = find(app, "text", T["loginGroupwareAddress"])
    type_into(address, session.groupware_address())
    press(find(app, "button", T["next"]))

    # The sign-in screen follows once the server is found.
    login_id = find(app, "text", T["orgLoginId"])
    password = find(app, "password", T["loginPassword"])
    type_into(login_id, "alice")
    type_into(password, "not-her-password")
    press(find(app, "button", T["loginTitle"]))
    # The server's refusal, in the program's words, under the fields; the fields keep their contents.
    find(app, "label", T["errInvalidCredentials"])

    type_into(password, "alice-pass-1")
    press(find(app, "button", T["loginTitle"]))
    # Signed in: the sign-in screen is gone.
    wait_until("the sign-in screen to go", lambda: not shows(app, "text", T["orgLoginId"]))
    if shows(app, "label", T["errInvalidCredentials"]):
        raise AssertionError("the error line outlived the sign-in")


if __name__ == "__main__":
    run([first_sign_in])
