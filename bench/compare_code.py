#!/usr/bin/env python3
"""Which functions of the hex kernels and conversions and the search two builds compile to the same
instructions (by objdump), for the report's -O2 beside -O3.

    compare_code.py BUILD-O3 BUILD-O2  ->  two lines: "same NAME..." and "other NAME..."

Functions are named by their demangled names without arguments; a function that only one
build keeps out of line counts as compiled otherwise.
"""
import glob
import os
import re
import subprocess
import sys

OBJECTS = ["src/CMakeFiles/prodline_conversions.dir/hex/*.o",
           "src/CMakeFiles/prodline.dir/hex/hex_text.cpp.o",
           "src/CMakeFiles/prodline.dir/util/search.cpp.o"]
HEADER = re.compile(r"^[0-9a-f]+ <(.*)>:$")


def functions(path):
    """{function name: its instructions, addresses left out}."""
    text = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", path], check=True,
                          capture_output=True, text=True).stdout
    found, name = {}, None
    for line in text.splitlines():
        header = HEADER.match(line)
        if header:
            name = header.group(1).replace("(anonymous namespace)::", "").split("(")[0]
            found[name] = []
        elif name and "\t" in line:
            # Targets as offsets in their function, so that a function placed elsewhere in
            # its object compares the same.
            code = re.sub(r"\s+#.*", "", line.split(":", 1)[1].strip())
            found[name].append(re.sub(r"\b[0-9a-f]+ <([^>]*)>", r"<\1>", code))
    return found


def main():
    o3, o2 = sys.argv[1], sys.argv[2]
    same, other = [], []
    for pattern in OBJECTS:
        for path in sorted(glob.glob(os.path.join(o3, pattern))):
            a = functions(path)
            b = functions(os.path.join(o2, os.path.relpath(path, o3)))
            for name in sorted(set(a) | set(b)):
                (same if a.get(name) == b.get(name) else other).append(name.split("::")[-1])
    print("same " + " ".join(same))
    print("other " + " ".join(other))


if __name__ == "__main__":
    main()
