#!/usr/bin/env python3
"""Measures the C compilers that can build pan, SPIN's verifier, for the
time to a verdict of morlune verify, and prints one table.

  bench/compilers.py [BUILD_DIR] [--agents N,...] [--sites N,...]
                     [--contention N,...] [--compilers NAME,...] [--only MODEL,...]
                     [--timeout S] [--memory-cap MB]

BUILD_DIR is a build tree with morlune (default: build/ beside bench/).
Every model is written in the form for verification with its idle points as
valid ends (morlune --loops --idle-ends, as morlune verify searches it;
with --pool 1 where pools of 7 need more channels than SPIN's 255),
spin -a generates pan.c, and each compiler builds pan with the flags that
morlune verify gives (-w -DVECTORSZ=4096 -DMEMLIM=2048 -DSAFETY); pan then
searches with the depth bound of 100000. The models: every example, the
models of N agents of bench/generate.py (`agents N`, default 100; at 1000
agents they need more channels than SPIN has even with --pool 1, and the row
says so), the models of N agents that fit SPIN's channels at every size
(`sites N`, default 1000), and "contention" models of N clients and N servers
on two shared channels (default 10), whose searches are long enough to show
what the compilers' code is worth.

Each row gives, per compiler, the compile's wall time and peak memory (of the
compiler and every process it started), the search's wall time, and the sum
of the two: the time from pan.c to the verdict. Every compiler's pan must
find the same states and errors; a difference is printed as a failure and
the exit status is 1. A compile that runs out of the time or the memory cap
(an address-space limit on the compiler, default 8192 MB) is shown as such.
"""
import argparse
import glob
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)

FLAGS = ["-w", "-DVECTORSZ=4096", "-DMEMLIM=2048", "-DSAFETY"]
# clang gives up on pan.m's deeply nested expressions of larger models
# without a larger bracket depth.
COMPILERS = {
    "tcc": ["tcc"],
    "clang-O0": ["clang", "-O0", "-fbracket-depth=100000"],
    "gcc-O0": ["gcc", "-O0"],
    "gcc-O1": ["gcc", "-O1"],
    "gcc-O2": ["gcc", "-O2"],
}
DEPTH = 100000


def run_measured(argv, folder, log, timeout, memory_cap_mb=None):
    """Runs argv in folder with its output in log: (status, seconds, peak
    resident MB of it and its descendants). status None: it ran out of time
    and was killed."""
    def limit():
        os.setpgrp()
        if memory_cap_mb:
            cap = memory_cap_mb * 2**20
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    start = time.monotonic()
    with open(log, "w") as out:
        process = subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=limit)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.monotonic() > deadline:
            os.killpg(process.pid, signal.SIGKILL)
            pid, status, usage = os.wait4(process.pid, 0)
            process.returncode = -9
            return None, time.monotonic() - start, usage.ru_maxrss / 1024
        time.sleep(0.005)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, time.monotonic() - start, usage.ru_maxrss / 1024


def pan_result(log):
    """The figures that must agree whatever compiled pan: errors, states
    stored, transitions; None when pan printed no summary."""
    text = open(log, errors="replace").read()
    errors = re.search(r"errors: ([0-9]+)", text)
    stored = re.search(r"([0-9.e+]+) states, stored", text)
    transitions = re.search(r"([0-9.e+]+) transitions", text)
    if not errors or not stored:
        return None
    return errors.group(1), stored.group(1), transitions.group(1) if transitions else "?"


def contention(n):
    return ("agent C(p, q) = 'p.q.C(p, q)\n"
            "agent S(p, q) = p.'q.S(p, q)\n"
            f"agent M = (^p, q)({' | '.join(['C(p, q)'] * n + ['S(p, q)'] * n)})\n")


def models(args, scratch):
    """(name, path of the .pi) of every model to measure."""
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "*.pi"))):
        found.append((os.path.basename(path)[:-3], path))
    for family, sizes in (("agents", args.agents), ("sites", args.sites)):
        for n in sizes:
            path = os.path.join(scratch, f"{family}_{n}.pi")
            with open(path, "w") as out:
                out.write(subprocess.run([sys.executable, os.path.join(BENCH, "generate.py"), family, str(n)],
                                         check=True, capture_output=True, text=True).stdout)
            found.append((f"{family}_{n}", path))
    for n in args.contention:
        path = os.path.join(scratch, f"contention_{n}.pi")
        with open(path, "w") as out:
            out.write(contention(n))
        found.append((f"contention_{n}", path))
    if args.only:
        found = [(name, path) for name, path in found if name in args.only]
    return found


def measure(name, source, args, scratch, morlune):
    """One row: the sizes, spin -a, and each compiler's figures."""
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    model = os.path.join(folder, name + ".pi")
    shutil.copy(source, model)
    # A model whose pools of 7 need more channels than SPIN has is measured
    # with pools of 1.
    for pool in ([], ["--pool", "1"]):
        translated = subprocess.run([morlune, "--loops", "--idle-ends", *pool, model], capture_output=True, text=True)
        if translated.returncode == 0:
            break
        if "give --pool a smaller N" not in translated.stderr:
            return {"name": name, "failure": "morlune --loops failed"}
    else:
        return {"name": name, "failure": "morlune --loops: too many channels even with --pool 1"}
    if pool:
        name += " (--pool 1)"
    status, spin_seconds, _ = run_measured(["spin", "-a", name + ".pi.pr"], folder, os.path.join(folder, "spin.log"),
                                           args.timeout)
    if status != 0:
        return {"name": name, "failure": "spin -a " + ("ran out of time" if status is None else "failed")}
    row = {"name": name, "spin": spin_seconds, "pan.c": os.path.getsize(os.path.join(folder, "pan.c")),
           "pan.m": os.path.getsize(os.path.join(folder, "pan.m")), "compilers": {}}
    for compiler in args.compilers:
        argv = COMPILERS[compiler]
        if shutil.which(argv[0]) is None:
            row["compilers"][compiler] = {"failure": "missing"}
            continue
        binary = "pan_" + compiler.replace("-", "_")
        status, seconds, peak = run_measured(argv + FLAGS + ["-o", binary, "pan.c"], folder,
                                             os.path.join(folder, binary + ".cc.log"), args.timeout,
                                             args.memory_cap)
        figures = {"compile": seconds, "memory": peak}
        row["compilers"][compiler] = figures
        if status != 0:
            figures["failure"] = "timeout" if status is None else "failed"
            continue
        log = os.path.join(folder, binary + ".log")
        status, seconds, _ = run_measured(["./" + binary, f"-m{DEPTH}"], folder, log, args.timeout)
        figures["search"] = seconds
        figures["result"] = pan_result(log)
        if figures["result"] is None:
            figures["failure"] = "search timeout" if status is None else "no summary"
        os.remove(os.path.join(folder, binary))
    return row


def cell(figures):
    if "failure" in figures and "search" not in figures:
        if figures["failure"] == "missing":
            return "missing"
        if figures["failure"] == "timeout":  # its processes were killed unreaped: no peak to tell
            return f"timeout ({figures['compile']:.0f} s)"
        return f"{figures['failure']} ({figures['compile']:.1f} s, {figures['memory']:.0f} MB)"
    text = f"{figures['compile']:.2f} s {figures['memory']:.0f} MB + {figures['search']:.2f} s"
    if "failure" in figures:
        return text + " " + figures["failure"]
    return text + f" = {figures['compile'] + figures['search']:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    numbers = lambda text: [int(n) for n in text.split(",") if n]
    parser.add_argument("--agents", type=numbers, default=[100])
    parser.add_argument("--sites", type=numbers, default=[1000])
    parser.add_argument("--contention", type=numbers, default=[10])
    parser.add_argument("--compilers", type=lambda text: text.split(","), default=list(COMPILERS))
    parser.add_argument("--only", type=lambda text: text.split(","), default=None)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--memory-cap", type=int, default=8192)
    args = parser.parse_args()
    for compiler in args.compilers:
        if compiler not in COMPILERS:
            sys.exit(f"unknown compiler {compiler}; known: {', '.join(COMPILERS)}")
    morlune = os.path.join(args.build, "morlune")
    if not os.access(morlune, os.X_OK):
        sys.exit(f"no morlune in {args.build}")

    print("per compiler: compile time, its peak memory + search time = from pan.c to the verdict")
    print("| model | pan.c + pan.m | spin -a | " + " | ".join(args.compilers) + " | earliest |")
    print("|---" * (len(args.compilers) + 4) + "|")
    differ = False
    with tempfile.TemporaryDirectory(prefix="morlune-compilers.") as scratch:
        for name, source in models(args, scratch):
            row = measure(name, source, args, scratch, morlune)
            if "failure" in row:
                print(f"| {name} | {row['failure']} |")
                continue
            results = {figures["result"] for figures in row["compilers"].values() if figures.get("result")}
            done = {compiler: figures["compile"] + figures["search"]
                    for compiler, figures in row["compilers"].items() if figures.get("result")}
            earliest = min(done, key=done.get) if done else "none"
            size = f"{(row['pan.c'] + row['pan.m']) / 2**20:.1f} MB"
            cells = " | ".join(cell(row["compilers"][compiler]) for compiler in args.compilers)
            print(f"| {name} | {size} | {row['spin']:.2f} s | {cells} | {earliest} |", flush=True)
            if len(results) > 1:
                differ = True
                print(f"FAIL {name}: the compilers' verifiers disagree: "
                      + "; ".join(f"{compiler} {figures.get('result')}"
                                  for compiler, figures in row["compilers"].items()), flush=True)
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
