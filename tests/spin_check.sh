#!/usr/bin/env bash
# SPIN check: the Promela that morlune writes must be a model that SPIN takes.
#
#   tests/spin_check.sh [--clean] [--no-errors] [--loops] BUILD_DIR FILE.pi...
#
# For each FILE, in a fresh temporary directory of its own:
#   1. translate a copy of it with BUILD_DIR/morlune; standard error must stay
#      empty and the exit status 0; standard output must be empty, unless a
#      file FILE.stdout (FILE without ".pi") lies beside the source, in which
#      case standard output must equal it (a case that documents diagnostics);
#   2. spin -a on the output must succeed and write pan.c;
#   3. pan.c must compile with the system C compiler;
#   4. a bounded search (depth 2000, 512 MB, at most SPIN_CHECK_SECONDS
#      seconds, default 10; a search still running then is interrupted and
#      says so on its "ok" line) must run and print SPIN's verdict without
#      crashing.
# What the search finds (invalid end states, "too many processes", a search cut
# off at the depth bound) is the model's own business and no failure here.
#
# With --loops, the form for verification is checked: its note on standard
# error about a model written in the library's form is expected there,
# anything else on standard error is a failure.
# With --clean, files that document diagnostics are skipped ("skip NAME").
# With --no-errors, the search must also end by itself, complete, with SPIN's
# "errors: 0": for models whose meaning has no deadlock, so that a verdict the
# translation gets wrong is a failure.
#
# Prints "ok NAME" or "FAIL NAME: reason" per file and a last line
# "N passed, M failed"; the exit status is 1 when a file failed, 2 on misuse.
set -u

clean_only=0
no_errors=0
loops=0
while [ $# -gt 0 ]; do
  case $1 in
    --clean) clean_only=1 ;;
    --no-errors) no_errors=1 ;;
    --loops) loops=1 ;;
    *) break ;;
  esac
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: $0 [--clean] [--no-errors] [--loops] BUILD_DIR FILE.pi..." >&2
  exit 2
fi

build_dir=$1
shift
if [ ! -x "$build_dir/morlune" ]; then
  echo "$0: no translator at $build_dir/morlune" >&2
  exit 2
fi
morlune=$(cd "$build_dir" && pwd)/morlune
for tool in spin cc timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is not installed" >&2
    exit 2
  fi
done
seconds=${SPIN_CHECK_SECONDS:-10}

passed=0
failed=0
work_root=$(mktemp -d "${TMPDIR:-/tmp}/spin_check.XXXXXX")
trap 'rm -rf "$work_root"' EXIT

# The first lines of a log, indented, to go with a failure.
show_log() {
  sed -n '1,12s/^/    /p' "$1"
}

# check_file FILE NAME: prints nothing on success; on failure prints the
# reason on the first line (and details below it) and returns 1.
check_file() {
  local source=$1 name=$2
  local dir base documented
  dir=$(mktemp -d "$work_root/case.XXXXXX")
  base=$(basename "$source")
  documented=${source%.pi}.stdout
  [ "$documented" = "$source" ] && documented=$source.stdout

  if ! cp "$source" "$dir/$base" 2>"$dir/cp.log"; then
    echo "cannot copy the source"
    show_log "$dir/cp.log"
    return 1
  fi

  local options=()
  [ $loops -eq 1 ] && options=(--loops)
  (cd "$dir" && "$morlune" "${options[@]}" "$base" >translate.out 2>translate.err)
  local status=$?
  if [ $status -ne 0 ]; then
    echo "morlune exited with status $status"
    show_log "$dir/translate.err"
    return 1
  fi
  [ $loops -eq 1 ] && sed -i '/^morlune: --loops: /d' "$dir/translate.err"
  if [ -s "$dir/translate.err" ]; then
    echo "morlune wrote to standard error"
    show_log "$dir/translate.err"
    return 1
  fi
  if [ -f "$documented" ]; then
    if ! cmp -s "$documented" "$dir/translate.out"; then
      echo "diagnostics differ from $(basename "$documented")"
      diff "$documented" "$dir/translate.out" | sed -n '1,12s/^/    /p'
      return 1
    fi
  elif [ -s "$dir/translate.out" ]; then
    echo "unexpected diagnostics"
    show_log "$dir/translate.out"
    return 1
  fi
  if [ ! -s "$dir/$base.pr" ]; then
    echo "no output file $base.pr"
    return 1
  fi

  (cd "$dir" && spin -a "$base.pr" >spin.log 2>&1)
  status=$?
  if [ $status -ne 0 ] || grep -q -i 'error' "$dir/spin.log" || [ ! -f "$dir/pan.c" ]; then
    echo "spin -a rejected the output (status $status)"
    show_log "$dir/spin.log"
    return 1
  fi

  (cd "$dir" && cc -O0 -w -DVECTORSZ=4096 -DMEMLIM=512 -o pan pan.c >cc.log 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    echo "pan.c does not compile"
    show_log "$dir/cc.log"
    return 1
  fi

  # SIGINT makes pan stop, print its statistics and exit; a search that ends
  # by itself is the normal case.
  (cd "$dir" && timeout -s INT -k 5 "$seconds" ./pan -m2000 -n -w20 >pan.log 2>&1)
  status=$?
  if [ $status -eq 137 ]; then
    echo "pan did not stop when interrupted after $seconds seconds"
    return 1
  fi
  if [ $status -ge 128 ]; then
    echo "pan crashed (status $status)"
    show_log "$dir/pan.log"
    return 1
  fi
  if ! grep -q 'errors: [0-9]' "$dir/pan.log"; then
    if [ $status -eq 124 ]; then
      echo "pan gave no verdict within $seconds seconds"
    else
      echo "pan gave no verdict (status $status)"
    fi
    show_log "$dir/pan.log"
    return 1
  fi
  if [ $no_errors -eq 1 ]; then
    if [ $status -eq 124 ] || grep -q 'max search depth too small' "$dir/pan.log" ||
      ! grep -q 'errors: 0$' "$dir/pan.log"; then
      echo "the search did not end complete with errors: 0"
      grep -E 'pan:|errors:|depth' "$dir/pan.log" | sed -n '1,8s/^/    /p'
      return 1
    fi
    return 0
  fi
  [ $status -eq 124 ] && echo "search interrupted after $seconds seconds"
  return 0
}

for source in "$@"; do
  name=$(basename "$(dirname "$source")")/$(basename "$source")
  documented=${source%.pi}.stdout
  if [ $clean_only -eq 1 ] && [ -s "$documented" ]; then
    echo "skip $name: documents diagnostics"
    continue
  fi
  if [ ! -f "$source" ]; then
    echo "FAIL $name: no such file"
    failed=$((failed + 1))
    continue
  fi
  report=$(check_file "$source" "$name")
  if [ $? -eq 0 ]; then
    if [ -n "$report" ]; then
      echo "ok $name ($report)"
    else
      echo "ok $name"
    fi
    passed=$((passed + 1))
  else
    printf 'FAIL %s: %s\n' "$name" "$report"
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
