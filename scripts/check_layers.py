#!/usr/bin/env python3
"""Fails when the folders under src/ stop depending one way only.

Each folder sits in one layer. A folder may include headers of its own layer and of the layers
below it, never of one above; folders of one layer must not include each other in a cycle.
A folder missing from the table fails too, so a new one is placed before it is used. Each
folder's CMakeLists.txt compiles only its own sources.

Usage: check_layers.py [repository root]
"""
import pathlib
import re
import sys

# Highest first.
LAYERS = [
    ["main"],
    ["routes"],
    ["assets", "files_api", "rpc", "voice", "webdav"],
    ["access"],
    ["http", "media_types", "storage"],
    ["config", "runtime"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.MULTILINE)
FOREIGN_SOURCE = re.compile(r"\$\{(?:PROJECT|CMAKE)_SOURCE_DIR\}/src/|\.\./")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    rank = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
    problems = []

    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in rank:
            problems.append(f"src/{folder}: not in the layer table of {pathlib.Path(__file__).name}")

    edges = {}  # folder -> {included folder: first file that includes it}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included == folder or included not in rank or folder not in rank:
                continue
            edges.setdefault(folder, {}).setdefault(included, path.relative_to(root))
            if rank[included] < rank[folder]:
                problems.append(f"{path.relative_to(root)}: includes {included}/, a layer above {folder}/")

    # Within a layer: a cycle among folders, found by a depth-first walk.
    state = {}

    def walk(folder, trail):
        state[folder] = "open"
        for included in sorted(edges.get(folder, {})):
            if state.get(included) == "open":
                cycle = trail[trail.index(included):] + [included]
                problems.append("cycle: " + " -> ".join(f"{f}/" for f in cycle))
            elif included not in state:
                walk(included, trail + [included])
        state[folder] = "done"

    for folder in sorted(edges):
        if folder not in state:
            walk(folder, [folder])

    for cmake in sorted(src.glob("*/CMakeLists.txt")):
        for number, line in enumerate(cmake.read_text(encoding="utf-8").splitlines(), 1):
            if FOREIGN_SOURCE.search(line.split("#", 1)[0]):
                problems.append(f"{cmake.relative_to(root)}:{number}: names a source outside its folder")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"layers: {len(folders)} folders under src/, dependencies point downward only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
