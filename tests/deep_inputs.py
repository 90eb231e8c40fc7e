#!/usr/bin/env python3
"""The deepest and longest inputs the parser accepts, translated for real.

  deep_inputs.py MORLUNE [JAVA_CLASSES LIBRARY]

Writes each input into a scratch folder and translates it with the
command-line program; with the Java arguments, translates them all again
inside a JVM thread whose stack is 512 KB. Every run must end with status 0,
a complete output file and no "parser stack overflow".
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bench"))
import generate  # noqa: E402

CLOSING = b"\t\t}\n}\n"


def nested(operator, depth):
    # a.(0 + b.(0 + ... 0)): each level holds five parser stack entries.
    return "agent A = " + f"a.(0 {operator} " * depth + "0" + ")" * depth + "\n"


INPUTS = {
    # "a." holds two entries; the rest of the stack holds the definition around it.
    "prefix_chain": "agent A = " + "a." * 4995 + "0\n",
    "nested_summation": nested("+", 1995),
    "nested_parallel": nested("|", 1995),
    "nested_parentheses": "agent A = " + "a.(" * 3329 + "0" + ")" * 3329 + "\n",
    "nested_guards": "agent A(x, y) = " + "[x = y]" * 3330 + "'x.0\n",
    "definitions": "".join(f"agent A{i} = 0\n" for i in range(9994)),
    "long_name": "agent A = " + "n" * 20000 + ".0\n",
    "many_agents": generate.agents(9900, 5_000_000),
}


def main(argv):
    if len(argv) not in (1, 3):
        print(__doc__)
        return 2
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for name, text in INPUTS.items():
            path = os.path.join(scratch, name + ".pi")
            with open(path, "w") as f:
                f.write(text)
            paths.append(path)
            result = subprocess.run([argv[0], path], capture_output=True, timeout=600)
            with open(path + ".pr", "rb") as f:
                complete = f.read().endswith(CLOSING)
            problems = []
            if result.returncode != 0:
                problems.append(f"exit {result.returncode}: {result.stderr[-2000:].decode('latin-1')}")
            if b"parser stack overflow" in result.stdout:
                problems.append("stack overflow reported: the input is deeper than the limit")
            if not complete:
                problems.append("output incomplete")
            print(("ok " if not problems else "FAIL ") + name + " " + "; ".join(problems))
            failures += bool(problems)
        if len(argv) == 3:
            classes, library = argv[1], argv[2]
            result = subprocess.run(
                ["java", "-cp", classes, f"-Dmorlune.library={library}", "dravik.mainFrm",
                 "small-stack", *paths], capture_output=True, timeout=600, cwd=scratch)
            tail = result.stdout.decode("latin-1").splitlines()[-1:] or ["<nothing>"]
            ok = result.returncode == 0
            print(("ok " if ok else "FAIL ") + "jvm thread with a 512 KB stack: " + tail[0])
            if not ok:
                print(result.stderr.decode("latin-1")[-4000:])
            failures += not ok
    print(f"{len(INPUTS) + (len(argv) == 3) - failures} passed, {failures} failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
