#!/usr/bin/env python3
"""Fails when a source file includes a header of a room above its own, or
when the README's diagram of the rooms is not the link graph.

The link graph is read from the rooms' CMakeLists.txt: the libraries and
programs each one adds, their sources, and the in-tree libraries each one
links (target_link_libraries, PUBLIC or PRIVATE alike). Each target may
include its own headers and those of the targets it links, directly or
through the targets below them, and nothing else of the tree.

The diagram in the README's Layout section is read as chains, one to a line:
"a <- b <- c" says that b links a and c links b. Every arrow there must be a
link, and every link must follow from the arrows.
"""
import pathlib
import re
import sys

COMMAND = re.compile(r"\b(add_subdirectory|add_library|add_executable|target_sources|"
                     r"target_link_libraries)\s*\(([^)]*)\)")
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT", "MODULE",
            "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def commands(cmake_file):
    text = "\n".join(line.split("#", 1)[0] for line in cmake_file.read_text().splitlines())
    for match in COMMAND.finditer(text):
        yield match.group(1), [arg.strip('"') for arg in match.group(2).split()]


class Graph:
    """The in-tree targets of the rooms: their files and their links."""

    def __init__(self, root):
        self.links = {}    # target -> the in-tree targets it links directly
        self.sources = {}  # source path -> its target
        self.dirs = {}     # room folder -> the targets it adds
        linked = {}
        rooms = [args[0] for name, args in commands(root / "CMakeLists.txt")
                 if name == "add_subdirectory" and not args[0].startswith(("tests", "bench"))]
        for room in rooms:
            for name, args in commands(root / room / "CMakeLists.txt"):
                target, rest = args[0], [a for a in args[1:] if a not in KEYWORDS]
                if name in ("add_library", "add_executable"):
                    self.links[target] = []
                    self.dirs.setdefault(room, []).append(target)
                if name in ("add_library", "add_executable", "target_sources"):
                    for source in rest:
                        self.sources[f"{room}/{source}"] = target
                elif name == "target_link_libraries":
                    linked.setdefault(target, []).extend(rest)
        for target, items in linked.items():
            self.links[target] += [item for item in items if item in self.links]

    def reachable(self, target, links=None):
        links = links or self.links
        seen, todo = set(), [target]
        while todo:
            current = todo.pop()
            if current not in seen:
                seen.add(current)
                todo.extend(links.get(current, []))
        return seen

    def owner(self, path):
        """The target a file of the tree belongs to: the one that compiles it,
        or for a header the one that compiles its .cpp, else the lowest
        target of its folder; None outside the rooms."""
        if path in self.sources:
            return self.sources[path]
        stem = path.rsplit(".", 1)[0]
        if stem + ".cpp" in self.sources:
            return self.sources[stem + ".cpp"]
        targets = self.dirs.get(path.split("/", 1)[0]) if "/" in path else None
        if not targets:
            return None
        lowest = [t for t in targets if not any(o in self.reachable(t) for o in targets if o != t)]
        return lowest[0] if len(lowest) == 1 else "?"


def diagram_faults(graph, readme):
    section = re.search(r"^## Layout\n(.*?)(?=^## )", readme.read_text(), re.M | re.S)
    lines = [line for line in (section.group(1) if section else "").splitlines()
             if line.startswith("    ") and "<-" in line]
    if not lines:
        return ["README.md: no diagram of the rooms in the Layout section"]
    drawn = {}
    for line in lines:
        chain = [name.strip() for name in line.split("<-")]
        for lower, upper in zip(chain, chain[1:]):
            drawn.setdefault(upper, set()).add(lower)
    faults = []
    names = set(drawn) | {lower for lowers in drawn.values() for lower in lowers}
    for name in sorted(names - set(graph.links)):
        faults.append(f"README.md: the diagram names {name}, which no room's CMakeLists.txt adds")
    for name in sorted(set(graph.links) - names):
        faults.append(f"README.md: the diagram leaves out {name}")
    for upper in sorted(drawn):
        for lower in sorted(drawn[upper]):
            if lower not in graph.links.get(upper, []):
                faults.append(f"README.md: the diagram has {lower} <- {upper}, which is not linked")
    for upper in sorted(graph.links):
        for lower in graph.links[upper]:
            if lower not in graph.reachable(upper, drawn):
                faults.append(f"README.md: the diagram misses {lower} <- {upper}")
    return faults


def include_faults(graph, root):
    faults, checked = [], 0
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        lib = graph.owner(rel)
        if lib is None:
            continue  # tests, benchmarks: they may use any room
        if lib == "?":
            faults.append(f"{rel}: no one library of its folder owns it")
            continue
        allowed = graph.reachable(lib)
        checked += 1
        for header in INCLUDE.findall(source.read_text(errors="replace")):
            target = graph.owner(header)
            if header.startswith("tests/"):
                faults.append(f"{rel}: includes test code {header}")
            elif target is not None and target not in allowed:
                faults.append(f"{rel} ({lib}): includes {header} ({target}), not linked")
    return faults, checked


def main(root):
    root = pathlib.Path(root)
    graph = Graph(root)
    faults, checked = include_faults(graph, root)
    faults += diagram_faults(graph, root / "README.md")
    for fault in faults:
        print(fault)
    print(f"{len(graph.links)} targets, {checked} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
