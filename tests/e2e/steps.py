"""Steps a person takes in Tamsel, shared by the scenarios.

Each step works the program only through what the accessibility bus shows
(names, roles, actions, mouse clicks and keys) and waits for the program's
visible answer before it returns.
"""
import datetime
import time

from harness import App, Node, wait_for

ERROR_TITLE = "Tamsel \u2014 S3 operation failed"


# ---- the main window --------------------------------------------------------------


def status(app: App) -> list:
    """The texts of the status bar: profile, connection state, update notice."""
    return [n.name for n in app.main.find("status bar").find_all("label")]


def wait_status(app: App, text: str) -> None:
    """Waits until the status bar shows the text (e.g. "● Connected")."""
    wait_for(lambda: text in status(app), f"{text!r} in the status bar; it shows {status(app)}")


def message(app: App) -> str:
    """The status bar's passing message ("Uploaded 1 file to ..."), or ""."""
    return app.main.find("status bar").name


def wait_message(app: App, text: str) -> None:
    wait_for(lambda: message(app) == text,
             f"{text!r} in the status bar; it shows {message(app)!r}")


def menu(app: App, *path: str) -> None:
    """Chooses a menu entry, as Profiles → Manage profiles…: opens the menu,
    clicks the entry. (An entry's own action would run a dialog it opens
    inside the accessibility call, which then gets no answer until it closes.)"""
    node = app.main.find("menu bar").find("menu item", path[0])
    node.act("ShowMenu")
    for entry in path[1:]:
        node = node.find("menu item", entry)
        node.click()


def current_tab(app: App) -> str:
    """The tab shown (Qt names the tab bar after its current tab)."""
    return app.main.find("page tab list").name


def buckets(app: App) -> Node:
    return app.main.find("list", "Buckets")


def tree(app: App) -> Node:
    return app.main.find("tree", "Objects")


def open_bucket(app: App, bucket: str) -> Node:
    """Clicks a bucket in the list; returns the object tree once it lists."""
    listed = buckets(app)
    listed.wait_until(lambda b: bucket in b.column(), f"bucket {bucket!r} listed")
    listed.cell(bucket).click()
    objects = tree(app)
    wait_for(lambda: crumbs(app)[:1] == [bucket], f"{bucket!r} in the path bar")
    return objects


def names(app: App) -> list:
    """The Name column of the object tree, top to bottom."""
    return tree(app).column(0)


def wait_names(app: App, expected: list) -> list:
    """Waits until the object tree lists exactly these names, in this order."""
    return wait_for(lambda: names(app) == expected and expected,
                    f"the rows {expected}; the tree shows {names(app)}") and expected


def open_folder(app: App, name: str) -> None:
    """Double-clicks a folder row (or "..")."""
    tree(app).cell(name).double_click()


def crumbs(app: App) -> list:
    """The path bar's buttons, bucket first (the last one is where we are)."""
    bar = app.main.find("label", "s3://").acc.parent
    return [b.name for b in Node(bar, app.s).find_all("push button")]


def modified_text(iso: str) -> str:
    """The Modified column's text of a LastModified that boto3 reports."""
    moment = datetime.datetime.fromisoformat(iso).astimezone(datetime.timezone.utc)
    return moment.strftime("%Y-%m-%d %H:%M")


def transfers(app: App) -> list:
    """The transfer panel's rows as (title, status), oldest first."""
    heading = app.main.find("label", "Transfers")
    panel = Node(heading.acc.parent, app.s)
    rows = []
    for row in panel.find_all("filler"):
        labels = [n.name for n in row.find_all("label")]
        if len(labels) == 2:
            rows.append(tuple(labels))
    return rows


def wait_transfer(app: App, title: str, outcome: str = "Done") -> None:
    """Waits until the newest transfer row has this title and outcome."""
    wait_for(lambda: transfers(app)[-1:] == [(title, outcome)],
             f"the transfer {title!r} to end {outcome!r}; the panel shows {transfers(app)}")


def select_all(app: App, first: str) -> None:
    """Clicks a row of the object tree, then Ctrl+A selects every row."""
    tree(app).cell(first).click()
    app.s.keys("ctrl+a")


# ---- dialogs of the desktop ---------------------------------------------------------


def pick_path(app: App, title: str, path, back_to: Node = None) -> None:
    """Answers a file or folder dialog as a person who knows the path does:
    types it into the dialog's name field, which has the focus, and presses
    Return."""
    dialog = app.window(title)
    assert_named(dialog)
    field = dialog.focused_object()
    assert field.role == "text" and field.name in ("File name:", "Directory:"), field
    app.s.type(str(path))
    wait_for(lambda: field.text == str(path), f"{str(path)!r} in {field!r}")
    app.s.keys("Return")
    app.closed(title, back_to=back_to if back_to is not None else app.main)


# ---- forms --------------------------------------------------------------------------


def retype(field: Node, value: str) -> None:
    """Clicks into a text field, selects what it holds and types over it."""
    field.click()
    field.s.keys("ctrl+a")
    field.s.type(value)
    wait_for(lambda: field.text == value, f"{value!r} in {field!r}")


def choose(combo: Node, item: str) -> None:
    """Opens a combo box's list with a click and clicks the item.

    Qt takes a release that comes within a double-click interval (400 ms)
    after the list opened for the end of the opening click, and only
    highlights the item; so the click on the item waits that long, as a
    reader of the list does. The choice is made once the list has closed."""
    combo.click()
    popup = combo.find("list", rows=False)
    time.sleep(0.5)
    popup.find("list item", item, rows=True).click()
    wait_for(lambda: not combo.has("list") and combo.name == item,
             f"{item!r} chosen in {combo!r} and its list closed")


# ---- profiles -------------------------------------------------------------------


PROFILE_FIELDS = {
    "name": ("text", "Name *"),
    "endpoint": ("text", "Endpoint URL (optional)"),
    "region": ("text", "Region (optional)"),
    "key_id": ("text", "Access Key ID (optional)"),
    "secret": ("password text", "Secret Access Key (optional)"),
    "token": ("password text", "Session Token (optional)"),
}


def fill_profile(editor: Node, **values: str) -> None:
    """Types the given fields (name, endpoint, region, key_id, secret, token)."""
    for field, value in values.items():
        editor.find(*PROFILE_FIELDS[field]).set_text(value)


def test_connection(editor: Node) -> str:
    """Presses Test connection and returns the sentence it ends with.

    The outcome is the label text that was not there before the press, so a
    second test in the same editor must end differently from the first.
    """
    before = {n.name for n in editor.find_all("label")}
    editor.find("push button", "Test connection").press()
    label = wait_for(lambda: next((n for n in editor.find_all("label")
                                   if n.name not in before
                                   and n.name != "Testing connection\u2026"), None),
                     "the connection test's outcome")
    return label.name


def create_profile(app: App, name: str, endpoint: str, key_id: str, secret: str,
                   region: str = "us-east-1") -> None:
    """Profiles → Manage profiles… → New…: a local profile, used from now on."""
    menu(app, "Profiles", "Manage profiles\u2026")
    manager = app.window("Profiles")
    manager.find("push button", "New\u2026").press()
    editor = app.window("New profile")
    fill_profile(editor, name=name, endpoint=endpoint, region=region, key_id=key_id,
                 secret=secret)
    if "checked" not in editor.find("check box", "Use this profile now").states:
        editor.find("check box", "Use this profile now").press()
    save_and_close(app, editor, manager)


def edit_profile(app: App, entry: str) -> tuple:
    """Profiles → Manage profiles…, the entry, Edit…: (manager, editor)."""
    menu(app, "Profiles", "Manage profiles\u2026")
    manager = app.window("Profiles")
    manager.find("list", "Profiles").cell(entry).click()
    manager.find("push button", "Edit\u2026").press()
    return manager, app.window("Edit profile")


def save_and_close(app: App, editor: Node, manager: Node) -> None:
    """Saves the editor's profile and closes the manager behind it."""
    save_profile(app, editor, back_to=manager)
    close_manager(app, manager)


def save_profile(app: App, editor: Node, back_to: Node) -> None:
    title = editor.name
    editor.find("push button", "Save").press()
    app.closed(title, back_to=back_to)


def profile_rows(manager: Node) -> list:
    return manager.find("list", "Profiles").column()


def close_manager(app: App, manager: Node) -> None:
    manager.find("push button", "Close").press()
    app.closed("Profiles", back_to=app.main)


# ---- accessibility ------------------------------------------------------------------

# Roles a person operates; each needs a name a screen reader can say. A
# scroll bar is not among them: it takes no focus, and a screen reader names
# it by its orientation beside the named view it scrolls.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "text",
                 "password text", "combo box", "spin button", "list", "tree", "table",
                 "tree table", "menu item", "page tab", "slider"}


def unnamed_controls(window: Node) -> list:
    """The controls showing in a window that have no accessible name."""
    return [f"{n.role} in {Node(n.acc.parent, n.s)!r}" for n in window.find_all()
            if n.role in CONTROL_ROLES and not n.name.strip()]


def assert_named(window: Node) -> None:
    missing = unnamed_controls(window)
    assert not missing, f"controls without a name in {window!r}: {missing}"


# ---- message boxes ------------------------------------------------------------------


def message_box(app: App, title: str = ERROR_TITLE) -> Node:
    box = app.window(title)
    assert_named(box)
    return box


def message_text(box: Node) -> str:
    """The box's message (its labels, without the icon's empty one)."""
    return "\n".join(n.name for n in box.find_all("label") if n.name)


def dismiss(app: App, box: Node, button: str = "OK", back_to: Node = None) -> None:
    title = box.name
    box.find("push button", button).press()
    app.closed(title, back_to=back_to if back_to is not None else app.main)
