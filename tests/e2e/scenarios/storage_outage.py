#!/usr/bin/python3
"""The storage goes away in the middle of a listing and comes back.

The profile's endpoint is a proxy in front of the test run's S3 server. While
the program lists a folder the proxy holds the request, then stops: the
listing fails with the error dialog's plain sentence and the error state, and
F5 while the server is away fails again. Once a server answers on the same
address, F5 brings back the bucket and the folder the user was in.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

UNREACHABLE = ("The endpoint cannot be reached. Check the endpoint URL in the profile and your "
               "network connection.")


def storage_outage(s: Session) -> None:
    bucket = s.bucket("outage")
    s.peer.call("put_many", Bucket=bucket, Body="line\n",
                Keys=["readme.txt", "logs/b.log", "logs/2025/a.log"])
    proxy = s.fault_server()

    app = s.start_app()
    w = app.main
    steps.create_profile(app, "flaky", proxy.url, "AKIAE2EOUTAGE", "outage-secret")
    steps.open_bucket(app, bucket)
    steps.wait_names(app, ["logs/", "readme.txt"])
    steps.wait_status(app, "\u25cf Connected")

    s.step("The folder's listing reaches the server, which stops before it answers.")
    proxy.script({"match": "prefix=logs", "hang": True})
    steps.open_folder(app, "logs/")
    wait_for(lambda: any("prefix=logs" in r for r in proxy.requests()),
             "the folder's listing to reach the server")
    proxy.stop()
    box = steps.message_box(app)
    text = steps.message_text(box)
    assert text.startswith(UNREACHABLE + "\n"), text
    steps.dismiss(app, box)
    steps.wait_status(app, "\u25cf Connection error")
    assert steps.crumbs(app) == [bucket, "logs"]
    assert steps.names(app) == [".."]

    s.step("F5 while it is away: the bucket list cannot load either.")
    s.keys("F5")
    box = steps.message_box(app)
    assert steps.message_text(box).startswith(UNREACHABLE + "\n")
    steps.dismiss(app, box)
    w.find("label", "Could not load the buckets")
    steps.wait_status(app, "\u25cf Connection error")

    s.step("Back on its old address: F5 returns to the bucket and the folder.")
    s.fault_server(proxy.port)
    s.keys("F5")
    steps.wait_names(app, ["..", "2025/", "b.log"])
    assert steps.crumbs(app) == [bucket, "logs"]
    assert steps.buckets(app).has("list item", bucket)
    steps.wait_status(app, "\u25cf Connected")


if __name__ == "__main__":
    run(storage_outage)
