#!/usr/bin/env python3
"""The mutation run: puts each mutant of the lists in tests/mutation/ into a clean copy of the
tree, builds it, runs the CTest labels of its area and says whether a test failed (caught),
none did (missed) or the mutant did not build (broken); a mutant whose text is not in its
file exactly once is stale, and is not run. Ends with a table per area.

A list is one area: "labels: REGEX" (the ctest -L of the area), then one mutant a line,

    FILE `FIND` `REPLACE` WHY

FIND is an exact text of FILE, found once; REPLACE takes its place. Inside the backticks
"\\n" is a newline, "\\`" a backtick and "\\\\" a backslash; any other backslash stands for
itself. WHY says what fault the mutant is;
a WHY that begins "equivalent:" argues that no test can catch it. "#" begins a comment line.

scripts/mutation.sh --check parses every list and finds every text without building anything.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LISTS = os.path.join(ROOT, "tests", "mutation")
LINE = re.compile(r"^(\S+)\s+`((?:[^`\\]|\\.)*)`\s+`((?:[^`\\]|\\.)*)`\s+(\S.*)$")
EQUIVALENT = "equivalent:"
SLOW_LABELS = "^(e2e|tool)$"  # the scripts that drive the tool


class Mutant:
    def __init__(self, area, number, path, find, replace, why, where):
        self.area, self.number = area, number
        self.path, self.find, self.replace, self.why = path, find, replace, why
        self.where = where  # the list's file and line, for messages
        self.line = 0  # where FIND begins in FILE, once found
        self.result = None

    @property
    def name(self):
        return f"{self.area}-{self.number}"

    @property
    def equivalent(self):
        return self.why.startswith(EQUIVALENT)

    @property
    def key(self):
        """What the mutant is: a result recorded for another text is not its own."""
        return hashlib.sha256("\0".join((self.path, self.find, self.replace)).encode()).hexdigest()


def load_results(path, areas):
    """The results recorded by earlier runs, set on the mutants that are still the same."""
    try:
        with open(path) as f:
            recorded = json.load(f)
    except (OSError, ValueError):
        return
    for _, _, mutants in areas:
        for m in mutants:
            entry = recorded.get(m.name)
            if entry and entry.get("key") == m.key:
                m.result = entry["result"]


def save_results(path, areas):
    """The results of the mutants of areas, over those recorded before; a run of some areas
    keeps what the others' runs recorded."""
    try:
        with open(path) as f:
            recorded = json.load(f)
    except (OSError, ValueError):
        recorded = {}
    recorded.update({m.name: {"key": m.key, "result": m.result}
                     for _, _, mutants in areas for m in mutants if m.result})
    with open(path + ".new", "w") as f:
        json.dump(recorded, f, indent=0, sort_keys=True)
    os.replace(path + ".new", path)


def unescape(text):
    return re.sub(r"\\([n`\\])", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)


def read_lists(wanted):
    """The areas in the order of their files: (name, labels, mutants); errors of form."""
    areas, errors = [], []
    for entry in sorted(os.listdir(LISTS)):
        if not entry.endswith(".txt"):
            continue
        area = entry[:-4]
        path = os.path.join(LISTS, entry)
        labels, mutants = None, []
        with open(path, encoding="utf-8") as f:
            for n, text in enumerate(f, 1):
                text = text.rstrip("\n")
                where = f"tests/mutation/{entry}:{n}"
                if not text.strip() or text.lstrip().startswith("#"):
                    continue
                if text.startswith("labels:"):
                    labels = text[len("labels:"):].strip()
                    continue
                m = LINE.match(text)
                if m is None:
                    errors.append(f"{where}: not FILE `FIND` `REPLACE` WHY")
                    continue
                mutant = Mutant(area, len(mutants) + 1, m.group(1), unescape(m.group(2)),
                                unescape(m.group(3)), m.group(4), where)
                if mutant.find == mutant.replace:
                    errors.append(f"{where}: the replacement is the text itself")
                mutants.append(mutant)
        if labels is None:
            errors.append(f"tests/mutation/{entry}: no 'labels:' line")
        if not wanted or area in wanted:
            areas.append((area, labels or "", mutants))
    return areas, errors


def locate(tree, mutant):
    """The file's text when FIND is in it exactly once (mutant.line set), else None."""
    try:
        with open(os.path.join(tree, mutant.path), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return None
    if text.count(mutant.find) != 1:
        return None
    mutant.line = text[: text.index(mutant.find)].count("\n") + 1
    return text


def check(areas):
    """Every mutant's text found once in this tree: the stale ones' messages."""
    stale = []
    for _, _, mutants in areas:
        for mutant in mutants:
            if locate(ROOT, mutant) is None:
                stale.append(f"{mutant.where}: `{mutant.find}` is not in {mutant.path} once")
    return stale


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def run(command, cwd, log, timeout):
    """Runs command with its output appended to log: its exit status, or None on timeout."""
    with open(log, "a") as out:
        out.write(f"$ {' '.join(command)}\n")
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout, start_new_session=True).returncode
        except subprocess.TimeoutExpired:
            return None


class Slot:
    """A copy of the tree and its build, in which one mutant at a time is put and taken out."""

    def __init__(self, work, number, args):
        self.dir = os.path.join(work, f"slot-{number}")
        self.tree = os.path.join(self.dir, "tree")
        self.build = os.path.join(self.tree, "build", "dev")
        self.log = os.path.join(self.dir, "log")
        self.args = args

    def lay_out(self):
        """The tree's tracked files as the working tree holds them; a slot of an earlier run
        keeps its build, and a file that differs is copied with a new time, so that the build
        makes it again."""
        os.makedirs(self.tree, exist_ok=True)
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                               capture_output=True).stdout.decode().split("\0")
        wanted = {rel for rel in files if rel and os.path.lexists(os.path.join(ROOT, rel))}
        for rel in wanted:
            source, target = os.path.join(ROOT, rel), os.path.join(self.tree, rel)
            if os.path.islink(source) or os.path.islink(target):
                if os.path.lexists(target):
                    os.unlink(target)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                os.symlink(os.readlink(source), target)
                continue
            if os.path.isfile(target) and same_bytes(source, target):
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
            shutil.copymode(source, target)
        for top, dirs, names in os.walk(self.tree):
            rel_top = os.path.relpath(top, self.tree)
            if rel_top == "build" or rel_top.startswith("build" + os.sep):
                dirs[:] = []
                continue
            for name in names:
                rel = os.path.normpath(os.path.join(rel_top, name))
                if rel not in wanted:
                    os.unlink(os.path.join(top, name))  # no longer in the tree
        if run(["cmake", "--preset", "dev"], self.tree, self.log, 600) != 0:
            raise SystemExit(f"mutation: {self.tree} does not configure; see {self.log}")

    def build_all(self):
        return run(["cmake", "--build", self.build, f"-j{self.args.build_jobs}"], self.tree,
                   self.log, self.args.build_timeout)

    def test(self, labels, stop_on_failure=True, exclude=None):
        command = ["ctest", "--test-dir", self.build, "-L", labels, f"-j{self.args.test_jobs}",
                   "--timeout", str(self.args.test_timeout), "--output-on-failure"]
        if exclude:
            command += ["-LE", exclude]
        if stop_on_failure:
            command.append("--stop-on-failure")
        return run(command, self.tree, self.log, self.args.test_timeout * 4)

    def catches(self, labels):
        """Whether a test of the labels fails: the unit suites first, which take seconds, then
        all of them, the scripts that drive the tool among them, which take a minute."""
        quick = self.test(labels, exclude=SLOW_LABELS)
        return quick != 0 or self.test(labels) != 0  # a timeout (None) is caught too

    def try_mutant(self, mutant, labels):
        text = locate(self.tree, mutant)
        if text is None:
            return "stale"
        path = os.path.join(self.tree, mutant.path)
        with open(self.log, "a") as out:
            out.write(f"\n== {mutant.name} {mutant.path}:{mutant.line}: {mutant.why}\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(mutant.find, mutant.replace, 1))
        try:
            if self.build_all() != 0:
                return "broken"
            return "caught" if self.catches(labels) else "missed"
        finally:
            # The file's own bytes, with a new time, so that the next build makes it again.
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def table(areas):
    rows = ["| area | mutants | caught | missed | of them argued equivalent | broken build | stale "
            "| caught of those that build |",
            "|------|--------:|-------:|-------:|---------------------------:|-------------:|------:"
            "|---------------------------:|"]
    for area, _, listed in areas:
        mutants = [m for m in listed if m.result]
        count = lambda result: sum(m.result == result for m in mutants)
        equivalent = sum(m.result == "missed" and m.equivalent for m in mutants)
        caught, missed = count("caught"), count("missed")
        judged = caught + missed - equivalent
        score = f"{100.0 * caught / judged:.1f}%" if judged else "-"
        rows.append(f"| {area} | {len(mutants)} | {caught} | {missed} | {equivalent} | "
                    f"{count('broken')} | {count('stale')} | {score} |")
    return "\n".join(rows)


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("areas", nargs="*", help="areas (list names) to run; all by default")
    parser.add_argument("--check", action="store_true", help="only parse the lists and find "
                        "every text")
    parser.add_argument("--only", default="", help="run only the mutants of these names "
                        "(AREA-N, comma-separated)")
    parser.add_argument("--slots", type=int, default=3, help="mutants built and tested at once")
    parser.add_argument("--build-jobs", type=int, default=4)
    parser.add_argument("--test-jobs", type=int, default=4)
    parser.add_argument("--build-timeout", type=int, default=1200)
    parser.add_argument("--test-timeout", type=int, default=300)
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "mutation"))
    parser.add_argument("--table", action="store_true", help="print the table of every "
                        "mutant's last recorded result, running nothing")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    results = os.path.join(args.work, "results.json")

    areas, errors = read_lists(set(args.areas))
    unknown = set(args.areas) - {area for area, _, _ in areas}
    errors += [f"no list tests/mutation/{area}.txt" for area in sorted(unknown)]
    errors += check(areas)
    if args.table and not errors:
        load_results(results, areas)
        print(table(areas))
        unrun = [m.name for _, _, mutants in areas for m in mutants if not m.result]
        if unrun:
            print(f"\nnot run yet: {', '.join(unrun)}")
        return 0
    if args.check or errors:
        for error in errors:
            print(f"mutation: {error}", file=sys.stderr)
        count = sum(len(mutants) for _, _, mutants in areas)
        print(f"mutation: {count} mutants in {len(areas)} lists, {len(errors)} problems")
        return 1 if errors else 0

    load_results(results, areas)
    only = set(filter(None, args.only.split(",")))
    todo = [(m, labels) for _, labels, mutants in areas for m in mutants
            if not only or m.name in only]
    start = time.time()
    os.makedirs(args.work, exist_ok=True)
    slots = [Slot(args.work, n, args) for n in range(min(args.slots, len(todo)) or 1)]
    print(f"mutation: {len(todo)} mutants, {len(slots)} at once, in {args.work}", flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        list(pool.map(Slot.lay_out, slots))
        # The copy must build and pass its areas' tests before a failure can mean anything.
        built = list(pool.map(Slot.build_all, slots))
        if any(status != 0 for status in built):
            print(f"mutation: the tree itself does not build; see {slots[0].log}")
            return 1
        labels = "|".join(sorted({labels for _, labels in todo}))
        if slots[0].test(labels, stop_on_failure=False) != 0:
            print(f"mutation: the tree itself fails tests of '{labels}'; see {slots[0].log}")
            return 1
    print(f"mutation: the tree builds and passes '{labels}' "
          f"({time.time() - start:.0f} s with the copies' builds)", flush=True)

    free = list(slots)
    lock = threading.Lock()

    def one(item):
        mutant, labels = item
        with lock:
            slot = free.pop()
        try:
            mutant.result = slot.try_mutant(mutant, labels)
        finally:
            with lock:
                free.append(slot)
        with lock:
            save_results(results, areas)
        mark = " (argued equivalent)" if mutant.result == "missed" and mutant.equivalent else ""
        print(f"{mutant.result:7} {mutant.name:14} {mutant.path}:{mutant.line}: "
              f"{mutant.why}{mark}", flush=True)

    with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        list(pool.map(one, todo))
    ran = [(area, labels, [m for m in mutants if (m, labels) in todo])
           for area, labels, mutants in areas]
    print()
    print(table([area for area in ran if area[2]]))
    minutes = (time.time() - start) / 60
    print(f"\n{len(todo)} mutants in {minutes:.0f} minutes on {os.cpu_count()} CPUs of "
          f"{processor()}, {len(slots)} at once ({args.build_jobs}-job builds, "
          f"{args.test_jobs}-job tests)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
