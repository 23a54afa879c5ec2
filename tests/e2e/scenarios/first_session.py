#!/usr/bin/python3
"""A first session: a new user connects Tamsel to their storage and looks around.

No configuration yet. The user follows the empty window's invitation, makes a
local profile in the profile manager with keys that go into the keyring, and
sees the buckets; opens a bucket, a folder and a folder in it, filters a
folder's rows and clears the filter, and goes back up by the ".." row and the
path bar. The keyring holds the secret, config.json does not.

Then the day's work: a file goes up through the file dialog, its table shows
in the preview, a folder's files come down into a folder chosen in the folder
dialog, a folder is deleted after the question, and the window is closed. The
storage is checked with boto3, the downloads on disk.
"""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

KEY_ID = "AKIAE2EFIRSTSESSION"
SECRET = "first-session/secret+key"
# q1.csv has 1,536 bytes: its size reads "1.5 KiB" in every locale.
QUARTERS = {"reports/2024/q1.csv": "month,units\n" + "".join(f"Jan,{i:05d}\n" for i in range(152))
            + "x,1\n",
            "reports/2024/q2.csv": "month,units\nApr,14\nMay,11\nJun,13\n"}
SALES = "region,units,revenue\nNorth,120,1500.50\nSouth,80,990.00\n"


def first_session(s: Session) -> None:
    bucket = s.bucket("photos")
    s.peer.call("put_many", Bucket=bucket, Body="a,b\n1,2\n", Keys=[
        "notes.txt", "reports/summary.csv", "reports/2025/q1.csv", "reports/2025/q2.csv",
        "reports/archive-2023.csv"])
    for key, body in QUARTERS.items():
        s.peer.s3.put_object(Bucket=bucket, Key=key, Body=body)

    app = s.start_app()
    w = app.main
    w.find("label", "Connect to S3")
    steps.wait_status(app, "\u25cf No profile")

    s.step("The empty window's button leads to the profile manager, and on to a new profile.")
    w.find("push button", "Create profile\u2026").press()
    manager = app.window("Profiles")
    assert steps.profile_rows(manager) == ["Environment / default chain [environment]"]
    steps.assert_named(manager)
    manager.find("push button", "New\u2026").press()
    editor = app.window("New profile")
    steps.assert_named(editor)
    steps.fill_profile(editor, name="local", endpoint=s.endpoint, region="us-east-1",
                       key_id=KEY_ID, secret=SECRET)
    assert steps.test_connection(editor) == "Connection successful."
    assert "checked" in editor.find("check box", "Use this profile now").states
    steps.save_profile(app, editor, back_to=manager)
    assert steps.profile_rows(manager)[0] == "local [keyring] \u2014 us-east-1  (active)"
    steps.close_manager(app, manager)

    s.step("The secret went to the keyring; the file names the profile and key ID only.")
    assert s.secret("local:secret_access_key") == SECRET
    config = json.loads((s.config_dir / "config.json").read_text())
    assert config["active_profile"] == "local"
    assert config["profiles"]["local"] == {"endpoint_url": s.endpoint, "region": "us-east-1",
                                           "access_key_id": KEY_ID}
    assert SECRET not in (s.config_dir / "config.json").read_text()

    s.step("The buckets, and the bucket's root: folders first, then files, with size and time.")
    steps.wait_status(app, "\u25cf Connected")
    assert "Profile: local [keyring]" in steps.status(app)
    steps.open_bucket(app, bucket)
    steps.wait_names(app, ["reports/", "notes.txt"])
    notes = s.peer.s3.head_object(Bucket=bucket, Key="notes.txt")
    assert steps.tree(app).rows()[1] == ["notes.txt", "8 B",
                                         steps.modified_text(notes["LastModified"])]
    assert steps.tree(app).rows()[0] == ["reports/", "\u2014", ""]

    s.step("Into a folder and a folder in it.")
    steps.open_folder(app, "reports/")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "summary.csv"])
    assert steps.crumbs(app) == [bucket, "reports"]
    steps.open_folder(app, "2024/")
    steps.wait_names(app, ["..", "q1.csv", "q2.csv"])
    assert steps.crumbs(app) == [bucket, "reports", "2024"]
    assert steps.tree(app).rows()[1][1] == "1.5 KiB", steps.tree(app).rows()

    s.step("Back up by the '..' row; then the filter: the '..' row always stays.")
    steps.open_folder(app, "..")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "summary.csv"])
    search = w.find("text", "Filter this folder")
    search.click()
    s.type("2024")
    steps.wait_names(app, ["..", "2024/"])
    steps.assert_named(w)
    s.type("x")
    steps.wait_names(app, [".."])
    w.find("push button", "Clear filter").click()
    wait_for(lambda: search.text == "", "the filter to clear")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "summary.csv"])

    s.step("The path bar's bucket button leads back to the bucket's root.")
    w.find("push button", bucket).press()
    steps.wait_names(app, ["reports/", "notes.txt"])
    steps.wait_status(app, "\u25cf Connected")

    s.step("Upload: the file dialog takes a typed path; the transfer panel shows the upload.")
    local = s.work / "files" / "sales 2025-q3.csv"
    local.parent.mkdir()
    local.write_text(SALES)
    steps.open_folder(app, "reports/")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "summary.csv"])
    w.find("push button", "Upload\u2026").press()
    steps.pick_path(app, f"Upload to s3://{bucket}/reports/", local)
    steps.wait_transfer(app, "Uploading 1 file")
    steps.wait_message(app, f"Uploaded 1 file to s3://{bucket}/reports/")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "sales 2025-q3.csv",
                           "summary.csv"])
    body = s.peer.s3.get_object(Bucket=bucket, Key="reports/sales 2025-q3.csv")["Body"]
    assert base64.b64decode(body["bytes"]).decode() == SALES

    s.step("Preview of the CSV: a table of its lines, the first one too; Escape closes it.")
    steps.tree(app).cell("sales 2025-q3.csv").click()
    w.find("push button", "Preview\u2026").press()
    preview = app.activate(app.window(f"Preview \u2014 s3://{bucket}/reports/sales 2025-q3.csv"))
    assert preview.find("table", "Preview table").rows() == [
        line.split(",") for line in SALES.splitlines()]
    steps.assert_named(preview)
    s.keys("Escape")
    app.closed(preview.name, back_to=w)

    s.step("A folder's files come down into a folder chosen in the folder dialog.")
    downloads = s.work / "downloads"
    downloads.mkdir()
    steps.open_folder(app, "2024/")
    steps.wait_names(app, ["..", "q1.csv", "q2.csv"])
    steps.select_all(app, "q1.csv")
    w.find("push button", "Download\u2026").press()
    steps.pick_path(app, "Download 2 files to", downloads)
    steps.wait_transfer(app, "Downloading 2 files")
    steps.wait_message(app, f"Downloaded to {downloads}")
    assert {p.name: p.read_text() for p in downloads.iterdir()} == {
        key.rsplit("/", 1)[1]: body for key, body in QUARTERS.items()}

    s.step("Delete a folder: the question counts what goes; Yes deletes it.")
    steps.open_folder(app, "..")
    steps.wait_names(app, ["..", "2024/", "2025/", "archive-2023.csv", "sales 2025-q3.csv",
                           "summary.csv"])
    steps.tree(app).cell("2025/").click()
    w.find("push button", "Delete").press()
    box = steps.message_box(app, "Delete folder")
    assert steps.message_text(box) == (
        'Delete folder "reports/2025/" and all 2 objects in it (including subfolders)? '
        "This cannot be undone."), steps.message_text(box)
    steps.dismiss(app, box, "Yes")
    steps.wait_names(app, ["..", "2024/", "archive-2023.csv", "sales 2025-q3.csv",
                           "summary.csv"])
    steps.wait_message(app, "Deleted 2 objects")
    assert s.peer.call("keys", Bucket=bucket, Prefix="reports/2025/") == []
    assert len(s.peer.call("keys", Bucket=bucket)) == 6

    s.step("Closing the window ends the program.")
    app.close()
    assert app.ended() == 0


if __name__ == "__main__":
    run(first_session)
