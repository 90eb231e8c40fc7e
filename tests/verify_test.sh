#!/usr/bin/env bash
# morlune verify from the model to the verdict: every reason for no verdict
# (exit 2, never "no errors"), the verdicts that the models' meaning gives,
# sizes found by growing them, tidy trails and the option forms.
#
#   tests/verify_test.sh MORLUNE
#
# Needs spin and a C compiler.
set -u
morlune=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2

bad=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || { bad=1; echo "FAIL: $what"; }
}

# model NAME LINES...: writes NAME.pi, one line per argument ("'" for an
# output is written as it stands).
model() {
  local name=$1
  shift
  printf '%s\n' "$@" >"$name.pi"
}

model syntax "agent H(t, s) = switch(t, s)" "agent M = (^a)H(a, a)"
model count "agent A(a) = 'a.0" "agent M = (^x)A(x, x)"
model arity "agent M = (^a)('a<a>.0 | a.0)"
model undefined "agent M = (^a)B(a)"
model called_in_turn "agent A(a) = a.B(a)" "agent B(a) = 'a.A(a)"
model called_by_lift "agent A(a) = a.A(a) | a.0"
model pingpong "agent Ping(a, b) = 'a<b>.b.Ping(a, b)" "agent Pong(a) = a(x).'x.Pong(a)" \
  "agent Main = (^a, r)(Ping(a, r) | Pong(a))"
model deadlock "agent M = (^a, b)(a.'b.0 | b.'a.0)"
model idle_server "agent Server(p) = p.Server(p)" "agent Client(p) = 'p.'p.0" \
  "agent M = (^p)(Server(p) | Client(p))"
# Q can be taken away by S's 'c between P's input and its guarded send: a
# deadlock that no step joining the input, the guard and the send may hide.
model guard_then_send "agent P(a, b, k) = a(x).[x = k]'b.0" "agent S(a, c, k) = 'a<k>.('c.0 + t.0)" \
  "agent Q(b, c) = b.0 + c.0" "agent Main = (^a, b, c, k)(P(a, b, k) | S(a, c, k) | Q(b, c))"
model waiting_pair "agent A(a, b) = a.'b.A(a, b)" "agent B(a, b) = b.'a.B(a, b)" \
  "agent M = (^a, b)(A(a, b) | B(a, b))"
model spawner "agent S(p) = p(r).('r.0 | S(p))" "agent C(p) = (^r)'p<r>.r.C(p)" \
  "agent M = (^p)(S(p) | C(p))"
model spawner2 "agent S(p) = p(r).('r.0 | S(p))" "agent C(p) = (^r)'p<r>.r.C(p)" \
  "agent M = (^p)(S(p) | C(p) | C(p))"
# Agents alike that rest are told by their own names: servers each a process
# (written as one proctype), and a ring whose sections are written once.
model servers_alike "agent Ans0(p) = p(y).'p<y>.Ans0(p)" "agent Ans1(p) = p(y).'p<y>.Ans1(p)" \
  "agent Ans2(p) = p(y).'p<y>.Ans2(p)" "agent Ans3(p) = p(y).'p<y>.Ans3(p)" "agent Main = Ans0(a) | Ans1(b) | Ans2(c) | Ans3(d)"
model ring_alike "agent Gen0(c) = c(x).Gen1(c)" "agent Gen1(c) = c(x).Gen2(c)" "agent Gen2(c) = c(x).Gen0(c)" \
  "agent Main = (^c)('c<c>.0 | Gen0(c))"
model spawner_rests "agent S(p) = p(r).('r.0 | S(p))" "agent M = (^p)(S(p) | (^r)'p<r>.r.0 | (^r)'p<r>.r.0)"
model guarded_nil "agent P(d, m) = [d = m]0 + [d # m]'wrong.0" "agent M = (^d)P(d, d)"
model nine "agent R(c) = c.0" \
  "agent M = (^a, b, c, d, e, f, g, h, i)('a.0 | 'b.0 | 'c.0 | 'd.0 | 'e.0 | 'f.0 | 'g.0 | 'h.0 | 'i.0 | R(a) | R(b) | R(c) | R(d) | R(e) | R(f) | R(g) | R(h) | R(i))"
# Ten pairs with three-step handshakes on names of their own, beside each
# other: 78742 states, more than 16 MB of memory. Beside G, which makes fresh
# names and processes without bound, the searches that grow G's pool and
# workers take seconds: the one at 4 workers runs past the second that pan
# has with its small hash table, and is made again with the default one.
pair="agent P(a, b, c) = 'a.'b.'c.P(a, b, c)
agent Q(a, b, c) = a.b.c.Q(a, b, c)
agent Pair = (^a, b, c)(P(a, b, c) | Q(a, b, c))"
pairs="Pair | Pair | Pair | Pair | Pair | Pair | Pair | Pair | Pair | Pair"
model unbounded "agent G(c) = (^n)('n.0 | G(c))" "$pair" "agent M = (^c)G(c) | $pairs"
model pairs "$pair" "agent M = $pairs"
model two_fresh "agent Gen(c) = (^n)'c<n>.Gen(c)" "agent Cmp(c) = c(x).c(y).([x # y]'alarm.0 + [x = y]Cmp(c))" \
  "agent Main = (^c)(Gen(c) | Cmp(c))"
cp "$(dirname "$0")/../examples/philosophers.pi" . 2>/dev/null ||
  cp "$OLDPWD/$(dirname "$0")/../examples/philosophers.pi" .

run() {  # run VERIFY ARGS...: status, stdout and stderr
  "$morlune" verify "$@" >stdout 2>stderr
  status=$?
}
has() { grep -qF -- "$1" stdout; }

# model | options | status | a line the output holds
while IFS='|' read -r name options want line; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  run $options "$name.pi"
  what="$name ${options:-(no options)}"
  check "$what: status $want (was $status)" test "$status" = "$want"
  check "$what: says '$line' (said: $(tail -n 1 stdout))" has "$line"
  if [ "$want" = 2 ]; then
    check "$what: no verdict is never no errors" sh -c '! grep -q "no errors" stdout'
  fi
done <<'EOF'
syntax||2|verdict: syntax.pi: no verdict (the model has syntax errors: mend them and verify again)
count||2|verdict: count.pi: no verdict (the model calls agents with the wrong number of arguments)
arity||2|verdict: arity.pi: no verdict (the model uses a channel with two arities)
undefined||2|verdict: undefined.pi: no verdict (the model calls an agent that it never defines)
called_in_turn||2|no verdict (init starts no process: every agent is called by another
called_by_lift||2|no verdict (init starts no process: every agent is called by another
pingpong|--library-form|2|no verdict (the search stopped at a limit of SPIN (too many processes)
pingpong||0|verdict: pingpong.pi: no errors
pingpong|-- -m5|2|no verdict (the search reached the depth bound -m5 that was asked for
deadlock||1|verdict: deadlock.pi: 1 error(s)
guard_then_send||1|verdict: guard_then_send.pi: 1 error(s)
deadlock|--library-form|2|no verdict (an invalid end state, which in the library's form may be the model at rest
deadlock|--library-form --strict-ends|1|verdict: deadlock.pi: 1 error(s)
philosophers||1|verdict: philosophers.pi: 1 error(s)
philosophers|--cores 2|1|verdict: philosophers.pi: 1 error(s)
idle_server||0|verdict: idle_server.pi: no errors; it can come to rest with Server idle
idle_server|--strict-ends|1|verdict: idle_server.pi: 1 error(s)
waiting_pair||0|verdict: waiting_pair.pi: no errors; it can come to rest with A and B idle
spawner|--time-budget 60|0|verdict: spawner.pi: no errors
spawner2|--time-budget 60|0|verdict: spawner2.pi: no errors
spawner_rests||0|verdict: spawner_rests.pi: no errors; it can come to rest with S idle
servers_alike||0|verdict: servers_alike.pi: no errors; it can come to rest with Ans0, Ans1, Ans2 and Ans3 idle
ring_alike||0|verdict: ring_alike.pi: no errors; it can come to rest with Gen1 idle
guarded_nil||0|verdict: guarded_nil.pi: no errors
nine||0|verdict: nine.pi: no errors
unbounded|--time-budget 1|2|when the time budget was spent: the model may make
two_fresh|--pool=1|1|note: the pool _pool_mtype ran out at 1: searching again with 2
two_fresh|--pool 1|1|verdict: two_fresh.pi: 1 error(s)
EOF

# The verifier's memory limit.
PAN_MEMLIM=16 run pairs.pi
check "PAN_MEMLIM=16: no verdict (status $status)" test "$status" = 2
check "PAN_MEMLIM=16: out of memory" has "no verdict (the search ran out of its 16 MB of memory"

# The library's diagnostics come first, and a meaning-changing one is never
# searched: no verifier is built.
run syntax.pi
check "syntax error: the message first" test "$(head -n 1 stdout)" = "1.9 : parse error, unexpected SILENT_ACTION, expecting RIGHT_PARENTNESS."

# Trails: an error leaves the model and its trail beside the model, which
# spin replays without complaint; a later verdict without errors removes the
# trail that no longer belongs to the model.
run deadlock.pi
check "deadlock: trail beside the model" test -s deadlock.pi.pr.trail -a -s deadlock.pi.pr
check "deadlock: replay line" has "replay: cd . && spin -t -p deadlock.pi.pr"
spin -t -p deadlock.pi.pr >replay 2>&1
run two_fresh.pi
spin -t -p two_fresh.pi.pr >>replay 2>&1
check "replay: no complaint from spin ($(grep -m1 -iE 'truncated|newer than' replay))" \
  sh -c '! grep -qiE "truncated|newer than" replay'
model deadlock "agent M = (^a, b)(a.'b.0 | 'a.b.0)"
run deadlock.pi
check "mended deadlock: no errors (status $status)" test "$status" = 0
check "mended deadlock: the stale trail is gone" test ! -e deadlock.pi.pr.trail

# Missing tools and usage errors: status 2 and a message on standard error.
PATH=/nonexistent "$morlune" verify pingpong.pi >stdout 2>stderr
check "no spin: status 2" test $? = 2
check "no spin: says so" grep -qF "spin is not installed" stderr
CC=false run pingpong.pi
check "failing compiler: no verdict" has "no verdict (the verifier that SPIN generated does not compile)"
run --cc no-such-compiler pingpong.pi
check "--cc no-such-compiler: status 2 (was $status)" test "$status" = 2
check "--cc no-such-compiler: says so" grep -qF "morlune verify: no C compiler (no-such-compiler)" stderr

# The compiler of pan: --cc (its flags split on spaces), and cc where tcc
# fails (a tcc first on PATH that compiles nothing), each give the verdict.
compiled_by() {  # compiled_by WHAT ARGS...: verify ARGS deadlock.pi gives its verdict
  local what=$1
  shift
  run "$@" deadlock.pi
  check "$what: status 1 (was $status)" test "$status" = 1
  check "$what: the verdict" has "verdict: deadlock.pi: 1 error(s)"
}
model deadlock "agent M = (^a, b)(a.'b.0 | b.'a.0)"
compiled_by "--cc gcc" --cc gcc
compiled_by "--cc 'cc -O1'" --cc "cc -O1"
mkdir -p failing_tcc
printf '#!/bin/sh\nexit 1\n' >failing_tcc/tcc
chmod +x failing_tcc/tcc
PATH=$PWD/failing_tcc:$PATH compiled_by "a failing tcc"
check "a failing tcc: cc compiles instead" has "note: tcc does not compile the verifier: compiling with cc -O0"
for options in "--pool 3 --library-form" "--cores 1" "--cores=65" "--pool" "--pool=0" "--bogus" ""; do
  # shellcheck disable=SC2086
  run $options
  check "'$options': usage error (status $status)" test "$status" = 2
  check "'$options': a hint on standard error" grep -qF "Try 'morlune verify --help'." stderr
done

[ $bad = 0 ] && echo "all passed"
exit $bad
