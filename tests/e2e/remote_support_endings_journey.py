#!/usr/bin/python3
"""Remote support, ended from the sharing side by leaving the program: Bob shares his display with Alice,
then signs out; later he quits his program; later still his program is killed. Each time Alice's remote
window shows that the session ended within 15 seconds, the sharing bar is gone from Bob's display, and once
Bob is back Alice can ask him again.

The programs and the server run in a network with only the loopback interface, as in the remote support
journey."""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from remote_support_journey import (LOOPBACK_ADDRESSES, addresses_of, bar_shown, inside,
                                    network_of_loopback_only, server_pid, video_area, window_process_of)
from velmora_e2e import (JourneyFailed, Session, catalogue, click, find, forget_device, leaving_no_trace, press,
                         run, shows, sign_in, type_into, wait_until)
from pin_lock_journey import dialog

T = catalogue("ko")  # a new computer starts in Korean

# The most the viewer may take to show that the session ended.
ENDED_WITHIN = 15.0


def click_on(node, env):
    """A left click in the middle of a control on the display of `env`, as a user's pointer would."""
    import pyatspi
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(ext.x + ext.width // 2), str(ext.y + ext.height // 2),
                    "click", "1"], env=env, check=True)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Ending:
    """One session from Alice's request to its end on Bob's side."""

    def __init__(self, session, alice, bob_computer):
        self.session, self.alice, self.bob_computer = session, alice, bob_computer

    @property
    def bob(self):
        return self.bob_computer.app

    def ask(self):
        """Alice asks from Bob's card; Bob's program shows the request."""
        if not shows(self.alice, "button", T["remoteRequestAction"]):
            click(find(self.alice, "button", T["homeTabOrg"]))
            type_into(find(self.alice, "text", T["orgSearchHint"]), "bob")
            click(find(self.alice, "button", "Bob Lee"))
        press(find(self.alice, "button", T["remoteRequestAction"]))
        return find(self.bob, "button", T["remoteAllow"], timeout=30)

    def connect(self):
        """Bob allows; Alice's remote window connects. Answers the window's application node."""
        press(self.ask())
        wait_until("the sharing bar on Bob's display", lambda: bar_shown(self.bob), timeout=30)
        remote = wait_until("Alice's remote window", lambda: self.remote_window(), timeout=60)
        find(remote, "button", T["remoteAskControl"], timeout=60)
        wait_until("the remote screen", lambda: video_area(remote), timeout=30)
        return remote

    def remote_window(self):
        node = window_process_of(self.session.tessaly.pid)
        return node if node is not None and alive(node.get_process_id()) else None

    def ended(self, remote, text, since, what):
        """Alice's window shows the end with that text within the limit; she closes it."""
        pid = remote.get_process_id()
        find(remote, "label", text, timeout=ENDED_WITHIN + 15)
        took = time.monotonic() - since
        print("%s: the viewer showed %r after %.1f s" % (what, text, took))
        if took > ENDED_WITHIN:
            raise JourneyFailed("%s: the viewer took %.1f s to show that the session ended" % (what, took))
        press(find(remote, "button", T["close"]))
        wait_until("the remote window to close", lambda: not alive(pid), timeout=30)

    def restart_bob(self):
        """Bob starts his program again; it signs in with his stored session, or he signs in."""
        computer = self.bob_computer
        env = computer.environment()
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        log = open(os.path.join(computer.home, "tessaly.out"), "a")
        computer.tessaly = computer._spawn([self.session.tessaly_path], env=env, stdout=log,
                                           stderr=subprocess.STDOUT)
        computer.app = wait_until("Bob's program on the accessibility bus",
                                  lambda: Session._app_of(computer.tessaly.pid), timeout=60)
        self.sign_in_bob_if_asked()

    def sign_in_bob_if_asked(self):
        at = wait_until("Bob's home or sign-in screen",
                        lambda: ("home" if shows(self.bob, "button", T["settings"]) else None) or
                        ("sign-in" if shows(self.bob, "password", T["loginPassword"]) else None), timeout=60)
        if at == "sign-in":
            if shows(self.bob, "text", T["orgLoginId"]):
                type_into(find(self.bob, "text", T["orgLoginId"]), "bob")
            type_into(find(self.bob, "password", T["loginPassword"]), "bob-pass-1")
            press(find(self.bob, "button", T["loginTitle"]))
        find(self.bob, "button", T["settings"], timeout=60)


def remote_endings(session):
    forget_device()
    alice = sign_in(session)
    session.start_other_computer("bob", own_display=True)
    bob_computer = session.computers["bob"]
    bob_computer.sign_in("bob", "bob-pass-1")
    bob_env = bob_computer.environment()
    for who, pid in (("the server", server_pid(session)), ("Alice's program", session.tessaly.pid),
                     ("Bob's program", bob_computer.tessaly.pid)):
        if addresses_of(pid) != LOOPBACK_ADDRESSES:
            raise JourneyFailed("%s has addresses beyond loopback: %r" % (who, addresses_of(pid)))
    wait_until("Alice's home screen", lambda: shows(alice, "button", T["homeTabOrg"]), timeout=30)
    ending = Ending(session, alice, bob_computer)

    # Bob signs out while he shares: the session ends on the server before his sign-in goes.
    remote = ending.connect()
    click_on(find(ending.bob, "button", T["settings"]), bob_env)
    press(find(dialog(ending.bob, T["settingsTitle"]), "button", T["logout"]))
    since = time.monotonic()
    ending.ended(remote, T["remoteEnded"], since, "sign-out")
    wait_until("the sharing bar to go after the sign-out", lambda: not bar_shown(ending.bob), timeout=10)
    ending.sign_in_bob_if_asked()

    # Bob quits his program (his main window's close, with no tray here) while he shares.
    remote = ending.connect()
    pid = bob_computer.tessaly.pid
    press(find(ending.bob, "button", T["close"]))
    since = time.monotonic()
    ending.ended(remote, T["remoteEnded"], since, "quit")
    wait_until("Bob's program to end", lambda: bob_computer.tessaly.poll() is not None, timeout=30)
    if bob_computer.tessaly.returncode != 0:
        raise JourneyFailed("Bob's program ended with %r" % bob_computer.tessaly.returncode)
    ending.restart_bob()
    if pid == bob_computer.tessaly.pid:
        raise JourneyFailed("Bob's program did not start again")

    # Bob's program is killed while he shares: Alice's side notices that nothing comes any more.
    remote = ending.connect()
    os.kill(bob_computer.tessaly.pid, signal.SIGKILL)
    since = time.monotonic()
    ending.ended(remote, T["remoteEndedDisconnected"], since, "killed")
    bob_computer.tessaly.wait(10)
    ending.restart_bob()

    # The server no longer holds him in a session: Alice can ask him again, and he declines.
    ending.ask()
    press(find(ending.bob, "button", T["remoteDecline"]))
    wait_until("the request to go", lambda: not shows(ending.bob, "button", T["remoteAllow"]), timeout=30)


if __name__ == "__main__":
    holder = network_of_loopback_only()
    scripts = tempfile.mkdtemp(prefix="velmora-e2e-net-")
    atexit.register(shutil.rmtree, scripts, True)
    for option in ("--tessaly", "--server"):
        at = sys.argv.index(option) + 1
        sys.argv[at] = inside(holder, os.path.abspath(sys.argv[at]), scripts)
    run([leaving_no_trace(remote_endings)])
