#!/usr/bin/python3
"""Remote support between two users, each on a computer of their own. Bob's program shares his display when
Alice asks from his card in the directory and he allows it; Alice's remote window shows his screen. Alice asks
for control, Bob grants it on the sharing bar, and a click and typed text in Alice's window reach a small
recording window on Bob's display. Bob revokes control and further input is dropped; Alice ends, the sharing
bar goes on Bob's side and the remote window closes on Alice's. The administrator's record lists the session
with its minutes and that control was used.

The programs and the server run in a network with only the loopback interface."""

import atexit
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

from velmora_e2e import (JourneyFailed, _showing, _walk, catalogue, click, find, find_all,
                         forget_device, leaving_no_trace, list_rows, press, run, shows, sign_in, type_into,
                         wait_until)

T = catalogue("ko")  # a new computer starts in Korean

BOB_BACKGROUND = (0x2E, 0x8B, 0x57)  # Bob's desktop, a colour nothing else on his screen has
BOB_LATER = (0x8B, 0x2E, 0x7A)       # and the colour he gives it later on
RECORDER = (560, 290, 800, 500)      # x, y, width, height of the recording window on Bob's display
BAR_BUTTON = {(0x37, 0x41, 0x51), (0x4B, 0x55, 0x63)}  # the sharing bar's buttons, plain and hovered


# ---- A network of loopback only ------------------------------------------------------------------------

def network_of_loopback_only():
    """A network namespace of loopback addresses only, kept by a process of its own: its pid. The peer
    connection's engine leaves out loopback interfaces when it gathers its addresses, so a second address of
    the loopback range, 127.0.0.2, sits on an interface of the namespace's own (a pair of virtual ends that
    leads nowhere else); nothing in the namespace has a route to another address."""
    own = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    steps = " && ".join(["ip link set lo up",
                         "ip link add lb0 type veth peer name lb1",
                         "ip link set lb0 addrgenmode none", "ip link set lb1 addrgenmode none",
                         "ip addr add 127.0.0.2/32 dev lb0",
                         "ip link set lb1 up", "ip link set lb0 up",
                         "echo ready", "exec sleep 3600"])
    holder = subprocess.Popen(["unshare", "--net"] + own + ["--", "sh", "-c", steps], stdout=subprocess.PIPE,
                              text=True)
    if holder.stdout.readline().strip() != "ready":
        raise JourneyFailed("no network namespace of loopback only")

    def end():
        holder.kill()
        holder.wait()
    atexit.register(end)
    return holder.pid


def inside(holder_pid, program, folder):
    """A script that runs the program in the holder's network; the program keeps the script's process id.
    Its X display and D-Bus buses are reached through their socket files."""
    own = [] if os.geteuid() == 0 else ["--user", "--preserve-credentials"]
    script = os.path.join(folder, os.path.basename(program))
    with open(script, "w") as f:
        f.write('#!/bin/sh\nexec nsenter --target %d --net %s -- %s "$@"\n'
                % (holder_pid, " ".join(own), program))
    os.chmod(script, 0o755)
    return script


def addresses_of(pid):
    """The IPv4 and IPv6 addresses of the network a process is in."""
    found = []
    with open("/proc/%d/net/fib_trie" % pid) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if "/32 host LOCAL" in line:
            found.append(lines[i - 1].split()[-1])
    with open("/proc/%d/net/if_inet6" % pid) as f:
        for line in f:
            h = line.split()[0]
            found.append(":".join(h[i:i + 4] for i in range(0, 32, 4)))
    return sorted(set(found))


LOOPBACK_ADDRESSES = ["0000:0000:0000:0000:0000:0000:0000:0001", "127.0.0.1", "127.0.0.2"]


def server_pid(session):
    return session.processes[0].pid


# ---- Pictures of a display ----------------------------------------------------------------------------

class Picture:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def screenshot(env=None):
    """The whole display as it shows now."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, check=True,
                          capture_output=True, timeout=30).stdout
    fields = []
    at = 0
    while len(fields) < 4:  # "P6", width, height, maximum, each after blanks or comments
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise JourneyFailed("unexpected picture format %r" % fields)
    return Picture(int(fields[1]), int(fields[2]), data[at:])


def near(colour, expected, tolerance=28):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


# ---- Bob's computer: the recording window and the sharing bar --------------------------------------------

class Recorder:
    """A window on Bob's display that records the pointer buttons and keys it receives."""

    def __init__(self, env):
        x, y, w, h = RECORDER
        self.events = []
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-geometry", "%dx%d+%d+%d" % (w, h, x, y), "-name", "recorder",
             "-event", "button", "-event", "keyboard"], env=env, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.env = env

    def _read(self):
        current = None
        for line in self.process.stdout:
            m = re.match(r"^(ButtonPress|KeyPress) event", line)
            if m:
                current = [m.group(1)]
                continue
            if current is not None and line.strip() == "":
                with self.lock:
                    self.events.append(" ".join(current))
                current = None
            elif current is not None:
                current.append(line.strip())

    def seen(self):
        with self.lock:
            return list(self.events)

    def shown(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^recorder$"], env=self.env,
                              capture_output=True).returncode == 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


def press_on_bar(bob, bob_env, name):
    """Presses a button of the sharing bar through the accessibility interface, once the button shows on
    Bob's display where the interface says it is (the bar is drawn by his program's host process)."""
    button = find(bob, "button", name, timeout=30)
    box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + 6, box.y + box.height // 2  # inside the button, left of its label
    wait_until("the bar's %r button drawn at %d,%d on Bob's display" % (name, x, y),
               lambda: screenshot(bob_env).at(x, y) in BAR_BUTTON, timeout=10)
    press(button)


def bar_shown(bob):
    return shows(bob, "button", T["remoteBarEnd"])


# ---- Alice's remote window ---------------------------------------------------------------------------------

def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def window_process_of(parent_pid):
    """The application node of a window process that a program started, once it is on the bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            pid = app.get_process_id()
            if pid != parent_pid and parent_of(pid) == parent_pid:
                return app
        except Exception:
            continue
    return None


def video_area(remote):
    for node in _walk(remote):
        try:
            if node.name == "remote screen" and _showing(node):
                return node
        except Exception:
            continue
    return None


def picture_place(remote, width, height):
    """Where Bob's screen of that size shows in the remote window: x, y and scale of the fitted picture."""
    ext = video_area(remote).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    scale = min(ext.width / width, ext.height / height)
    return ext.x + (ext.width - width * scale) / 2, ext.y + (ext.height - height * scale) / 2, scale


def click_in_picture(remote, bob_point, bob_size):
    x0, y0, scale = picture_place(remote, *bob_size)
    x, y = int(x0 + bob_point[0] * scale), int(y0 + bob_point[1] * scale)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def shows_bob_screen(remote, bob_picture, background):
    """Whether Alice's window shows Bob's screen: spots of his desktop in its colour and the middle of the
    recording window in its white, each where it lies in his picture."""
    x0, y0, scale = picture_place(remote, bob_picture.width, bob_picture.height)
    desktop_spots = [(x, y) for y in range(60, bob_picture.height - 60, 90)
                     for x in range(60, bob_picture.width - 60, 90)
                     if all(bob_picture.at(x + dx, y + dy) == background
                            for dx in (-20, 0, 20) for dy in (-20, 0, 20))]
    if len(desktop_spots) < 4:
        raise JourneyFailed("too little of Bob's desktop is free to compare (%d spots)" % len(desktop_spots))
    rx, ry, rw, rh = RECORDER
    recorder_spots = [(rx + rw // 2 + dx, ry + rh // 2 + dy) for dx in (-100, 0, 100) for dy in (-60, 60)]
    alice = screenshot()

    def seen(spot):
        return alice.at(int(x0 + spot[0] * scale), int(y0 + spot[1] * scale))
    return all(near(seen(s), background) for s in desktop_spots) and \
        all(near(seen(s), (255, 255, 255)) for s in recorder_spots)


def control_button(remote, text):
    return (find_all(remote, "button", text) or [None])[0]


def find_named(root, prefix):
    for node in _walk(root):
        try:
            if node.name and node.name.startswith(prefix) and _showing(node):
                return node
        except Exception:
            continue
    return None


# ---- The journey ---------------------------------------------------------------------------------------

def remote_support(session):
    forget_device()
    alice = sign_in(session)
    session.start_other_computer("bob", own_display=True)
    bob_computer = session.computers["bob"]
    bob = bob_computer.sign_in("bob", "bob-pass-1")
    for who, pid in (("the server", server_pid(session)), ("Alice's program", session.tessaly.pid),
                     ("Bob's program", bob_computer.tessaly.pid)):
        if addresses_of(pid) != LOOPBACK_ADDRESSES:
            raise JourneyFailed("%s has addresses beyond loopback: %r" % (who, addresses_of(pid)))
    bob_env = bob_computer.environment()

    # Bob's desktop: a colour of its own and the recording window in the middle.
    subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % BOB_BACKGROUND], env=bob_env, check=True)
    recorder = Recorder(bob_env)
    try:
        wait_until("the recording window on Bob's display", recorder.shown)
        minutes = share_and_control(session, alice, bob, bob_env, recorder)
    finally:
        recorder.stop()

    # The administrator's record.
    session.start_other_computer("admin")
    admin = session.computers["admin"].sign_in("admin", "admin-pass-1")
    click(find(admin, "button", T["homeTabAdmin"], timeout=30))
    press(find(admin, "button", T["remoteLogTitle"]))
    row = wait_until("the session in the record", lambda: find_named(admin, "Alice Park \u2192 Bob Lee"),
                     timeout=30)
    parts = row.name.split(", ", 1)[1].split(" \u00b7 ")
    if T["remoteStatusEnded"] not in parts:
        raise JourneyFailed("the record's row does not say the session ended: %r" % row.name)
    if T["remoteLogControlUsed"] not in parts:
        raise JourneyFailed("the record's row does not say control was used: %r" % row.name)
    print("the administrator's record:", row.name)
    shown_minutes = [int(m.group(1)) for p in parts for m in [re.fullmatch(r"(\d+)분", p)] if m]
    if shown_minutes not in ([minutes], [minutes + 1]):
        raise JourneyFailed("the record's row shows %r minutes, the session lasted %d"
                            % (shown_minutes, minutes))


def share_and_control(session, alice, bob, bob_env, recorder):
    """From Alice's request to the end of the session; answers its length in whole minutes, rounded up."""
    # Alice asks from Bob's card in the directory.
    wait_until("Alice's home screen", lambda: list_rows(alice, T["homeTabChats"]), timeout=30)
    click(find(alice, "button", T["homeTabOrg"]))
    type_into(find(alice, "text", T["orgSearchHint"]), "bob")
    click(find(alice, "button", "Bob Lee"))
    press(find(alice, "button", T["remoteRequestAction"]))

    # Bob's request card; he allows.
    press(find(bob, "button", T["remoteAllow"], timeout=30))
    allowed_at = time.monotonic()
    wait_until("the sharing bar on Bob's display", lambda: bar_shown(bob), timeout=30)
    # His program kept its window on top while it asked; the recording window comes to the front again.
    subprocess.run(["xdotool", "search", "--name", "^recorder$", "windowactivate"], env=bob_env, check=True)

    # Alice's remote window, a process of its own, shows Bob's screen.
    remote = wait_until("Alice's remote window", lambda: window_process_of(session.tessaly.pid), timeout=60)
    remote_pid = remote.get_process_id()
    find(remote, "button", T["remoteAskControl"], timeout=60)
    wait_until("the remote screen", lambda: video_area(remote))
    bob_picture = screenshot(bob_env)
    wait_until("Bob's screen in Alice's remote window",
               lambda: shows_bob_screen(remote, bob_picture, BOB_BACKGROUND), timeout=60, interval=1.0)

    # Alice asks for control; Bob grants it on the bar.
    press(find(remote, "button", T["remoteAskControl"]))
    find(remote, "button", T["remoteControlPending"])
    press_on_bar(bob, bob_env, T["remoteBarGrant"])
    wait_until("control on Alice's side", lambda: control_button(remote, T["remoteReleaseControl"]),
               timeout=30)

    # A click and typed text reach the recording window.
    rx, ry, rw, rh = RECORDER
    target = (rx + rw // 2, ry + rh // 2)
    click_in_picture(remote, target, (bob_picture.width, bob_picture.height))
    wait_until("the click on Bob's recording window",
               lambda: any(e.startswith("ButtonPress") and "button 1," in e for e in recorder.seen()),
               timeout=30)
    subprocess.run(["xdotool", "type", "--delay", "80", "hi"], check=True)

    def typed():
        keys = [re.search(r"keysym 0x[0-9a-f]+, (\w+)\)", e)
                for e in recorder.seen() if e.startswith("KeyPress")]
        return "".join(k.group(1) for k in keys if k) == "hi"
    try:
        wait_until("the typed text on Bob's recording window", typed, timeout=30)
    except JourneyFailed:
        raise JourneyFailed("the typed text did not reach Bob's recording window: %r" % recorder.seen())

    # The picture follows Bob's screen: his desktop takes another colour, and Alice sees it within moments,
    # however slow her build is at decoding (it drops the pictures it cannot keep up with).
    subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % BOB_LATER], env=bob_env, check=True)
    bob_picture = screenshot(bob_env)
    wait_until("Bob's new desktop colour in Alice's remote window",
               lambda: shows_bob_screen(remote, bob_picture, BOB_LATER), timeout=15, interval=0.5)

    # Bob revokes; Alice's input no longer reaches his display.
    press_on_bar(bob, bob_env, T["remoteBarRevoke"])
    wait_until("control gone on Alice's side", lambda: control_button(remote, T["remoteAskControl"]),
               timeout=30)
    before = len(recorder.seen())
    click_in_picture(remote, target, (bob_picture.width, bob_picture.height))
    subprocess.run(["xdotool", "type", "--delay", "80", "no"], check=True)
    time.sleep(3)
    if len(recorder.seen()) != before:
        raise JourneyFailed("input reached Bob's display after he revoked control: %r"
                            % recorder.seen()[before:])

    # Alice ends: the bar goes on Bob's side; her window says the session is over and closes at her word.
    press(find(remote, "button", T["remoteBarEnd"]))
    minutes = math.ceil((time.monotonic() - allowed_at) / 60)
    wait_until("the sharing bar to go", lambda: not bar_shown(bob), timeout=30)
    find(remote, "label", T["remoteEnded"], timeout=30)
    press(find(remote, "button", T["close"]))
    wait_until("the remote window to close", lambda: not os.path.exists("/proc/%d" % remote_pid) or
               open("/proc/%d/stat" % remote_pid).read().rsplit(")", 1)[1].split()[0] == "Z", timeout=30)
    if shows(bob, "button", T["remoteAllow"]):
        raise JourneyFailed("Bob's program shows a request after the session")
    return minutes


if __name__ == "__main__":
    # The programs and the server run in a network of their own with loopback addresses only: their peer
    # connection, the server and everything else stay on 127.0.0.1 and 127.0.0.2, and nothing reaches another
    # address (the server's STUN and TURN hosts included). Everything else of the session stays where it is.
    holder = network_of_loopback_only()
    scripts = tempfile.mkdtemp(prefix="velmora-e2e-net-")
    atexit.register(shutil.rmtree, scripts, True)
    for option in ("--tessaly", "--server"):
        at = sys.argv.index(option) + 1
        sys.argv[at] = inside(holder, os.path.abspath(sys.argv[at]), scripts)
    run([leaving_no_trace(remote_support)])
