#!/usr/bin/env python3
"""The library's section-3 manual against the header, the sources and the library itself.

Every exported function is named by exactly one page, whose synopsis declares it as the
header does (normalised prototypes; the two types too); every log format of the sources is
listed, with its level, and no other; the pages render without a warning from groff and man,
within 80 columns;
every example compiles with -Werror and links against the library, and those marked to run
run on a fresh sim state (with the proof that the tool signs, where the marker names one); an install of the dev component opens every function's page with
"man 3 NAME".

Arguments: the source tree, the build tree, the library file, the tool (a command), then the
C compiler and its flags for the examples (the sanitizers' among them), and after "--" the
emulator of a cross build's programs, if any.
"""
import os
import atexit
import re
import shutil
import subprocess
import sys
import tempfile

source_dir, build_dir, library, tool = sys.argv[1:5]
rest = sys.argv[5:]
emulator = rest[rest.index("--") + 1:] if "--" in rest else []
compiler = rest[:rest.index("--")] if "--" in rest else rest
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def normalise(text):
    text = re.sub(r"\s+", " ", text).strip()
    text = re.sub(r"\s*\*\s*", " *", text)
    text = re.sub(r"\(\s+", "(", text)
    text = re.sub(r"\s+\)", ")", text)
    return re.sub(r"\s*,\s*", ", ", text)


FUNCTION = re.compile(r"([A-Za-z_][\w \t\n*]*?\b(\w+)\s*\([^;{}()]*(?:\([^()]*\)[^;{}()]*)*\))\s*;")
TYPE = re.compile(r"typedef\s+struct\b([^{]*)\{([^}]*)\}\s*(\w+)\s*;")


def declarations(text):
    """Function prototypes and struct typedefs of C text: {name: normalised text}."""
    found = {}
    for match in TYPE.finditer(text):
        found[match.group(3)] = normalise(match.group(0))
    text = TYPE.sub("", text)
    for match in FUNCTION.finditer(text):
        if match.group(2) not in ("static_assert", "_Static_assert"):
            found[match.group(2)] = normalise(match.group(1))
    return found


def header_declarations():
    with open(os.path.join(source_dir, "include", "prodline.h")) as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    text = text.replace('extern "C" {', " ")
    return declarations(text)


def rendered(page):
    """The page as man shows it, without formatting, 300 columns wide so that no line wraps."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="300", MAN_KEEP_FORMATTING="")
    text = subprocess.run(["man", "-l", page], env=env, capture_output=True, text=True,
                          check=True).stdout
    return re.sub(r".\x08", "", text)


def sections(text):
    """{SECTION: its body} of rendered text."""
    found, name = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]*$", line):
            name = line.strip()
            found[name] = []
        elif name:
            found[name].append(line)
    return {key: "\n".join(lines) for key, lines in found.items()}


def unescape(roff):
    for escape, plain in (("\\e", "\\"), ("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'),
                          ("\\&", "")):
        roff = roff.replace(escape, plain)
    return roff


def page_log_lines(source):
    """(format, level) of each log line that the page's LOGGING section lists: a .TP whose
    tag is the format in bold, followed by " (info)" for the info level."""
    body = re.search(r"^\.SH LOGGING\n(.*?)(?=^\.SH )", source, flags=re.S | re.M)
    if not body:
        return []
    lines = []
    for tag in re.findall(r"^\.TP\n(.*)$", body.group(1), flags=re.M):
        match = re.fullmatch(r'\.B "(.*)"', tag) or re.fullmatch(r'\.BR "(.*)" " \(info\)"', tag)
        if not match:
            fail(f"a LOGGING tag that is not a format: {tag}")
            continue
        lines.append((unescape(match.group(1)), "info" if tag.startswith(".BR") else "error"))
    return lines


def code_log_lines():
    """(format, level) of every log statement of the library's sources."""
    lines = set()
    statement = re.compile(r'\bLOG([EI])\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
    for root, _, files in os.walk(os.path.join(source_dir, "src")):
        for name in files:
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(root, name)) as f:
                    for match in statement.finditer(f.read()):
                        text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(2)))
                        lines.add((text, "info" if match.group(1) == "I" else "error"))
    return lines


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


header = header_declarations()
with open(os.path.join(source_dir, "src", "prodline.map")) as f:
    exported = set(re.findall(r"^\s+(\w+);", f.read(), flags=re.M))
functions = {name for name in header if name not in ("TlvInfo", "TlvElement")}
if functions != exported or len(functions) != 32:
    fail(f"the header declares {sorted(functions ^ exported)} unlike the version script")

pages = sorted(os.path.join(build_dir, "man3", name)
               for name in os.listdir(os.path.join(build_dir, "man3")) if name.endswith(".3"))
documented = {}
page_lines = set()
work = tempfile.mkdtemp(prefix="prodline-manual-")
atexit.register(shutil.rmtree, work, True)
state = os.path.join(work, "state")
env = dict(os.environ, PRODLINE_SIM_DIR=state, PRODLINE_SIM_LOG="off",
           PRODLINE_JOURNAL="sqlite:" + os.path.join(work, "journal.sqlite"))
init = run(["sh", "-c", tool + ' sim init >/dev/null'], env=env)
if init.returncode != 0:
    fail(f"prodline sim init: {init.stderr}")
library_dir = os.path.dirname(library)
# The link finds what the library needs where the library's own search path says, which a
# cross linker does not read by itself.
dynamic = run(["readelf", "-d", library]).stdout
runpath = re.search(r"\((?:RUNPATH|RPATH)\).*\[(.*)\]", dynamic)
link_paths = [library_dir] + [entry.replace("$ORIGIN", library_dir)
                              for entry in (runpath.group(1).split(":") if runpath else [])
                              if entry]
for page in pages:
    name = os.path.basename(page)
    with open(page) as f:
        source = f.read()
    text = rendered(page)
    parts = sections(text)
    names = re.findall(r"\w+", " ".join(parts.get("NAME", "").split(" - ")[:1]))
    if not names:
        fail(f"{name}: no NAME")
    synopsis = declarations(parts.get("SYNOPSIS", ""))
    for function in names:
        if name == "libprodline.3" and function == "libprodline":
            continue
        if function not in functions:
            fail(f"{name} names {function}, which the header does not declare")
            continue
        if function in documented:
            fail(f"{function} is named by {documented[function]} and {name}")
        documented[function] = name
        if synopsis.get(function) != header[function]:
            fail(f"{name}: the synopsis of {function} is '{synopsis.get(function)}', "
                 f"the header's '{header[function]}'")
    for declared in synopsis:
        if declared in ("TlvInfo", "TlvElement"):
            if synopsis[declared] != header[declared]:
                fail(f"{name}: {declared} is '{synopsis[declared]}', the header's "
                     f"'{header[declared]}'")
        elif declared not in names:
            fail(f"{name}: the synopsis declares {declared}, which NAME does not list")
    if name != "libprodline.3":
        for section in ("SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "LOGGING", "THREAD SAFETY",
                        "OWNERSHIP", "EXAMPLES", "SEE ALSO"):
            if section not in parts:
                fail(f"{name}: no {section} section")
    page_lines.update(page_log_lines(source))

    warnings = run(["groff", "-t", "-man", "-Tutf8", "-ww", page]).stderr
    if warnings:
        fail(f"{name}: groff warns: {warnings}")
    warnings = run(["man", "--warnings", "-l", page],
                   env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")).stderr
    if warnings:
        fail(f"{name}: man warns: {warnings}")
    narrow = run(["man", "-l", page], env=dict(os.environ, LC_ALL="C", MANWIDTH="80")).stdout
    for line in narrow.splitlines():
        if len(line) > 80:
            fail(f"{name}: a line over 80 columns: {line}")

    examples = re.findall(r'^\.\\" example: (\w+)(.*)\n\.EX\n(.*?)^\.EE$', source,
                          flags=re.S | re.M)
    if name != "libprodline.3" and not examples:
        fail(f"{name}: no example marked run or build")
    for number, (mode, marker, code) in enumerate(examples):
        program = os.path.join(work, f"{name}.{number}")
        with open(program + ".c", "w") as f:
            f.write(unescape(code))
        build = run(compiler + ["-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
                                "-I" + os.path.join(source_dir, "include"),
                                "-I" + os.path.join(build_dir, "include"), program + ".c",
                                "-o", program, library, "-Wl,-rpath," + library_dir,
                                "-Wl,-rpath-link," + ":".join(link_paths)])
        if build.returncode != 0:
            fail(f"{name}: example {number} does not build:\n{build.stderr}")
            continue
        if mode == "run":
            arguments = []
            signed = re.fullmatch(r' with the proof of "prodline (sign [^"]*)"', marker)
            if signed:
                proof = run(["sh", "-c", f"{tool} {signed.group(1)}"], env=env)
                arguments = re.findall(r"^proof=(\S+)$", proof.stdout, flags=re.M)
                if len(arguments) != 1:
                    fail(f"{name}: the tool signs no proof for example {number}: {proof.stderr}")
            elif marker:
                fail(f"{name}: example {number} is marked '{mode}{marker}'")
            ran = run(emulator + [program] + arguments, cwd=work, env=env, timeout=60)
            if ran.returncode != 0:
                fail(f"{name}: example {number} exits {ran.returncode}:\n{ran.stdout}{ran.stderr}")
        elif mode != "build":
            fail(f"{name}: example {number} is marked '{mode}', not run or build")

missing = functions - set(documented)
if missing:
    fail(f"no page names {sorted(missing)}")
code_lines = code_log_lines()
for line in sorted(code_lines - page_lines):
    fail(f"no page lists the log line {line}")
for line in sorted(page_lines - code_lines):
    fail(f"the pages list a log line that the library does not write: {line}")

# The installed pages: "man 3 NAME" opens the page that names NAME.
prefix = os.path.join(work, "prefix")
installed = run(["cmake", "--install", build_dir, "--component", "dev", "--prefix", prefix])
if installed.returncode != 0:
    fail(f"cmake --install --component dev: {installed.stderr}")
mandir = os.path.join(prefix, "share", "man")
for function, page in sorted(documented.items()):
    shown = run(["man", "-M", mandir, "3", function],
                env=dict(os.environ, LC_ALL="C", MANWIDTH="300", MANPATH=mandir))
    if shown.returncode != 0 or not re.search(rf"\b{function}\b", shown.stdout.split("SYNOPSIS")[0]):
        fail(f"man 3 {function} from the install does not open {page}: {shown.stderr}")

if failures:
    sys.exit(1)
print(f"manual: {len(pages)} pages, {len(documented)} functions, {len(code_lines)} log lines: ok")
