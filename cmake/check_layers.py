#!/usr/bin/env python3
"""Holds every #include line of a source tree to the layer rules of the build.

    check_layers.py --layer=<name>:<may include,...> ... \\
                    --sealed=<layer,...>:<header prefix> ... <src dir>

Each folder directly under <src dir> is a layer and must have a --layer rule;
a file directly in <src dir> (main.cpp) is the program and may include any
layer. An include of ours is quoted ("core/log.h"), names its layer by its
first folder, and must be the file's own layer or one it may include. An
outside header is bracketed; one whose path starts with a sealed prefix may
appear only in the layers named with that prefix. Prints one line per
refused include; exits 1 if any.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def parse_rule(text, what):
    name, sep, rest = text.partition(":")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"{what} rule {text!r} is not <name>:<list>")
    return name, rest


def read_rules(layer_rules, sealed_rules):
    """The --layer and --sealed texts as {layer: may include} and
    [(header prefix, owners)]."""
    layers = {}
    for text in layer_rules:
        name, allowed = parse_rule(text, "layer")
        layers[name] = {n for n in allowed.split(",") if n}
    sealed = []
    for text in sealed_rules:
        owners, prefix = parse_rule(text, "sealed")
        sealed.append((prefix, set(owners.split(","))))
    return layers, sealed


def check_include(layer, layers, sealed, bracket, path):
    """The reason `layer` may not include `path`, or None. Quoted includes
    are ours, bracketed ones outside headers (<net/if.h> is no layer)."""
    if bracket == '"':
        first = path.split("/", 1)[0]
        if "/" not in path or first not in layers:
            return f'"{path}" names no layer; ours are included as "<layer>/<file>"'
        if layer is None or first == layer or first in layers[layer]:
            return None
        allowed = ", ".join(sorted(layers[layer])) or "no other layer"
        return f'{layer} may include {allowed}, not "{path}"'
    for prefix, owners in sealed:
        if path.startswith(prefix) and layer not in owners:
            return f"<{path}> belongs to {', '.join(sorted(owners))} only"
    return None


def check_tree(src, layers, sealed):
    """Every refused include under `src`, as "file:line: reason" texts."""
    problems = []
    for file in sorted(src.rglob("*")):
        if not file.is_file() or file.suffix not in SOURCE_SUFFIXES:
            continue
        parts = file.relative_to(src).parts
        layer = parts[0] if len(parts) > 1 else None
        shown = file.relative_to(src.parent)
        if layer is not None and layer not in layers:
            problems.append(f"{shown}: {layer}/ is not a layer of the build")
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            reason = check_include(layer, layers, sealed, match.group(1), match.group(2))
            if reason:
                problems.append(f"{shown}:{number}: {reason}")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layer", action="append", default=[])
    parser.add_argument("--sealed", action="append", default=[])
    parser.add_argument("src", type=pathlib.Path)
    args = parser.parse_args(argv)
    layers, sealed = read_rules(args.layer, args.sealed)
    if not args.src.is_dir():
        print(f"{args.src}: no such directory", file=sys.stderr)
        return 2
    problems = check_tree(args.src.resolve(), layers, sealed)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) outside the layer rules", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
