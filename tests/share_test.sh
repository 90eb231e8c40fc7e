#!/bin/bash
# The loop form with and without --no-share gives SPIN the same search: the same
# states stored and matched, the same transitions and the same errors, on the
# examples, the bench models and generated models of agents alike (10 to 100
# agents, and 6 to 12 that stand apart), and by default the sections and the
# proctypes of agents alike are written once.
# Usage: share_test.sh MORLUNE
set -u
morlune=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# pan's figures for the Promela file $1: states, transitions, errors. The
# depth is left out: an assignment of _self in an atomic block is a step of
# the block, so depths differ where the states do not; so is the text of a
# failed assertion, which names a count of idle workers by _self where
# proctypes alike share it.
figures() {
  local dir
  dir=$(mktemp -d -p "$work")
  cp "$1" "$dir/m.pr"
  (cd "$dir" && spin -a m.pr >/dev/null 2>&1 && gcc -O0 -w -DSAFETY -DVECTORSZ=8192 -o pan pan.c &&
    ./pan -m10000000 >out 2>&1
   grep -E "states, stored|states, matched|transitions \(|errors:|assertion violated|invalid end state" out |
     sed -e 's/(at depth.*//' -e 's/State-vector [0-9]* byte, depth reached [0-9]*, //' -e 's/ *[0-9.]*[[:space:]]*equivalent.*//' \
       -e 's/assertion violated .*/assertion violated/' |
     tr -s ' \t' ' ' | tr '\n' ' ')
}

# compare NAME FILE.pi SHARES [OPTIONS]: SHARES is yes where sections must
# be shared.
compare() {
  local name=$1 source=$2 shares=$3
  shift 3
  mkdir -p "$work/$name"
  cp "$source" "$work/$name/plain.pi"
  cp "$source" "$work/$name/shared.pi"
  "$morlune" --loops --idle-ends --no-share "$@" "$work/$name/plain.pi" >/dev/null
  "$morlune" --loops --idle-ends "$@" "$work/$name/shared.pi" >/dev/null
  local plain shared
  plain=$(figures "$work/$name/plain.pi.pr")
  shared=$(figures "$work/$name/shared.pi.pr")
  if [ -z "$plain" ] || [ "$plain" != "$shared" ]; then
    echo "FAIL $name: the searches differ"
    echo "  written out: $plain"
    echo "  shared:      $shared"
    failures=$((failures + 1))
  elif [ "$shares" = yes ] && ! grep -q "agents\? alike: _self says which\|proctypes alike .*: the _self of a run says which" "$work/$name/shared.pi.pr"; then
    echo "FAIL $name: nothing is shared"
    failures=$((failures + 1))
  else
    echo "ok   $name: $plain"
  fi
}

for model in "$root"/examples/*.pi "$root"/bench/models/*.pi; do
  compare "$(basename "$model" .pi)" "$model" no
done
for copies in 2 4 10 20; do
  python3 "$root/bench/generate.py" alike "$copies" >"$work/alike$copies.pi"
  compare "alike$copies" "$work/alike$copies.pi" yes
done
# Agents alike that each stand apart, as processes and as workers of their
# own, each naming its channels its own way: one proctype for each kind,
# whose runs pass _self.
for copies in 2 3 4; do
  python3 "$root/bench/generate.py" apart "$copies" >"$work/apart$copies.pi"
  compare "apart$copies" "$work/apart$copies.pi" yes
done
# Workers whose proctype holds agents alike (a start sets _self); its search
# stops where the workers run out, after the same states.
python3 "$root/bench/generate.py" sites 16 >"$work/sites16.pi"
compare sites16 "$work/sites16.pi" yes --pool 40 --workers 6

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all the same"
