#!/usr/bin/env python3
"""Fails when an include in app/ points from a lower folder to a higher one,
or when folders include each other in a circle.

The layers, lowest first. A file belongs to the longest entry that prefixes
its path below app/ (an entry names a folder or, at the top of ui/, one
file's stem). A file may include its own layer or any lower one.

  check_layers.py [APP_DIR]      (default: the app/ beside this script's repository)
"""
import os
import re
import sys

LAYERS = [
    "core/utils",
    "core/async",
    "core/storage",
    "core/l10n",
    "core/net",
    "core/theme",
    "core/features",
    "core/services",
    "core/state",
    "core/controllers",
    "ui/theme",
    "ui/components",
    "ui/navigation",
    "ui/app_scope",
    "ui/features",
    "ui",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|ui)/[^"]+)"')


def layer_of(path):
    """The index of the layer a path below app/ (without extension) is in."""
    best = None
    for index, prefix in enumerate(LAYERS):
        if path == prefix or path.startswith(prefix + "/") or path.startswith(prefix + "."):
            if best is None or len(prefix) > len(LAYERS[best]):
                best = index
    return best


def unit_of(path):
    """Where circles are looked for: each layer, and inside the two feature
    layers each feature's folder (core/features/keys, ui/features/home)."""
    layer = LAYERS[layer_of(path)]
    if layer in ("core/features", "ui/features"):
        rest = path[len(layer) + 1:].split("/")
        if len(rest) > 1:
            return layer + "/" + rest[0]
    return layer


def sources(app_dir):
    for folder, _, files in os.walk(app_dir):
        for name in sorted(files):
            if name.endswith((".hpp", ".cpp", ".h", ".cc")):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, app_dir).replace(os.sep, "/"), full


def find_cycles(edges):
    """Every strongly connected group of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    app_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "app")
    problems = []
    edges = {}
    witness = {}
    for rel, full in sources(app_dir):
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: in no layer; add its folder to LAYERS")
            continue
        with open(full, encoding="utf-8", errors="replace") as handle:
            for number, line in enumerate(handle, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                theirs = layer_of(target)
                if theirs is not None and theirs > own:
                    problems.append(
                        f"{rel}:{number}: includes {target}, which is above it "
                        f"({LAYERS[own]} < {LAYERS[theirs]})")
                if theirs is None:
                    continue
                a, b = unit_of(rel), unit_of(target)
                if a != b:
                    edges.setdefault(a, set()).add(b)
                    witness.setdefault((a, b), f"{rel}:{number}")
    for group in find_cycles(edges):
        links = [f"{witness[(a, b)]} ({a} -> {b})" for a in group for b in group
                 if (a, b) in witness]
        problems.append("circle between " + ", ".join(group) + ": " + "; ".join(links))
    for line in problems:
        print(line)
    print(f"layers: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
