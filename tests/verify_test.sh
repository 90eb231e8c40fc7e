#!/usr/bin/env bash
# scripts/verify from the translation to the verdict: its options, what it
# hands to morlune, its verdicts and statuses, a pool or workers that ran out,
# and the multi-core search with its fall-back to one core.
#
#   tests/verify_test.sh SCRIPTS/VERIFY
#
# The translator is a stand-in (through $MORLUNE) that records its arguments
# and writes a prepared Promela model, so that each verdict is known and does
# not depend on the translation of the day. Needs spin and a C compiler.
set -u
verify=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2

bad=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || { bad=1; echo "FAIL: $what"; }
}

# The stand-in translator: FILE.pr is a copy of $FAKE_PR.
cat >fake-morlune <<'EOF'
#!/bin/sh
for file; do :; done
echo "$*" >"$FAKE_ARGS"
cp "$FAKE_PR" "$file.pr"
EOF
chmod +x fake-morlune
export MORLUNE=$scratch/fake-morlune FAKE_ARGS=$scratch/args

mkdir models
cat >models/ok.pr <<'EOF'
chan c = [0] of { byte };
active proctype A() { end: do :: c!1 od }
active proctype B() { end: do :: c?_ od }
EOF
cat >models/deadlock.pr <<'EOF'
chan c = [0] of { byte };
active proctype A() { c!1; c!2 }
active proctype B() { c?_ }
EOF
cat >models/pool.pr <<'EOF'
chan _pool_chan_chan[2] = [0] of { chan, chan };
byte _pool_chan_chan_next;
active [2] proctype Take() { _pool_chan_chan_next++; assert(_pool_chan_chan_next < 2) }
EOF
cat >models/workers.pr <<'EOF'
byte _workers__tmp_proc_0_idle = 1;
active [2] proctype Start() { assert(_workers__tmp_proc_0_idle > 0); _workers__tmp_proc_0_idle-- }
EOF
# The count of idle workers within a larger condition, as the translation
# writes it when a worker may also be about to become idle.
cat >models/workers_or.pr <<'EOF'
short _workers_Handler_idle = 1;
active proctype Handler_worker() { end: _workers_Handler_idle == 9; Handler_done: skip }
active [2] proctype Start() {
  assert(_workers_Handler_idle + Handler_worker[0]@Handler_done > 0); _workers_Handler_idle--
}
EOF
# An assertion some hundred steps deep.
cat >models/deep.pr <<'EOF'
byte a, b;
active [2] proctype P() {
end:
  do
  :: a < 150 -> a++
  :: b < 150 -> b++
  :: a == 150 && b == 150 -> assert(false)
  od
}
EOF

run() {  # run MODEL VERIFY ARGS...: sets status; the output in stdout and stderr
  local model=$1
  shift
  rm -f m.pi.pr m.pi.pr*.trail args
  printf 'agent M = 0\n' >m.pi
  FAKE_PR=$scratch/models/$model.pr "$verify" "$@" >stdout 2>stderr
  status=$?
}
has() { grep -qxF -- "$1" stdout; }
translated_with() { test "$(cat args 2>/dev/null)" = "$1"; }

# Verdicts, statuses and what morlune was given.
# model | verify options before m.pi | status | a line of the output | morlune's arguments
while IFS='|' read -r model options want line args; do
  # shellcheck disable=SC2086
  run $model $options m.pi
  what="$model ${options:-(no options)}"
  check "$what: status $want (was $status)" test "$status" = "$want"
  check "$what: says '$line'" has "$line"
  check "$what: morlune given '$args'" translated_with "$args"
done <<'EOF'
ok||0|verdict: m.pi: no errors|--loops m.pi
ok|--library-form|0|verdict: m.pi: no errors|m.pi
ok|--pool 6 --workers 3|0|verdict: m.pi: no errors|--loops --pool 6 --workers 3 m.pi
ok|--workers 3 --cores 2 --pool 6|0|verdict: m.pi: no errors|--loops --workers 3 --pool 6 m.pi
deadlock||1|verdict: m.pi: 1 error(s)|--loops m.pi
pool|--pool 2|2|note: pool of _pool_chan_chan exhausted: give --pool N a larger N|--loops --pool 2 m.pi
pool||2|verdict: m.pi: no verdict (the pool of _pool_chan_chan is exhausted)|--loops m.pi
workers||2|note: workers of _tmp_proc_0 exhausted: give --workers K a larger K|--loops m.pi
workers||2|verdict: m.pi: no verdict (the workers of _tmp_proc_0 are all busy)|--loops m.pi
workers_or|--cores 2|2|verdict: m.pi: no verdict (the workers of Handler are all busy)|--loops m.pi
ok|--cores 2 --library-form|0|note: --cores is for the form for verification; the library's form is searched on one core|m.pi
EOF

# An error: the trail and the model beside m.pi, and nothing of the kind when
# a pool ran out.
run deadlock m.pi
check "deadlock: trail beside the model" test -s m.pi.pr.trail -a -s m.pi.pr
check "deadlock: replay line" has "replay: cd $scratch && spin -t -p m.pi.pr"
run pool m.pi
check "pool exhausted: no trail copied" test ! -e m.pi.pr.trail

# Usage errors: status 2, the usage line, and no translation.
for options in "--pool 3 --library-form" "--library-form --workers 2" "--cores 1" "--cores 65" \
  "--cores two" "--cores" "--pool"; do
  # shellcheck disable=SC2086
  run ok $options m.pi
  check "$options: usage error" test "$status" = 2
  check "$options: usage shown" grep -q '^usage: verify ' stderr
  check "$options: nothing translated" test ! -e args
done

# The multi-core search, or one line saying why it runs on one core. Its
# trails are not for spin -t: none is copied, and the script says so.
run deep --cores 2 m.pi -m100000
check "--cores 2: status 1 (was $status)" test "$status" = 1
check "--cores 2: verdict" has "verdict: m.pi: 1 error(s)"
if has "note: multi-core search on 2 cores"; then
  check "--cores 2: no trail copied" test ! -e m.pi.pr.trail
  check "--cores 2: says so" has "note: the multi-core search leaves no trail that spin -t replays; verify without --cores for one"
else
  check "--cores 2: says why it runs on one core" grep -qE '^note: .*: running on one core$' stdout
  check "--cores 2 on one core: trail beside the model" test -s m.pi.pr.trail
fi
run ok --cores 2 m.pi -a
check "--cores 2 -a: on one core" has "note: --cores is for safety searches; this search for cycles runs on one core"
check "--cores 2 -a: verdict" has "verdict: m.pi: no errors"

# Where the system refuses the shared memory (in an IPC namespace of its own,
# with a small limit on segments) or gives too little to start (PAN_MEMLIM
# below what the shared tables need, on which pan crashes): one core, and no
# shared memory left behind.
if unshare --ipc true 2>/dev/null; then
  for setting in "shmmax=1048576" "memlim=200"; do
    rm -f args
    # shellcheck disable=SC2016
    FAKE_PR=$scratch/models/deadlock.pr unshare --ipc sh -c '
      case $1 in shmmax=*) echo "${1#shmmax=}" >/proc/sys/kernel/shmmax || exit 3 ;;
                 memlim=*) export PAN_MEMLIM=${1#memlim=} ;; esac
      "$2" --cores 2 m.pi >stdout 2>stderr
      echo $? >status
      tail -n +2 /proc/sysvipc/shm >left' sh "$setting" "$verify"
    check "$setting: status 1 (was $(cat status))" test "$(cat status)" = 1
    check "$setting: says why it runs on one core" grep -qE '^note: no shared memory for a search on 2 cores \(.*\): running on one core$' stdout
    check "$setting: verdict on one core" has "verdict: m.pi: 1 error(s)"
    check "$setting: no shared memory left" test ! -s left
  done
else
  echo "skip: no IPC namespace of its own here; the refusal of shared memory is not tried"
fi

[ $bad = 0 ] && echo "all passed"
exit $bad
