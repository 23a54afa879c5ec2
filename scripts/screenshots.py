#!/usr/bin/python3
"""Takes the README's pictures of Tamsel on the demo storage.

    screenshots.py BUILD_DIR [OUT_DIR] [NAME ...]

Starts the demo storage (demo.py --seed-only) and the program under Xvfb,
drives the program through the accessibility bus as the end-to-end tests do
(tests/e2e/harness.py), and saves one PNG per state into OUT_DIR
(docs/screenshots by default). With names, only those pictures are taken
(the states before them are still passed through).

Each state is a function below, registered with @picture: it takes the
program from where the state before it left it to the state, and returns what
to photograph (a window). A new state is a few lines, for example:

    @picture("preview-table", "Preview of a CSV table")
    def preview_table(d: Demo):
        d.select("demo-data", "tables/", "customers.csv")
        d.main.find("push button", "Preview\u2026").press()
        return d.app.window("customers.csv", contains=True)
"""
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import steps  # noqa: E402
from harness import App, Node, Session  # noqa: E402

PICTURES = []


def picture(name: str, caption: str):
    def register(fn):
        PICTURES.append((name, caption, fn))
        return fn
    return register


class Demo:
    """The program on the demo storage, and the moves the pictures share."""

    def __init__(self, session: Session, app: App):
        self.s = session
        self.app = app

    @property
    def main(self) -> Node:
        return self.app.main

    def open(self, bucket: str, *folders: str) -> None:
        """Shows a folder: the bucket, then each folder in turn from its root."""
        if steps.crumbs(self.app)[:1] != [bucket]:
            steps.open_bucket(self.app, bucket)
        elif steps.crumbs(self.app) != [bucket]:
            self.main.find("push button", bucket).press()
        harness.wait_for(lambda: steps.crumbs(self.app) == [bucket] and steps.names(self.app)
                         and steps.names(self.app)[0] != "..", f"the root of {bucket}")
        for i, folder in enumerate(folders):
            steps.tree(self.app).cell(folder).double_click()
            harness.wait_for(lambda: steps.crumbs(self.app)[-1] == folder.rstrip("/")
                             and steps.names(self.app)[:1] == [".."]
                             and len(steps.names(self.app)) > 1, f"the folder {folder}")

    def select(self, bucket: str, folder: str, name: str) -> Node:
        """Shows a folder and clicks one of its rows."""
        self.open(bucket, *([folder] if folder else []))
        row = steps.tree(self.app).cell(name)
        row.click()
        harness.wait_for(lambda: "selected" in row.states, f"{name} selected")
        return row


# ---- the pictures, in the order they are taken --------------------------------------


@picture("explorer", "The Explorer: buckets on the left, a folder's objects on the right")
def explorer(d: Demo) -> Node:
    d.select("demo-data", "tables/", "customers.csv")
    steps.wait_status(d.app, "\u25cf Connected")
    return d.main


@picture("profiles", "The profile manager: local profiles, shared AWS profiles, the environment")
def profiles(d: Demo) -> Node:
    steps.menu(d.app, "Profiles", "Manage profiles\u2026")
    manager = d.app.window("Profiles")
    manager.find("list", "Profiles").cell("demo [keyring] \u2014 us-east-1  (active)").click()
    return manager


@picture("profile-editor", "A local profile: the keys go to the desktop's secret store")
def profile_editor(d: Demo) -> Node:
    manager = d.app.window("Profiles")
    manager.find("push button", "New\u2026").press()
    editor = d.app.window("New profile")
    steps.fill_profile(editor, name="offline", endpoint="http://127.0.0.1:9",
                       region="eu-central-1", key_id="AKIAIOSFODNN7EXAMPLE",
                       secret="wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")
    use_now = editor.find("check box", "Use this profile now")
    use_now.press()
    use_now.wait_until(lambda c: "checked" in c.states, "checked")
    return editor


@picture("error", "An error: the plain sentence first, the service's words below")
def error(d: Demo) -> Node:
    editor = d.app.window("New profile")
    steps.save_profile(d.app, editor, back_to=d.app.window("Profiles"))
    steps.close_manager(d.app, d.app.window("Profiles"))
    return steps.message_box(d.app)


# ---- running it ----------------------------------------------------------------------


def start_demo(binary: str) -> tuple:
    """The demo storage: its address, its configuration file and its server's id."""
    out = subprocess.run([harness.venv_python(), str(ROOT / "scripts" / "demo.py"), binary,
                          "--seed-only"], capture_output=True, text=True,
                         env=dict(os.environ, AWS_EC2_METADATA_DISABLED="true"))
    if out.returncode != 0:
        sys.exit("the demo storage did not start:\n" + out.stdout + out.stderr)
    lines = out.stdout.splitlines()
    first = next(line for line in lines if line.startswith("Demo storage at "))
    url, config = first[len("Demo storage at "):].split("; configuration in ")
    pid = int(next(line for line in lines if line.startswith("server pid ")).split()[2]
              .rstrip(";"))
    return url, Path(config), pid


def stop_group(pid: int) -> None:
    """Stops the demo server (its own process group) and waits until it is gone."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.killpg(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)


def main() -> int:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    out_dir = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "docs" / "screenshots"
    wanted = set(sys.argv[3:])
    harness.stop_on_signals()
    os.environ["TAMSEL_TEST_BIN_DIR"] = str(build / "bin")
    session = Session("screenshots")
    url, config, server = start_demo(str(build / "bin" / "tamsel"))
    try:
        session.start(endpoint=url)
        session.config_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(config / "config.json", session.config_dir / "config.json")
        app = session.start_app(env={"AWS_ACCESS_KEY_ID": "demo",
                                     "AWS_SECRET_ACCESS_KEY": "demo-secret",
                                     "AWS_DEFAULT_REGION": "us-east-1"})
        demo = Demo(session, app)
        for name, caption, take in PICTURES:
            harness.log("--", name, "-", caption)
            subject = take(demo)
            if wanted and name not in wanted:
                continue
            # No pointer hovering over a row or button in the picture.
            harness.pyatspi.Registry.generateMouseEvent(1279, 799, "abs")
            path = session.screenshot(out_dir / f"{name}.png", subject)
            print("saved", path, flush=True)
        return 0
    except harness.Skipped as e:
        print("cannot take pictures here:", e, file=sys.stderr)
        return 1
    finally:
        session.stop()
        session.remove_work()
        stop_group(server)
        shutil.rmtree(config.parent, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
