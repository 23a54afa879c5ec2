#!/usr/bin/python3
"""Rows dragged with the mouse: onto a folder inside the program, and out onto
a window that saves as file managers do.

The user drags an object onto a folder row: after the Move question, it is in
that folder. Then they drag the object out of the tree and drop it on a
window that takes drops the way X11 file managers do for files that do not
exist yet (the direct-save protocol, XdndDirectSave0; build/tests/xds_target
stands in for the file manager): the window is offered the object's name,
writes back where it wants it, and the program downloads it there, with its
row in the transfer list. Then a folder: it comes down with its structure. The storage is checked with boto3, the files on disk.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pyatspi  # noqa: E402
import steps  # noqa: E402
from harness import Session, build_dir, run, wait_for  # noqa: E402

# Where the stand-in file manager's window lies: over the program's window,
# away from the rows, mapped last and so on top.
TARGET = (1000, 560, 240, 180)


def drag_to_target(s: Session, saved, row) -> str:
    """Drags the row (pressed, so selected) onto a new stand-in file manager
    window; returns what it printed."""
    target = subprocess.Popen(
        [str(build_dir() / "tests" / "xds_target"), *map(str, TARGET), str(saved)],
        env=s.app_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    s.cleanup(target.kill)
    assert target.stdout.readline().strip() == "ready"
    mouse_drag(row.center(), (TARGET[0] + TARGET[2] // 2, TARGET[1] + TARGET[3] // 2))
    out, _ = target.communicate(timeout=30)
    assert target.returncode == 0, out
    return out


def mouse_drag(start, end) -> None:
    """Presses the left button at start, moves to end in steps as a hand does
    (past the drag distance at once), and lets go there."""
    (x, y), (tx, ty) = start, end
    pyatspi.Registry.generateMouseEvent(x, y, "abs")
    time.sleep(0.1)
    pyatspi.Registry.generateMouseEvent(x, y, "b1p")
    time.sleep(0.2)
    for k in range(1, 11):
        pyatspi.Registry.generateMouseEvent(x + (tx - x) * k // 10, y + (ty - y) * k // 10,
                                            "abs")
        time.sleep(0.1)
    time.sleep(0.3)
    pyatspi.Registry.generateMouseEvent(tx, ty, "b1r")
    time.sleep(0.2)


def drag_out(s: Session) -> None:
    bucket = s.bucket("dragout")
    files = {"reports/q1 \u00fc.csv": "a,b\n1,2\n", "reports/2024/deep/x.txt": "x\n",
             "reports/2024/y.txt": "y\n"}
    for key, body in files.items():
        s.peer.s3.put_object(Bucket=bucket, Key=key, Body=body)

    app = s.start_app()
    steps.create_profile(app, "local", s.endpoint, "AKIAE2EDRAG", "drag/secret")
    steps.wait_status(app, "\u25cf Connected")
    steps.open_bucket(app, bucket)
    steps.wait_names(app, ["reports/"])
    steps.open_folder(app, "reports/")
    steps.wait_names(app, ["..", "2024/", "q1 \u00fc.csv"])

    s.step("An object dragged onto a folder row moves there after the question.")
    tree = steps.tree(app)
    mouse_drag(tree.cell("q1 \u00fc.csv").center(), tree.cell("2024/").center())
    box = steps.message_box(app, "Move")
    assert "reports/q1 \u00fc.csv \u2192 reports/2024/q1 \u00fc.csv" in steps.message_text(box)
    steps.dismiss(app, box, "Yes")
    steps.wait_transfer(app, "Moving 1 selected item(s)")
    steps.wait_names(app, ["..", "2024/"])
    keys = sorted(o["Key"] for o in s.peer.s3.list_objects_v2(Bucket=bucket)["Contents"])
    assert keys == ["reports/2024/deep/x.txt", "reports/2024/q1 \u00fc.csv",
                    "reports/2024/y.txt"], keys
    s.screenshot(s.work / "drag-moved.png")

    s.step("One object dragged onto the file manager comes down where it was dropped.")
    steps.open_folder(app, "2024/")
    steps.wait_names(app, ["..", "deep/", "q1 \u00fc.csv", "y.txt"])
    saved = s.work / "saved"
    saved.mkdir()
    out = drag_to_target(s, saved, steps.tree(app).cell("q1 \u00fc.csv"))
    assert "proposed: q1 \u00fc.csv" in out and "answer: S" in out, out
    steps.wait_transfer(app, "Downloading 1 file")
    wait_for(lambda: (saved / "q1 \u00fc.csv").is_file(), "the saved file")
    assert (saved / "q1 \u00fc.csv").read_text() == files["reports/q1 \u00fc.csv"]

    s.step("A folder dragged there comes down whole.")
    more = s.work / "more"
    more.mkdir()
    out = drag_to_target(s, more, steps.tree(app).cell("deep/"))
    assert "proposed: deep" in out and "answer: S" in out, out
    steps.wait_transfer(app, "Downloading 1 file")
    found = {str(p.relative_to(more)): p.read_text() for p in more.rglob("*") if p.is_file()}
    assert found == {"deep/x.txt": "x\n"}, found
    s.screenshot(s.work / "drag-out.png")


if __name__ == "__main__":
    run(drag_out)
