#!/usr/bin/python3
"""A workflow: the user builds a small chain, runs it and keeps its log.

With a profile made in the editor, Ctrl+Shift+W leads to the Workflows tab.
The user names the workflow and builds List → Filter → Copy → Download from
the node type chooser and the parameter forms, the download folder through
the folder dialog. Ctrl+Return asks first; Return alone declines, so nothing
runs. The second time the user confirms: the cards, the status, the progress
bar and the log follow the run. The log goes to a JSON Lines file through
the save dialog. The copies are checked with boto3, the downloads on disk.
Closing the window asks about the unsaved workflow; Discard ends the program.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

SOURCES = {"incoming/orders.csv": "id,total\n1,9.90\n2,45.00\n",
           "incoming/eu/berlin.csv": "id,total\n3,12.50\n",
           "incoming/notes.txt": "not a table\n",
           "elsewhere/skip.csv": "id\n"}
COPIED = {"archive/orders.csv", "archive/eu/berlin.csv"}
NAME = "Archive the orders"


def workflow_run(s: Session) -> None:
    # A server of its own: the Explorer behind the editor lists its buckets
    # again after the run, and must not meet those other tests remove meanwhile.
    storage = s.private_storage()
    peer = storage.peer
    source, target = f"e2e-{s.tag}-source", f"e2e-{s.tag}-target"
    for bucket in (source, target):
        peer.s3.create_bucket(Bucket=bucket)
    for key, body in SOURCES.items():
        peer.s3.put_object(Bucket=source, Key=key, Body=body)
    downloads = s.work / "copies"
    downloads.mkdir()

    app = s.start_app()
    w = app.main
    steps.create_profile(app, "local", storage.endpoint, storage.key_id, storage.secret)
    steps.wait_status(app, "\u25cf Connected")

    s.step("Ctrl+Shift+W shows the Workflows tab, empty; Run… waits for a valid chain.")
    s.keys("ctrl+shift+W")
    wait_for(lambda: steps.current_tab(app) == "Workflows", "the Workflows tab to show")
    w.find("label", "Start with a List or Upload node.")
    assert not w.find("push button", "Run\u2026").enabled
    steps.retype(w.find("text", "Workflow name"), NAME)

    s.step("List: the bucket typed into the form's bucket field, then the prefix.")
    kind = w.labelled("combo box", "Node type:")
    assert kind.name == "List"
    w.find("push button", "+ Add node").press()
    w.find("label", "! Bucket is required and must not contain a slash.", contains=True)
    steps.retype(w.labelled("combo box", "Bucket").find("text", "bucket"), source)
    steps.retype(w.find("text", "prefix"), "incoming/")

    s.step("Filter and Copy, chosen in the node type chooser.")
    steps.choose(kind, "Filter")
    w.find("push button", "+ Add node").press()
    assert w.find("text", "pattern").text == "*.csv"
    steps.choose(kind, "Copy")
    w.find("push button", "+ Add node").press()
    steps.retype(w.labelled("combo box", "Bucket").find("text", "bucket"), target)
    steps.retype(w.find("text", "prefix"), "archive/")

    s.step("Download, its folder chosen through Browse… and the folder dialog.")
    steps.choose(kind, "Download")
    w.find("push button", "+ Add node").press()
    w.find("push button", "Browse\u2026").press()
    steps.pick_path(app, "Target folder", downloads)
    wait_for(lambda: w.find("text", "folder").text == str(downloads), "the chosen folder")
    steps.assert_named(w)
    cards = [n.name for n in w.find_all("check box")]
    assert cards == [
        f'1  List  {{"bucket": "{source}", "prefix": "incoming/"}}',
        '2  Filter  {"pattern": "*.csv"}',
        f'3  Copy  {{"bucket": "{target}", "prefix": "archive/"}}',
        f'4  Download  {{"folder": "{downloads}"}}'], cards
    assert w.find("label", "[Unsaved]")

    s.step("Ctrl+Return asks first; Return alone declines, nothing runs.")
    s.keys("ctrl+Return")
    box = steps.message_box(app, "Run workflow")
    text = steps.message_text(box)
    assert text.startswith(f'Run "{NAME}" with profile "local"?\n\n1 List: '), text
    assert "\n4 Download: " in text and "Existing objects/files at write targets" in text
    s.keys("Return")
    app.closed("Run workflow", back_to=w)
    assert w.has("label", "Idle") and peer.call("keys", Bucket=target) == []

    s.step("Confirmed: the cards, status, progress bar and log follow the run to its end.")
    w.find("push button", "Run\u2026").press()
    steps.dismiss(app, steps.message_box(app, "Run workflow"), "Run workflow")
    wait_for(lambda: w.has("label", "Completed"), "the run to complete")
    states = [n.name for n in w.find_all("label") if n.name in ("pending", "started", "completed",
                                                                 "failed", "skipped")]
    assert states == ["completed"] * 4, states
    steps.wait_message(app, "Workflow: Completed")
    progress = w.find("progress bar", "Run progress").acc.queryValue()
    assert progress.currentValue == progress.maximumValue == 1
    log = w.find("text", "Run log").text.splitlines()
    assert [line.split("  ")[1:3] for line in log if "  started  " in line] == [
        ["List", "started"], ["Filter", "started"], ["Copy", "started"], ["Download", "started"]]
    assert log[-1].split("  ")[1:3] == ["Run", "completed"], log[-1]

    s.step("The copies are in the target bucket, the downloads in the chosen folder.")
    assert set(peer.call("keys", Bucket=target)) == COPIED
    for key in COPIED:
        body = peer.s3.get_object(Bucket=target, Key=key)["Body"]
        assert body == peer.s3.get_object(Bucket=source, Key="incoming/" + key[8:])["Body"]
    local = {str(p.relative_to(downloads)): p.read_text()
             for p in downloads.rglob("*") if p.is_file()}
    assert local == {"orders.csv": SOURCES["incoming/orders.csv"],
                     "eu/berlin.csv": SOURCES["incoming/eu/berlin.csv"]}, local

    s.step("Export log…: the save dialog takes a typed name; one JSON object a line.")
    exported = s.work / "run.jsonl"
    w.find("push button", "Export log\u2026").press()
    steps.pick_path(app, "Export run log", exported)
    wait_for(exported.exists, "the exported log")
    events = [json.loads(line) for line in exported.read_text().splitlines()]
    assert len(events) == len(log) and len({e["run_id"] for e in events}) == 1
    assert [(e["node_type"], e["state"]) for e in events if e["state"] != "progress"][:4] == [
        ("List", "started"), ("List", "completed"), ("Filter", "started"),
        ("Filter", "completed")]
    assert {e["message"] for e in events if e["node_type"] == "Copy"
            and e["state"] == "object"} == {f"s3://{target}/{key}" for key in COPIED}
    assert events[-1]["node_type"] == "Run" and events[-1]["state"] == "completed"

    s.step("Closing the window asks about the unsaved workflow; Discard ends the program.")
    app.close()
    box = steps.message_box(app, "Unsaved workflow")
    assert steps.message_text(box) == "Discard unsaved changes?"
    box.find("push button", "Discard").press()
    assert app.ended() == 0


if __name__ == "__main__":
    run(workflow_run)
