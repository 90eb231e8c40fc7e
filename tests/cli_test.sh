#!/usr/bin/env bash
# The command-line program: usage, statuses, messages on standard error, the
# files it refuses, and several files translated in one process.
set -u
morlune=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

run() {  # run ARGS...: sets status, out, err
  "$morlune" "$@" >stdout 2>stderr
  status=$?
  out=$(cat stdout)
  err=$(cat stderr)
}

run_briefly() {  # run, stopped after 20 seconds: a run that waits for ever fails
  timeout 20 "$morlune" "$@" >stdout 2>stderr
  status=$?
  err=$(cat stderr)
}

run
check "no file is a usage error" test "$status" = 2 -a -n "$err"
run --frobnicate a.pi
check "unknown option is a usage error" test "$status" = 2
check "unknown option named" grep -q -- '--frobnicate' stderr
run --help
check "--help exits 0" test "$status" = 0
check "--help shows usage" grep -q '^Usage: morlune' stdout
run --version
check "--version" test "$status" = 0 -a "$out" = "morlune 1.0.0"

# The sizes of the loop form: options of --loops only, whole numbers from 1
# to 255, and sizes that need more channels than SPIN has are refused.
printf 'agent Gen(c) = (^n)%sc<n>.Gen(c)\nagent Main = (^c)(Gen(c) | c(x).x.0 | Main)\n' "'" >gen.pi
for bad in "--pool 3 gen.pi" "--workers 2 gen.pi" "--map gen.pi" "--loops --pool 0 gen.pi" "--loops --pool 256 gen.pi" \
    "--loops --workers x gen.pi" "--loops --pool"; do
  rm -f gen.pi.pr
  run $bad
  check "usage error: $bad" test "$status" = 2 -a -n "$err" -a ! -e gen.pi.pr
done
run --loops --pool 5 --workers 3 gen.pi
check "--pool 5: exit 0" test "$status" = 0 -a -z "$err"
check "--pool 5: the pools have 5 channels" grep -q '^chan _pool_chan\[5\] = \[0\] of { chan\(, bit\)\? };$' gen.pi.pr
cp gen.pi.pr gen.before
run --loops --pool 150 gen.pi
check "too many channels: exit 2" test "$status" = 2
check "too many channels: message" test "$err" = "morlune: cannot translate gen.pi with --loops: with pools of 150 it needs 302 channels, and SPIN has 255; give --pool a smaller N"
check "too many channels: the earlier output as it was" cmp -s gen.pi.pr gen.before
rm gen.pi.pr
run --loops --pool 150 gen.pi
check "too many channels: no output" test ! -e gen.pi.pr

# The source map beside the loop form: the Promela text is the same with it,
# and each entry names a line of that text that holds what it stands for.
run --loops gen.pi
cp gen.pi.pr gen.plain
run --loops --map gen.pi
check "--map: exit 0" test "$status" = 0 -a -z "$err"
check "--map: the same Promela text" cmp -s gen.pi.pr gen.plain
check "--map: entries on their lines" python3 - gen.pi.pr.map gen.pi.pr <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
text = open(sys.argv[2]).read().split("\n")
assert entries[0] == {"map": "morlune source map", "version": 1, "promela": "gen.pi.pr"}, entries[0]
lines = {(e["kind"], e.get("action")): e for e in entries if "line" in e}
send = lines[("output", "'c<n>")]
assert send["agent"] == "Gen" and send["at"] == [1, 20] and "c!n" in text[send["line"] - 1], send
receive = lines[("input", "c(x)")]
assert "c?x" in text[receive["line"] - 1] and receive["at"] == [2, 28], receive
draw = lines[("call", "Gen(c)")]
assert draw["assign"][-1] == ["n", {"fresh": "n", "at": [1, 18]}], draw
PY
rm -f gen.pi.pr.map

# Lifted agents are numbered on from file to file; nothing else carries over.
printf 'agent A = x.0 | y.0\n' >one.pi
printf 'P = 0\n' >broken.pi
printf 'agent B = u.0 | v.0\n' >two.pi
run one.pi broken.pi two.pi
check "three files translate" test "$status" = 0 -a -z "$err"
check "first file numbers from 0" grep -q 'proctype _tmp_proc_0(chan x)' one.pi.pr
check "a syntax error in between" grep -qxF '1.1 : parse error, unexpected PROCESS_NAME, expecting $.' stdout
check "second file numbers on" grep -q 'proctype _tmp_proc_1(chan u)' two.pi.pr
check "second file has only its own agents" test "$(grep -c '^proctype' two.pi.pr)" = 2

# A file that cannot be opened is reported and the next one still translated.
run missing.pi one.pi
check "missing file: exit 1" test "$status" = 1
check "missing file: message" test "$err" = "morlune: cannot open missing.pi: No such file or directory"
check "next file translated" test -s one.pi.pr
mkdir adir
run adir
check "directory: exit 1" test "$status" = 1
check "directory: message" test "$err" = "morlune: cannot open adir: Is a directory"
check "directory: nothing created" test ! -e adir.pr

# What is neither a regular file nor a terminal is no source, refused at once
# (a FIFO without a writer would block the open for ever).
mkfifo fifo.pi
ln -s /dev/zero zero.pi
for source in fifo.pi /dev/null /dev/zero zero.pi; do
  run_briefly "$source"
  check "$source: exit 1" test "$status" = 1
  check "$source: message" test "$err" = "morlune: cannot open $source: it is not a regular file"
  check "$source: nothing created" test ! -e "$source.pr"
done

# Neither FILE.pr nor out.pr can be created.
mkdir blocked.pi.pr out.pr
printf 'agent B = 0\n' >blocked.pi
run blocked.pi
check "no output: exit 1" test "$status" = 1
check "no output: message" grep -q '^morlune: cannot create blocked.pi.pr or out.pr: Is a directory$' stderr
rmdir out.pr
run blocked.pi
check "fallback to out.pr: exit 0" test "$status" = 0
check "fallback to out.pr: written" grep -q 'proctype B()' out.pr
check "fallback to out.pr: said" test "$err" = "morlune: cannot create blocked.pi.pr: Is a directory; wrote out.pr"

# FILE.pr is a FIFO, or a link to the source: out.pr, and the source intact.
printf 'agent P = 0\n' >piped.pi
mkfifo piped.pi.pr
printf 'agent S = 0\n' >self.pi
ln -s self.pi self.pi.pr
for case in "piped.pi:it is a named pipe:P" "self.pi:it is the source file:S"; do
  source=${case%%:*} rest=${case#*:}
  reason=${rest%:*} agent=${rest##*:}
  rm -f out.pr
  run_briefly "$source"
  check "$source.pr refused: exit 0" test "$status" = 0
  check "$source.pr refused: said" test "$err" = "morlune: cannot create $source.pr: $reason; wrote out.pr"
  check "$source.pr refused: out.pr written" grep -q "proctype $agent()" out.pr
  check "$source.pr refused: source intact" test "$(cat "$source")" = "agent $agent = 0"
done

# A full disk is no success.
ln -s /dev/full full.pi.pr
printf 'agent F = 0\n' >full.pi
run full.pi
check "full disk: exit 1" test "$status" = 1
check "full disk: message" test "$err" = "morlune: cannot write full.pi.pr: No space left on device"

# A write that fails on a regular file: no part of the model is left, and an
# earlier output stays as it was. Without the ignored SIGXFSZ the program
# dies by it, and still leaves no temporary file.
for i in $(seq 200); do printf 'agent A%d(a) = a.0\n' "$i"; done >large.pi
(ulimit -f 1 && trap '' XFSZ && exec "$morlune" large.pi) >stdout 2>stderr
status=$?
check "file too large: exit 1" test "$status" = 1
check "file too large: message" test "$(cat stderr)" = "morlune: cannot write large.pi.pr: File too large"
check "file too large: no output" test ! -e large.pi.pr
printf 'an earlier output\n' >large.pi.pr
(ulimit -f 1 && trap '' XFSZ && exec "$morlune" large.pi) >stdout 2>stderr
check "file too large: the earlier output as it was" test "$(cat large.pi.pr)" = "an earlier output"
{ (ulimit -f 1 && exec "$morlune" large.pi) >stdout 2>stderr; } 2>/dev/null
check "file too large, SIGXFSZ: dies by it" test "$?" = $((128 + $(kill -l XFSZ)))
check "file too large, SIGXFSZ: the earlier output as it was" test "$(cat large.pi.pr)" = "an earlier output"

# The output replaces FILE.pr in one step, with its permissions: a new file
# takes those of the file mode creation mask, an existing one keeps its own;
# a link is left as a link, and the file it leads to replaced.
printf 'agent M = 0\n' >mode.pi
(umask 027 && exec "$morlune" mode.pi) >/dev/null
check "new output: the mask's permissions" test "$(stat -c %a mode.pi.pr)" = 640
chmod 604 mode.pi.pr
(umask 077 && exec "$morlune" mode.pi) >/dev/null
check "replaced output: its own permissions" test "$(stat -c %a mode.pi.pr)" = 604
mkdir elsewhere
printf 'stale\n' >elsewhere/target.pr
ln -s elsewhere/target.pr linked.pi.pr
printf 'agent L = 0\n' >linked.pi
run linked.pi
check "linked output: exit 0" test "$status" = 0 -a -z "$err"
check "linked output: still a link" test -L linked.pi.pr
check "linked output: its file replaced" grep -q 'proctype L()' elsewhere/target.pr
ln -s elsewhere/new.pr dangling.pi.pr
printf 'agent D = 0\n' >dangling.pi
run dangling.pi
check "link to no file yet: the file made" grep -q 'proctype D()' elsewhere/new.pr
check "link to no file yet: still a link" test -L dangling.pi.pr
check "no temporary file left" test -z "$(ls -A | grep '^\.')$(ls -A elsewhere | grep '^\.')"

# A read that fails after the file has opened (a write-only file of /proc,
# which an administrator can open): exit 1, and no output left behind.
if cat /proc/self/clear_refs 2>&1 | grep -q 'Invalid argument'; then
  rm -f out.pr
  run /proc/self/clear_refs
  check "read error: exit 1" test "$status" = 1
  check "read error: messages" test "$err" = "input in flex scanner failed
morlune: cannot read /proc/self/clear_refs: Invalid argument"
  check "read error: no output" test ! -e out.pr
fi

# Runs at once on one file, as a user who starts the program twice would:
# whatever the order of their ends, the file is one whole model.
python3 "$here/../bench/generate.py" agents 400 >same.pi
"$morlune" same.pi >/dev/null
cp same.pi.pr same.alone
mixed=0
for round in $(seq 40); do
  for i in 1 2 3 4 5 6 7 8; do "$morlune" same.pi >/dev/null & done
  wait
  cmp -s same.pi.pr same.alone || mixed=$((mixed + 1))
done
check "8 runs on one file, 40 rounds: $mixed rounds left no whole model" test "$mixed" = 0
check "8 runs on one file: no temporary file left" test -z "$(ls -A | grep '^\.')"

# Runs at once on four files whose FILE.pr cannot be created: out.pr is one
# of the four models, whole.
mkdir fallback
for i in 1 2 3 4; do
  python3 "$here/../bench/generate.py" agents $((100 * i)) >fallback/m$i.pi
  mkdir fallback/m$i.pi.pr
  (cd fallback && "$morlune" m$i.pi >/dev/null 2>&1 && mv out.pr m$i.alone)
done
mixed=0
for round in $(seq 15); do
  (cd fallback && for i in 1 2 3 4 1 2 3 4; do "$morlune" m$i.pi >/dev/null 2>&1 & done; wait)
  whole=no
  for i in 1 2 3 4; do cmp -s fallback/out.pr fallback/m$i.alone && whole=yes; done
  [ "$whole" = yes ] || mixed=$((mixed + 1))
done
check "8 runs into out.pr, 15 rounds: $mixed rounds left no whole model" test "$mixed" = 0
check "out.pr: no temporary file left" test -z "$(ls -A fallback | grep '^\.')"

# An interrupt while the model is parsed, and one while it is written: the
# program dies by the signal, the earlier FILE.pr is byte for byte as it
# was, and no temporary file is left.
python3 "$here/../bench/generate.py" choice 300000 >huge.pi
printf 'an earlier output\n' >huge.pi.pr
for case in "INT:parsing" "TERM:writing" "HUP:parsing"; do
  signal=${case%%:*} stage=${case#*:}
  verdict=$(python3 - "$morlune" huge.pi "$signal" "$stage" <<'PYTHON'
import os, signal, subprocess, sys, time
morlune, source, name, stage = sys.argv[1:]
folder = os.path.dirname(os.path.abspath(source))
prefix = "." + os.path.basename(source) + ".pr."
run = subprocess.Popen([morlune, source], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
start = time.monotonic()
seen = None
while run.poll() is None and time.monotonic() - start < 60:
    temporary = [e for e in os.scandir(folder) if e.name.startswith(prefix)]
    try:
        size = temporary[0].stat().st_size if temporary else -1
    except FileNotFoundError:
        size = -1
    # While parsing, the temporary file exists and is still empty; the
    # writers fill it in large pieces.
    if (stage == "parsing" and size == 0 and time.monotonic() - start > 0.2) or (stage == "writing" and size > 0):
        run.send_signal(getattr(signal, "SIG" + name))
        seen = size
        break
status = run.wait()
print("signalled" if seen is not None and status == -getattr(signal, "SIG" + name) else "status %s" % status)
PYTHON
  )
  check "SIG$signal while $stage: died by it ($verdict)" test "$verdict" = signalled
  check "SIG$signal while $stage: the earlier output as it was" test "$(cat huge.pi.pr)" = "an earlier output"
  check "SIG$signal while $stage: no temporary file left" test -z "$(ls -A | grep '^\.')"
done

# Descriptors closed at the start: what the program opens never takes the
# place of standard output or standard error, whose lines therefore never
# reach the model file; lost messages are no success.
printf 'agent A = x.0 | y.0\nagent B = (\n' >syntax.pi
"$morlune" --loops syntax.pi >&- 2>&- <&-
status=$?
check "all three closed: exit 1 (the messages are lost)" test "$status" = 1
check "all three closed: the model file holds Promela only" test "$(head -1 syntax.pi.pr)" = "/* mtype for 0-argument channels */"
check "all three closed: no note in the model file" test -z "$(grep morlune syntax.pi.pr)"
"$morlune" syntax.pi >&- 2>stderr
status=$?
check "standard output closed: exit 1" test "$status" = 1
check "standard output closed: said" test "$(cat stderr)" = "morlune: cannot write standard output: Bad file descriptor"
check "standard output closed: the model written" grep -q '^init' syntax.pi.pr
printf 'agent C = 0\n' >clean.pi
"$morlune" clean.pi >&- 2>stderr
check "standard output closed, no messages: exit 0" test "$?" = 0 -a ! -s stderr
"$morlune" syntax.pi >/dev/full 2>stderr
check "standard output full: exit 1" test "$?" = 1
check "standard output full: said" test "$(cat stderr)" = "morlune: cannot write standard output: No space left on device"

# Memory limits. The sanitizers' runtime reserves more address space than
# any of them, so only a normal build is tried.
if ! ldd "$morlune" 2>/dev/null | grep -q 'libasan'; then
  # Every limit at which the program starts at all: the run succeeds, or
  # says that memory ran out with exit status 1; never an abort.
  printf 'agent A = x.0 | y.0\n' >small.pi
  aborted=""
  started=no
  for limit in $(seq 4000 8 12000); do
    (ulimit -v "$limit" && exec "$morlune" small.pi) >/dev/null 2>stderr
    status=$?
    [ "$status" = 127 ] && continue  # the loader could not map the program
    started=yes
    case $status in
      0) break ;;
      1) grep -q '^morlune: out of memory$' stderr || aborted="$aborted $limit:silent" ;;
      *) aborted="$aborted $limit:$status" ;;
    esac
  done
  check "memory limits: the program started" test "$started" = yes
  check "memory limits: only 0 or the out-of-memory error ($aborted)" test -z "$aborted"

  # 40 MB of NUL bytes, each an unexpected character with a message of its
  # own, within 200 MB: the messages stream out, every one, in order.
  head -c 40000000 /dev/zero >nul.pi
  verdict=$( (ulimit -v 204800 && exec "$morlune" nul.pi) 2>stderr |
    mawk '$1 != "1." NR || $0 != $1 " : Ignore unexpected character." { bad++ } END { print NR, bad + 0 }'; )
  check "40 MB of NUL bytes in 200 MB: every message, in order ($verdict)" test "$verdict" = "40000000 0"
  check "40 MB of NUL bytes in 200 MB: nothing on standard error" test ! -s stderr
  check "40 MB of NUL bytes in 200 MB: the model written" grep -q '^init' nul.pi.pr
  rm -f nul.pi nul.pi.pr
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
