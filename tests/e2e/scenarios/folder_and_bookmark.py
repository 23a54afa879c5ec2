#!/usr/bin/python3
"""A folder brought down whole, and a place kept as a bookmark.

The user opens a project folder, chooses Object → Download folder… for one of
its folders and picks a local folder in the folder dialog: everything under
it comes down keeping its structure, an empty folder and names with spaces
and non-ASCII letters included. Then Ctrl+D keeps the folder as a bookmark;
after going back to the bucket's root, the Bookmarks menu leads straight back
to it. The files are checked on disk, the bookmark in config.json.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import steps  # noqa: E402
from harness import Session, run, wait_for  # noqa: E402

FILES = {
    "projects/2024/plan.txt": "plan\n",
    "projects/2024/notes/a b.txt": "spaces\n",
    "projects/2024/notes/Zürich é.txt": "letters\n",
}


def folder_and_bookmark(s: Session) -> None:
    bucket = s.bucket("desk")
    for key, body in FILES.items():
        s.peer.s3.put_object(Bucket=bucket, Key=key, Body=body)
    s.peer.s3.put_object(Bucket=bucket, Key="projects/2024/empty/", Body="")
    s.peer.s3.put_object(Bucket=bucket, Key="projects/readme.md", Body="read me\n")

    app = s.start_app()
    w = app.main
    steps.create_profile(app, "local", s.endpoint, "AKIAE2EDESK", "desk/secret")
    steps.wait_status(app, "\u25cf Connected")

    s.step("A folder of the project, chosen in the tree, comes down by Download folder….")
    steps.open_bucket(app, bucket)
    steps.wait_names(app, ["projects/"])
    steps.open_folder(app, "projects/")
    steps.wait_names(app, ["..", "2024/", "readme.md"])
    steps.tree(app).cell("2024/").click()
    downloads = s.work / "downloads"
    downloads.mkdir()
    steps.menu(app, "Object", "Download folder\u2026")
    steps.pick_path(app, 'Download "2024" to', downloads)
    steps.wait_transfer(app, "Downloading 3 files")
    steps.wait_message(app, f"Downloaded 3 files to {downloads}")
    found = {str(p.relative_to(downloads)): (p.read_text() if p.is_file() else None)
             for p in downloads.rglob("*")}
    assert found == {
        "2024": None, "2024/empty": None, "2024/notes": None,
        "2024/plan.txt": "plan\n", "2024/notes/a b.txt": "spaces\n",
        "2024/notes/Zürich é.txt": "letters\n"}, found

    s.step("Ctrl+D keeps the open folder as a bookmark.")
    steps.open_folder(app, "2024/")
    steps.wait_names(app, ["..", "empty/", "notes/", "plan.txt"])
    steps.tree(app).cell("plan.txt").click()
    s.keys("ctrl+d")
    steps.wait_message(app, f"Bookmarked s3://{bucket}/projects/2024/")
    config = json.loads((s.config_dir / "config.json").read_text())
    assert json.dumps(config["bookmarks"]).count(f'"{bucket}"') == 1, config["bookmarks"]

    s.step("From the bucket's root, the Bookmarks menu leads back to the folder.")
    w.find("push button", bucket).press()
    steps.wait_names(app, ["projects/"])
    steps.menu(app, "Bookmarks", f"{bucket}/projects/2024/")
    steps.wait_names(app, ["..", "empty/", "notes/", "plan.txt"])
    wait_for(lambda: steps.crumbs(app) == [bucket, "projects", "2024"],
             f"the path bar at the bookmark; it shows {steps.crumbs(app)}")

    app.close()
    assert app.ended() == 0


if __name__ == "__main__":
    run(folder_and_bookmark)
