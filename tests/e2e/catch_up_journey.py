#!/usr/bin/python3
"""What changed while Alice's program could not hear of it shows once it can again. First the program is
killed; meanwhile Carol recalls a text and reacts to Admin's message, and Alice votes in Carol's poll on
another device; started again, the program shows all three. Then, in her conversation with Bob, the realtime
link is cut for 30 seconds (the server holds it, as a network that went away would); meanwhile Bob recalls,
reacts to what Alice wrote on her phone, and she votes there again; when the link is back, all three show."""

import subprocess
import time
import uuid

from velmora_e2e import (JourneyFailed, api_call, catalogue, click, find_all, forget_device, leaving_no_trace,
                         list_rows, run, sign_in, token_of, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
THUMBS = "\U0001F44D"
SLOW = 60  # a Debug build with sanitizers, started afresh
CUT_SECONDS = 30


def start_server_with_commands(session):
    """The fake server as Session.start_server starts it, taking test controls on its standard input."""
    p = subprocess.Popen([session.server_path, "--commands"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         text=True)
    session.processes.append(p)
    session.server = p
    session.base_url = p.stdout.readline().strip()
    if not session.base_url.startswith("http"):
        raise JourneyFailed("the fake server did not start")
    return session.base_url


def command(session, line):
    session.server.stdin.write(line + "\n")
    session.server.stdin.flush()
    answer = session.server.stdout.readline().strip()
    if answer != "ok":
        raise JourneyFailed("the server answered %r to %r" % (answer, line))


class People:
    """The others (and Alice's other device), each signed in on the server with a session of their own."""

    def __init__(self, base_url):
        self.base_url = base_url
        self.tokens = {}

    def call(self, who, method, path, body=None):
        if who not in self.tokens:
            self.tokens[who] = token_of(self.base_url, who, who + "-pass-1")
        return api_call(self.base_url, method, path, body, self.tokens[who])

    def write(self, who, room, text):
        return self.call(who, "POST", "/conversations/%s/messages" % room,
                         {"client_msg_id": str(uuid.uuid4()), "body": text})["seq"]

    def poll(self, who, room, title):
        return self.call(who, "POST", "/conversations/%s/polls" % room,
                         {"client_msg_id": str(uuid.uuid4()), "title": title, "type": "text",
                          "options": ["Noodles", "Rice"], "anonymous": False, "multiple": False,
                          "allow_add": False})["seq"]

    def scene(self, room, writer, other, secret):
        """A text of the writer's to recall later, one of the other's to react to, and the writer's poll."""
        return {"room": room, "writer": writer,
                "reacted": self.write(other, room, "Ship it (%s)" % room),
                "recalled": self.write(writer, room, secret),
                "poll": self.poll(writer, room, "Lunch (%s)" % room),
                "secret": secret}

    def change(self, scene):
        """The writer recalls the text and reacts to the other's; Alice votes on her phone."""
        room = scene["room"]
        self.call(scene["writer"], "DELETE", "/conversations/%s/messages/%d" % (room, scene["recalled"]))
        self.call(scene["writer"], "PUT", "/conversations/%s/messages/%d/reactions" % (room, scene["reacted"]),
                  {"emoji": THUMBS})
        self.call("alice", "PUT", "/conversations/%s/polls/%d/vote" % (room, scene["poll"]), {"options": [2]})


def open_conversation(app, title):
    row = wait_until("the conversation " + title,
                     lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == title], timeout=SLOW)
    click(row[0][2])


def rows(app, title):
    return list_rows(app, title)


def shows_before(app, title, scene):
    """The conversation shows the scene as it was: the text, no reaction, a poll not voted in."""
    current = rows(app, title)
    return (any(scene["secret"] in r[0] for r in current) and
            find_all(app, "button", T["pollVote"]) and not find_all(app, "button", T["pollRevote"]))


def shows_after(app, title, scene):
    """All three changes show: the text is gone for the deleted notice, the reaction chip is there, and the
    card offers to change the vote."""
    current = rows(app, title)
    if not current or any(scene["secret"] in r[0] for r in current):
        return False
    deleted = any(T["modelDeletedMessage"] in r[0] for r in current)
    reacted = any("Ship it (" in r[0] and THUMBS + " 1" in (r[1] or "") for r in current)
    voted = find_all(app, "button", T["pollRevote"]) and not find_all(app, "button", T["pollVote"])
    return deleted and reacted and bool(voted)


def describe(app, title):
    return [(r[0], r[1]) for r in rows(app, title)]


def catch_up(session):
    forget_device()
    session.start_server = lambda: start_server_with_commands(session)
    app = sign_in(session)
    people = People(session.base_url)

    # After a new start: changes made while the program was not running.
    engineering = people.scene("r1", "carol", "admin", "the launch slips to Friday")
    open_conversation(app, "Engineering")
    wait_until("the conversation as it was", lambda: shows_before(app, "Engineering", engineering), timeout=SLOW)
    session.tessaly.kill()
    session.tessaly.wait()
    people.change(engineering)
    app = session.start_tessaly()
    open_conversation(app, "Engineering")
    try:
        wait_until("the recall, the reaction and the vote after the new start",
                   lambda: shows_after(app, "Engineering", engineering), timeout=SLOW)
    except JourneyFailed:
        raise AssertionError("after the new start the conversation shows %r" % describe(app, "Engineering"))

    # Across a cut of the realtime link.
    with_bob = people.scene("r2", "bob", "alice", "the offer ends today")
    open_conversation(app, "Bob Lee")
    wait_until("Bob's conversation as it was", lambda: shows_before(app, "Bob Lee", with_bob), timeout=SLOW)
    command(session, "cut-links u2")
    cut_at = time.monotonic()
    people.change(with_bob)
    time.sleep(3)
    if shows_after(app, "Bob Lee", with_bob) or not shows_before(app, "Bob Lee", with_bob):
        raise AssertionError("a change reached the program through the cut link: %r" % describe(app, "Bob Lee"))
    time.sleep(max(0.0, CUT_SECONDS - (time.monotonic() - cut_at)))
    command(session, "restore-links u2")
    try:
        # The program tries again after 16 s, then every 30 s.
        wait_until("the recall, the reaction and the vote after the cut",
                   lambda: shows_after(app, "Bob Lee", with_bob), timeout=SLOW)
    except JourneyFailed:
        raise AssertionError("after the cut the conversation shows %r" % describe(app, "Bob Lee"))
    print("the link came back %.0f s after the cut" % (time.monotonic() - cut_at))


if __name__ == "__main__":
    run([leaving_no_trace(catch_up)])
