"""Drives the real Tamsel program as a person would, through the accessibility bus.

Runs in the system Python (/usr/bin/python3), which has Debian's pyatspi; the
reference S3 client (boto3) lives in the build tree's venv and is reached
through peer.py. A scenario is a function that gets a Session:

    def scenario(s: Session) -> None:
        app = s.start_app()
        s.press(app.find("push button", "Create profile…"))
        ...

    if __name__ == "__main__":
        run(scenario)

A Session owns everything the scenario starts: an X server (Xvfb), a D-Bus
session with an unlocked GNOME Keyring, the accessibility bus, the program with
a configuration directory of its own, the peer, and helper servers. All of it
is stopped and removed when the scenario ends; the storage it created is the
scenario's to remove (Session.cleanup). The program and peer talk to the S3
server of the test run (build/test-env/s3-endpoint) unless told otherwise.

Exit status: 0 passed, 1 failed, 77 skipped (the accessibility bridge cannot
start here: no pyatspi, no at-spi-bus-launcher, no Xvfb).
"""
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SUPPORT = ROOT / "tests" / "support"
sys.path.insert(0, str(SUPPORT))
import fixtures  # noqa: E402  (stdlib only: the keyring and process helpers)

SKIP = 77
LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
# How long a wait for the program lasts before the step fails; a loaded CI
# machine with two cores is slow, a stuck program is not.
TIMEOUT = float(os.environ.get("TAMSEL_E2E_TIMEOUT", "30"))

pyatspi = None  # imported once the accessibility bus is up


class Skipped(Exception):
    """The accessibility bridge cannot start on this machine."""


def log(*parts) -> None:
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def build_dir() -> Path:
    bin_dir = os.environ.get("TAMSEL_TEST_BIN_DIR")
    return Path(bin_dir).parent if bin_dir else ROOT / "build"


def venv_python() -> str:
    return os.environ.get("TAMSEL_TEST_PYTHON") or str(build_dir() / "venv" / "bin" / "python")


def stop_process(proc: subprocess.Popen, group: bool = True, timeout: float = 10) -> None:
    """Ends a process this session started (its own process group when it has one)."""
    if proc is None or proc.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=timeout)
            return
        except subprocess.TimeoutExpired:
            continue


# ---- Xlib, for what the accessibility bus does not do -------------------------------


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


_xlib = None


class xlib_display:
    """with xlib_display(":1") as (xlib, display): a connection to the X server."""

    def __init__(self, name: str):
        global _xlib
        if _xlib is None:
            _xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
            _xlib.XOpenDisplay.restype = ctypes.c_void_p
            _xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            _xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            _xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            _xlib.XDefaultRootWindow.restype = ctypes.c_ulong
            _xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            _xlib.XInternAtom.restype = ctypes.c_ulong
            _xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            _xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
            _xlib.XGetWindowProperty.argtypes = [
                ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                ctypes.c_int, ctypes.c_ulong] + [ctypes.c_void_p] * 5
            _xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_long, ctypes.c_void_p]
            _xlib.XFlush.argtypes = [ctypes.c_void_p]
            _xlib.XFree.argtypes = [ctypes.c_void_p]
        self.name = name
        self.display = None

    def __enter__(self):
        self.display = _xlib.XOpenDisplay(self.name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {self.name}")
        return _xlib, self.display

    def __exit__(self, *exc):
        _xlib.XCloseDisplay(self.display)


def _x_property(xlib, display, window: int, prop: int, kind: int) -> bytes:
    """A window property's raw value (32-bit items come as C longs), or b""."""
    actual, fmt = ctypes.c_ulong(), ctypes.c_int()
    items, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if xlib.XGetWindowProperty(display, window, prop, 0, 1024, False, kind, ctypes.byref(actual),
                               ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                               ctypes.byref(data)) != 0 or not data:
        return b""
    size = items.value * {8: 1, 16: ctypes.sizeof(ctypes.c_short),
                          32: ctypes.sizeof(ctypes.c_long)}.get(fmt.value, 0)
    value = ctypes.string_at(data, size)
    xlib.XFree(data)
    return value


# ---- the desktop: X server, session bus with keyring, accessibility bus ----------


class Desktop:
    def __init__(self, work: Path, size: str = "1280x800"):
        self.work = work
        self.size = size
        self.display = None
        self.bus = None
        self.processes = []
        self._keycodes = {}

    def start(self) -> None:
        if not shutil.which("Xvfb"):
            raise Skipped("Xvfb is not installed")
        launcher = next((p for p in LAUNCHERS if os.access(p, os.X_OK)), None)
        if not launcher:
            raise Skipped("at-spi-bus-launcher (Debian at-spi2-core) is not installed")
        self._start_x()
        fixtures.start_keyring(self.work)
        self.bus = (self.work / "keyring-bus").read_text()
        runtime = self.work / "keyring-home" / "run"
        env = dict(os.environ, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus,
                   XDG_RUNTIME_DIR=str(runtime), HOME=str(self.work / "home"))
        # Whatever the session bus starts on demand sees this display too.
        self._bus_call(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.UpdateActivationEnvironment",
                       f"dict:string:string:DISPLAY,{self.display},"
                       f"XDG_RUNTIME_DIR,{runtime}")
        a11y = subprocess.Popen([launcher, "--launch-immediately", "--a11y=1"], env=env,
                                stdout=subprocess.DEVNULL, stderr=self._log("a11y.log"),
                                start_new_session=True)
        self.processes.append(a11y)
        # Asked before the launcher owns its name, the bus would start one of its
        # own: wait for the name first.
        address = ""
        deadline = time.monotonic() + 20
        while not address and time.monotonic() < deadline and a11y.poll() is None:
            owned = self._bus_call(env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus")
            if "true" in owned:
                address = self._bus_call(env, "org.a11y.Bus", "/org/a11y/bus",
                                         "org.a11y.Bus.GetAddress")
            if not address:
                time.sleep(0.05)
        if not address:
            raise Skipped("the accessibility bus did not start, see " + str(self.work / "a11y.log"))
        # The driver talks to the same buses as the program.
        os.environ.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus,
                          AT_SPI_BUS_ADDRESS=address)
        global pyatspi
        try:
            import pyatspi as module
        except ImportError as e:
            raise Skipped(f"pyatspi (Debian python3-pyatspi) is not importable: {e}")
        pyatspi = module

    @staticmethod
    def _bus_call(env: dict, dest: str, path: str, method: str, *args: str) -> str:
        out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", f"--dest={dest}",
                              path, method, *args], env=env, capture_output=True, text=True)
        return out.stdout.strip() if out.returncode == 0 else ""

    def _log(self, name: str):
        return open(self.work / name, "ab")

    def _start_x(self) -> None:
        read_end, write_end = os.pipe()
        x = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                              f"{self.size}x24", "-nolisten", "tcp", "-noreset"],
                             pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                             stderr=self._log("xvfb.log"), start_new_session=True)
        os.close(write_end)
        self.processes.append(x)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            raise Skipped("Xvfb did not start, see " + str(self.work / "xvfb.log"))
        self.display = ":" + number.decode().strip()

    def env(self) -> dict:
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus}

    def keycode(self, keysym_value: int) -> int:
        """The X server's key code for a keysym (Xlib's XKeysymToKeycode)."""
        if keysym_value not in self._keycodes:
            with xlib_display(self.display) as (xlib, display):
                self._keycodes[keysym_value] = xlib.XKeysymToKeycode(display, keysym_value)
        return self._keycodes[keysym_value]

    def close_window(self, pid: int, title: str) -> None:
        """Asks a window to close, as a window manager's close button does: a
        WM_DELETE_WINDOW message to the top-level window of the process with
        that title. The program decides what then happens (a question, a
        refusal, the end)."""
        with xlib_display(self.display) as (xlib, display):
            atom = lambda n: xlib.XInternAtom(display, n.encode(), False)  # noqa: E731
            wm_pid, net_name, utf8 = atom("_NET_WM_PID"), atom("_NET_WM_NAME"), atom("UTF8_STRING")
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            found, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            xlib.XQueryTree(display, xlib.XDefaultRootWindow(display), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(found), ctypes.byref(count))
            windows = [found[i] for i in range(count.value)]
            if found:
                xlib.XFree(found)
            target = next((w for w in windows
                           if _x_property(xlib, display, w, wm_pid, 6) == pid.to_bytes(8, "little")
                           and _x_property(xlib, display, w, net_name, utf8) == title.encode()),
                          None)
            if target is None:
                raise AssertionError(f"no X window {title!r} of process {pid}")
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = target
            event.xclient.message_type = atom("WM_PROTOCOLS")
            event.xclient.format = 32
            event.xclient.data[0] = atom("WM_DELETE_WINDOW")
            xlib.XSendEvent(display, target, False, 0, ctypes.byref(event))
            xlib.XFlush(display)

    def stop(self) -> None:
        for proc in reversed(self.processes):
            stop_process(proc)
        fixtures.stop_keyring(self.work)


# ---- the reference client ---------------------------------------------------------


class PeerError(Exception):
    def __init__(self, code: str, message: str):
        super().__init__(message)
        self.code = code


class Peer:
    """boto3 in the venv, called as peer.s3.list_objects_v2(Bucket=...)."""

    def __init__(self, endpoint: str, env: dict = None):
        self.proc = subprocess.Popen([venv_python(), str(Path(__file__).with_name("peer.py")),
                                      endpoint], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=dict(os.environ, **(env or {})),
                                     start_new_session=True)

    def call(self, name: str, **args):
        self.proc.stdin.write(json.dumps({"call": name, "args": args}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the boto3 peer ended")
        reply = json.loads(line)
        if "error" in reply:
            raise PeerError(reply["error"]["code"], reply["error"]["message"])
        return reply["ok"]

    def __getattr__(self, service: str):
        peer = self

        class Service:
            def __getattr__(self, method):
                return lambda **args: peer.call(f"{service}.{method}", **args)

        return Service()

    def close(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)


class Helper:
    """A test server of tests/support that serves until its standard input closes."""

    def __init__(self, script: str, *args: str, python: str = None):
        self.proc = subprocess.Popen([python or venv_python(), str(SUPPORT / script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     start_new_session=True)
        self.first_line = self.proc.stdout.readline().strip()
        if not self.first_line:
            raise RuntimeError(f"{script} did not start")

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)


class FaultServer(Helper):
    """tests/support/fault_server.py: a proxy in front of a server that can hang,
    fail or go away; started again on its old port it is the same server back."""

    def __init__(self, upstream: str, port: int = 0):
        super().__init__("fault_server.py", *([str(port)] if port else []))
        self.port = int(self.first_line)
        self.url = f"http://127.0.0.1:{self.port}"
        self._control("upstream", upstream)

    def script(self, *actions: dict) -> None:
        """What the next requests get (see fault_server.py); none: all pass."""
        self._control("script", json.dumps(list(actions)))

    def requests(self) -> list:
        """The requests served since the last script, as "METHOD target"."""
        with urllib.request.urlopen(f"{self.url}/__control/requests", timeout=10) as reply:
            return [f"{r['method']} {r['path']}" for r in json.loads(reply.read())]

    def _control(self, what: str, body: str) -> None:
        request = urllib.request.Request(f"{self.url}/__control/{what}", data=body.encode(),
                                         method="PUT")
        urllib.request.urlopen(request, timeout=10).read()


class PrivateStorage:
    """Session.private_storage(): the endpoint, its one user's keys, a peer signing as them."""

    def __init__(self, endpoint: str, key_id: str, secret: str, peer: Peer):
        self.endpoint = endpoint
        self.key_id = key_id
        self.secret = secret
        self.peer = peer


# ---- accessible objects -------------------------------------------------------------

# Containers whose children are rows: searched only when asked for.
ROW_CONTAINERS = {"table", "tree", "tree table", "list", "list box"}
WINDOW_ROLES = {"frame", "dialog", "alert", "window", "file chooser"}
SCROLL_BAR = 20  # pixels at the bottom of a view a horizontal scroll bar may cover


def role(acc) -> str:
    return acc.getRoleName()


def name(acc) -> str:
    return acc.name or ""


def children(acc) -> list:
    try:
        return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c]
    except Exception:  # noqa: BLE001 - the object went away meanwhile
        return []


def states(acc) -> set:
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def showing(acc) -> bool:
    return "showing" in states(acc)


def enabled(acc) -> bool:
    return "enabled" in states(acc)


def text(acc) -> str:
    """The text a person reads: a text field's contents, else the name."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return name(acc)


def matches(acc, role_name, name_text, contains=False) -> bool:
    try:
        if role_name and role(acc) != role_name:
            return False
        if name_text is None:
            return True
        return name_text in name(acc) if contains else name(acc) == name_text
    except Exception:  # noqa: BLE001
        return False


def walk(root, rows=False):
    """Every object under root that a person can see, breadth first."""
    queue = [root]
    while queue:
        acc = queue.pop(0)
        yield acc
        if acc is not root and not rows and role(acc) in ROW_CONTAINERS:
            continue
        for child in children(acc):
            try:
                if showing(child) or role(child) in WINDOW_ROLES:
                    queue.append(child)
            except Exception:  # noqa: BLE001
                pass


def outline(root, depth=0, limit=400) -> str:
    """The visible tree under root as text, for failure messages."""
    lines = []

    def visit(acc, depth):
        if len(lines) >= limit:
            return
        try:
            lines.append("  " * depth + f"{role(acc)} {name(acc)!r}"
                         + ("" if enabled(acc) else " (disabled)"))
            kids = children(acc)
        except Exception:  # noqa: BLE001
            return
        for child in kids[:60]:
            try:
                if showing(child) or role(child) in WINDOW_ROLES:
                    visit(child, depth + 1)
            except Exception:  # noqa: BLE001
                pass

    visit(root, depth)
    return "\n".join(lines)


def wait_for(predicate, what: str, timeout: float = None):
    """Polls until predicate() gives something true and returns it."""
    deadline = time.monotonic() + (timeout or TIMEOUT)
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - objects come and go while the program works
            last_error = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}"
                         + (f" (last error: {last_error!r})" if last_error else ""))


class Node:
    """An accessible object with the steps a person takes on it."""

    def __init__(self, acc, session):
        self.acc = acc
        self.s = session

    def __repr__(self) -> str:
        return f"<{role(self.acc)} {name(self.acc)!r}>"

    @property
    def role(self) -> str:
        return role(self.acc)

    @property
    def name(self) -> str:
        return name(self.acc)

    @property
    def text(self) -> str:
        return text(self.acc)

    @property
    def states(self) -> set:
        return states(self.acc)

    @property
    def enabled(self) -> bool:
        return enabled(self.acc)

    @property
    def showing(self) -> bool:
        return showing(self.acc)

    @property
    def focused(self) -> bool:
        return "focused" in states(self.acc)

    def find(self, role_name: str = None, name_text: str = None, *, contains=False,
             timeout: float = None, rows=False) -> "Node":
        """The first visible object under this one with the role and name."""
        def look():
            for acc in walk(self.acc, rows):
                if acc is not self.acc and matches(acc, role_name, name_text, contains):
                    return acc
            return None
        try:
            return Node(wait_for(look, f"{role_name} {name_text!r}", timeout), self.s)
        except AssertionError as e:
            raise AssertionError(f"{e} under {self!r}; what shows:\n{outline(self.acc)}") from None

    def find_all(self, role_name: str = None, name_text: str = None, *, contains=False,
                 rows=False) -> list:
        return [Node(acc, self.s) for acc in walk(self.acc, rows)
                if acc is not self.acc and matches(acc, role_name, name_text, contains)]

    def labelled(self, role_name: str, label: str, timeout: float = None) -> "Node":
        """The control that a label of this text names, as a screen reader
        reads it (Qt on Linux names a combo box by its current item, and
        gives the label as a relation)."""
        def labels(acc) -> list:
            try:
                relations = acc.getRelationSet()
            except Exception:  # noqa: BLE001
                return []
            return [name(r.getTarget(i)) for r in relations
                    if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                    for i in range(r.getNTargets())]

        def look():
            return next((acc for acc in walk(self.acc) if acc is not self.acc
                         and role(acc) == role_name and label in labels(acc)), None)
        try:
            return Node(wait_for(look, f"{role_name} labelled {label!r}", timeout), self.s)
        except AssertionError as e:
            raise AssertionError(f"{e} under {self!r}; what shows:\n{outline(self.acc)}") from None

    def focused_object(self) -> "Node":
        """The control under this object that has the keyboard focus.

        Qt marks the current tab and a view's current row as focused as well,
        whether or not their widget has the focus; those are passed over. A
        widget and its focus proxy are focused together: a tab widget (an
        unnamed filler) with its tab bar, a scroll area with its viewport (an
        unnamed filler); the control is the innermost one that is not such a
        filler.
        """
        def look():
            found = [acc for acc in walk(self.acc)
                     if acc is not self.acc
                     and role(acc) not in ("page tab", "list item", "table cell")
                     and "focused" in states(acc)]
            controls = [acc for acc in found if role(acc) != "filler" or name(acc)]
            return (controls or found or [None])[-1]
        return Node(wait_for(look, f"the focus under {self!r}"), self.s)

    def has(self, role_name: str = None, name_text: str = None, *, contains=False) -> bool:
        return any(acc is not self.acc and matches(acc, role_name, name_text, contains)
                   for acc in walk(self.acc))

    def wait_until(self, predicate, what: str, timeout: float = None):
        return wait_for(lambda: predicate(self), f"{what} on {self!r}", timeout)

    # -- acting --------------------------------------------------------------------

    def act(self, *names: str) -> "Node":
        """Runs the first of the named actions the object offers (Press, Toggle, ...)."""
        wait_for(lambda: self.enabled, f"{self!r} to be enabled")
        action = self.acc.queryAction()
        offered = [action.getName(i) for i in range(action.nActions)]
        for wanted in names:
            if wanted in offered:
                action.doAction(offered.index(wanted))
                return self
        raise AssertionError(f"{self!r} offers {offered}, none of {names}")

    def press(self) -> "Node":
        return self.act("Press", "press", "Click", "click", "Toggle", "toggle")

    def center(self) -> tuple:
        """The middle of the part of the object that shows: a long row is cut by its view."""
        box = self.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x0, y0, x1, y1 = box.x, box.y, box.x + box.width, box.y + box.height
        acc = self.acc.parent
        # A combo box's list opens in a window of its own, outside the box.
        while acc is not None and role(acc) not in ("application", "combo box"):
            try:
                p = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            except NotImplementedError:
                p = None
            if p is not None and p.width > 0 and p.height > 0:
                x0, y0 = max(x0, p.x), max(y0, p.y)
                x1, y1 = min(x1, p.x + p.width), min(y1, p.y + p.height)
            if role(acc) in WINDOW_ROLES or role(acc) == "popup menu":
                break  # a window of its own, wherever its parent is
            acc = acc.parent
        if x1 <= x0 or y1 <= y0:
            raise AssertionError(f"{self!r} is out of sight")
        return (x0 + x1) // 2, (y0 + y1) // 2

    def scroll_into_view(self) -> "Node":
        """Turns the mouse wheel over the list or tree that holds this row until
        the row shows, or the view can scroll no further that way."""
        view = self.acc.parent
        while view is not None and role(view) not in ROW_CONTAINERS:
            view = view.parent
        if view is None:
            return self
        box = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # What shows of the rows: below the column headers, above a
        # horizontal scroll bar the view may have.
        top, bottom = box.y, box.y + box.height - SCROLL_BAR
        for header in children(view):
            if role(header) == "table column header":
                h = header.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                top = max(top, h.y + h.height)
        last = None
        while True:
            row = self.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            middle = row.y + row.height // 2
            if row.y >= top and row.y + row.height <= bottom:
                return self
            if row.y == last:  # at the end: enough when its middle shows
                if top <= middle <= box.y + box.height - SCROLL_BAR // 2:
                    return self
                raise AssertionError(f"{self!r} does not scroll into view")
            last = row.y
            x, y = box.x + box.width // 2, (top + bottom) // 2
            pyatspi.Registry.generateMouseEvent(x, y, "abs")
            below = row.y + row.height > bottom
            pyatspi.Registry.generateMouseEvent(x, y, "b5c" if below else "b4c")
            time.sleep(0.1)

    def click(self, button: int = 1, double: bool = False) -> "Node":
        """A mouse click at the object's middle, as a person gives it."""
        if role(self.acc) in ("list item", "table cell", "tree item"):
            self.scroll_into_view()
        x, y = self.center()
        # The pointer arrives first, as a hand moves the mouse before it clicks.
        pyatspi.Registry.generateMouseEvent(x, y, "abs")
        time.sleep(0.05)
        pyatspi.Registry.generateMouseEvent(x, y, f"b{button}{'d' if double else 'c'}")
        time.sleep(0.1)
        return self

    def double_click(self) -> "Node":
        return self.click(double=True)

    def focus(self) -> "Node":
        self.acc.queryComponent().grabFocus()
        wait_for(lambda: self.focused, f"focus on {self!r}")
        return self

    def set_text(self, value: str) -> "Node":
        """Replaces a text field's contents, as pasting over a selection does."""
        self.acc.queryEditableText().setTextContents(value)
        if self.role != "password text":  # which shows only bullets
            wait_for(lambda: self.text == value, f"{value!r} in {self!r}")
        return self

    # -- reading rows ------------------------------------------------------------

    def rows(self) -> list:
        """The rows of a list, table or tree as lists of cell texts, top to bottom."""
        try:
            table = self.acc.queryTable()
        except NotImplementedError:
            return [[name(c)] for c in children(self.acc) if role(c) == "list item"]
        out = []
        for r in range(table.nRows):
            cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
            out.append([name(c) if c else "" for c in cells])
        return out

    def column(self, index: int = 0) -> list:
        return [row[index] for row in self.rows() if len(row) > index]

    def cell(self, text_value: str, column: int = 0) -> "Node":
        """The cell in the given column whose text is text_value."""
        def look():
            table = self.acc.queryTable()
            for r in range(table.nRows):
                c = table.getAccessibleAt(r, column)
                if c and name(c) == text_value:
                    return c
            return None
        try:
            return Node(wait_for(look, f"row {text_value!r} in {self!r}"), self.s)
        except AssertionError as e:
            raise AssertionError(f"{e}; rows: {self.rows()}") from None


# ---- the program ----------------------------------------------------------------


class App(Node):
    """The running program: its accessible application object and its process."""

    def __init__(self, session, proc: subprocess.Popen, log_path: Path):
        self.proc = proc
        self.log_path = log_path

        def look():
            if proc.poll() is not None:
                raise SystemExit(f"tamsel ended at start with {proc.returncode}:\n"
                                 + log_path.read_text(errors="replace")[-4000:])
            for acc in pyatspi.Registry.getDesktop(0):
                if acc and acc.get_process_id() == proc.pid and acc.childCount:
                    return acc
            return None
        acc = wait_for(look, "the program on the accessibility bus", timeout=60)
        # Read every property from the program, never from a cache that only
        # events (which nobody pumps here) would refresh.
        acc.setCacheMask(0)
        super().__init__(acc, session)

    def window(self, title: str = None, *, contains=False, role_name: str = None,
               timeout: float = None) -> Node:
        """A top-level window of the program (main window, dialog, message box)."""
        def look():
            for acc in children(self.acc):
                if role(acc) in WINDOW_ROLES and showing(acc) and (
                        role_name is None or role(acc) == role_name) and (
                        title is None or matches(acc, None, title, contains)):
                    return acc
            return None
        try:
            return Node(wait_for(look, f"window {title!r}", timeout), self.s)
        except AssertionError as e:
            raise AssertionError(f"{e}; windows: {self.windows()}") from None

    def windows(self) -> list:
        return [f"{role(a)} {name(a)!r}" for a in children(self.acc)
                if role(a) in WINDOW_ROLES and showing(a)]

    def no_window(self, title: str, timeout: float = None) -> None:
        wait_for(lambda: not any(name(a) == title and showing(a) for a in children(self.acc)),
                 f"window {title!r} to close", timeout)

    def activate(self, window: Node = None) -> Node:
        """Makes a window the active one, as a window manager would.

        Xvfb runs without a window manager: nobody activates a new window or
        gives the focus back to a window when the dialog above it closes. A
        click into the window's bottom-left corner (its margin, or the status
        bar's) takes the window manager's place; it reaches no control.
        """
        window = window or self.main
        deadline = time.monotonic() + TIMEOUT
        mine = (window.role, window.name)
        others = {(role(acc), name(acc)) for acc in children(self.acc)
                  if role(acc) in WINDOW_ROLES and showing(acc)} - {mine}

        def settled():
            # The window is active, or a window that opened meanwhile is, or a
            # message box (modal, in front of it; Qt activates it itself, and
            # it may have opened just before this call); not a window that was
            # there before, such as the main window behind a preview.
            return any("active" in states(acc) for acc in children(self.acc)
                       if role(acc) in WINDOW_ROLES
                       and ((role(acc), name(acc)) not in others or role(acc) == "alert"))

        # A click that comes before the X server has shown the window is lost.
        while not settled():
            if time.monotonic() > deadline:
                raise AssertionError(f"{window!r} did not become active")
            box = window.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            x, y = box.x + 2, box.y + box.height - 2
            pyatspi.Registry.generateMouseEvent(x, y, "abs")
            time.sleep(0.05)
            pyatspi.Registry.generateMouseEvent(x, y, "b1c")
            t0 = time.monotonic()
            while not settled() and time.monotonic() - t0 < 1:
                time.sleep(0.05)
        return window

    def closed(self, title: str, back_to: Node = None, timeout: float = None) -> None:
        """Waits until a window has closed; then back_to becomes active again."""
        self.no_window(title, timeout)
        if back_to is not None:
            self.activate(back_to)

    @property
    def main(self) -> Node:
        return self.window(role_name="frame")

    def close(self, window: Node = None) -> None:
        """Closes a window (the main window unless given) as the close button
        of its title bar would; the program may still ask or refuse."""
        window = window or self.main
        self.s.desktop.close_window(self.proc.pid, window.name)

    def ended(self, timeout: float = None) -> int:
        """Waits until the program has ended; its exit status."""
        wait_for(lambda: self.proc.poll() is not None, "the program to end", timeout)
        return self.proc.returncode


# ---- the session --------------------------------------------------------------------


class Session:
    def __init__(self, name: str):
        self.name = name
        self.work = Path(tempfile.mkdtemp(prefix=f"tamsel-e2e-{name}-"))
        self.desktop = Desktop(self.work)
        self.tag = f"{name.replace('_', '-')}-{uuid.uuid4().hex[:8]}"
        self.endpoint = None
        self.peer = None
        self.apps = []
        self.helpers = []
        self.cleanups = []
        self.binary = os.environ.get("TAMSEL_BINARY") or str(build_dir() / "bin" / "tamsel")
        self.config_dir = self.work / "config"
        self.home = self.work / "home"

    # -- set-up and tear-down --------------------------------------------------------

    def start(self, endpoint: str = None) -> None:
        """Starts the desktop; the storage is the test run's S3 server unless given."""
        self.desktop.start()
        if endpoint is None:
            endpoint_file = Path(os.environ.get("TAMSEL_TEST_ENV_DIR", build_dir() / "test-env"))
            endpoint_file = endpoint_file / "s3-endpoint"
            if not endpoint_file.exists():
                raise RuntimeError(f"no S3 server of the test run ({endpoint_file}): "
                                   "run through ctest")
            endpoint = endpoint_file.read_text().strip()
        self.endpoint = endpoint
        self.peer = Peer(self.endpoint)
        (self.home / "aws").mkdir(parents=True, exist_ok=True)

    def step(self, what: str) -> None:
        """Says in the test's output what the scenario does next."""
        log("--", what)

    def cleanup(self, fn, *args, **kwargs) -> None:
        """Runs fn(*args) when the scenario ends, whatever happened (last added, first run)."""
        self.cleanups.append((fn, args, kwargs))

    def stop(self) -> None:
        for app in self.apps:
            stop_process(app.proc, group=True, timeout=5)
        for fn, args, kwargs in reversed(self.cleanups):
            try:
                fn(*args, **kwargs)
            except Exception as e:  # noqa: BLE001 - the next clean-up still runs
                log("clean-up failed:", repr(e))
        for helper in self.helpers:
            helper.stop()
        if self.peer:
            self.peer.close()
        self.desktop.stop()

    def remove_work(self) -> None:
        """Removes the work directory; the keyring daemon, which leaves when its
        bus has gone, may still write a file or two into it meanwhile."""
        for _ in range(10):
            shutil.rmtree(self.work, ignore_errors=True)
            time.sleep(0.3)
            if not self.work.exists():
                return

    # -- things a scenario starts ----------------------------------------------------

    def bucket(self, suffix: str = "") -> str:
        """A bucket name of this run that no other test uses; removed at the end."""
        bucket = f"e2e-{self.tag}{'-' + suffix if suffix else ''}"[:63]
        self.peer.s3.create_bucket(Bucket=bucket)
        self.cleanup(self.peer.call, "remove_bucket", Bucket=bucket)
        return bucket

    def helper(self, script: str, *args: str) -> Helper:
        """A server of tests/support; it stops when the scenario ends."""
        h = Helper(script, *args)
        self.helpers.append(h)
        return h

    def private_storage(self) -> "PrivateStorage":
        """An S3 server for this scenario alone, which checks keys: nothing of
        the other tests shows in its bucket list. It goes with the scenario."""
        server = self.helper("auth_s3_server.py")
        info = json.loads(server.first_line)
        peer = Peer(info["endpoint"], {"PEER_KEY_ID": info["access_key_id"],
                                       "PEER_SECRET": info["secret_access_key"]})
        self.cleanup(peer.close)
        return PrivateStorage(info["endpoint"], info["access_key_id"],
                              info["secret_access_key"], peer)

    def fault_server(self, port: int = 0) -> FaultServer:
        """A proxy in front of the test run's S3 server; see FaultServer."""
        h = FaultServer(self.endpoint, port)
        self.helpers.append(h)
        return h

    def app_env(self, extra: dict = None) -> dict:
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(self.work / "keyring-home" / "run"),
            "TAMSEL_CONFIG_DIR": str(self.config_dir),
            "AWS_CONFIG_FILE": str(self.home / "aws" / "config"),
            "AWS_SHARED_CREDENTIALS_FILE": str(self.home / "aws" / "credentials"),
            "AWS_EC2_METADATA_DISABLED": "true",
            # The update feed lies beyond loopback: HTTPS elsewhere goes to a dead proxy.
            "https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        }
        env.update(self.desktop.env())
        env.update(extra or {})
        return env

    def start_app(self, *args: str, env: dict = None) -> App:
        """Starts the program and waits for its main window on the accessibility bus."""
        log_path = self.work / f"tamsel-{len(self.apps)}.log"
        with open(log_path, "ab") as out:
            proc = subprocess.Popen([self.binary, *args], env=self.app_env(env), stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        log("started", self.binary, "pid", proc.pid)
        app = App(self, proc, log_path)
        self.apps.append(app)
        app.activate()
        return app

    # -- keys and pictures -----------------------------------------------------------

    def keys(self, combo: str) -> None:
        """Presses a key with modifiers, as "ctrl+f", "F5", "Tab", "shift+Tab", "Return"."""
        *mods, key = combo.split("+")
        codes = [self.desktop.keycode(MODIFIERS[m.lower()]) for m in mods]
        for code in codes:
            pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESS)
        pyatspi.Registry.generateKeyboardEvent(keysym(key), None, pyatspi.KEY_SYM)
        for code in reversed(codes):
            pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_RELEASE)
        time.sleep(0.1)

    def type(self, value: str) -> None:
        """Types text into whatever has the keyboard focus."""
        for ch in value:
            pyatspi.Registry.generateKeyboardEvent(keysym(ch), None, pyatspi.KEY_SYM)
        time.sleep(0.1)

    def screenshot(self, path: Path, node: Node = None) -> Path:
        """Saves the screen, or the part a window covers, as PNG."""
        path.parent.mkdir(parents=True, exist_ok=True)
        args = ["import", "-display", self.desktop.display, "-window", "root"]
        if node is not None:
            box = node.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            args += ["-crop", f"{box.width}x{box.height}+{box.x}+{box.y}", "+repage"]
        subprocess.run(args + [str(path)], check=True)
        return path

    def secret(self, account: str) -> str:
        """The secret-store entry of an account ("{profile}:{kind}"), or ""."""
        out = subprocess.run(["secret-tool", "lookup", "server", "tamsel", "user", account],
                             env=dict(os.environ, **self.desktop.env()),
                             capture_output=True, text=True)
        return out.stdout


# X keyboard: modifiers are held by key code (looked up in the server's map),
# other keys are given by keysym.
MODIFIERS = {"ctrl": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9}  # the left-hand keys
KEYSYMS = {"Return": 0xFF0D, "Enter": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B,
           "BackSpace": 0xFF08, "Backspace": 0xFF08, "Delete": 0xFFFF, "Del": 0xFFFF,
           "Home": 0xFF50, "Left": 0xFF51, "Up": 0xFF52, "Right": 0xFF53, "Down": 0xFF54,
           "End": 0xFF57, "space": 0x20, "Space": 0x20, "Menu": 0xFF67}


def keysym(key: str) -> int:
    if key in KEYSYMS:
        return KEYSYMS[key]
    if len(key) > 1 and key[0] in "Ff" and key[1:].isdigit():
        return 0xFFBE + int(key[1:]) - 1
    if len(key) == 1:
        code = ord(key)
        return code if code < 0x100 else 0x01000000 + code
    raise ValueError(f"unknown key {key!r}")


def stop_on_signals() -> None:
    """A timeout's SIGTERM or a Ctrl+C ends the run through its clean-up: the
    daemons a session starts leave their parent and would outlive it."""
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stop)


def run(scenario) -> None:
    """Runs one scenario in a session of its own and exits with its outcome."""
    stop_on_signals()
    session = Session(scenario.__name__)
    status = 0
    try:
        session.start()
        log("desktop", session.desktop.display, "storage", session.endpoint)
        scenario(session)
        log("passed")
    except Skipped as e:
        print(f"SKIPPED: the accessibility bridge cannot start here: {e}", flush=True)
        status = SKIP
    except BaseException:  # noqa: BLE001 - the scenario failed: say where, then clean up
        traceback.print_exc()
        if session.desktop.display:
            try:
                out = Path(os.environ.get("TAMSEL_TEST_ENV_DIR", session.work))
                shot = session.screenshot(out / f"e2e-{scenario.__name__}-failed.png")
                print("the screen when it failed:", shot)
            except Exception as e:  # noqa: BLE001
                print("no picture of the failure:", e)
        for app in session.apps:
            print(f"---- program output ({app.log_path.name}) ----")
            print(app.log_path.read_text(errors="replace")[-6000:])
        status = 1
    finally:
        session.stop()
        if os.environ.get("TAMSEL_E2E_KEEP"):
            print("kept", session.work)
        else:
            session.remove_work()
    sys.exit(status)
