#!/usr/bin/env bash
# Golden trails: the trail that morlune verify tells for an error, in the
# model's steps, must be the expected one, step for step.
#
#   tests/trail_test.sh MORLUNE [NAME...]         compare
#   tests/trail_test.sh bless MORLUNE [NAME...]   write the expected files
#
# Each case is tests/trails/NAME.pi, with NAME.options (one line of extra
# options for verify, before the model) where it needs some, and NAME.trail:
# verify's output from the line "trail, in the model's steps:" (or "trail:
# no step of the model") to its end.
# verify runs on a copy of the model in a temporary folder, since it writes
# the trail beside the model. A case whose output has no such line (no
# error, or a trail that cannot be told) fails with verify's whole output.
# Review the diff of a bless by hand against the model: a golden trail is
# only evidence when every step of it has been checked.
#
# Needs spin and a C compiler.
set -u
bless=0
if [ "${1-}" = bless ]; then
  bless=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [bless] MORLUNE [NAME...]" >&2
  exit 2
fi
morlune=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
cases=$(cd "$(dirname "$0")/trails" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ $# -eq 0 ]; then
  set -- $(cd "$cases" && ls *.pi | sed 's/\.pi$//')
fi

bad=0
for name in "$@"; do
  if [ ! -f "$cases/$name.pi" ]; then
    echo "FAIL $name: no $cases/$name.pi"
    bad=1
    continue
  fi
  options=
  [ -f "$cases/$name.options" ] && options=$(head -n 1 "$cases/$name.options")
  rm -rf "$scratch/run" && mkdir "$scratch/run" && cp "$cases/$name.pi" "$scratch/run/"
  # The options are words for verify's command line: split on purpose.
  # shellcheck disable=SC2086
  (cd "$scratch/run" && "$morlune" verify $options "$name.pi" >stdout 2>stderr)
  sed -n "/^trail, in the model's steps:\$/,\$p; /^trail: no step of the model\$/,\$p" "$scratch/run/stdout" >"$scratch/told"
  if [ ! -s "$scratch/told" ]; then
    echo "FAIL $name: no trail told; verify printed:"
    cat "$scratch/run/stdout" "$scratch/run/stderr"
    bad=1
    continue
  fi
  if [ $bless = 1 ]; then
    cp "$scratch/told" "$cases/$name.trail"
    echo "blessed $name"
  elif diff -u "$cases/$name.trail" "$scratch/told"; then
    echo "ok $name"
  else
    echo "FAIL $name: the trail told is not $name.trail"
    bad=1
  fi
done
exit $bad
