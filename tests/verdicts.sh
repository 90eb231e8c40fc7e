#!/usr/bin/env bash
# verdicts.sh MORLUNE VERIFY CASES_DIR: SPIN's verdict on the loop form of the
# models whose meaning decides it, through scripts/verify. A fresh name made
# on every round must stay distinct from the ones still alive (the alarm of
# fresh_compared is reachable, the one of fresh_never_equal is not), and a
# pool or a set of workers that runs out is grown and searched again. The
# states of a few small models show what the loop form keeps out of the
# state (each model says what it had before).
set -u
morlune=$1
verify=$2
cases=$3
failures=0

# case, the exit status of verify (0 no errors, 1 errors, 2 no verdict), a
# line that its report must hold
while read -r name status expected; do
  [ -n "$name" ] || continue
  options=()
  [ -f "$cases/$name.options" ] && read -r -a options < "$cases/$name.options"
  work=$(mktemp -d)
  cp "$cases/$name.pi" "$work/"
  report=$(cd "$work" && MORLUNE=$morlune "$verify" "${options[@]}" "$name.pi" 2>&1)
  got=$?
  rm -rf "$work"
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$expected" <<<"$report"; then
    echo "FAIL $name: exit $got (want $status), report lacks: $expected"
    echo "$report" | tail -n 8
    failures=$((failures + 1))
  fi
done <<'TABLE'
fresh_compared 1 invalid end state
fresh_never_equal 0 verdict: fresh_never_equal.pi: no errors
spawning_server 0 verdict: spawning_server.pi: no errors
exhausted_pool 1 note: the pool _pool_mtype ran out at 1: searching again with 2
exhausted_workers 0 note: the workers of Handler ran out at 1: searching again with 2
self_loop 0 verdict: self_loop.pi: no errors
nil_moves 0 5 states, stored
fixed_channels 0 10 states, stored
init_goes_on 0 4 states, stored
ended_wait 0 10 states, stored
decided_guards 0 5 states, stored
handed_count 0 6 states, stored
last_use 0 sizes: pools _pool_mtype 3,
finished_worker 0 verdict: finished_worker.pi: no errors
names_at_once 0 verdict: names_at_once.pi: no errors
TABLE
[ "$failures" -eq 0 ] && echo "verdicts: all as the models' meaning gives"
exit $((failures > 0))
