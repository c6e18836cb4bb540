#!/usr/bin/env python3
"""Every #include "..." in rtd/ and rtdctl/ points down the rooms' order, as docs/design.md
draws it ("Rooms and arrows", and orvo-rtdctl's rooms): a file includes its own room, or a room
on a lower floor of its own program, or one of the rooms the module and orvo-rtdctl both stand
on (those below rtd/methods). Linking alone does not catch a header included up the order.

Usage: room_order.py <repository>
Prints each include that runs up the order, or into no room, and fails if there is one."""

import pathlib
import re
import sys

# room: (floor, program). The higher the floor, the higher the layer; "shared" rooms are the
# module's below rtd/methods, which orvo-rtdctl stands on too.
ROOMS = {
    # orvo-rtdctl: main.cpp and command_table → commands → report → check → machine → cli
    "rtdctl": (10, "rtdctl"),
    "rtdctl/commands": (9, "rtdctl"),
    "rtdctl/report": (8, "rtdctl"),
    "rtdctl/check": (7, "rtdctl"),
    "rtdctl/machine": (6, "rtdctl"),
    "rtdctl/cli": (5, "rtdctl"),
    # the module: plugin → request → methods → server, settings → logging → system, protocol
    "rtd/plugin": (7, "module"),
    "rtd/request": (6, "module"),
    "rtd/methods": (5, "module"),
    "rtd/server": (4, "shared"),
    "rtd/settings": (4, "shared"),
    "rtd/logging": (3, "shared"),
    "rtd/system": (2, "shared"),
    "rtd/protocol": (2, "shared"),
    # Beneath every room: the header hosts build with, and the facts the build writes.
    "include/orvo": (1, "shared"),
    "orvo": (1, "shared"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def room_of(path):
    """The room a repository path (or an include's path) is in: its longest folder in ROOMS."""
    folders = [room for room in ROOMS if path.startswith(room + "/")]
    return max(folders, key=len) if folders else None


def may_include(room, target):
    floor, program = ROOMS[room]
    target_floor, target_program = ROOMS[target]
    return target == room or (target_floor < floor and target_program in (program, "shared"))


def main():
    repository = pathlib.Path(sys.argv[1])
    wrong = []
    checked = 0
    for top in ("rtd", "rtdctl"):
        for file in sorted((repository / top).rglob("*")):
            if file.suffix not in (".h", ".hpp", ".cpp", ".cc", ".inc"):
                continue
            source = file.relative_to(repository).as_posix()
            room = room_of(source)
            lines = file.read_text(encoding="utf-8").splitlines()
            for number, line in enumerate(lines, 1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                checked += 1
                included = found.group(1)
                target = room_of(included)
                if room is None or target is None:
                    wrong.append(f"{source}:{number}: {included}: not in a room of the order "
                                 f"(tests/rooms/room_order.py lists them)")
                elif not may_include(room, target):
                    wrong.append(f"{source}:{number}: {included}: {room} includes {target}, "
                                 f"which is not below it")
    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} of {checked} includes run up the room order or into no room")
        return 1
    print(f"{checked} includes follow the room order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
