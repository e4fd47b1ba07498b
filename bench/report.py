#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the JSON output of prodline_bench (Google Benchmark, run with
repetitions): the machine, the date, every figure with its ratio to each peer measured beside
it in the same run, and the goals with their measured ratios.

    report.py BENCH.json [--o2 BENCH-O2.json] [--processor TEXT] [--features TEXT]
              [--machine TEXT] [--compiler TEXT] [--repetitions N] [--cpu N]
              [--carry OLD-RESULTS.md] > RESULTS.md

Benchmarks are named GROUP/SUBJECT[/ARGS]; GROUPS names, for each group, its subjects in the
order shown (the library's function first) and the ratios shown, compared at the same ARGS.
Figures are medians. The sections of OLD-RESULTS.md that the report does not write (those
measured by hand) are carried over at its end, as they were.
"""
import argparse
import json
import sys

HEX_SIZES = ("64", "1024", "24576")
# The AVX2 forms' ratios to memcpy before the AVX-512 forms came, on this machine family: the
# loader picked them for the library then. They may not rise.
AVX2_BEFORE = {"StringToBin": 7.7, "BinToString": 1.51, "HexToString": 1.64, "StringToHex": 12.2}

VECTOR_PASS = "vector pass"
# (group, subject, peer, args of the subject, args of the peer, most the ratio may be)
LIBRARY_GOALS = [
    ("StringToBin", "ConvertStringToBin", "memcpy", "64", "64", 2.5),
    ("StringToBin", "ConvertStringToBin", "memcpy", "1024", "1024", 2.5),
    ("StringToBin", "ConvertStringToBin", "memcpy", "24576", "24576", 2.0),
    ("BinToString", "ConvertBinToString", "memcpy", "24576", "24576", 1.1),
    ("HexToString", "HexToString", "memcpy", "24576", "24576", 0.8),
    ("StringToHex", "StringToHex", "memcpy", "24576", "24576", 2.0),
] + [
    ("Search8", "BinarySearchValue", "std::lower_bound", args, args, 0.2)
    for args in ("size:16/hits:50", "size:1024/hits:50")
] + [
    # Each conversion at its largest size within a twentieth of the vector pass over the same
    # input and output, timed beside it.
    (group, subject, VECTOR_PASS, "24576", "24576", 1.05)
    for group, subject in (("StringToBin", "ConvertStringToBin"),
                           ("BinToString", "ConvertBinToString"), ("HexToString", "HexToString"),
                           ("StringToHex", "StringToHex"))
]
# The goals above hold at -O2 as well, in the run of the RelWithDebInfo build.
GOALS = LIBRARY_GOALS + [
    (group, "avx2 form", "memcpy", "24576", "24576", most) for group, most in AVX2_BEFORE.items()
] + [
    ("Log", "one error line", "empty variadic call", "", "", 1.5),
    ("DictId", "link-placed note", "constant", "libraries:0", "libraries:0", 1.1),
    ("DictId", "link-placed note", "constant", "libraries:32", "libraries:32", 1.1),
    ("DictId", "link-placed note", "link-placed note", "libraries:32", "libraries:0", 1.1),
    ("RsaPss", "CheckRsaValidityByPSS", "bare EVP_DigestVerify", "", "", 1.03),
]

# What bounds a figure that its goal may miss, shown beside the goal when it does. The vector
# pass is the floor of every 64-byte vector form: the same guarded input loaded once, the
# output stored once, nothing computed; {floor} says whether the goal lies below it.
PASS = "{floor} "
BOUNDS = {
    ("StringToBin", "ConvertStringToBin", "24576"):
        PASS + "Bound by its arithmetic and the second-level cache: each 64 bytes take two "
        "table lookups of 64 characters, two pair sums and one byte permute, and the 48 KiB of "
        "text and the 24 KiB of bytes exceed the 48 KiB first-level cache together; there the "
        "form runs a block a pass, since two a pass (as up to 16 KiB) wait longer on the second "
        "level.",
    ("StringToBin", "ConvertStringToBin", "1024"):
        PASS + "Bound by its arithmetic: two blocks a pass, each 128 bytes taking four clamps "
        "and four table lookups of 64 characters, one test, four pair sums and two byte "
        "permutes; and by the per-call cost below.",
    ("StringToBin", "ConvertStringToBin", "64"):
        PASS + "Bound by the call: at 64 bytes the argument checks, the entry and the form's "
        "set-up take most of the time (the per-call cost below).",
    ("BinToString", "ConvertBinToString", "24576"):
        PASS + "Bound by stores: the 48 KiB of text fill the 48 KiB first-level cache alone, so every "
        "line of text is read from the second level before it is written (write-allocate), "
        "which memcpy's rep movsb skips; a loop of 64-byte vector copies of the same 48 KiB "
        "('vector copy') takes {vector_copy}, {vector_ratio} times memcpy.",
    ("HexToString", "HexToString", "24576"):
        PASS + "Bound by stores: 72 KiB of text, more than the first-level cache, each line read from the "
        "second level before it is written (write-allocate), which memcpy's rep movsb skips "
        "('vector copy' of the same size: {vector_copy}, {vector_ratio} times memcpy).",
    ("StringToHex", "StringToHex", "24576"):
        PASS + "Bound by its shuffles: each 64 groups take two two-source byte permutes to "
        "gather the digit pairs, two table lookups of 64 characters, two pair sums and one "
        "permute to pack; and by the second-level cache, as the 72 KiB of text exceed the first "
        "level, every 64-byte load spanning two lines (a text that ends at a page starts one "
        "character past a line).",
    ("StringToBin", "avx2 form", "24576"):
        "the vector ALUs: the AVX2 kernel, the same as before, spends about 24 instructions on 32 "
        "bytes (two classifications of 32 characters, the pair sums, the pack and its permute).",
    ("BinToString", "avx2 form", "24576"):
        "stores, as ConvertBinToString: every line of text read from the second level before it "
        "is written, by two 32-byte stores; the loop takes 128 bytes a pass, its four loads "
        "before its eight stores, the same digits as before.",
    ("HexToString", "avx2 form", "24576"):
        "stores and shuffles: each 32 bytes make three 32-byte stores from nine shuffles, the "
        "same vector instructions as before at -O3.",
    ("StringToHex", "avx2 form", "24576"):
        "shuffles: each 32 groups take two lane moves, four in-lane byte shuffles and two "
        "classifications of 32 characters, on a text whose every 32-byte load spans two "
        "cache lines; the loop is the one from before.",
    ("Log", "one error line", ""):
        "the call into the library that holds the statement: a library call that logs nothing "
        "costs {library_call}; less that call, the statement is {statement_ratio} times the "
        "floor.",
    ("RsaPss", "CheckRsaValidityByPSS", ""):
        "the security service's calls: they alone take {service_calls}, {service_ratio} times "
        "the bare verification; the check adds its parse and compares to them, "
        "{check_own} in this run (the check less its service calls).",
    ("Search8", "BinarySearchValue", "size:16/hits:50"):
        "the call: a library call that does nothing costs {library_call}, {call_share} of the "
        "figure; the four probes of 16 elements take the rest, {less_call} times "
        "std::lower_bound's time.",
    ("Search8", "BinarySearchValue", "size:1024/hits:50"):
        "the probes: ten dependent loads of the table, each a compare and a select; a library "
        "call that does nothing costs {library_call}, and less that call the search takes "
        "{less_call} times std::lower_bound's time.",
}

# Each conversion at 1 KiB takes no more time per byte than at 24 KiB.
PER_BYTE = [("StringToBin", "ConvertStringToBin"), ("BinToString", "ConvertBinToString"),
            ("HexToString", "HexToString"), ("StringToHex", "StringToHex")]

# -O2 (RelWithDebInfo) against -O3 (Release): the ratio to memcpy of the run at -O2 over that
# of the run at -O3, at most this.
O2_MOST = 1.10
O2_SUFFIX = " at -O2"  # what a goal's label adds for the figure of the -O2 run

HEX_PEERS = {
    "StringToBin": ["ConvertStringToBin", "OPENSSL_hexstr2buf_ex", "sscanf", "memcpy"],
    "BinToString": ["ConvertBinToString", "OPENSSL_buf2hexstr_ex", "snprintf", "memcpy"],
    "HexToString": ["HexToString", "snprintf", "memcpy"],
    "StringToHex": ["StringToHex", "sscanf", "memcpy"],
}
# group: (subjects in the order shown, ratios shown as (numerator, denominator))
GROUPS = {group: (subjects, [(subjects[0], peer) for peer in subjects[1:]])
          for group, subjects in HEX_PEERS.items()}
for search in ("Search8", "Search5"):
    GROUPS[search] = (["BinarySearchValue", "std::lower_bound"],
                      [("BinarySearchValue", "std::lower_bound")])
GROUPS["Log"] = (["one error line", "ParseTlvInfoToArray, six lines", "empty variadic call",
                  "a library call that logs nothing"],
                 [("one error line", "empty variadic call"),
                  ("ParseTlvInfoToArray, six lines", "empty variadic call")])
GROUPS["DictId"] = (["link-placed note", "constant", "program header walk", "dladdr"],
                    [(way, "constant") for way in ("link-placed note", "program header walk",
                                                   "dladdr")])
GROUPS["RsaPss"] = (["CheckRsaValidityByPSS", "bare EVP_DigestVerify", "its service calls alone"],
                    [("CheckRsaValidityByPSS", "bare EVP_DigestVerify"),
                     ("CheckRsaValidityByPSS", "its service calls alone")])

# The station's batch signing beside OpenSSL signing alone, at the same thread counts.
BATCH = "BatchSign"
BATCH_SUBJECTS = ["prodline sign pss --batch", "OpenSSL EVP_DigestSign",
                  "prodline sign pss --batch, SoftHSM2"]
GROUPS[BATCH] = (BATCH_SUBJECTS, [(BATCH_SUBJECTS[0], BATCH_SUBJECTS[1]),
                                  (BATCH_SUBJECTS[2], BATCH_SUBJECTS[1])])
BATCH_MIN_RATE = 0.9  # of OpenSSL's proofs per second, with a file key

# The signing service beside the tool's batch, and one request's tail beside one signature plus
# 1 ms; each with the journals on the disk (the goals) and on tmpfs (what the disk costs).
SERVE = "Serve"
SERVE_TMPFS = ", journal on tmpfs"
SERVE_RATE = ("HTTPS keep-alive, 8 jigs", "prodline sign pss --batch -j 8", "real_time")
SERVE_TAIL = ("one request, p99 of 200", "one signature plus 1 ms", "manual_time")
SERVE_MIN_RATE = 0.8  # of the batch's proofs per second
SERVE_MOST_TAIL = 2.0
SERVE_HEADING = "## The signing service"
SERVE_PROOFS = 256  # a run's proofs, 8 jigs of 32 or the batch's lines

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def args_order(args):
    """Arguments in numeric order: 64 before 24576, size:16 before size:1024."""
    numbers = []
    for part in args.replace(":", "/").split("/"):
        numbers.append(int(part) if part.isdigit() else 0)
    return numbers


def split_name(name):
    parts = name.split("/", 2)
    group, subject = parts[0], parts[1] if len(parts) > 1 else ""
    return group, subject, parts[2] if len(parts) > 2 else ""


def load_spreads(path):
    """{(group, subject, args): coefficient of variation of the repetitions' real times}."""
    with open(path) as f:
        data = json.load(f)
    return {split_name(b.get("run_name", b["name"])): b["real_time"]
            for b in data["benchmarks"] if b.get("aggregate_name") == "cv"}


# A benchmark named GROUP/FIGURE beside PEER/ARGS times FIGURE and PEER in the same
# repetitions (bench/support/paired.h): a goal of the two at the same arguments takes its
# figures from it.
PAIRED = " beside "


def load_pairs(path):
    """{(group, figure, peer, args): (figure ns, peer ns, ratio, spread of the ratio)}: the
    medians of the repetitions' own, and the coefficient of variation of their ratios."""
    with open(path) as f:
        data = json.load(f)
    pairs, spreads = {}, {}
    for b in data["benchmarks"]:
        group, subject, args = split_name(b.get("run_name", b["name"]))
        if PAIRED not in subject or "ratio" not in b:
            continue
        key = (group, *subject.split(PAIRED, 1), args)
        aggregate = b.get("aggregate_name")
        if aggregate == "cv":
            spreads[key] = b["ratio"]
        elif aggregate == "median" or (b.get("run_type") != "aggregate" and key not in pairs):
            pairs[key] = (b["figure_ns"], b["peer_ns"], b["ratio"])
    return {key: value + (spreads.get(key),) for key, value in pairs.items()}


def load_medians(path):
    """{(group, subject, args): median real time in ns}, in the order of the run."""
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message', 'failed')}")
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        key = split_name(name)
        if b.get("run_type") == "aggregate" or key not in medians:
            medians[key] = b["real_time"] * UNIT_NS[b["time_unit"]]
    return data["context"], medians


def show_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.2f} ns"


def statement_alone(medians):
    """The log statement less the call into the library around it, beside the floor."""
    line = medians.get(("Log", "one error line", ""))
    call = medians.get(("Log", "a library call that logs nothing", ""))
    floor = medians.get(("Log", "empty variadic call", ""))
    if line is None or call is None or not floor:
        return []
    return ["The figure of one error line holds a call into the library as well as the "
            "statement; a library call that logs nothing costs "
            f"{show_time(call)}. Less that call, the statement costs {show_time(line - call)}, "
            f"{(line - call) / floor:.3f} times the floor.", ""]


def batch_sign_goals(medians):
    """The batch with a file key at 1 thread and at the most threads measured: at least
    BATCH_MIN_RATE times OpenSSL's rate, that is at most its inverse times OpenSSL's time for
    the same number of proofs."""
    threads = sorted({a for g, s, a in medians if g == BATCH and s == BATCH_SUBJECTS[0]},
                     key=args_order)
    picked = sorted(set(threads[:1] + threads[-1:]), key=args_order)
    return [(BATCH, BATCH_SUBJECTS[0], BATCH_SUBJECTS[1], a, a, round(1 / BATCH_MIN_RATE, 3))
            for a in picked]


def serve_bound(medians, subject, most):
    """What the service's figure is with the journals on tmpfs, where no commit waits for the
    disk: whether the disk's commits bound the miss."""
    rate = subject == SERVE_RATE[0]
    mine = medians.get((SERVE, subject + SERVE_TMPFS, SERVE_RATE[2] if rate else SERVE_TAIL[2]))
    theirs = medians.get((SERVE, SERVE_RATE[1] + SERVE_TMPFS, SERVE_RATE[2]) if rate else
                         (SERVE, SERVE_TAIL[1], SERVE_TAIL[2]))
    if mine is None or not theirs:
        return None
    ratio = mine / theirs
    verdict = ("meets the goal: the disk's commits bound it" if ratio <= most else
               "misses the goal too: the disk's commits alone do not bound it")
    why = ("The batch commits runs of many lines at once; 8 jigs give the service's group "
           "commit at most 8 records a transaction." if rate else
           "A request is answered only once its record is durable, so a lone request waits for "
           "a commit of its own.")
    return (f"With the journals on tmpfs, where no commit waits for the disk, the figure is "
            f"{show_time(mine)} against {show_time(theirs)}, a ratio of {ratio:.3f}, and "
            f"{verdict}. {why}")


def serve_section(medians, cpu):
    """The service's section, when the run measured it: its goals, what bounds a miss, and its
    figures."""
    figures = sorted((s, a, t) for (g, s, a), t in medians.items() if g == SERVE)
    if not figures:
        return []
    pinned = (f"all on CPU {cpu}, the one the run is pinned to (jigs, service, tool and journal "
              "share it)" if cpu else "on the CPUs the run may use")
    out = [SERVE_HEADING, "",
           "The built tool on both sides with one RSA-2048 station key, " + pinned + ": "
           "`prodline station serve` (TLS with client certificates, a SQLite journal) answering "
           "8 jigs (cpp-httplib clients, one keep-alive connection each, sending a request at "
           "once as curl does) 32 proofs each a run, against `prodline sign pss --batch -j 8` "
           "of as many lines (a process a run, a SQLite journal of its own); one jig's 200 "
           "requests one after another, a run's time their 99th percentile, against one "
           "OpenSSL RSA-PSS signature of the key plus 1 ms. Each with the journals on the "
           "machine's disk (WAL, synchronous=FULL), whose figures the goals take, and again on "
           "tmpfs. The machine is shared with other builds (the load average at the start is "
           "above).", "",
           "| Figure | Peer | Figure's time | Peer's time | Ratio | Goal | Met |",
           "|---|---|---|---|---|---|---|"]
    missed = []
    for (subject, peer, args), most in ((SERVE_RATE, round(1 / SERVE_MIN_RATE, 3)),
                                        (SERVE_TAIL, SERVE_MOST_TAIL)):
        mine, theirs = medians.get((SERVE, subject, args)), medians.get((SERVE, peer, args))
        label = f"{SERVE}/{subject}/{args}"
        if mine is None or not theirs:
            out.append(f"| {label} | {peer} | not measured | | | <= {most} | no |")
            continue
        ratio = mine / theirs
        out.append(f"| {label} | {peer} | {show_time(mine)} | {show_time(theirs)} | "
                   f"{ratio:.3f} | <= {most} | {'yes' if ratio <= most else '**no**'} |")
        if ratio > most:
            missed.append(f"- {label}, {ratio / most - 1:.0%} over its goal. "
                          f"{serve_bound(medians, subject, most) or ''}".rstrip())
    out.append("")
    out += (["What bounds the figures that miss their goals:", ""] + missed + [""] if missed
            else ["Every goal met.", ""])
    out += ["| Figure | Time (median) | Proofs per second |", "|---|---|---|"]
    for subject, args, t in figures:
        rate = f"{SERVE_PROOFS * 1e9 / t:.0f}" if args == SERVE_RATE[2] else ""
        out.append(f"| {subject}/{args} | {show_time(t)} | {rate} |")
    out.append("")
    return out


def batch_sign_rates(path):
    """Proofs per second of the batch, with a file key and in a token, beside OpenSSL's."""
    with open(path) as f:
        data = json.load(f)
    rates = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        group, subject, args = split_name(b.get("run_name", b["name"]))
        if group == BATCH and "items_per_second" in b:
            if b.get("run_type") == "aggregate" or (subject, args) not in rates:
                rates[(subject, args)] = b["items_per_second"]
    if not rates:
        return []
    out = [f"### {BATCH}: proofs per second", "",
           "Each run signs 32 proofs per thread (RSA-2048 PSS, the whole proof for the batch: "
           "line read, blob built, hex line written). Goal: the batch with a file key at least "
           f"{BATCH_MIN_RATE} times OpenSSL's own rate at the same threads; the token is "
           "measured, with no goal.", "",
           "| Threads | " + " | ".join(BATCH_SUBJECTS) + " | batch / OpenSSL | token / OpenSSL |",
           "|" + "---|" * (3 + len(BATCH_SUBJECTS))]
    for args in sorted({a for _, a in rates}, key=args_order):
        cells = [rates.get((s, args)) for s in BATCH_SUBJECTS]
        base = cells[1]
        shown = [f"{c:.0f}" if c else "" for c in cells]
        ratios = [f"{c / base:.3f}" if c and base else "" for c in (cells[0], cells[2])]
        out.append(f"| {args.split('/')[0]} | " + " | ".join(shown + ratios) + " |")
    out.append("")
    return out


JOURNAL = "Journal"
JOURNAL_SIGN = "sign pss, "
JOURNAL_MIN_RATE = 0.95  # of the proofs per second without a journal, at the same threads
JOURNAL_RATES_HEADING = "## The station's journal: proofs per second with it and without"
JOURNAL_LOG_HEADING = "## The journal's log: checkpoints, proofs and verify"
LOG_RECORDS = "1000000"


def journal_figures(path):
    """{(journal, threads): (ns per proof with it, without it, ratio, cv of the ratio)} of the
    batch signing with each journal beside none in the same repetitions, and {measure: (median
    ns, counter, cv)} of the log's figures at a million records."""
    with open(path) as f:
        data = json.load(f)
    pairs, log, cvs = {}, {}, {}
    for b in data["benchmarks"]:
        group, subject, args = split_name(b.get("run_name", b["name"]))
        if group != JOURNAL:
            continue
        aggregate = b.get("aggregate_name")
        paired = subject.startswith(JOURNAL_SIGN) and PAIRED in subject
        if paired:
            key = (subject[len(JOURNAL_SIGN):].split(PAIRED, 1)[0],
                   args.split("/")[0].split(":")[-1])
        else:
            key = subject
        if aggregate == "cv":
            cvs[key] = b["ratio"] if paired else b["real_time"]
        elif aggregate == "median" or (b.get("run_type") != "aggregate" and
                                       key not in pairs and key not in log):
            if paired:
                pairs[key] = (b["figure_ns"], b["peer_ns"], b["ratio"])
            else:
                log[key] = (b["real_time"] * UNIT_NS[b["time_unit"]], b.get("added_rss_mb"))
    return ({k: v + (cvs.get(k),) for k, v in pairs.items()},
            {k: v + (cvs.get(k),) for k, v in log.items()})


def show_cv(cv):
    return f"{cv * 100:.1f} %" if cv is not None else ""


def journal_sections(path, repetitions, cpu):
    """The two journal sections, when the run measured them: signing with each journal beside
    none, and the log's proofs and verify at a million records."""
    pairs, log = journal_figures(path)
    out = []
    if pairs:
        pinned = (f"all threads on CPU {cpu}, the one the run is pinned to" if cpu else
                  "on the CPUs the run may use")
        out += [JOURNAL_RATES_HEADING, "",
                "The station's own batch signing (station/sign_batch) of a batch file of 1024 "
                "lines (256 a thread past 4 threads; RSA-2048 PSS with a PEM key), " + pinned +
                ", its output to /dev/null: its writer records each group of lines finished in "
                "input order as one transaction (with a log key, and one checkpoint signed in "
                "it), then writes their proofs. Each repetition signs the batch with the journal, "
                "without, without and with again, so that both meet the same spells of this "
                "shared machine; the ratio is each repetition's own, its median the goal's "
                "figure. SQLite in WAL mode with synchronous=FULL on this machine's disk; "
                "PostgreSQL on a server of the run's own (scripts/bench.sh, fsync on, Unix "
                f"socket). Goal: at least {JOURNAL_MIN_RATE} of the proofs per second without a "
                "journal, at 1 and 8 threads. The machine is shared with other builds (the load "
                "average at the start is above): the cv column is the spread of the repetitions' "
                "ratios.", "",
                "| journal | threads | proofs/s with it | proofs/s without | with / without "
                f"(median of {repetitions or '?'}) | cv of the ratio | goal >= {JOURNAL_MIN_RATE} |",
                "|---|---|---|---|---|---|---|"]
        missed = []
        for threads in sorted({t for _, t in pairs}, key=lambda t: int(t) if t.isdigit() else 0):
            for journal in sorted({j for j, t in pairs if t == threads},
                                  key=lambda j: ("PostgreSQL" in j, j)):
                mine, theirs, ratio, cv = pairs[(journal, threads)]
                speed = 1 / ratio if ratio else None
                goal = threads in ("1", "8")
                met = speed is not None and speed >= JOURNAL_MIN_RATE
                verdict = ("yes" if met else "**no**") if goal else ""
                out.append(f"| {journal} | {threads} | {1e9 / mine:.0f} | {1e9 / theirs:.0f} | "
                           f"{f'{speed:.3f}' if speed else ''} | {show_cv(cv)} | {verdict} |")
                if goal and not met and speed is not None:
                    missed.append(f"- {journal} at {threads} threads: {speed:.3f}, the spread of "
                                  f"the repetitions' ratios {show_cv(cv)}.")
        out.append("")
        out += (["Missed:", ""] + missed + [""]) if missed else ["Every goal met.", ""]
    if log:
        rows = [("prove", f"prove at {LOG_RECORDS} records",
                 "the record by its key and its path in the tree", 1e6),
                ("consistency", f"consistency at {LOG_RECORDS} records",
                 "the old tree's hash and the proof to the newest", 1e6)]
        out += [JOURNAL_LOG_HEADING, "",
                "One node of 1,000,000 records in an SQLite journal (each record's proof 284 "
                "bytes), what the commands read and compute; verify in a child process of its "
                "own, the memory it adds its peak resident size less what it held before.", "",
                "| measure | median | cv | goal | met |", "|---|---|---|---|---|"]
        for _, name, what, most in rows:
            figure = log.get(name)
            if figure:
                out.append(f"| {name} ({what}) | {show_time(figure[0])} | {show_cv(figure[2])} | "
                           f"< {show_time(most)} | {'yes' if figure[0] < most else '**no**'} |")
        verify = next((v for k, v in log.items() if k.startswith("verify")), None)
        if verify and verify[1] is not None:
            out.append(f"| verify of {LOG_RECORDS} records: the memory it adds (in "
                       f"{verify[0] / 1e9:.1f} s) | {verify[1]:.1f} MB | {show_cv(verify[2])} | "
                       f"<= 64 MB | {'yes' if verify[1] <= 64 else '**no**'} |")
        out.append("")
    return out


def hex_forms(context):
    """The forms of the hex-text kernels that the run measured, narrowest first."""
    return context.get("hex_forms", "").split()


def extend_hex_groups(forms):
    """Each hex group shows every form and the vector copy beside memcpy, as ratios to it."""
    for group in HEX_PEERS:
        subjects, ratios = GROUPS[group]
        extra = [f"{form} form" for form in forms] + ["vector copy", "vector pass"]
        GROUPS[group] = (subjects + extra, ratios + [(x, "memcpy") for x in extra])


def floor_verdict(ratio, vector_pass, floor, most):
    """The vector pass beside the goal: below it, the goal cannot be met by a form that loads
    its input and stores its output once each; above it, what the goal leaves the form's
    arithmetic, and what the form spends on it. ratio and floor are the figure's and the
    pass's ratios to memcpy, vector_pass the pass's time."""
    if not (ratio and vector_pass and floor and most):
        return "(no vector pass measured)"
    text = (f"The floor, the vector pass over the same guarded input and output (each 64 bytes "
            f"loaded once and stored once, nothing computed), takes {show_time(vector_pass)}, "
            f"{floor:.2f} times memcpy")
    if floor >= most:
        text += (f", at or above the goal of {most}: no form of 64-byte vectors that reads "
                 "its input and writes its output once can meet the goal on this processor; "
                 f"the figure is {ratio / floor:.2f} times that floor")
        if ratio < floor:
            # The pass does what the form does less its arithmetic; a form under it gained
            # by where its buffers met the caches in its repetitions, not by moving less.
            text += (": under it, by no less data moved but by the placement of its buffers "
                     "and the spread of the repetitions")
        return text + "."
    return text + (f"; the goal leaves the arithmetic {most / floor - 1:.0%} of the pass's time "
                   f"over it, the figure spends {ratio / floor - 1:.0%}.")


def pass_beside_memcpy(medians, pairs, group, args):
    """(time, ratio to memcpy) of the vector pass at args, timed beside memcpy if it was."""
    pair = pairs.get((group, "vector pass", "memcpy", args))
    if pair:
        return pair[0], pair[2]
    vector_pass, memcpy = (medians.get((group, s, args)) for s in ("vector pass", "memcpy"))
    return vector_pass, (vector_pass / memcpy if vector_pass and memcpy else None)


def bound_figures(medians, pairs, group, args, subject="", most=0.0, goal=(None, None, None)):
    """The figures that the notes in BOUNDS name; goal is the figure's time, its peer's and
    their ratio, as the goal takes them."""
    mine, theirs, goal_ratio = goal
    def ratio(x, y):
        return f"{x / y:.2f}" if x is not None and y else "?"

    def time(x):
        return show_time(x) if x is not None else "?"

    copy, memcpy = (medians.get((group, s, args)) for s in ("vector copy", "memcpy"))
    vector_pass, floor_ratio = pass_beside_memcpy(medians, pairs, group, args)
    figure = mine if mine is not None else medians.get((group, subject, args))
    line, call, floor = (medians.get(("Log", s, "")) for s in (
        "one error line", "a library call that logs nothing", "empty variadic call"))
    calls, bare = (medians.get(("RsaPss", s, "")) for s in ("its service calls alone",
                                                             "bare EVP_DigestVerify"))
    return {"floor": floor_verdict(goal_ratio, vector_pass, floor_ratio, most),
            "vector_copy": time(copy), "vector_ratio": ratio(copy, memcpy),
            "library_call": time(call),
            "call_share": f"{call / figure:.0%}" if call and figure else "?",
            "less_call": f"{(figure - call) / theirs:.3f}" if call and figure and theirs else "?",
            "statement_ratio": ratio(line - call, floor) if line and call else "?",
            "service_calls": time(calls), "service_ratio": ratio(calls, bare),
            "check_own": time(figure - calls) if figure is not None and calls else "?"}


def spread_note(spreads, figure_key, peer_key, ratio, most, pair_spread=None):
    """How far the repetitions of a missed goal's figure and peer spread, beside the miss: the
    ratios of a pair timed together, or else the two figures timed apart."""
    if pair_spread is not None:
        spread, text = pair_spread, f"The ratios of its repetitions spread by {pair_spread:.1%}"
    else:
        a, b = spreads.get(figure_key), spreads.get(peer_key)
        if a is None or b is None:
            return ""
        spread, text = max(a, b), f"Its repetitions spread by {a:.1%}, its peer's by {b:.1%}"
    within = " (the miss is within that spread)" if ratio / most - 1 <= spread else ""
    return f" {text} (coefficient of variation){within}."


# What the library runs for a conversion is that conversion of the widest form, named by
# bench/compare_code.py with the form's suffix (its kernel inlined).
CONVERSIONS = ("ConvertStringToBin", "ConvertBinToString", "HexToString", "StringToHex")
FORM_SUFFIXES = {"scalar": "Scalar", "ssse3": "Ssse3", "avx2": "Avx2", "avx512bw": "Avx512Bw",
                 "avx512vbmi": "Avx512Vbmi"}


def compiled_alike(subject, forms, same_code, other_code):
    """Whether -O2 and -O3 compile what a figure runs (for a conversion, that of the form the
    loader picks) to the same instructions."""
    same = set(same_code.split())
    known = same | set(other_code.split())
    if subject in CONVERSIONS:
        runs = [subject + FORM_SUFFIXES.get(f, "") for f in reversed(forms)]
        subject = next((name for name in runs if name in known), subject)
    return subject in same


def goal_rows(medians, pairs, goals=None, suffix="", spreads=None):
    """[(label, peer label, mine, theirs, ratio, timed together, most, met, bound)] of the
    goals."""
    rows = []
    for group, subject, peer, args, peer_args, most in (
            goals if goals is not None else
            GOALS + batch_sign_goals(medians)):
        pair = pairs.get((group, subject, peer, args)) if args == peer_args else None
        if pair:
            mine, theirs, ratio, pair_spread = pair
        else:
            mine = medians.get((group, subject, args))
            theirs = medians.get((group, peer, peer_args))
            ratio = mine / theirs if mine is not None and theirs else None
            pair_spread = None
        label = "/".join(x for x in (group, subject, args) if x) + suffix
        peer_label = "/".join(x for x in (peer, peer_args) if x)
        met = ratio is not None and ratio <= most
        bound = None
        # The notes of BOUNDS speak of a goal against memcpy, the vector pass their floor.
        if not met and peer != VECTOR_PASS and (group, subject, args) in BOUNDS:
            figures = bound_figures(medians, pairs, group, args, subject, most,
                                    (mine, theirs, ratio))
            # At -O2 the floor of that run; the rest of the note is the same as at -O3.
            note = BOUNDS[(group, subject, args)]
            if not note.startswith(PASS):
                note = "Bound by " + note
            bound = figures["floor"] if suffix and note.startswith(PASS) else note.format(**figures)
        if not met and ratio is not None:
            bound = (bound or "") + spread_note(spreads or {}, (group, subject, args),
                                                (group, peer, peer_args), ratio, most,
                                                pair_spread)
        rows.append((label, peer_label, mine, theirs, ratio, pair is not None, most, met, bound))
    return rows


def per_call_rows(medians, forms):
    """At 64 bytes, each conversion beside the widest form's kernel called directly (no argument
    checks, no call into the library), that form's steady cost of 64 bytes (a sixteenth of its
    1 KiB figure), memcpy and an empty library call."""
    if not forms:
        return []
    widest = f"{forms[-1]} form"
    call = medians.get(("Log", "a library call that logs nothing", ""))
    out = ["## The per-call cost at 64 bytes", "",
           f"Each conversion at 64 bytes beside the {forms[-1]} form whose kernel it runs, "
           "called directly through the kernels' archive. The difference is the conversion's "
           "own argument checks and its call into the library, whose exported entry the loader "
           "binds to that form's conversion, the kernel inlined; the form's fixed cost is its "
           "64-byte figure less a "
           "sixteenth of its 1 KiB figure (the steady cost of 64 bytes): the masked or "
           "page-safe last block and the set-up of its tables. A library call that does "
           f"nothing costs {show_time(call) if call else '?'}.", "",
           "| Conversion | at 64 B | form at 64 B | checks and entry | form's steady 64 B | "
           "form's fixed cost | memcpy of the output |",
           "|---|---|---|---|---|---|---|"]
    for group, subjects in HEX_PEERS.items():
        mine = medians.get((group, subjects[0], "64"))
        form = medians.get((group, widest, "64"))
        form_kib = medians.get((group, widest, "1024"))
        memcpy = medians.get((group, "memcpy", "64"))
        if None in (mine, form, form_kib, memcpy):
            continue
        steady = form_kib / 16
        out.append(f"| {subjects[0]} | {show_time(mine)} | {show_time(form)} | "
                   f"{show_time(mine - form)} | {show_time(steady)} | "
                   f"{show_time(form - steady)} | {show_time(memcpy)} |")
    out.append("")
    return out


def peer_of(group):
    """The peer that the -O2 and -O3 runs' ratios of a hex or search figure are to."""
    return "memcpy" if group in HEX_PEERS else "std::lower_bound"


def o2_rows(o3, o2, pairs3, pairs2):
    """[(group, subject, args, ratio at -O3, ratio at -O2)]: every hex figure's ratio to the
    memcpy of its own run, and every search's to std::lower_bound, timed beside it where it
    was in both runs."""
    rows = []
    order = list(GROUPS)
    for (group, subject, args), t3 in sorted(
            o3.items(), key=lambda kv: (order.index(kv[0][0]) if kv[0][0] in order else 99,
                                        GROUPS.get(kv[0][0], ([],))[0].index(kv[0][1])
                                        if kv[0][1] in GROUPS.get(kv[0][0], ([],))[0] else 99,
                                        args_order(kv[0][2]))):
        peer = peer_of(group)
        if group not in HEX_PEERS and not group.startswith("Search"):
            continue
        if subject in (peer, "vector copy", "vector pass") or subject not in GROUPS[group][0]:
            continue
        pair3, pair2 = (pairs.get((group, subject, peer, args)) for pairs in (pairs3, pairs2))
        if pair3 and pair2:
            rows.append((group, subject, args, pair3[2], pair2[2]))
            continue
        t2 = o2.get((group, subject, args))
        p3, p2 = o3.get((group, peer, args)), o2.get((group, peer, args))
        if t2 is None or not p3 or not p2:
            continue
        rows.append((group, subject, args, t3 / p3, t2 / p2))
    return rows


def sections(lines):
    """{heading: lines} of the "## " sections of a report, in order."""
    found, heading = {}, None
    for line in lines:
        if line.startswith("## "):
            heading = line
            found[heading] = []
        if heading is not None:
            found[heading].append(line)
    return found


# The sections that the report writes, whether or not this run gave it figures for them,
# unless the run measured the journal alone: then they stay as the report before had them.
OWN_SECTIONS = ("## Goals", "## The per-call cost at 64 bytes", "## Every figure beside its peers",
                "## -O2 beside -O3")


def carried_date(path):
    """The date of the run of the report at path, or "" when there is none."""
    try:
        with open(path) as f:
            return next((line[len("- Date: "):].strip() for line in f
                         if line.startswith("- Date: ")), "")
    except (FileNotFoundError, OSError):
        return ""


def carried_sections(path, written, only=None):
    """The lines of the sections of the report at path that this report does not write (of
    those in only, when given), in their order there."""
    try:
        with open(path) as f:
            old = f.read().split("\n")
    except FileNotFoundError:
        return []
    out = []
    for heading, lines in sections(old).items():
        if heading not in written and (only is None or heading in only):
            while lines and not lines[-1].strip():
                lines.pop()
            out += [""] + lines
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json")
    parser.add_argument("--o2", default="", help="the JSON of the same figures built at -O2")
    parser.add_argument("--machine", default="")
    parser.add_argument("--processor", default="", help="the processor's model name")
    parser.add_argument("--features", default="", help="its vector features")
    parser.add_argument("--compiler", default="")
    parser.add_argument("--repetitions", default="")
    parser.add_argument("--cpu", default="", help="the CPU the run was pinned to, if any")
    parser.add_argument("--same-code", default="",
                        help="the functions that -O2 and -O3 compile to the same instructions")
    parser.add_argument("--other-code", default="", help="those that they compile otherwise")
    parser.add_argument("--carry", default="",
                        help="the report this one replaces, whose hand-written sections it keeps")
    opts = parser.parse_args()
    context, medians = load_medians(opts.json)
    forms = hex_forms(context)
    extend_hex_groups(forms)
    o2 = load_medians(opts.o2)[1] if opts.o2 else {}
    pairs = load_pairs(opts.json)
    o2_pairs = load_pairs(opts.o2) if opts.o2 else {}

    out = ["# Benchmark results", ""]
    out.append("Written by `scripts/bench.sh` (bench/report.py) from one run of `prodline_bench`; "
               "every figure is the median of the run's repetitions, and every ratio compares "
               "two figures of that same run.")
    out.append("")
    out.append(f"- Date: {context.get('date', '?')}")
    if opts.processor:
        out.append(f"- Processor: {opts.processor}")
    if opts.features:
        out.append(f"- Vector features: {opts.features}")
    if forms:
        out.append(f"- Hex-text forms measured: {', '.join(forms)}; the library runs "
                   f"{forms[-1]}, which the loader picks")
    if opts.machine:
        out.append(f"- Machine: {opts.machine}")
    caches = ", ".join(f"L{c['level']} {c['type'].lower()} {c['size'] // 1024} KiB"
                       for c in context.get("caches", []))
    out.append(f"- CPUs: {context.get('num_cpus', '?')} at {context.get('mhz_per_cpu', '?')} MHz; "
               f"caches: {caches}")
    load = context.get("load_avg")
    if load:
        out.append(f"- Load average at the start: {', '.join(f'{x:.2f}' for x in load)}")
    if opts.compiler:
        out.append(f"- Compiler: {opts.compiler}")
    out.append("- Build: the bench preset (Release, -O3)" +
               ("; the hex and search figures once more with the library of a RelWithDebInfo "
                "build (-O2) loaded in its place, in a run of their own" if o2 else ""))
    if opts.repetitions:
        out.append(f"- Repetitions: {opts.repetitions}")
    if opts.cpu:
        out.append(f"- Pinned to CPU {opts.cpu}")
    out.append("")

    out.append("## Goals")
    out.append("")
    out.append("The `avx2 form` rows run the AVX2 kernels through the kernels' archive, on this "
               "machine whose loader picks a wider form; their goal is the ratio they had "
               "before the AVX-512 forms came, when the library ran them. Every input of the "
               "library's conversions and of the forms ends at a guard page, and the size "
               "given for a text claims more than it holds (0xFFFFFFFF), so that no form can "
               "gain by reading past what the scalar form reads.")
    out.append("")
    out.append("A goal timed *together* takes its figure and its peer from one benchmark that "
               "alternates runs of calls of the two (about 50 us each, the order swapped every "
               "time) within each repetition, so that both meet the same spells of this shared "
               "machine; its times and its ratio are the medians of the repetitions' own. A goal "
               "timed *apart* divides the medians of two benchmarks of the run.")
    out.append("")
    out.append("| Figure | Peer | Timed | Figure's time | Peer's time | Ratio | Goal | Met |")
    out.append("|---|---|---|---|---|---|---|---|")
    all_met = True
    bounds = []
    rows = goal_rows(medians, pairs, spreads=load_spreads(opts.json))
    if o2:
        # The -O2 run holds the hex and search figures; the empty library call comes from the
        # -O3 run, for the notes.
        o2_view = {k: v for k, v in medians.items() if k[0] == "Log"}
        o2_view.update(o2)
        rows += goal_rows(o2_view, o2_pairs, LIBRARY_GOALS, O2_SUFFIX, load_spreads(opts.o2))
    def alike(subject):
        return compiled_alike(subject, forms, opts.same_code, opts.other_code)

    for label, peer_label, mine, theirs, ratio, together, most, met, bound in rows:
        all_met &= met
        if not met and label.endswith(O2_SUFFIX) and alike(label.split("/")[1]):
            twin = next((r for r in rows if r[0] == label[:-len(O2_SUFFIX)]), None)
            if twin is not None and twin[7]:
                bound = (f"{bound or ''} Its instructions are those of the -O3 build (see -O2 "
                         "beside -O3), whose figure meets the goal in this run: the two differ "
                         "by the load of the machine in the two runs alone.")
        if ratio is None:
            out.append(f"| {label} | {peer_label} | | not measured | | | <= {most} | no |")
            continue
        out.append(f"| {label} | {peer_label} | {'together' if together else 'apart'} | "
                   f"{show_time(mine)} | {show_time(theirs)} | {ratio:.3f} | <= {most} | "
                   f"{'yes' if met else '**no**'} |")
        if bound:
            bounds.append(f"- {label}, {ratio / most - 1:.0%} over its goal. {bound.strip()}")
    for group, subject in PER_BYTE:
        small, large = (medians.get((group, subject, size)) for size in ("1024", "24576"))
        if small is None or large is None:
            out.append(f"| {group}/{subject} per byte, 1 KiB | 24 KiB | apart | not measured | | "
                       "| <= 1.0 | no |")
            all_met = False
            continue
        ratio = (small / 1024) / (large / 24576)
        all_met &= ratio <= 1.0
        out.append(f"| {group}/{subject} per byte, 1 KiB | per byte, 24 KiB | apart | "
                   f"{small / 1024 * 1000:.1f} ps | {large / 24576 * 1000:.1f} ps | {ratio:.3f} | "
                   f"<= 1.0 | {'yes' if ratio <= 1.0 else '**no**'} |")
    if o2:
        for group, subject, args, r3, r2 in o2_rows(medians, o2, pairs, o2_pairs):
            if subject not in (HEX_PEERS.get(group, [""])[0], "BinarySearchValue"):
                continue
            if args not in ("1024", "24576", "size:16/hits:50", "size:1024/hits:50"):
                continue
            met = r2 / r3 <= O2_MOST
            all_met &= met
            if not met:
                why = ("not by its code, which -O2 and -O3 compile to the same instructions (see "
                       "-O2 beside -O3), but by the load of the machine in the two runs, which "
                       "ran one after the other" if alike(subject) else
                       "-O2 compiles what it runs otherwise than -O3 (see -O2 beside -O3)")
                bounds.append(f"- {group}/{subject}/{args} at -O2, {r2 / r3 / O2_MOST - 1:.0%} "
                              f"over its goal: {why}.")
            timed = "together" if (group, subject, peer_of(group), args) in pairs else "apart"
            out.append(f"| {group}/{subject}/{args} at -O2, ratio to its peer | the same at -O3 "
                       f"| {timed} | {r2:.3f} | {r3:.3f} | {r2 / r3:.3f} | <= {O2_MOST} | "
                       f"{'yes' if met else '**no**'} |")
    out.append("")
    out.append("Every goal met." if all_met else "**Not every goal is met.**")
    out.append("")
    if bounds:
        out.append("What bounds the figures that miss their goals:")
        out.append("")
        out.extend(bounds)
        out.append("")
    out.extend(statement_alone(medians))
    out.extend(per_call_rows(medians, forms))

    out.append("## Every figure beside its peers")
    out.append("")
    for group, (subjects, ratios) in GROUPS.items():
        arg_list = sorted({a for g, _, a in medians if g == group}, key=args_order)
        if not arg_list:
            continue
        out.append(f"### {group}")
        out.append("")
        out.append("| Arguments | " + " | ".join(subjects) + " | " +
                   " | ".join(f"{a} / {b}" for a, b in ratios) + " |")
        out.append("|" + "---|" * (1 + len(subjects) + len(ratios)))
        for args in arg_list:
            cells = [medians.get((group, s, args)) for s in subjects]
            shown = [show_time(t) if t is not None else "" for t in cells]
            quotients = []
            for a, b in ratios:
                x, y = medians.get((group, a, args)), medians.get((group, b, args))
                quotients.append(f"{x / y:.3f}" if x is not None and y else "")
            out.append(f"| {args or '-'} | " + " | ".join(shown) + " | " +
                       " | ".join(quotients) + " |")
        out.append("")

    out.extend(batch_sign_rates(opts.json))
    if o2:
        out.append("## -O2 beside -O3")
        out.append("")
        out.append("Each figure's ratio to its peer (memcpy of the output, std::lower_bound) in "
                   "its own run, one after the other: the Release build (-O3), and the same "
                   "benchmark with the library of the RelWithDebInfo build (-O2).")
        out.append("")
        if opts.same_code or opts.other_code:
            out.append("The functions of the hex kernels and conversions and the search that -O2 and -O3 compile to "
                       "the same instructions (the two runs' figures of these differ by the load "
                       f"of the machine alone): {', '.join(opts.same_code.split()) or 'none'}. "
                       "Compiled otherwise: "
                       f"{', '.join(opts.other_code.split()) or 'none'}.")
            out.append("")
        out.append("| Figure | Timed | -O3 ratio | -O2 ratio | -O2 / -O3 |")
        out.append("|---|---|---|---|---|")
        for group, subject, args, r3, r2 in o2_rows(medians, o2, pairs, o2_pairs):
            timed = "together" if (group, subject, peer_of(group), args) in pairs else "apart"
            out.append(f"| {group}/{subject}/{args} | {timed} | {r3:.3f} | {r2:.3f} | "
                       f"{r2 / r3:.3f} |")
        out.append("")
    written = set(OWN_SECTIONS)
    journal = journal_sections(opts.json, opts.repetitions, opts.cpu)
    serve = serve_section(medians, opts.cpu)
    station = [line for line in journal + serve if line.startswith("## ")]
    if all(group in (JOURNAL, SERVE) for group, _, _ in medians):
        # The journal's or the service's figures alone: the library's sections are those of the
        # report before.
        out = out[:out.index("## Goals")]
        names = ", ".join(f'"{h[3:]}"' for h in station)
        before = carried_date(opts.carry)
        out.append(f"This run measured the figures of {names} alone; the other sections are "
                   "carried from the report before it, as they were" +
                   (f" (its run of {before}, its load its own)." if before else "."))
        if opts.carry:
            out += carried_sections(opts.carry, set(), OWN_SECTIONS)
        out.append("")
    out += journal + serve
    written |= set(station)
    if opts.carry:
        out += carried_sections(opts.carry, written)
        out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
