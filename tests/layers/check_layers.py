#!/usr/bin/env python3
"""Fails when a source file includes a header of a room above its own.

The include graph must match the link graph: each library may include its
own headers and those of the libraries it links, directly or through the
libraries below them, and nothing else of the tree.
"""
import pathlib
import re
import sys

# Library -> the libraries it links directly.
LINKS = {
    "base": [],
    "backend": ["base"],
    "devices": ["backend"],
    "terminal": ["backend", "devices"],
    "files": ["base"],
    "console": ["backend", "devices"],
    "screen": ["console"],
    "pulldown": ["screen"],
    "clients": ["files"],
    "client_actions": ["clients", "console"],
    "shell": ["pulldown", "client_actions"],
    "darodu": ["shell", "terminal"],
    "clientdat": ["clients"],
}

# Path prefix -> the library its files belong to; the longest prefix wins.
OWNERS = {
    "base/": "base",
    "backend/": "backend",
    "devices/": "devices",
    "terminal/": "terminal",
    "files/": "files",
    "console/": "console",
    "screen/": "screen",
    "pulldown/": "pulldown",
    "clients/": "clients",
    "clients/actions": "client_actions",
    "darodu/": "shell",
    "darodu/main.cpp": "darodu",
    "clientdat/": "clientdat",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def owner(path):
    best = None
    for prefix, lib in OWNERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, lib)
    return best[1] if best else None


def reachable(lib):
    seen, todo = set(), [lib]
    while todo:
        current = todo.pop()
        if current not in seen:
            seen.add(current)
            todo.extend(LINKS[current])
    return seen


def main(root):
    root = pathlib.Path(root)
    faults = []
    checked = 0
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        lib = owner(rel)
        if lib is None:
            continue  # tests, benchmarks: they may use any room
        allowed = reachable(lib)
        checked += 1
        for header in INCLUDE.findall(source.read_text(errors="replace")):
            target = owner(header)
            if header.startswith("tests/"):
                faults.append(f"{rel}: includes test code {header}")
            elif target is not None and target not in allowed:
                faults.append(f"{rel} ({lib}): includes {header} ({target}), not linked")
    for fault in faults:
        print(fault)
    print(f"{checked} files checked, {len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
