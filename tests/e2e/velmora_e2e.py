"""Drives the real programs as a user would, through the accessibility interface (AT-SPI).

Runs inside the session that scripts/test prepares: an X server (Xvfb) with a window manager, a private
D-Bus session with the accessibility bus and an unlocked keyring. Each journey starts velmora-fake-server
and tessaly as separate processes, finds controls by role and accessible name, types, presses and reads
what the screen shows. Texts come from the program's own catalogue, so journeys follow its language.
"""

import ctypes
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def catalogue(language="ko"):
    """The catalogue's plain texts of a language, key -> text (entries with arguments are left out)."""
    texts = {}
    path = os.path.join(SOURCE_DIR, "app", "l10n", "messages_%s.txt" % language)
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^([A-Za-z0-9_]+) = (".*")\s*$', line)
            if m:
                texts[m.group(1)] = json.loads(m.group(2))
    return texts


class JourneyFailed(Exception):
    pass


def wait_until(what, predicate, timeout=20.0, interval=0.1):
    """Polls until predicate() answers something true; answers it. Fails the journey after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # the tree changes under our feet while the program refreshes
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailed("timed out waiting for " + what)
        time.sleep(interval)


class Session:
    """One run: a private folder for the program's data, the fake server and the program."""

    def __init__(self, tessaly, server):
        self.tessaly_path = tessaly
        self.server_path = server
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.processes = []
        self.base_url = None
        self.computers = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for computer in reversed(list(self.computers.values())):
            computer.stop()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def start_server(self):
        p = subprocess.Popen([self.server_path], stdout=subprocess.PIPE, text=True)
        self.processes.append(p)
        self.base_url = p.stdout.readline().strip()
        if not self.base_url.startswith("http"):
            raise JourneyFailed("the fake server did not start")
        return self.base_url

    def groupware_address(self):
        return re.sub(r"^https?://", "", self.base_url)

    def start_tessaly(self):
        env = dict(os.environ)
        env["LOCALAPPDATA"] = os.path.join(self.home, "local")
        # Folders of this run only: the single-instance lock, settings and caches never meet another run's.
        for name, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data")):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
            env[name] = os.path.join(self.home, sub)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        log = open(os.path.join(self.home, "tessaly.out"), "w")
        p = subprocess.Popen([self.tessaly_path], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(p)
        self.tessaly = p
        self.app = wait_until("tessaly on the accessibility bus", lambda: self._app_of(p.pid), timeout=60)
        return self.app

    def start_other_computer(self, name, own_display=False):
        """Another user's program as on a computer of its own: folders of its own, a D-Bus session with a
        keyring of its own (two programs under one keyring would take each other's session) and, when asked,
        an X display of its own with a window manager. Its accessible tree joins this journey's accessibility
        bus, so the journey drives both programs. Returns the program's application node; the computer is
        `self.computers[name]`."""
        computer = OtherComputer(self, name, own_display)
        self.computers[name] = computer
        return computer.start()

    def output(self):
        """What the program printed, then the end of its own log, which says what it was doing when a step
        failed."""
        return _program_output(self.home)

    @staticmethod
    def _app_of(pid):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None


def _accessibility_bus():
    """The address of this session's accessibility bus."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True,
                           check=True).stdout.strip()
    return reply


def _bus_has(address, name):
    reply = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply=literal",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                           capture_output=True, text=True)
    return reply.returncode == 0 and "true" in reply.stdout


class OtherComputer:
    """What start_other_computer starts, and stops again in reverse order."""

    def __init__(self, session, name, own_display):
        self.session = session
        self.home = os.path.join(session.home, name)
        self.own_display = own_display
        self.processes = []
        self.display = os.environ.get("DISPLAY")
        self.bus_address = None
        self.tessaly = None
        self.app = None

    def _spawn(self, args, env=None, **kw):
        p = subprocess.Popen(args, env=env, **kw)
        self.processes.append(p)
        return p

    def _start_display(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                    pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise JourneyFailed("the other computer's X server did not start")
        self.display = ":" + number
        env = dict(os.environ, DISPLAY=self.display)
        self._spawn(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("openbox on " + self.display,
                   lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                          capture_output=True, text=True).stdout.find("window id") >= 0)

    def environment(self):
        """The environment of a program on this computer (the program's own variables included)."""
        env = dict(os.environ)
        for name, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data")):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
            env[name] = os.path.join(self.home, sub)
        env["LOCALAPPDATA"] = os.path.join(self.home, "local")
        env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def start(self):
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        if self.own_display:
            self._start_display()
        env = self.environment()
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                          stdout=subprocess.PIPE, text=True)
        self.bus_address = bus.stdout.readline().strip()
        if not self.bus_address:
            raise JourneyFailed("the other computer's D-Bus session did not start")
        env = self.environment()
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"velmora-test")
        keyring.stdin.close()
        wait_until("the other computer's keyring",
                   lambda: _bus_has(self.bus_address, "org.freedesktop.secrets"))
        relay = self._spawn([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "a11y_bus_relay.py"), _accessibility_bus()],
                            env=env, stdout=subprocess.PIPE, text=True)
        if relay.stdout.readline().strip() != "ready":
            raise JourneyFailed("the other computer's accessibility bus relay did not start")
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("QT_QPA_PLATFORM", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        log = open(os.path.join(self.home, "tessaly.out"), "w")
        self.tessaly = self._spawn([self.session.tessaly_path], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.app = wait_until("the other computer's tessaly on the accessibility bus",
                              lambda: Session._app_of(self.tessaly.pid), timeout=60)
        return self.app

    def sign_in(self, user, password, texts=None):
        """Signs in on this computer against the journey's server, as sign_in does."""
        t = texts or catalogue("ko")
        type_into(find(self.app, "text", t["loginGroupwareAddress"]), self.session.groupware_address())
        press(find(self.app, "button", t["next"]))
        type_into(find(self.app, "text", t["orgLoginId"]), user)
        type_into(find(self.app, "password", t["loginPassword"]), password)
        press(find(self.app, "button", t["loginTitle"]))
        wait_until("the sign-in screen to go on the other computer",
                   lambda: not shows(self.app, "text", t["orgLoginId"]))
        return self.app

    def output(self):
        """What the program printed, then the end of its own log, which says what it was doing when a step
        failed."""
        return _program_output(self.home)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.processes = []


# ---- Finding and acting ---------------------------------------------------------------------------------

ROLES = {
    "text": (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY),
    "password": (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT),
    "button": (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX),
    "label": (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC),
}


def _walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from _walk(node.getChildAtIndex(i), depth + 1)


def _showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find_all(root, kind, name=None):
    roles = ROLES[kind]
    out = []
    for node in _walk(root):
        try:
            if node.getRole() in roles and _showing(node) and (name is None or node.name == name):
                out.append(node)
        except Exception:
            continue
    return out


def find(root, kind, name, timeout=20.0):
    """The one showing control of that kind and accessible name; waits for it to appear."""
    return wait_until("%s %r" % (kind, name), lambda: (find_all(root, kind, name) or [None])[0], timeout)


def shows(root, kind, name):
    return bool(find_all(root, kind, name))


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def type_into(node, text):
    node.queryEditableText().setTextContents(text)


def press(node):
    wait_until("%r to be enabled" % node.name, lambda: enabled(node))
    node.queryAction().doAction(0)


def _program_output(home):
    parts = []
    try:
        with open(os.path.join(home, "tessaly.out"), encoding="utf-8", errors="replace") as f:
            parts.append(f.read())
    except OSError:
        pass
    for log in sorted(glob.glob(os.path.join(home, "local", "*", "logs", "main.log"))):
        with open(log, encoding="utf-8", errors="replace") as f:
            parts.append("---- its log, the end ----\n" + "".join(f.readlines()[-40:]))
    return "\n".join(parts)


def names(root, kind):
    return [n.name for n in find_all(root, kind)]


def run(journeys):
    """Runs journeys by name from the command line: --tessaly PATH --server PATH."""
    args = sys.argv[1:]
    paths = dict(zip(args[::2], args[1::2]))
    failures = 0
    for journey in journeys:
        with Session(paths["--tessaly"], paths["--server"]) as session:
            try:
                journey(session)
                print("PASS", journey.__name__)
            except Exception as e:  # report every journey, then fail the run
                failures += 1
                print("FAIL", journey.__name__ + ":", e)
                print("---- tessaly output ----")
                print(session.output()[-8000:])
                for name, computer in session.computers.items():
                    print("---- %s's tessaly output ----" % name)
                    print(computer.output()[-8000:])
    sys.exit(1 if failures else 0)


# ---- Lists, pointer and keyboard, another user ------------------------------------------------------------

LIST_ITEM_ROLES = (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL)


def list_rows(root, list_name):
    """The rows of the showing list with that accessible name, top to bottom: (name, description, node)."""
    for node in _walk(root):
        try:
            if node.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST_BOX) and \
                    node.name == list_name and _showing(node):
                rows = []
                for i in range(node.childCount):
                    item = node.getChildAtIndex(i)
                    if item is not None and item.getRole() in LIST_ITEM_ROLES:
                        rows.append((item.name, item.description, item))
                return rows
        except Exception:
            continue
    return []


def click(node):
    """A left click in the middle of a control, through the X server as a user's pointer would."""
    ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def key(*names):
    """Keys pressed on the focused window, e.g. key("ctrl+k")."""
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(names), check=True)


def api_call(base_url, method, path, body=None, token=None):
    """One call to the fake server's HTTP interface, as another client would make it."""
    import urllib.request
    data = json.dumps(body).encode("utf-8") if body is not None else None
    request = urllib.request.Request(base_url + "/api/v1" + path, data=data, method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        text = answer.read().decode("utf-8")
        return json.loads(text) if text else None


def send_as(base_url, login_id, password, conversation_id, text):
    """Signs another user in on the fake server and sends a text message into a conversation."""
    import uuid
    token = api_call(base_url, "POST", "/auth/login",
                     {"login_id": login_id, "password": password, "device_name": "e2e"})["token"]
    api_call(base_url, "POST", "/conversations/%s/messages" % conversation_id,
             {"client_msg_id": str(uuid.uuid4()), "body": text}, token)


def text_of(name, *args):
    """A Korean catalogue entry that takes arguments, filled in as the program fills it."""
    path = os.path.join(SOURCE_DIR, "app", "l10n", "messages_ko.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^%s\(.*\) = "(.*)"\s*$' % re.escape(name), line)
            if m:
                text = m.group(1)
                for i, a in enumerate(args):
                    text = text.replace("{%d}" % i, str(a))
                return text
    raise JourneyFailed("no %s in the catalogue" % name)


def token_of(base_url, login_id, password):
    """A token of the journey's own for reading what the server holds (not the programs' sessions)."""
    return api_call(base_url, "POST", "/auth/login",
                    {"login_id": login_id, "password": password, "device_name": "e2e-check"})["token"]


def forget_device():
    """Removes what earlier journeys of this keyring left in the program's secure store (server, session,
    settings), so the program starts as on a new computer."""
    subprocess.run(["secret-tool", "clear", "server", "Velmora"], check=False)


def leaving_no_trace(journey):
    """Runs a journey and then forgets the device again, so later journeys start on a new computer."""
    def run_journey(session):
        try:
            journey(session)
        finally:
            forget_device()
    run_journey.__name__ = journey.__name__
    return run_journey


# ---- Helpers added for the settings journey ---------------------------------------------------------------

ROLES["tab"] = (pyatspi.ROLE_PAGE_TAB,)
ROLES["combo"] = (pyatspi.ROLE_COMBO_BOX,)
ROLES["radio"] = (pyatspi.ROLE_RADIO_BUTTON,)


def sign_in(session, user="alice", password="alice-pass-1", texts=None, before_start=None):
    """Starts the server and the program and signs in on a new computer (Korean); answers the program.
    `before_start` runs once the server is up, before the program starts (to seed the server)."""
    t = texts or catalogue("ko")
    session.start_server()
    if before_start:
        before_start()
    app = session.start_tessaly()
    type_into(find(app, "text", t["loginGroupwareAddress"]), session.groupware_address())
    press(find(app, "button", t["next"]))
    type_into(find(app, "text", t["orgLoginId"]), user)
    type_into(find(app, "password", t["loginPassword"]), password)
    press(find(app, "button", t["loginTitle"]))
    wait_until("the sign-in screen to go", lambda: not shows(app, "text", t["orgLoginId"]))
    return app


def select_tab(root, name):
    """Shows the page tab of that name with a click, as a user would (Qt's tab list offers no selection
    through the accessibility interface)."""
    tab = find(root, "tab", name)
    click(tab)
    return tab


# ---- Helpers added for the files journey ------------------------------------------------------------------

ROLES["menu item"] = (pyatspi.ROLE_MENU_ITEM,)


class PopupMenus:
    """Pop-up menus as a screen reader meets them: Qt lists no pop-up among the application's windows, it
    announces each one as it shows. The program sends only the events somebody listens to, so start watching
    before the program starts."""

    def __init__(self):
        self.shown = []
        pyatspi.Registry.registerEventListener(self._on_showing, "object:state-changed:showing")

    def _on_showing(self, event):
        try:
            if event.detail1 and event.source.getRole() == pyatspi.ROLE_POPUP_MENU:
                self.shown.append(event.source)
        except Exception:  # gone already
            pass

    def item(self, name, timeout=20.0):
        """The item of that name in a showing pop-up menu; waits for the menu to show."""
        from gi.repository import GLib

        def look():
            context = GLib.MainContext.default()
            while context.iteration(False):
                pass
            for menu in reversed(self.shown):
                try:
                    if _showing(menu):
                        found = find_all(menu, "menu item", name)
                        if found:
                            return found[0]
                except Exception:  # a closed menu's object is gone
                    continue
            return None
        return wait_until("menu item %r" % name, look, timeout)


# ---- Helpers added for lost answers -----------------------------------------------------------------------

class Relay:
    """velmora-relay between the programs and the fake server. It passes every exchange through and, when
    told, disturbs the Nth request from then on that matches a method and a path ("*" stands for one
    segment): "drop" lets the request reach the server and closes the connection instead of answering, "hold"
    keeps the answer until release(), "fail" closes the connection before the request reaches the server."""

    def __init__(self, process, base_url):
        self.process = process
        self.base_url = base_url

    def order(self, line):
        """One order to the relay (tests/fake_server/relay_main.cpp lists them); answers its reply."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if not answer or answer.startswith("error"):
            raise JourneyFailed("the relay did not take %r: %s" % (line, answer or "it has ended"))
        return answer

    def drop(self, method, path, nth=1):
        self.order("drop %s %s %d" % (method, path, nth))

    def hold(self, method, path, nth=1):
        self.order("hold %s %s %d" % (method, path, nth))

    def fail(self, method, path, nth=1):
        self.order("fail %s %s %d" % (method, path, nth))

    def release(self):
        self.order("release")

    def forwarded(self, method, path):
        """How many matching requests reached the server through the relay."""
        return int(self.order("forwarded %s %s" % (method, path)))

    def dropped(self, method, path):
        """How many answers to matching requests the relay dropped."""
        return int(self.order("dropped %s %s" % (method, path)))


def start_relay(session):
    """Starts velmora-relay (built beside the fake server) in front of the session's server. From then on the
    groupware address the programs enter is the relay's, and the journey's own calls go through it too;
    `session.server_url` keeps the server's own address. Call it once the server is up and before anyone signs
    in (as sign_in's `before_start`). Answers the Relay, also kept as `session.relay`."""
    path = os.path.join(os.path.dirname(os.path.abspath(session.server_path)), "velmora-relay")
    p = subprocess.Popen([path, "--upstream", session.base_url], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    session.processes.append(p)
    base_url = p.stdout.readline().strip()
    if not base_url.startswith("http"):
        raise JourneyFailed("the relay did not start")
    session.server_url = session.base_url
    session.base_url = base_url
    session.relay = Relay(p, base_url)
    return session.relay


def count_messages(base_url, token, conversation_id, kind):
    """How many messages of a kind the server holds in a conversation (its latest 50)."""
    page = api_call(base_url, "GET", "/conversations/%s/messages?limit=50" % conversation_id, None, token)
    return len([m for m in page["messages"] if m.get("kind") == kind])


class _Screen:
    """The X server's root window (DISPLAY), grabbed whole through Xlib: a grab takes a few hundredths of a
    second where ImageMagick's `import` takes a fifth, so a journey can look again soon."""

    class _Image(ctypes.Structure):  # the head of Xlib's XImage, up to the colour masks
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        for name in ("XDisplayWidth", "XDisplayHeight"):
            getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(self._Image)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(self._Image)]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise JourneyFailed("cannot open the display %r" % os.environ.get("DISPLAY"))
        screen = x.XDefaultScreen(self.display)
        self.width = x.XDisplayWidth(self.display, screen)
        self.height = x.XDisplayHeight(self.display, screen)
        self.root = x.XDefaultRootWindow(self.display)

    def grab(self):
        """The screen's pixels as the server keeps them: blue, green, red and a spare byte each."""
        image = self.x.XGetImage(self.display, self.root, 0, 0, self.width, self.height,
                                 0xFFFFFFFFFFFFFFFF, 2)  # all planes, ZPixmap
        if not image:
            raise JourneyFailed("the screen could not be grabbed")
        try:
            i = image.contents
            if (i.bits_per_pixel, i.byte_order, i.bytes_per_line, i.red_mask, i.green_mask, i.blue_mask) != \
                    (32, 0, 4 * self.width, 0xFF0000, 0xFF00, 0xFF):
                raise JourneyFailed("the screen's pixels are not 32-bit BGRX but %d bits, masks %x %x %x" % (
                    i.bits_per_pixel, i.red_mask, i.green_mask, i.blue_mask))
            return ctypes.string_at(i.data, i.bytes_per_line * self.height)
        finally:
            self.x.XDestroyImage(image)

    def ppm(self, pixels):
        rgb = bytearray(self.width * self.height * 3)
        rgb[0::3] = pixels[2::4]
        rgb[1::3] = pixels[1::4]
        rgb[2::3] = pixels[0::4]
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(rgb)


class Shots:
    """A screenshot of the whole screen at each step; each differs from the one before it. The screen is grabbed
    as raw pixels to compare; each step's picture is written as a PNG beside, by a converter of its own that
    runs while the journey goes on (finish() waits for them)."""

    # A step's screen has held still once two grabs this far apart agree: the picture is not of a repaint half
    # done. One that keeps moving (an animation) is taken as it is this long after it first changed.
    STILL = 0.1
    MOVING = 3.0

    def __init__(self, journey_folder, language):
        self.folder = os.path.join(os.getcwd(), journey_folder, language)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.taken = 0
        self.last = None
        self.writers = []
        self.screen = _Screen()

    def take(self, what):
        self.taken += 1
        name = re.sub(r"[^\w.-]+", "_", what)[:60]
        path = os.path.join(self.folder, "%02d-%s.png" % (self.taken, name))
        grabbed = [None]
        changed_at = [None]

        def changed_and_still():
            # The window repaints around the new focus a little after the key: grabbed again until it has, and
            # until it holds still.
            before, pixels = grabbed[0], self.screen.grab()
            grabbed[0] = pixels
            if self.last is not None and pixels == self.last:
                return None
            if changed_at[0] is None:
                changed_at[0] = time.monotonic()
            return pixels if pixels == before or time.monotonic() - changed_at[0] > self.MOVING else None
        try:
            self.last = wait_until("the screen to change at %s" % what, changed_and_still, timeout=30,
                                   interval=self.STILL)
        except Exception as e:
            self._write(grabbed[0], path)
            raise AssertionError("the screen did not change at %s (%s): %s" % (what, path, e))
        self._write(self.last, path)
        return path

    def _write(self, pixels, path):
        if not pixels:
            return
        writer = subprocess.Popen(["convert", "ppm:-", path], stdin=subprocess.PIPE)
        writer.stdin.write(self.screen.ppm(pixels))
        writer.stdin.close()
        self.writers.append(writer)

    def finish(self):
        for writer in self.writers:
            writer.wait()
        self.writers = []
