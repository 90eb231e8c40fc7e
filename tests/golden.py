#!/usr/bin/env python3
"""Golden end-to-end cases: tests/cases/NAME.pi with the expected output file
NAME.pr and the expected standard output NAME.stdout beside it. The cases of
tests/cases/loops/ are translated with --loops, the form for verification,
with the options of NAME.options beside them if there is one (such as
"--pool 1"), and may have the expected standard error NAME.stderr beside
them; every other case must leave standard error empty.

  golden.py cli MORLUNE CASE.pi       one case through the command-line program
  golden.py jni LIBRARY CLASSES CASE.pi...
                                      every case through the JNI entry, in one JVM
  golden.py bless MORLUNE CASE.pi...  (re)write the expected files from the
                                      current output, for review before commit
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

LIFTED = re.compile(rb"_tmp_proc_(\d+)")


def expected(case):
    stem = case[: -len(".pi")]
    with open(stem + ".pr", "rb") as f:
        output = f.read()
    with open(stem + ".stdout", "rb") as f:
        stdout = f.read()
    return output, stdout


def renumber_lifted(text):
    """Numbers lifted agents 0, 1, ... in order of first appearance, so that a
    run whose numbering started higher (an earlier run in the same process)
    compares equal."""
    numbers = {}

    def fresh(match):
        n = numbers.setdefault(match.group(1), len(numbers))
        return b"_tmp_proc_%d" % n

    return LIFTED.sub(fresh, text)


def show_difference(what, want, got):
    print(f"--- {what} differs:")
    lines = difflib.unified_diff(
        want.decode("latin-1").splitlines(True),
        got.decode("latin-1").splitlines(True),
        "expected", "actual")
    sys.stdout.writelines(lines)
    print()


def compare(name, want_output, want_stdout, got_output, got_stdout):
    ok = True
    if got_output != want_output:
        show_difference(f"{name}: output file", want_output, got_output)
        ok = False
    if got_stdout != want_stdout:
        show_difference(f"{name}: standard output", want_stdout, got_stdout)
        ok = False
    return ok


def options_of(case):
    """The loop form, and the options of NAME.options, for the cases of a
    folder named loops."""
    if os.path.basename(os.path.dirname(os.path.abspath(case))) != "loops":
        return []
    path = case[: -len(".pi")] + ".options"
    if not os.path.exists(path):
        return ["--loops"]
    with open(path) as f:
        return ["--loops"] + f.read().split()


def expected_stderr(case):
    path = case[: -len(".pi")] + ".stderr"
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def run_cli(morlune, case, scratch):
    name = os.path.basename(case)
    shutil.copy(case, os.path.join(scratch, name))
    result = subprocess.run([morlune, *options_of(case), name], cwd=scratch, capture_output=True,
                            timeout=120)
    with open(os.path.join(scratch, name + ".pr"), "rb") as f:
        output = f.read()
    if result.returncode != 0:
        print(f"{name}: exit {result.returncode}, stderr: {result.stderr.decode('latin-1')}")
    return output, result.stdout, result.stderr, result.returncode == 0


def cli(morlune, case):
    with tempfile.TemporaryDirectory() as scratch:
        output, stdout, stderr, clean = run_cli(morlune, case, scratch)
    want_output, want_stdout = expected(case)
    ok = compare(os.path.basename(case), want_output, want_stdout, output, stdout) and clean
    want_stderr = expected_stderr(case)
    if stderr != want_stderr:
        show_difference(f"{os.path.basename(case)}: standard error", want_stderr, stderr)
        ok = False
    return 0 if ok else 1


def jni(library, classes, cases):
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for case in cases:
            path = os.path.join(scratch, os.path.basename(case))
            shutil.copy(case, path)
            paths.append(path)
        result = subprocess.run(
            ["java", "-Xss512k", "-cp", classes, f"-Dmorlune.library={library}",
             "dravik.mainFrm", "cases", *paths],
            cwd=scratch, capture_output=True, timeout=600)
        if result.returncode != 0:
            print(result.stdout.decode("latin-1"), result.stderr.decode("latin-1"))
            return 1
        # The native diagnostics of each run follow its marker line.
        sections = {}
        for chunk in result.stdout.split(b"\x01")[1:]:
            name, _, text = chunk.partition(b"\n")
            sections[name.decode("latin-1")] = text
        passed = failed = 0
        for case, path in zip(cases, paths):
            name = os.path.basename(case)
            want_output, want_stdout = expected(case)
            with open(path + ".pr", "rb") as f:
                got_output = f.read()
            if compare(name, renumber_lifted(want_output), want_stdout,
                       renumber_lifted(got_output), sections.get(name, b"<no run>")):
                passed += 1
            else:
                failed += 1
        print(f"{passed} passed, {failed} failed")
        return 0 if failed == 0 else 1


def bless(morlune, cases):
    for case in cases:
        with tempfile.TemporaryDirectory() as scratch:
            output, stdout, stderr, _ = run_cli(morlune, case, scratch)
        stem = case[: -len(".pi")]
        with open(stem + ".pr", "wb") as f:
            f.write(output)
        with open(stem + ".stdout", "wb") as f:
            f.write(stdout)
        written = f"{stem}.pr and {stem}.stdout"
        if stderr:
            with open(stem + ".stderr", "wb") as f:
                f.write(stderr)
            written += f" and {stem}.stderr"
        elif os.path.exists(stem + ".stderr"):
            os.remove(stem + ".stderr")
        print(f"wrote {written}")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "cli":
        return cli(argv[1], argv[2])
    if len(argv) >= 4 and argv[0] == "jni":
        return jni(argv[1], argv[2], argv[3:])
    if len(argv) >= 3 and argv[0] == "bless":
        return bless(argv[1], argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
