#!/usr/bin/env python3
"""Checks that includes run down the layers listed in cmake/layers.txt.

A source file may include headers of its own layer and of the layers below it.
Reports every include of a higher layer, every pair of top-level folders that
include each other, and every source folder missing from the table.

Usage: check-layers.py [--root DIR] [--table FILE]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp", ".mm")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# Folders of the repository that hold no engine code.
NOT_LAYERED = {"build", "cmake", "scripts", "docs"}


def within(path, folder):
    return path == folder or path.startswith(folder + "/")


def named_by(path, name):
    """True when `name` is the path, a folder holding it, or the path without
    its extension (one exception line then covers a header and its source)."""
    return within(path, name) or os.path.splitext(path)[0] == name


class Table:
    def __init__(self):
        self.layers = []      # entries bottom to top: "core" or "files/persistence"
        self.allowed = {}     # (file or folder, include or folder) -> reason
        self.errors = []

    def layer_of(self, path):
        """Index of the longest table entry that holds `path`, or None."""
        best, best_len = None, -1
        for index, entry in enumerate(self.layers):
            if within(path, entry) and len(entry) > best_len:
                best, best_len = index, len(entry)
        return best

    def exception_for(self, path, include):
        """The exception that lets `path` include `include`, or None."""
        for (source, target) in self.allowed:
            if named_by(path, source) and named_by(include, target):
                return (source, target)
        return None

    def top_folders(self):
        return {entry.split("/")[0] for entry in self.layers}


def read_table(path):
    table = Table()
    seen = set()
    with open(path, encoding="utf-8") as lines:
        for number, raw in enumerate(lines, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{number}"
            if line.startswith("allow "):
                match = re.fullmatch(r"allow\s+(\S+)\s+->\s+(\S+)\s*:\s*(.+)", line)
                if not match:
                    table.errors.append(f'{where}: an exception reads "allow <file or folder> -> <include or folder>: <reason>"')
                    continue
                table.allowed[(match.group(1), match.group(2))] = match.group(3)
                continue
            if " " in line or line.endswith("/"):
                table.errors.append(f'{where}: "{line}" is not a folder; one folder per line, bottom to top')
                continue
            if line in seen:
                table.errors.append(f'{where}: "{line}" is listed twice')
                continue
            seen.add(line)
            table.layers.append(line)
    return table


def source_files(root, table):
    """Yields repository-relative paths of every C and C++ source, and reports
    top-level folders with sources that the table does not place."""
    known = table.top_folders()
    for top in sorted(os.listdir(root)):
        folder = os.path.join(root, top)
        if not os.path.isdir(folder) or top.startswith(".") or top in NOT_LAYERED or top.startswith("build"):
            continue
        found = []
        for directory, subdirs, files in os.walk(folder):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
        if found and top not in known:
            table.errors.append(f'{top}/: holds sources but is not in the layer table; add it at its place')
            continue
        yield from found


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match and match.group(1):
                yield number, match.group(1), True
            # The repository root is on the include path, which angle brackets search too.
            elif match and os.path.isfile(os.path.join(root, match.group(2))):
                yield number, match.group(2), False


def included_file(root, path, include, quoted):
    """The repository path an include reads: for a quoted one the compiler looks
    beside the including file first, so a spelling from there ("../x/y.h") counts as its target.
    From the root too, "x/../y/z.h" reads y/z.h."""
    from_root = os.path.normpath(include).replace(os.sep, "/")
    if not quoted:
        return from_root
    beside = os.path.normpath(os.path.join(os.path.dirname(path), include)).replace(os.sep, "/")
    if include.startswith(("./", "../")) or os.path.isfile(os.path.join(root, beside)):
        return beside
    return from_root


def describe(table, index):
    return f'"{table.layers[index]}" (layer {index + 1} of {len(table.layers)})'


def in_folder(path, names):
    return any(f"/{name}/" in f"/{path}" for name in names)


def is_test_helper(path):
    return in_folder(path, ("tests",))


def is_test_side(path):
    return in_folder(path, ("tests", "bench", "fuzz"))


def check(root, table_path):
    """Every problem found, as one message each."""
    table = read_table(table_path)
    sources = list(source_files(root, table))
    errors = list(table.errors)
    used_exceptions = set()
    # top folder -> top folder -> first (file, line, include) seen
    crossings = {}
    for path in sources:
        own = table.layer_of(path)
        if own is None:
            errors.append(f"{path}: not under any folder of the layer table")
            continue
        for number, include, quoted in includes_of(root, path):
            target_file = included_file(root, path, include, quoted)
            target = table.layer_of(target_file)
            if target is None:
                continue  # outside the layered folders
            where = f"{path}:{number}"
            if is_test_helper(target_file) and not is_test_side(path):
                errors.append(f'{where}: includes "{include}": engine code never includes a test helper')
                continue
            exception = table.exception_for(path, target_file) if target > own else None
            if exception is not None:
                used_exceptions.add(exception)
                continue
            top_from, top_to = path.split("/")[0], target_file.split("/")[0]
            if top_from != top_to:
                crossings.setdefault(top_from, {}).setdefault(top_to, (where, include))
            if target <= own:
                continue
            errors.append(
                f'{where}: includes "{include}": {describe(table, own)} may not include '
                f"{describe(table, target)}; includes go down the layers only "
                "(move the code down, or let the higher layer register a hook)")
    for low, targets in sorted(crossings.items()):
        for high, (where, include) in sorted(targets.items()):
            back = crossings.get(high, {}).get(low)
            if back is None or low > high:
                continue
            errors.append(
                f'folders "{low}" and "{high}" include each other: {where} includes "{include}" '
                f'and {back[0]} includes "{back[1]}"; two folders may not depend on each other')
    for (source, target) in sorted(table.allowed):
        if (source, target) not in used_exceptions:
            errors.append(f'{os.path.relpath(table_path, root)}: exception "allow {source} -> {target}" is not needed any more; remove it')
    return errors


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--table", default=None)
    args = parser.parse_args()
    table = args.table or os.path.join(args.root, "cmake", "layers.txt")
    errors = check(args.root, table)
    for error in errors:
        print(f"layers: {error}", file=sys.stderr)
    if errors:
        print(f"layers: {len(errors)} problem(s); the order is in {os.path.relpath(table, args.root)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
