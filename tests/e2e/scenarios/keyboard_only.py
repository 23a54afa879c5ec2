#!/usr/bin/python3
"""Keyboard only: a user's day without touching the mouse.

The menu by its mnemonic, the profile manager and editor by Tab, Space and
Return, a bucket by typing its name in the list, a folder by Ctrl+L and its
location, the filter by Ctrl+F and Escape, up by Backspace, a reload by F5.
Upload by Ctrl+U, preview and download by Tab and Space on their buttons, the
row by typing its name in the tree, delete by the Delete key, the paths typed
into the desktop's file dialogs, the question answered by its mnemonic. Then Ctrl+Shift+W: a List and
a Delete node built with Tab, Shift+Tab, the arrow keys and typing, the run
asked for by Ctrl+Return and confirmed by Tab and Space, the log exported.
The storage is checked with boto3. The only clicks are the harness's stand-in
for the window manager, which gives the focus back to a window when the
dialog above it closes.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

def focus_is(app, role_name: str, name_text: str, window=None) -> None:
    window = window or app.main
    wait_for(lambda: (window.focused_object().role, window.focused_object().name)
             == (role_name, name_text),
             f"the focus on {role_name} {name_text!r}; it is on {window.focused_object()!r}")


def tab_to(s, app, role_name: str, name_text: str, limit: int = 12, window=None,
           back=False) -> int:
    """Presses Tab (Shift+Tab when back) until the control has the focus;
    returns how many presses."""
    window = window or app.main
    passed = []
    for presses in range(1, limit + 1):
        s.keys("shift+Tab" if back else "Tab")
        focused = window.focused_object()
        if focused.role == role_name and name_text in (None, focused.name):
            return presses
        passed.append(focused)
    raise AssertionError(f"{role_name} {name_text!r} not reached with {limit} Tabs: {passed}")


def keyboard_only(s: Session) -> None:
    # A server of its own: walking the bucket list by keys must not meet the
    # buckets other tests make and remove meanwhile.
    storage = s.private_storage()
    bucket = f"e2e-{s.tag}"
    storage.peer.s3.create_bucket(Bucket=bucket)
    storage.peer.call("put_many", Bucket=bucket, Body="k\n",
                      Keys=["top.txt", "reports/2024/a.csv", "reports/2025/b.csv",
                            "reports/all.csv"])

    app = s.start_app()
    w = app.main

    s.step("Alt+P opens the Profiles menu, Return its first entry.")
    s.keys("alt+p")
    w.find("menu item", "Manage profiles\u2026")
    s.keys("Return")
    manager = app.window("Profiles")
    focus_is(app, "list", "Profiles", manager)
    s.keys("Tab")
    focus_is(app, "push button", "New\u2026", manager)
    s.keys("space")

    s.step("The editor: the fields in order, Return saves.")
    editor = app.window("New profile")
    focus_is(app, "text", "Name *", editor)
    for value in ("typist", storage.endpoint, "us-east-1", storage.key_id, storage.secret):
        s.type(value)
        s.keys("Tab")
    focus_is(app, "password text", "Session Token (optional)", editor)
    s.keys("Return")
    app.closed("New profile", back_to=manager)
    assert steps.profile_rows(manager)[0] == "typist [keyring] \u2014 us-east-1  (active)"
    s.keys("Escape")
    app.closed("Profiles", back_to=w)
    assert s.secret("typist:secret_access_key") == storage.secret
    steps.wait_status(app, "\u25cf Connected")

    s.step("Tab to the bucket list, type the bucket's name: its root lists.")
    tab_to(s, app, "list", "Buckets")
    s.type(bucket)
    steps.wait_names(app, ["reports/", "top.txt"])
    assert steps.crumbs(app) == [bucket]

    s.step("Tab order: the filter, the tree, then the first free button; Shift+Tab back.")
    s.keys("Tab")
    focus_is(app, "text", "Filter this folder")
    s.keys("Tab")
    focus_is(app, "tree", "Objects")
    s.keys("Tab")
    focus_is(app, "push button", "Upload\u2026")
    s.keys("shift+Tab")
    focus_is(app, "tree", "Objects")

    s.step("Ctrl+L and a location open a folder.")
    s.keys("ctrl+l")
    location = w.find("text", "S3 location")
    wait_for(lambda: location.focused and location.text == f"s3://{bucket}/",
             "the location field with the current location")
    s.type(f"s3://{bucket}/reports/")
    s.keys("Return")
    steps.wait_names(app, ["..", "2024/", "2025/", "all.csv"])
    assert steps.crumbs(app) == [bucket, "reports"]

    s.step("Ctrl+F filters; Escape clears the filter and returns to the tree.")
    s.keys("ctrl+f")
    focus_is(app, "text", "Filter this folder")
    s.type("2025")
    steps.wait_names(app, ["..", "2025/"])
    s.keys("Escape")
    steps.wait_names(app, ["..", "2024/", "2025/", "all.csv"])
    focus_is(app, "tree", "Objects")

    s.step("Backspace goes up; F5 lists again and stays.")
    s.keys("BackSpace")
    steps.wait_names(app, ["reports/", "top.txt"])
    storage.peer.s3.put_object(Bucket=bucket, Key="new.txt", Body="n")
    s.keys("F5")
    steps.wait_names(app, ["reports/", "new.txt", "top.txt"])
    assert steps.crumbs(app) == [bucket]

    s.step("Upload by Ctrl+U, the path typed into the file dialog.")
    local = s.work / "typed.csv"
    local.write_text("a,b\n1,2\n")
    s.keys("ctrl+u")
    steps.pick_path(app, f"Upload to s3://{bucket}/", local, back_to=w)
    steps.wait_message(app, f"Uploaded 1 file to s3://{bucket}/")
    steps.wait_names(app, ["reports/", "new.txt", "top.txt", "typed.csv"])
    assert storage.peer.call("keys", Bucket=bucket, Prefix="typed") == ["typed.csv"]

    s.step("Typing a name in the tree selects its row; Preview\u2026 by Tab and Space.")
    tab_to(s, app, "tree", "Objects")
    s.type("typed")
    row = steps.tree(app).cell("typed.csv")
    wait_for(lambda: "selected" in row.states, "typed.csv selected")
    tab_to(s, app, "push button", "Preview\u2026")
    s.keys("space")
    preview = app.activate(app.window(f"Preview \u2014 s3://{bucket}/typed.csv"))
    assert preview.find("table", "Preview table").rows() == [["a", "b"], ["1", "2"]]
    s.keys("Escape")
    app.closed(preview.name, back_to=w)

    s.step("Download\u2026 by Tab and Space, the file name typed into the save dialog.")
    tab_to(s, app, "push button", "Download\u2026")
    s.keys("space")
    target = s.work / "typed-copy.csv"
    steps.pick_path(app, "Download to", target, back_to=w)
    steps.wait_message(app, f"Downloaded to {target}")
    assert target.read_text() == "a,b\n1,2\n"

    s.step("Back to the tree by Shift+Tab; the Delete key asks, Alt+Y answers.")
    tab_to(s, app, "tree", "Objects", back=True)
    assert "selected" in row.states
    s.keys("Delete")
    box = steps.message_box(app, "Delete")
    assert steps.message_text(box).startswith('Delete "typed.csv"?'), steps.message_text(box)
    s.keys("alt+y")
    app.closed(box.name, back_to=w)
    steps.wait_names(app, ["reports/", "new.txt", "top.txt"])
    assert storage.peer.call("keys", Bucket=bucket, Prefix="typed") == []

    s.step("Ctrl+Shift+W shows the Workflows tab; a List node by Tab, arrows and Space.")
    s.keys("ctrl+shift+W")
    wait_for(lambda: steps.current_tab(app) == "Workflows", "the Workflows tab to show")
    assert not w.has("tree", "Objects")
    kind = w.labelled("combo box", "Node type:")
    tab_to(s, app, "combo box", "List")
    tab_to(s, app, "push button", "+ Add node")
    s.keys("space")
    assert tab_to(s, app, "text", "bucket", back=True) == 3  # the chooser, prefix, bucket
    s.type(bucket)
    s.keys("Tab")
    focus_is(app, "text", "prefix")
    s.type("reports/")

    s.step("A Delete node: the arrow keys choose it in the node type chooser.")
    tab_to(s, app, "combo box", None)
    assert kind.focused
    for _ in range(6):
        if kind.name == "Delete":
            break
        s.keys("Down")
    assert kind.name == "Delete", kind.name
    s.keys("Tab")
    focus_is(app, "push button", "+ Add node")
    s.keys("space")
    wait_for(lambda: len(w.find_all("check box")) == 2, "the second card")

    s.step("Ctrl+Return asks; Tab leads from the declining default to Delete and run.")
    s.keys("ctrl+Return")
    box = app.activate(steps.message_box(app, "Run workflow"))
    assert "\n2 Delete: " in steps.message_text(box), steps.message_text(box)
    tab_to(s, app, "push button", "Delete and run", limit=3, window=box)
    s.keys("space")
    app.closed("Run workflow", back_to=w)
    wait_for(lambda: w.has("label", "Completed"), "the run to complete")
    assert storage.peer.call("keys", Bucket=bucket) == ["new.txt", "top.txt"]

    s.step("Export log\u2026 by Tab and Space, the name typed into the save dialog.")
    tab_to(s, app, "push button", "Export log\u2026", limit=20)
    s.keys("space")
    exported = s.work / "deleted.jsonl"
    steps.pick_path(app, "Export run log", exported, back_to=w)
    wait_for(exported.exists, "the exported log")
    events = [json.loads(line) for line in exported.read_text().splitlines()]
    assert {e["message"] for e in events if e["node_type"] == "Delete"
            and e["state"] == "object"} == {f"Deleted s3://{bucket}/reports/{k}" for k in
                                            ("2024/a.csv", "2025/b.csv", "all.csv")}, events
    assert events[-1]["node_type"] == "Run" and events[-1]["changes"]["deleted"] == 3


if __name__ == "__main__":
    run(keyboard_only)
