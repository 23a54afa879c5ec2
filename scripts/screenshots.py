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

    def preview(self, bucket: str, folder: str, name: str) -> Node:
        """Opens the preview of an object; returns its window once it shows the rows."""
        self.select(bucket, folder, name)
        self.main.find("push button", "Preview\u2026").press()
        window = self.app.activate(self.app.window(f"s3://{bucket}/{folder}{name}",
                                                   contains=True))
        window.find("table", "Preview table").wait_until(lambda t: t.rows(), "rows")
        return window

    def close_preview(self) -> None:
        window = self.app.window("Preview \u2014 ", contains=True)
        self.s.keys("Escape")
        self.app.closed(window.name, back_to=self.main)


# ---- the pictures, in the order they are taken --------------------------------------


@picture("explorer", "The Explorer: buckets on the left, a folder's objects on the right")
def explorer(d: Demo) -> Node:
    d.select("demo-data", "tables/", "customers.csv")
    steps.wait_status(d.app, "\u25cf Connected")
    return d.main


@picture("preview-table", "The preview of a CSV file: its first rows as a table")
def preview_table(d: Demo) -> Node:
    return d.preview("demo-data", "tables/", "customers.csv")


@picture("preview-parquet", "The preview of a Parquet file: its schema and first rows")
def preview_parquet(d: Demo) -> Node:
    d.close_preview()
    return d.preview("demo-data", "tables/", "items.parquet")


@picture("transfers", "The transfer panel while 1,500 files come down")
def transfers(d: Demo) -> Node:
    d.close_preview()
    d.open("demo-data", "many/")
    steps.select_all(d.app, "object-0000.txt")
    d.main.find("push button", "Download\u2026").press()
    target = d.s.work / "downloads"
    target.mkdir(exist_ok=True)
    steps.pick_path(d.app, "Download 1500 files to", target)
    harness.wait_for(lambda: any(" \u00b7 " in state for _, state in steps.transfers(d.app)),
                     "the download under way")
    return d.main


@picture("encryption", "A bucket's default encryption with a KMS key")
def encryption(d: Demo) -> Node:
    steps.wait_transfer(d.app, "Downloading 1500 files")
    steps.buckets(d.app).cell("demo-encrypted").click()
    d.main.find("push button", "Encryption\u2026").press()
    dialog = d.app.activate(d.app.window("Encryption \u2014 demo-encrypted"))
    server = dialog.find("label", "SSE-KMS\n", contains=True).name.splitlines()
    steps.choose(dialog.labelled("combo box", "Default encryption"),
                 "SSE-KMS (customer-managed key)")
    dialog.find("text", "KMS key ARN").set_text(server[1])
    dialog.find("push button", "Validate key").press()
    harness.wait_for(lambda: dialog.has("label", "\u2713 key accessible: ", contains=True),
                     "the key checked")
    return dialog


@picture("workflow-run", "A workflow during its run: the cards, the progress and the log")
def workflow_run(d: Demo) -> Node:
    dialog = d.app.window("Encryption \u2014 demo-encrypted")
    dialog.find("push button", "Cancel").press()
    d.app.closed(dialog.name, back_to=d.main)
    d.s.keys("ctrl+shift+W")
    harness.wait_for(lambda: steps.current_tab(d.app) == "Workflows", "the Workflows tab")
    w = d.main
    steps.retype(w.find("text", "Workflow name"), "Archive the objects")
    kind = w.labelled("combo box", "Node type:")
    w.find("push button", "+ Add node").press()
    steps.retype(w.labelled("combo box", "Bucket").find("text", "bucket"), "demo-data")
    steps.retype(w.find("text", "prefix"), "many/")
    steps.choose(kind, "Filter")
    w.find("push button", "+ Add node").press()
    steps.retype(w.find("text", "pattern"), "*.txt")
    steps.choose(kind, "Copy")
    w.find("push button", "+ Add node").press()
    steps.retype(w.labelled("combo box", "Bucket").find("text", "bucket"), "demo-empty")
    steps.retype(w.find("text", "prefix"), "archive/")
    w.find("push button", "Run\u2026").press()
    steps.dismiss(d.app, steps.message_box(d.app, "Run workflow"), "Run workflow")
    progress = w.find("progress bar", "Run progress")

    def share() -> float:
        value = progress.acc.queryValue()
        return value.currentValue / value.maximumValue if value.maximumValue else 0

    harness.wait_for(lambda: w.has("label", "Running \u2013 node 3 of 3: Copy")
                     and share() >= 0.3, "a third of the copies made")
    return w


@picture("profiles", "The profile manager: local profiles, shared AWS profiles, the environment")
def profiles(d: Demo) -> Node:
    harness.wait_for(lambda: d.main.has("label", "Completed"), "the workflow to complete",
                     timeout=120)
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
