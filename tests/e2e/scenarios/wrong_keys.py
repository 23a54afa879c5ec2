#!/usr/bin/python3
"""Wrong keys: the user mistypes the keys of a profile and puts them right.

A storage server that checks credentials. A profile with an access key ID the
server does not know shows the error state and the error dialog's plain
sentence; the user corrects the key ID in the editor, which then fails on the
secret with its own sentence; corrected too, the buckets show, all in the same
running program. The keyring holds the last secret saved.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run  # noqa: E402

UNKNOWN_KEY = "The access key ID is not known to this endpoint. Check the profile."
ENTRY = "checked [keyring] \u2014 us-east-1  (active)"
WRONG_SECRET = "The secret access key does not match the access key ID. Check the profile."


def wrong_keys(s: Session) -> None:
    storage = s.private_storage()
    endpoint, key_id, secret = storage.endpoint, storage.key_id, storage.secret
    bucket = f"e2e-{s.tag}-checked"
    storage.peer.s3.create_bucket(Bucket=bucket)

    app = s.start_app()
    w = app.main

    s.step("A profile with a key ID the server does not know.")
    steps.menu(app, "Profiles", "Manage profiles\u2026")
    manager = app.window("Profiles")
    manager.find("push button", "New\u2026").press()
    editor = app.window("New profile")
    steps.fill_profile(editor, name="checked", endpoint=endpoint, region="us-east-1",
                       key_id="AKIANOBODYKNOWS", secret="not-the-secret")
    steps.save_and_close(app, editor, manager)

    s.step("The bucket list fails: error state, status bar and the dialog's sentence.")
    box = steps.message_box(app)
    text = steps.message_text(box)
    assert text.startswith(UNKNOWN_KEY + "\n"), text
    assert "not-the-secret" not in text
    box.find("push button", "Show Details...").press()
    assert "InvalidAccessKeyId" in box.find("text", "Details").text
    steps.assert_named(box)
    steps.dismiss(app, box)
    w.find("label", "Could not load the buckets")
    w.find("label", "Check the profile, then press F5 to try again.")
    steps.wait_status(app, "\u25cf Connection error")

    s.step("The right key ID, still the wrong secret: the editor's test says so first.")
    manager, editor = steps.edit_profile(app, ENTRY)
    assert editor.find("text", "Name *").text == "checked"
    steps.fill_profile(editor, key_id=key_id)
    outcome = steps.test_connection(editor)
    assert WRONG_SECRET not in outcome and "SignatureDoesNotMatch" in outcome, outcome
    steps.save_and_close(app, editor, manager)
    box = steps.message_box(app)
    assert steps.message_text(box).startswith(WRONG_SECRET + "\n"), steps.message_text(box)
    steps.dismiss(app, box)
    steps.wait_status(app, "\u25cf Connection error")

    s.step("The right secret: the buckets show without a restart.")
    manager, editor = steps.edit_profile(app, ENTRY)
    steps.fill_profile(editor, secret=secret)
    assert steps.test_connection(editor) == "Connection successful."
    steps.save_and_close(app, editor, manager)
    steps.wait_status(app, "\u25cf Connected")
    assert steps.buckets(app).column() == [bucket]
    steps.open_bucket(app, bucket)
    assert app.proc.poll() is None
    assert s.secret("checked:secret_access_key") == secret


if __name__ == "__main__":
    run(wrong_keys)
