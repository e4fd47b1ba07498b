#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the JSON output of prodline_bench (Google Benchmark, run with
repetitions): the machine, the date, every figure with its ratio to each peer measured beside
it in the same run, and the goals with their measured ratios.

    report.py BENCH.json [--machine TEXT] [--compiler TEXT] [--repetitions N] > RESULTS.md

Benchmarks are named GROUP/SUBJECT[/ARGS]; GROUPS names, for each group, its subjects in the
order shown (the library's function first) and the ratios shown, compared at the same ARGS.
Figures are medians.
"""
import argparse
import json
import sys

# (group, subject, peer, args of the subject, args of the peer, most the ratio may be)
GOALS = [
    ("StringToBin", "ConvertStringToBin", "memcpy", "24576", "24576", 6.0),
    ("StringToBin", "ConvertStringToBin", "memcpy", "64", "64", 3.0),
    ("BinToString", "ConvertBinToString", "memcpy", "24576", "24576", 1.5),
    ("HexToString", "HexToString", "memcpy", "24576", "24576", 2.0),
    ("StringToHex", "StringToHex", "memcpy", "24576", "24576", 6.0),
] + [
    ("Search8", "BinarySearchValue", "std::lower_bound", args, args, 0.35)
    for args in ("size:16/hit:1", "size:16/hit:0", "size:1024/hit:1", "size:1024/hit:0")
] + [
    ("Log", "one error line", "empty variadic call", "", "", 1.5),
    ("DictId", "link-placed note", "constant", "libraries:0", "libraries:0", 1.1),
    ("DictId", "link-placed note", "constant", "libraries:32", "libraries:32", 1.1),
    ("DictId", "link-placed note", "link-placed note", "libraries:32", "libraries:0", 1.1),
    ("RsaPss", "CheckRsaValidityByPSS", "bare EVP_DigestVerify", "", "", 1.05),
]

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json")
    parser.add_argument("--machine", default="")
    parser.add_argument("--compiler", default="")
    parser.add_argument("--repetitions", default="")
    parser.add_argument("--cpu", default="", help="the CPU the run was pinned to, if any")
    opts = parser.parse_args()
    context, medians = load_medians(opts.json)

    out = ["# Benchmark results", ""]
    out.append("Written by `scripts/bench.sh` (bench/report.py) from one run of `prodline_bench`; "
               "every figure is the median of the run's repetitions, and every ratio compares "
               "two figures of that same run.")
    out.append("")
    out.append(f"- Date: {context.get('date', '?')}")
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
    out.append("- Build: the bench preset (Release)")
    if opts.repetitions:
        out.append(f"- Repetitions: {opts.repetitions}")
    if opts.cpu:
        out.append(f"- Pinned to CPU {opts.cpu}")
    out.append("")

    out.append("## Goals")
    out.append("")
    out.append("| Figure | Peer | Figure's time | Peer's time | Ratio | Goal | Met |")
    out.append("|---|---|---|---|---|---|---|")
    all_met = True
    for group, subject, peer, args, peer_args, most in GOALS + batch_sign_goals(medians):
        mine = medians.get((group, subject, args))
        theirs = medians.get((group, peer, peer_args))
        label = "/".join(x for x in (group, subject, args) if x)
        peer_label = "/".join(x for x in (peer, peer_args) if x)
        if mine is None or theirs is None:
            out.append(f"| {label} | {peer_label} | not measured | | | <= {most} | no |")
            all_met = False
            continue
        ratio = mine / theirs
        met = ratio <= most
        all_met &= met
        out.append(f"| {label} | {peer_label} | {show_time(mine)} | {show_time(theirs)} | "
                   f"{ratio:.3f} | <= {most} | {'yes' if met else '**no**'} |")
    out.append("")
    out.append("Every goal met." if all_met else "**Not every goal is met.**")
    out.append("")
    out.extend(statement_alone(medians))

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
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
