#!/usr/bin/env python3
"""Prints the line and branch coverage of each file in an llvm-cov export (JSON), one row a
file and a total, as `llvm-cov report` does; with --list-misses, then the place of every
branch direction that no test took. With --leave-out-probes, the processor-feature probes are left out: the
loader's resolvers (src/hex/hex_dispatch.cpp), what the probes ask of the processor
(src/hex/hex_x86_cpu.h) and the Cpu* functions, which take one way on a given machine,
whatever the tests do.

usage: coverage-report.py ROOT EXPORT.json [--leave-out-probes] [--list-misses]"""
import json
import re
import sys

PROBE_FILES = re.compile(r"src/hex/(hex_dispatch\.cpp|hex_x86_cpu\.h)$")
PROBE_FUNCTIONS = re.compile(r"Cpu(Runs\w+|idLeaf)")


def probe_branches(functions):
    """{filename: (directions, directions taken)} of the probe functions, which are no
    templates: each has one copy of its branches."""
    found = {}
    for function in functions:
        if not PROBE_FUNCTIONS.search(function["name"]):
            continue
        total, taken = found.get(function["filenames"][0], (0, 0))
        for branch in function["branches"]:
            total += 2
            taken += (branch[4] > 0) + (branch[5] > 0)
        found[function["filenames"][0]] = (total, taken)
    return found


def missed_directions(branches):
    """[(line, column, 'true'|'false')] of the directions that no copy of a branch took (a
    template's or a macro's branch has a copy per instance)."""
    counts = {}
    for line, column, end_line, end_column, true_count, false_count, *_ in branches:
        place = (line, column, end_line, end_column)
        old = counts.get(place, (0, 0))
        counts[place] = (old[0] + true_count, old[1] + false_count)
    missed = []
    for (line, column, _, _), (true_count, false_count) in sorted(counts.items()):
        missed += [(line, column, d) for c, d in ((true_count, "true"), (false_count, "false"))
                   if c == 0]
    return missed


def percent(part, whole):
    return "-" if whole == 0 else f"{100.0 * part / whole:.2f}%"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    leave_out = "--leave-out-probes" in sys.argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    root, export = args
    with open(export, encoding="utf-8") as f:
        data = json.load(f)["data"][0]
    probes = probe_branches(data["functions"]) if leave_out else {}

    rows, misses = [], []
    for entry in sorted(data["files"], key=lambda e: e["filename"]):
        name = entry["filename"]
        if leave_out and PROBE_FILES.search(name):
            continue
        lines, branches = entry["summary"]["lines"], entry["summary"]["branches"]
        probe_total, probe_taken = probes.get(name, (0, 0))
        total, taken = branches["count"] - probe_total, branches["covered"] - probe_taken
        short = name[len(root):] if name.startswith(root) else name
        rows.append((short, lines["count"], lines["covered"], total, taken))
        if taken < total:
            misses += [(short, *m) for m in missed_directions(entry.get("branches", []))]

    width = max([len(r[0]) for r in rows] + [5])
    header = ("Filename", "Lines", "Missed", "Cover", "Branches", "Missed", "Cover")
    print(f"{header[0]:<{width}} {header[1]:>7} {header[2]:>7} {header[3]:>8} "
          f"{header[4]:>9} {header[5]:>7} {header[6]:>8}")
    for short, lines, covered, total, taken in rows + [("TOTAL", *map(sum, zip(*[r[1:] for r in rows])))]:
        print(f"{short:<{width}} {lines:>7} {lines - covered:>7} {percent(covered, lines):>8} "
              f"{total:>9} {total - taken:>7} {percent(taken, total):>8}")
    if leave_out:
        print("(left out: the processor-feature probes, hex_dispatch.cpp, hex_x86_cpu.h and the Cpu* "
              "functions)")
    if misses and "--list-misses" in sys.argv[1:]:
        print("branch directions never taken:")
        for short, line, column, direction in misses:
            print(f"  {short}:{line}:{column} {direction}")


if __name__ == "__main__":
    main()
