#!/usr/bin/env bash
# The command-line program: usage, statuses, messages on standard error, the
# files it refuses, and several files translated in one process.
set -u
morlune=$1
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
printf 'agent Gen(c) = (^n)%sc<n>.Gen(c)\nagent Main = (^c)(Gen(c) | c(x).x.0)\n' "'" >gen.pi
for bad in "--pool 3 gen.pi" "--workers 2 gen.pi" "--loops --pool 0 gen.pi" "--loops --pool 256 gen.pi" \
    "--loops --workers x gen.pi" "--loops --pool"; do
  rm -f gen.pi.pr
  run $bad
  check "usage error: $bad" test "$status" = 2 -a -n "$err" -a ! -e gen.pi.pr
done
run --loops --pool 5 --workers 3 gen.pi
check "--pool 5: exit 0" test "$status" = 0 -a -z "$err"
check "--pool 5: the pools have 5 channels" grep -q '^chan _pool_chan\[5\] = \[0\] of { chan };$' gen.pi.pr
run --loops --pool 150 gen.pi
check "too many channels: exit 2" test "$status" = 2
check "too many channels: message" test "$err" = "morlune: cannot translate gen.pi with --loops: with pools of 150 it needs 300 channels, and SPIN has 255; give --pool a smaller N"
check "too many channels: no output" test ! -e gen.pi.pr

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

# A write that fails on a regular file: the incomplete output is removed.
for i in $(seq 200); do printf 'agent A%d(a) = a.0\n' "$i"; done >large.pi
(ulimit -f 1 && trap '' XFSZ && exec "$morlune" large.pi) >stdout 2>stderr
status=$?
check "file too large: exit 1" test "$status" = 1
check "file too large: message" test "$(cat stderr)" = "morlune: cannot write large.pi.pr: File too large"
check "file too large: output removed" test ! -e large.pi.pr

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

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
