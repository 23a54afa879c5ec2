#!/usr/bin/python3
"""An upload cut off by a killed program, finished after the next start.

The user uploads a large file; the program is killed (SIGKILL) once the
server holds some of its parts. At the next start, once the buckets are
listed, the window offers the interrupted upload in "Interrupted
transfers"; Resume all sends the rest. The object is checked with boto3: the
bytes of the local file, and no unfinished upload left on the server.
"""
import hashlib
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

MIB = 1 << 20


def interrupted_upload(s: Session) -> None:
    # A server of its own: the parts of a large upload stay out of the
    # shared server the other tests use.
    storage = s.private_storage()
    bucket = f"e2e-{s.tag}"
    storage.peer.s3.create_bucket(Bucket=bucket)
    local = s.work / "big upload.bin"
    digest = hashlib.sha256()
    with open(local, "wb") as f:
        for _ in range(384):
            block = os.urandom(MIB)
            digest.update(block)
            f.write(block)

    app = s.start_app()
    steps.create_profile(app, "local", storage.endpoint, storage.key_id, storage.secret)
    steps.wait_status(app, "\u25cf Connected")
    steps.open_bucket(app, bucket)

    s.step("An upload of a large file, killed once the server holds some of its parts.")
    app.main.find("push button", "Upload\u2026").press()
    steps.pick_path(app, f"Upload to s3://{bucket}/", local)
    wait_for(lambda: storage.peer.call("stored_parts", Bucket=bucket, Key=local.name) >= 3,
             "three parts stored at the server")
    os.killpg(app.proc.pid, signal.SIGKILL)
    app.proc.wait()
    assert storage.peer.call("stored_parts", Bucket=bucket, Key=local.name) < 24, \
        "the upload ended before the kill"

    s.step("The next start offers the interrupted upload; Resume all finishes it.")
    app = s.start_app()
    dialog = app.activate(app.window("Interrupted transfers"))
    steps.assert_named(dialog)
    rows = dialog.find("tree", "Interrupted transfers").rows()
    assert len(rows) == 1 and f"s3://{bucket}/{local.name}" in rows[0], rows
    dialog.find("push button", "Resume all transfers").press()
    what = f'upload of "{local}" to s3://{bucket}/{local.name}'
    steps.wait_transfer(app, f"Resuming: {what}")
    steps.wait_message(app, f"Finished the {what}.")

    s.step("The object holds the file's bytes; no unfinished upload is left.")
    assert storage.peer.call("sha256", Bucket=bucket, Key=local.name) == digest.hexdigest()
    assert storage.peer.call("stored_parts", Bucket=bucket, Key=local.name) == 0
    assert storage.peer.s3.list_multipart_uploads(Bucket=bucket).get("Uploads", []) == []

    app.close()
    assert app.ended() == 0


if __name__ == "__main__":
    run(interrupted_upload)
