#!/usr/bin/env python3
"""Measures the time from a model to a verdict, and prints the targets met
and not met.

  bench/speed.py [MORLUNE] [--before BUILD_DIR] [--runs N] [--sites N,...]
                 [--only NAME,... | --large-only] [--timeout S] [--verify-args ARGS]

MORLUNE is a morlune program or a build tree that holds one (default:
build/ beside bench/). Two tables:

- Every example: the wall time of `morlune verify examples/X.pi` (on a copy
  of the model and its .props, in a scratch folder), the median of --runs
  runs (default 3), against the time before pan was compiled with tcc: that
  of BUILD_DIR's morlune verify with --before, measured the same way, or else
  the figures recorded below (BEFORE). The target: at most a third of the
  time before. --verify-args gives words for morlune verify after the model
  (verify's options, or pan's, as -w24: SPIN's default hash table, where
  verify starts with a smaller one).
- Large models of `bench/generate.py sites N` (default 1000 and 9000), from
  the .pi to a pan that starts: the translation as verify searches it, with
  the sections of agents alike written once (morlune --loops --idle-ends:
  the same states as with --no-share), spin -a, the compile of pan as verify builds
  it first (tcc, or cc -O0 where tcc is missing or fails, or $CC -O0, with
  verify's flags), and pan with a depth bound of 1, which starts, searches one step
  and prints its summary. Each step's wall time and peak resident memory (of
  it and every process it waited for); the target is on the sum of the times
  and the largest peak: 15 s and 2 GB at 1000 agents, 60 s and 4 GB at 9000.
  The 1000 agents of `generate.py agents 1000` are tried as well: morlune
  --loops refuses them, at every pool size, since they hold more channels at
  once than SPIN has (generate.py says why).

A step that runs out of --timeout seconds (default 900) is killed and shown
as such. The exit status is 0 when every target is met, else 1.
"""
import argparse
import glob
import os
import re
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from compilers import run_measured  # beside this script

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)

# The seconds of morlune verify per example, the median of 3 runs, and its
# searches (one: it checked no .props), before it compiled pan with tcc: a
# build of a1c6322 (the parent of f2c0386, where verify compiled pan with
# cc -O0), on the development machine (15 cores, load average 10 to 14 from
# other work, 2026-12-26).
BEFORE_COMMIT = "a1c6322"
BEFORE = {
    "buffer": (1.18, 1), "chain": (1.20, 1), "clientserver": (0.92, 1), "handover": (1.24, 1),
    "lock": (1.13, 1), "lossy": (1.30, 1), "mutex": (1.21, 1), "nonce": (0.93, 1), "philosophers": (1.10, 1),
    "pingpong": (1.08, 1), "printer": (1.43, 1), "prodcons": (1.08, 1), "replay": (1.37, 1),
    "reuse": (1.33, 1), "router": (1.12, 1), "service": (0.96, 1), "session": (1.33, 1),
    "tokenring": (1.08, 1), "vending": (0.95, 1),
}

# The flags of pan as morlune verify compiles it for a search for safety
# errors (verify/verify.cpp): its state vector and memory bound.
PAN_FLAGS = ["-w", "-DVECTORSZ=4096", "-DMEMLIM=2048", "-DSAFETY"]
# Seconds and megabytes from the .pi to a pan that starts.
LARGE_TARGETS = {1000: (15, 2048), 9000: (60, 4096)}


def program(path):
    """The morlune program of a path that is one or a build tree holding one."""
    candidate = os.path.join(path, "morlune") if os.path.isdir(path) else path
    if not os.access(candidate, os.X_OK):
        sys.exit(f"no morlune program at {path}")
    return os.path.abspath(candidate)


def verdicts(log):
    """The verdicts of a run of verify: one, or the deadlock check's and one
    per property of MODEL.pi.props, each of a search of its own."""
    lines = [line for line in open(log, errors="replace").read().splitlines() if line.startswith("verdict:")]
    return [line.split(": ", 2)[-1] for line in lines] or ["no verdict line"]


def time_verify(morlune, example, scratch, runs, timeout, extra=()):
    """(median seconds, the verdicts of the last run) of morlune verify on a
    copy of the example; seconds None when a run ran out of time."""
    name = os.path.basename(example)
    times, verdict = [], []
    for run in range(runs):
        folder = tempfile.mkdtemp(prefix=name[:-3] + ".", dir=scratch)
        shutil.copy(example, folder)
        if os.path.exists(example + ".props"):
            shutil.copy(example + ".props", folder)
        log = os.path.join(folder, "verify.log")
        status, seconds, _ = run_measured([morlune, "verify", name, *extra], folder, log, timeout)
        if status is None:
            return None, ["ran out of time"]
        times.append(seconds)
        verdict = verdicts(log)
        shutil.rmtree(folder)
    return statistics.median(times), verdict


def examples_table(args, morlune, before, scratch):
    """Prints the examples' table; whether every example met its target."""
    given = "".join(" " + word for word in args.verify_args)
    print(f"morlune verify examples/X.pi{given}, wall time, median of {args.runs} runs:")
    source = f"{before}" if before else f"recorded, {BEFORE_COMMIT}"
    print(f"| example | before ({source}) | now | now / before | searches before, now | verdict now |")
    print("|---|---|---|---|---|---|")
    missed = []
    totals = [0.0, 0.0]
    for example in sorted(glob.glob(os.path.join(ROOT, "examples", "*.pi"))):
        name = os.path.basename(example)[:-3]
        if args.only and name not in args.only:
            continue
        now, verdict = time_verify(morlune, example, scratch, args.runs, args.timeout, args.verify_args)
        if before:
            then, verdict_before = time_verify(before, example, scratch, args.runs, args.timeout)
            searches = f"{len(verdict_before)}, {len(verdict)}"
        else:
            then, searches = BEFORE.get(name, (None, "-"))
            searches = f"{searches}, {len(verdict)}"
        shown = verdict[0] if len(verdict) == 1 else "; ".join(verdict)
        if now is None or then is None:
            missed.append(f"{name} (not measured)")
            print(f"| {name} | {'-' if then is None else f'{then:.2f} s'} | "
                  f"{'timeout' if now is None else f'{now:.2f} s'} | not measured | {searches} | {shown} |",
                  flush=True)
            continue
        totals[0] += then
        totals[1] += now
        ratio = now / then
        if ratio > 1 / 3:
            missed.append(f"{name} ({ratio:.2f}, searches {searches})")
        print(f"| {name} | {then:.2f} s | {now:.2f} s | {ratio:.2f} | {searches} | {shown} |", flush=True)
    if totals[0]:
        print(f"| all | {totals[0]:.2f} s | {totals[1]:.2f} s | {totals[1] / totals[0]:.2f} | | |")
    print("target: every example at most a third of its time before: "
          + ("not met by " + ", ".join(missed) if missed else "met"))
    return not missed


def compile_pan(folder, timeout):
    """Compiles pan in folder as morlune verify builds it first: (status,
    seconds, peak MB, the command's name). $CC, where set, is the compiler
    instead of tcc and cc, as for verify."""
    given = os.environ.get("CC")
    tcc, cc = None if given else shutil.which("tcc"), shutil.which(given or "cc")
    compilers = ([["tcc"]] if tcc else []) + ([[cc, "-O0"]] if cc else [])
    seconds = peak = 0.0
    for compiler in compilers:
        status, took, memory = run_measured(compiler + PAN_FLAGS + ["-o", "pan", "pan.c"], folder,
                                            os.path.join(folder, "cc.log"), timeout)
        seconds, peak = seconds + took, max(peak, memory)
        if status == 0 or status is None:
            return status, seconds, peak, " ".join(os.path.basename(word) for word in compiler)
    return 1, seconds, peak, "no compiler"


def large_row(morlune, kind, n, args, scratch):
    """One large model from the .pi to a pan that starts: its steps'
    figures, or the reason that it stops."""
    folder = os.path.join(scratch, f"{kind}_{n}")
    os.makedirs(folder)
    model = f"{kind}_{n}.pi"
    with open(os.path.join(folder, model), "w") as out:
        subprocess.run([sys.executable, os.path.join(BENCH, "generate.py"), kind, str(n)], stdout=out, check=True)
    row = {"name": f"{kind} {n}", "source": os.path.getsize(os.path.join(folder, model)), "steps": []}

    def step(label, argv, ok):
        log = os.path.join(folder, label.split()[0] + ".log")
        status, seconds, peak = run_measured(argv, folder, log, args.timeout)
        row["steps"].append((label, seconds, peak))
        if status is None:
            row["stop"] = f"{label} ran out of {args.timeout:.0f} s"
        elif not ok(status, log):
            text = open(log, errors="replace").read().strip().splitlines()
            row["stop"] = f"{label} failed: " + (text[0] if text else f"status {status}")
        return "stop" not in row

    if not step("translate", [morlune, "--loops", "--idle-ends", model], lambda status, log: status == 0):
        needs = re.search(r"it needs ([0-9]+) channels, and SPIN has ([0-9]+)", row["stop"])
        if needs:
            # Pools of 1 are the smallest: a model refused with them holds too
            # many channels at once for any pool.
            status, _, _ = run_measured([morlune, "--loops", "--idle-ends", "--pool", "1", model], folder,
                                        os.path.join(folder, "pool1.log"), args.timeout)
            smallest = " even with --pool 1" if status != 0 else ", but not with --pool 1"
            row["stop"] = f"morlune --loops refuses: it needs {needs[1]} channels, SPIN has {needs[2]}{smallest}"
        return row
    row["promela"] = os.path.getsize(os.path.join(folder, model + ".pr"))
    if not step("spin -a", ["spin", "-a", model + ".pr"],
                lambda status, log: status == 0 and os.path.exists(os.path.join(folder, "pan.c"))):
        return row
    row["pan.m"] = os.path.getsize(os.path.join(folder, "pan.m"))
    status, seconds, peak, compiler = compile_pan(folder, args.timeout)
    row["steps"].append((compiler, seconds, peak))
    if status != 0:
        row["stop"] = f"{compiler} " + ("ran out of time" if status is None else "failed")
        return row
    step("pan -m1", ["./pan", "-m1"], lambda status, log: "State-vector" in open(log, errors="replace").read())
    return row


def large_table(args, morlune, scratch):
    """Prints the large models' table; whether every target was met."""
    print("\nfrom the .pi to a pan that starts (wall time, peak resident memory of each step):")
    print("| model | source | Promela | pan.m | translate | spin -a | compile | pan starts | total | target |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    met = True
    models = [("sites", n) for n in args.sites] + [("agents", 1000)]
    for kind, n in models:
        row = large_row(morlune, kind, n, args, scratch)
        cells = [f"{seconds:.2f} s {peak:.0f} MB" for _, seconds, peak in row["steps"]]
        compile_cell = next((f"{label}: {seconds:.2f} s {peak:.0f} MB" for label, seconds, peak in row["steps"]
                             if label not in ("translate", "spin -a", "pan -m1")), None)
        by_label = dict(zip([label for label, _, _ in row["steps"]], cells))
        total = sum(seconds for _, seconds, _ in row["steps"])
        peak = max((memory for _, _, memory in row["steps"]), default=0)
        target = LARGE_TARGETS.get(n) if kind == "sites" else None
        if "stop" in row:
            verdict = row["stop"]
            met = met and target is None
        elif target:
            ok = total <= target[0] and peak <= target[1]
            met = met and ok
            verdict = f"{target[0]} s, {target[1] / 1024:.0f} GB: {'met' if ok else 'not met'}"
        else:
            verdict = "-"
        size = lambda key: f"{row[key] / 2**20:.1f} MB" if key in row else "-"
        print(f"| {row['name']} | {row['source'] / 2**20:.2f} MB | {size('promela')} | {size('pan.m')} | "
              f"{by_label.get('translate', '-')} | {by_label.get('spin -a', '-')} | {compile_cell or '-'} | "
              f"{by_label.get('pan -m1', '-')} | {'over ' if 'ran out' in row.get('stop', '') else ''}{total:.1f} s {peak:.0f} MB | "
              f"{verdict} |", flush=True)
    print(f"target: the large models from the .pi to a running pan in time and memory: {'met' if met else 'not met'}")
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("morlune", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--before", help="a build tree (or morlune) whose verify gives the times before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sites", type=lambda text: [int(n) for n in text.split(",") if n], default=[1000, 9000])
    parser.add_argument("--only", type=lambda text: text.split(","), default=None,
                        help="only these examples (names without .pi), and no large models")
    parser.add_argument("--large-only", action="store_true", help="no examples")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--verify-args", type=shlex.split, default=[],
                        help="words after the model for morlune verify (not the one of --before), as pan's -w24")
    args = parser.parse_args()
    morlune = program(args.morlune)
    before = program(args.before) if args.before else None
    # A step killed at its timeout leaves no core file in the scratch folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    with tempfile.TemporaryDirectory(prefix="morlune-speed.") as scratch:
        met = True
        if not args.large_only:
            met = examples_table(args, morlune, before, scratch)
        if not args.only:
            met = large_table(args, morlune, scratch) and met
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
