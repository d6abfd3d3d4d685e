#!/usr/bin/python3
"""A voice message from one program to another: alice records from the composer (the input is the monitor of a
null sink on a PulseAudio server of the journey's own), sends it, and bob's program shows it and plays it, its
clock running to the end of the recording and back to the start, as a screen reader reads it. And a recording in
a conversation window of its own when the session locks: nothing of it is left behind."""

import os
import re
import signal
import subprocess
import tempfile
import time

from child_windows_journey import alive, open_in_own_window
from picture_lock_journey import settings_dialog
from velmora_e2e import (SOURCE_DIR, JourneyFailed, catalogue, click, find, find_all, forget_device,
                         leaving_no_trace, list_rows, press, run, sign_in, type_into, wait_until)

T = catalogue("ko")  # a new computer starts in Korean
CLOCK = re.compile(r"^(\d+):(\d\d) / (\d+):(\d\d)$")
SECONDS_RECORDED = 2


def seconds(minutes, secs):
    return int(minutes) * 60 + int(secs)


class PrivatePulse:
    """A PulseAudio server reached only through a socket in a private folder: a null sink whose monitor is
    offered again as a source of its own (Qt lists no monitor as an input), so recording has an input."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-pulse-")
        self.process = None

    def start(self):
        run_dir = os.path.join(self.folder, "run")
        os.makedirs(run_dir, mode=0o700)
        socket = os.path.join(run_dir, "native")
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=run_dir, PULSE_RUNTIME_PATH=run_dir,
                   PULSE_STATE_PATH=os.path.join(self.folder, "state"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
             "--load=module-null-sink sink_name=velmora_null",
             "--load=module-remap-source master=velmora_null.monitor source_name=velmora_mic"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        wait_until("the private PulseAudio server",
                   lambda: os.path.exists(socket) or self.process.poll() is not None, timeout=10)
        if self.process.poll() is not None:
            raise JourneyFailed("pulseaudio did not start")
        return "unix:" + socket

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
        subprocess.run(["rm", "-rf", self.folder], check=False)


def sign_in_on_the_same_server(session, user, password):
    """Starts another program against the journey's running server and signs in, as sign_in does."""
    app = session.start_tessaly()
    type_into(find(app, "text", T["loginGroupwareAddress"]), session.groupware_address())
    press(find(app, "button", T["next"]))
    type_into(find(app, "text", T["orgLoginId"]), user)
    type_into(find(app, "password", T["loginPassword"]), password)
    press(find(app, "button", T["loginTitle"]))
    wait_until("the sign-in screen to go", lambda: not find_all(app, "text", T["orgLoginId"]))
    return app


def open_conversation(app, title):
    row = wait_until("the conversation with " + title,
                     lambda: [r for r in list_rows(app, T["homeTabChats"]) if r[0] == title])
    click(row[0][2])


def catalogue_pattern(key, language="ko"):
    """A catalogue text with arguments as a pattern, each argument a group."""
    with open(os.path.join(SOURCE_DIR, "app", "l10n", "messages_%s.txt" % language), encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^%s\([^)]*\) = "(.*)"\s*$' % key, line)
            if m:
                return re.compile("^" + re.sub(r"\\\{\d\\\}", "(.*)", re.escape(m.group(1))) + "$")
    raise JourneyFailed("no catalogue text " + key)


RECORDING = catalogue_pattern("voiceRecording")


def recording_clock(app):
    """Seconds shown by the recording row's clock, or None while it does not show."""
    for label in find_all(app, "label"):
        m = RECORDING.match(label.name or "")
        if m:
            clock = re.match(r"^(\d+):(\d\d)$", m.group(1))
            return seconds(*clock.groups()) if clock else None
    return None


def voice_message_recorded_sent_and_played(session):
    forget_device()
    pulse = PrivatePulse()
    alice_home = session.home
    had_server = os.environ.get("PULSE_SERVER")
    try:
        # Both programs reach only the journey's own sound server.
        os.environ["PULSE_SERVER"] = pulse.start()

        app = sign_in(session)
        open_conversation(app, "Bob Lee")
        press(find(app, "button", T["voiceRecord"]))
        press(find(app, "button", T["voiceStart"], timeout=30))
        wait_until("%d seconds recorded" % SECONDS_RECORDED,
                   lambda: (recording_clock(app) or 0) >= SECONDS_RECORDED, timeout=30)
        press(find(app, "button", T["voiceSend"]))
        # The sent message is a voice message in alice's own list.
        find(app, "button", T["voicePlay"], timeout=30)

        # Alice's program ends; bob's starts on another computer (its own folders, the keyring forgotten).
        session.tessaly.send_signal(signal.SIGTERM)
        session.tessaly.wait(15)
        forget_device()
        session.home = os.path.join(alice_home, "bob")
        os.makedirs(session.home)
        app = sign_in_on_the_same_server(session, "bob", "bob-pass-1")
        open_conversation(app, "Alice Park")

        play = find(app, "button", T["voicePlay"], timeout=30)
        bubble = play.parent
        clock = wait_until("the voice message's clock", lambda: find_all(bubble, "label")[0])
        press(play)
        seen = []

        def note():
            m = CLOCK.match(clock.name or "")
            if m:
                shown = (seconds(*m.groups()[:2]), seconds(*m.groups()[2:]), play.name)
                if not seen or seen[-1] != shown:
                    seen.append(shown)
            return seen

        wait_until("the player playing", lambda: any(s[2] == T["voicePause"] for s in note()), timeout=30)
        wait_until("the clock at the end and the player back at the start",
                   lambda: note() and seen[-1][2] == T["voicePlay"] and seen[-1][0] == 0 and
                   any(s[0] > 0 for s in seen), timeout=30, interval=0.05)
        length = seen[-1][1]
        if not SECONDS_RECORDED - 1 <= length <= SECONDS_RECORDED + 3:
            raise JourneyFailed("the voice message lasts %d s: %r" % (length, seen))
        positions = [s[0] for s in seen if s[2] == T["voicePause"]]
        if positions != sorted(positions) or max(positions) < length - 1:
            raise JourneyFailed("the clock did not run to the end: %r" % seen)
    finally:
        session.home = alice_home
        if had_server is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = had_server
        pulse.stop()


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), capture_output=True, text=True).stdout


def recording_streams():
    """The recording streams that programs opened on the journey's sound server."""
    return [line for line in pactl("list", "short", "source-outputs").splitlines() if "protocol-native.c" in line]


def recording_files(session):
    """Every recording file anywhere below the programs' folders."""
    found = []
    for folder, _, files in os.walk(session.home):
        found.extend(os.path.join(folder, f) for f in files if f.startswith("velmora-voice-"))
    return found


def recording_window_ended_by_the_lock(session):
    """A conversation window records when the session locks: the lock ends the window's process at once, and
    neither its recording file nor its stream on the sound server is left behind."""
    forget_device()
    pulse = PrivatePulse()
    had_server = os.environ.get("PULSE_SERVER")
    try:
        os.environ["PULSE_SERVER"] = pulse.start()
        pactl("load-module", "module-sine", "sink=velmora_null", "frequency=440")  # what the microphone hears
        app, window, pid = open_in_own_window(session)
        press(find(window, "button", T["voiceRecord"]))
        press(find(window, "button", T["voiceStart"], timeout=30))
        wait_until("the window recording", lambda: (recording_clock(window) or 0) >= 1, timeout=30)
        wait_until("the recording's stream on the sound server", recording_streams)

        settings = settings_dialog(app)
        click(find(settings, "tab", T["settingsTabSecurity"]))
        press(find(settings, "button", T["settingsLockNow"]))
        find(app, "password", T["loginPassword"])
        wait_until("the conversation window to end with the lock", lambda: not alive(pid), timeout=10)
        if recording_files(session):
            raise JourneyFailed("recording files left after the lock: %r" % recording_files(session))
        wait_until("no recording stream left on the sound server", lambda: not recording_streams(), timeout=10)
    finally:
        if had_server is None:
            os.environ.pop("PULSE_SERVER", None)
        else:
            os.environ["PULSE_SERVER"] = had_server
        pulse.stop()


if __name__ == "__main__":
    run([leaving_no_trace(voice_message_recorded_sent_and_played),
         leaving_no_trace(recording_window_ended_by_the_lock)])
