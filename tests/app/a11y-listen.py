#!/usr/bin/python3
# Listens on the accessibility bus as a screen reader does and prints, one
# JSON line each, the events of the process given by --pid: the AT-SPI type,
# the role and name of the source, and the text the event carries (the
# inserted text, the new name, or for a notification that appears the text of
# its labels, which is what Orca speaks). "ready" once the listeners are
# registered. Runs inside scripts/a11y-bus-run.sh; ends when stdin closes.
import argparse
import json
import sys

import pyatspi
from gi.repository import GLib

EVENTS = [
    "object:text-changed:insert",
    "object:property-change:accessible-name",
    "object:state-changed:showing",
    # Qt 6.4 sends none; listed so that a newer Qt's would show here.
    "object:announcement",
]


def describe(event):
    source = event.source
    role = source.getRoleName()
    text = event.any_data if isinstance(event.any_data, str) else ""
    if event.type.startswith("object:property-change:accessible-name"):
        text = source.name or ""
    elif event.type.startswith("object:state-changed:showing") and role == "notification":
        text = "".join(child.name or "" for child in source if child is not None)
    return {"type": str(event.type), "role": role, "name": source.name or "", "text": text,
            "detail1": event.detail1}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    pid = parser.parse_args().pid

    def on_event(event):
        try:
            if event.source is None or event.source.get_process_id() != pid:
                return
            line = describe(event)
        except Exception as error:  # the object went away before the query
            line = {"type": str(event.type), "error": str(error)}
        print(json.dumps(line, ensure_ascii=False), flush=True)

    for name in EVENTS:
        pyatspi.Registry.registerEventListener(on_event, name)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *_: pyatspi.Registry.stop() or False)
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
