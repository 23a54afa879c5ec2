#!/usr/bin/env python3
"""Starts and stops the real services a test run uses.

start-s3 DIR / stop-s3 DIR
    One moto server (S3 and KMS on one port) on a free loopback port. The
    endpoint URL is written to DIR/s3-endpoint, the process id to DIR/s3.pid.
start-keyring DIR / stop-keyring DIR
    A private D-Bus session with GNOME Keyring's Secret Service, unlocked with
    a throwaway password. The bus address is written to DIR/keyring-bus.
"""
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_pid(pidfile: Path) -> None:
    try:
        pid = int(pidfile.read_text())
    except (OSError, ValueError):
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            if os.getpgid(pid) == pid:
                os.killpg(pid, sig)
            else:
                os.kill(pid, sig)
        except ProcessLookupError:
            break
        for _ in range(50):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            continue
        break
    pidfile.unlink(missing_ok=True)


def start_s3(d: Path) -> None:
    stop_pid(d / "s3.pid")
    env = dict(os.environ, AWS_EC2_METADATA_DISABLED="true",
               AWS_ACCESS_KEY_ID="testing", AWS_SECRET_ACCESS_KEY="testing",
               AWS_DEFAULT_REGION="us-east-1")
    env.pop("AWS_ENDPOINT_URL", None)
    # The test environment blanks AWS_PROFILE and friends; botocore inside moto
    # takes an empty AWS_PROFILE for a profile name and fails every error reply.
    for name in [k for k, v in env.items() if k.startswith("AWS_") and not v]:
        env.pop(name)
    moto = Path(sys.executable).parent / "moto_server"
    for _ in range(5):
        port = free_port()
        log = open(d / "s3.log", "ab")
        proc = subprocess.Popen([str(moto), "-H", "127.0.0.1", "-p", str(port)],
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                env=env, start_new_session=True)
        url = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                urllib.request.urlopen(url + "/moto-api/", timeout=1).read()
                (d / "s3.pid").write_text(str(proc.pid))
                (d / "s3-endpoint").write_text(url)
                print("S3 server at", url)
                return
            except Exception:
                time.sleep(0.1)
        proc.kill()
    sys.exit("could not start moto_server, see " + str(d / "s3.log"))


def start_keyring(d: Path) -> None:
    stop_keyring(d)
    home = d / "keyring-home"
    runtime = home / "run"
    runtime.mkdir(parents=True, exist_ok=True, mode=0o700)
    os.chmod(runtime, 0o700)
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_RUNTIME_DIR=str(runtime))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    address = f"unix:path={runtime}/bus"
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-pid=1",
                          f"--address={address}"], env=env, capture_output=True,
                         text=True, check=True)
    (d / "keyring-dbus.pid").write_text(out.stdout.split()[0])
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                   input="test-keyring-password", env=env, text=True,
                   capture_output=True, check=True, timeout=30)
    # The Secret Service answers once the daemon has claimed its bus name.
    for _ in range(100):
        probe = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
        if "boolean true" in probe.stdout:
            break
        time.sleep(0.1)
    (d / "keyring-bus").write_text(address)
    print("keyring at", address)


def stop_keyring(d: Path) -> None:
    stop_pid(d / "keyring-dbus.pid")
    (d / "keyring-bus").unlink(missing_ok=True)


def main() -> None:
    cmd, d = sys.argv[1], Path(sys.argv[2])
    d.mkdir(parents=True, exist_ok=True)
    {"start-s3": start_s3, "stop-s3": lambda d: stop_pid(d / "s3.pid"),
     "start-keyring": start_keyring, "stop-keyring": stop_keyring}[cmd](d)


if __name__ == "__main__":
    main()
