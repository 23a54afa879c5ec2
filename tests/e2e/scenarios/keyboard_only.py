#!/usr/bin/python3
"""Keyboard only: the same first steps without touching the mouse.

The menu by its mnemonic, the profile manager and editor by Tab, Space and
Return, a bucket by typing its name in the list, a folder by Ctrl+L and its
location, the filter by Ctrl+F and Escape, up by Backspace, a reload by F5,
and the Workflows tab by Ctrl+Shift+W. The only clicks are the harness's
stand-in for the window manager, which gives the focus back to a window when
the dialog above it closes.
"""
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


def tab_to(s, app, role_name: str, name_text: str, limit: int = 12) -> int:
    """Presses Tab until the control has the focus; returns how many presses."""
    for presses in range(1, limit + 1):
        s.keys("Tab")
        focused = app.main.focused_object()
        if (focused.role, focused.name) == (role_name, name_text):
            return presses
    raise AssertionError(f"{role_name} {name_text!r} not reached with {limit} Tabs")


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

    s.step("Ctrl+Shift+W shows the Workflows tab.")
    s.keys("ctrl+shift+W")
    wait_for(lambda: steps.current_tab(app) == "Workflows", "the Workflows tab to show")
    assert not w.has("tree", "Objects")


if __name__ == "__main__":
    run(keyboard_only)
