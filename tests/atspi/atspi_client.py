#!/usr/bin/python3
"""An assistive-technology client for the bridge tests: it reads and drives the window only
through the desktop accessibility bus, as a screen reader or an automation tool would.

  atspi_client.py APP_NAME journey NAME HOST  walks the add-connection journey
  atspi_client.py APP_NAME dump               prints the application's tree as JSON
  atspi_client.py APP_NAME terminal           prints the terminal's text, line by line, as JSON

Every wait is bounded; a failure prints one line naming the step and exits non-zero."""

import json
import sys
import time

import gi
import pyatspi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib

STEP_LIMIT_S = 30.0
POLL_S = 0.05


def fail(step):
    print("FAILED: " + step, flush=True)
    sys.exit(1)


def wait_for(step, probe):
    deadline = time.monotonic() + STEP_LIMIT_S
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the tree may change under a walk; look again
            found = None
        if found:
            return found
        time.sleep(POLL_S)
    fail(step)


def find_app(name):
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        return None
    return wait_for("application " + name + " on the desktop", probe)


def find(root, role, name):
    return pyatspi.findDescendant(root, lambda n: n is not None and n.getRole() == role and n.name == name)


def wait_node(root, role, name):
    return wait_for("%s %r" % (role, name),
                    lambda: find(root, role, name))


def set_entry(app, label, text):
    entry = wait_node(app, pyatspi.ROLE_ENTRY, label)
    entry.queryEditableText().setTextContents(text)
    wait_for("the %r entry reading back its new text" % label,
             lambda: entry.queryText().getText(0, -1) == text)
    return entry


def journey(app, new_name, host):
    # Focus events are collected from the start; the search field is focused last.
    focused = []

    def on_focus(event):
        # A node focused on the way may be gone by the time its event is read.
        try:
            if event.detail1 == 1 or event.type.startswith("focus"):
                focused.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused", "focus:")

    # Text set through the bus is announced as an insertion, as typing would be. The form
    # has closed by the time the events are read, so only their text is kept.
    inserted = []

    def on_insert(event):
        inserted.append(event.any_data)

    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")

    # Setting a field's text leaves its caret at the end, and readers are told where it went.
    caret_moves = []

    def on_caret(event):
        caret_moves.append(event.detail1)

    pyatspi.Registry.registerEventListener(on_caret, "object:text-caret-moved")

    add = wait_node(app, pyatspi.ROLE_PUSH_BUTTON, "Add connection")
    if not add.queryAction().doAction(0):
        fail("activating Add connection")
    name = set_entry(app, "Connection name", new_name)
    # A reader moving by words gets the word under the offset, as the editor's Control+arrow sees it.
    last_word = new_name.split()[-1]
    word = name.queryText().getTextAtOffset(len(new_name) - 1, pyatspi.TEXT_BOUNDARY_WORD_START)
    if word[0] != last_word or word[2] != len(new_name):
        fail("the word at the end of the name (got %r)" % (word,))
    print("WORD " + word[0], flush=True)
    set_entry(app, "Host name or IP address", host)
    save = wait_node(app, pyatspi.ROLE_PUSH_BUTTON, "Save connection")
    if not save.queryAction().doAction(0):
        fail("activating Save connection")
    item = wait_for("a list item labelled " + new_name,
                    lambda: pyatspi.findDescendant(
                        app, lambda n: n is not None and n.getRole() == pyatspi.ROLE_LIST_ITEM
                        and new_name in n.name))
    print("ITEM " + item.name, flush=True)

    search = wait_node(app, pyatspi.ROLE_ENTRY, "Search saved connections")
    if not search.queryAction().doAction(0):
        fail("activating the search field")

    loop = GLib.MainLoop()
    deadline = time.monotonic() + STEP_LIMIT_S

    def heard_all():
        return ("Search saved connections" in focused and new_name in inserted
                and len(new_name) in caret_moves)

    def check():
        if heard_all() or time.monotonic() > deadline:
            loop.quit()
            return False
        return True

    GLib.timeout_add(int(POLL_S * 1000), check)
    loop.run()
    if "Search saved connections" not in focused:
        fail("a focus event from the search field (got %r)" % focused)
    print("FOCUS Search saved connections", flush=True)
    if new_name not in inserted:
        fail("a text insertion event carrying the new name (got %r)" % inserted)
    print("INSERTED " + new_name, flush=True)
    if len(new_name) not in caret_moves:
        fail("the caret moving to the end of the new name, offset %d (got %r)"
             % (len(new_name), caret_moves))
    print("CARET %d" % len(new_name), flush=True)


STATE_NAMES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_EXPANDED: "expanded",
    pyatspi.STATE_EXPANDABLE: "expandable",
    pyatspi.STATE_CHECKABLE: "checkable",
    pyatspi.STATE_MODAL: "modal",
    pyatspi.STATE_SHOWING: "showing",
}


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def value_text(node):
    try:
        node.queryValue()
    except NotImplementedError:
        return None
    return Atspi.Value.get_text(node)


def attribute(node, name):
    for pair in node.getAttributes():
        key, _, value = pair.partition(":")
        if key == name:
            return value
    return None


def dump_node(node):
    states = node.getState()
    return {
        "actions": action_names(node),
        "value": value_text(node),
        "value_attribute": attribute(node, "value"),
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "states": sorted(name for state, name in STATE_NAMES.items() if states.contains(state)),
        "children": [dump_node(child) for child in node],
    }


def terminal(app):
    node = wait_node(app, pyatspi.ROLE_TERMINAL, "Interactive SSH terminal")
    text = node.queryText()
    lines = []
    offset = 0
    count = text.characterCount
    while offset < count:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if end <= offset:
            fail("the line at offset %d ends at %d" % (offset, end))
        lines.append(line)
        offset = end
    caret_line = text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)[0]
    print(json.dumps({"text": text.getText(0, -1), "lines": lines, "caret_line": caret_line}), flush=True)


def main():
    if len(sys.argv) < 3:
        fail("usage: atspi_client.py APP_NAME journey NAME HOST | dump")
    app = find_app(sys.argv[1])
    if sys.argv[2] == "journey" and len(sys.argv) == 5:
        journey(app, sys.argv[3], sys.argv[4])
    elif sys.argv[2] == "terminal":
        terminal(app)
    elif sys.argv[2] == "dump":
        wait_for("the application's window", lambda: app.childCount > 0)
        print(json.dumps([dump_node(child) for child in app]), flush=True)
    else:
        fail("unknown command")


main()
