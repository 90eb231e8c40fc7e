#!/usr/bin/env bash
# morlune verify under properties: verdicts of LTL formulas over actions and
# of never properties whose answers follow from the models by hand, the
# sinks of free channels that no agent reads, the trails' ends, the usage
# errors with their messages, and a properties file beside the model.
#
#   tests/properties_test.sh MORLUNE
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
model() {  # model NAME LINES...: writes NAME.pi, one line per argument
  local name=$1
  shift
  printf '%s\n' "$@" >"$name.pi"
}
run() {  # run ARGS...: status, stdout and stderr of morlune verify ARGS
  "$morlune" verify "$@" >stdout 2>stderr
  status=$?
}
has() { grep -qF -- "$1" stdout; }

# a, then b, then the end; c never (free channels are distinct, so a = b
# never holds). No agent reads a, b or c: each gets a sink.
model ab "agent M = 'a.'b.0 + [a = b]'c.0"
model ba "agent M = 'b.'a.0"
# c between a and b.
model acb "agent M = 'a.'c.'b.0"
# One run sends a, the other b.
model either "agent M = 'a.0 + 'b.0"
# a as often as one likes, or b once and the end.
model again "agent M = 'a.M + 'b.0"
# L moves for ever without an action; D can send done at any time.
model fair "agent L = t.L" "agent D = 'done.0" "agent M = L | D"
# a and b wait for each other from the start; x is sent all the same.
model stuck "agent M = (^a, b)(a.'b.0 | b.'a.0 | 'x.0)"
# Every request is answered, by agents that read both channels: no sinks.
model serve "agent S = req.'ack.S" "agent C = 'req.ack.C" "agent M = S | C"
# The server may drop a request (its silent branch) and go on.
model lossy "agent S = req.('ack.S + t.S)" "agent C = 'req.C" "agent M = S | C"

# Each row: model ; formula ; status ; a line the output holds. The end of a
# failure tells whether its run fails by a finite prefix ("whatever happens
# after it") or by a cycle ("whose cycle repeats for ever"); a run that
# ends stutters at its last state for ever.
while IFS=';' read -r name formula want line; do
  [ -n "$name" ] || continue
  case $name in \#*) continue ;; esac
  run --ltl "$formula" "$name.pi"
  what="$name --ltl \"$formula\""
  check "$what: status $want (was $status; $(grep -m1 'ltl 1)' stdout))" test "$status" = "$want"
  check "$what: says '$line'" has "$line"
done <<'EOF'
# An atom is false before any action: 'a fails in the initial state.
ab;'a;1;end: the property fails on this run, whatever happens after it
ab;!'a;0;verdict: ab.pi (ltl 1): no errors
# <>: b is the last action for ever once sent.
ab;<> 'b;0;verdict: ab.pi (ltl 1): no errors
# [] and !: c is never sent.
ab;[] !'c;0;verdict: ab.pi (ltl 1): no errors
# []: before a, a does not hold.
ab;[] 'a;1;verdict: ab.pi (ltl 1): 1 error(s)
# ->: a is followed by b; b by nothing, so the run after b is a cycle of
# the end without a.
ab;[] ('a -> <> 'b);0;verdict: ab.pi (ltl 1): no errors
ab;[] ('b -> <> 'a);1;end: the property fails on this run, which stops here, its last state lasting for ever:
# &&: both a and b happen; c does not.
ab;<> 'a && <> 'b;0;verdict: ab.pi (ltl 1): no errors
ab;<> 'a && <> 'c;1;verdict: ab.pi (ltl 1): 1 error(s)
# ||: every run sends a or b, but one of them sends b alone.
either;<> 'a || <> 'b;0;verdict: either.pi (ltl 1): no errors
either;<> 'a;1;verdict: either.pi (ltl 1): 1 error(s)
# U: a holds until b comes; c never comes, and the end repeats a for ever
# (b is not named, so a stays the last action named).
ab;[] ('a -> ('a U 'b));0;verdict: ab.pi (ltl 1): no errors
ab;[] ('a -> ('a U 'c));1;end: the property fails on this run, which stops here, its last state lasting for ever:
# W: as U, but a for ever will do.
ab;[] ('a -> ('a W 'c));0;verdict: ab.pi (ltl 1): no errors
# Naming b makes b the last action named after it: a no longer holds.
ab;[] ('a -> ('a W 'c)) && <> 'b;1;verdict: ab.pi (ltl 1): 1 error(s)
# Only the actions named count: c between a and b leaves a the last named,
# unless the formula names c too.
acb;[] ('a -> ('a U 'b));0;verdict: acb.pi (ltl 1): no errors
acb;[] ('a -> ('a U 'b)) && <> 'c;1;verdict: acb.pi (ltl 1): 1 error(s)
# V: no b up to the first a (or none ever). ba sends b first.
ab;'a V !'b;0;verdict: ab.pi (ltl 1): no errors
ba;'a V !'b;1;end: the property fails on this run, whatever happens after it
# Holds only under weak fairness: the run in which L moves for ever and D
# never sends is unfair to D, which could send all along.
fair;<> 'done;0;verdict: fair.pi (ltl 1): no errors
# Fails by a cycle, fairness or not: one process that chooses a for ever.
again;<> 'b;1;end: the property fails on this run, whose cycle repeats for ever
again;[] ('b -> [] 'b);0;verdict: again.pi (ltl 1): no errors
# A response: every request answered; the lossy server may drop them all.
serve;[] ('req -> <> 'ack);0;verdict: serve.pi (ltl 1): no errors
lossy;[] ('req -> <> 'ack);1;end: the property fails on this run, whose cycle repeats for ever
# A deadlock is the deadlock check's error (status 1), not the property's.
stuck;<> 'x;1;verdict: stuck.pi (ltl 1): no errors
# 'c and c name one event: the output and the input of a rendezvous.
serve;[] (req -> <> ack);0;verdict: serve.pi (ltl 1): no errors
EOF

# Sinks: the deadlock check of a run under properties has them too (an
# output on a free channel that nobody reads waits no more), and says so;
# channels that an agent reads get none.
run ab.pi
check "ab without properties: its outputs block (status $status)" test "$status" = 1
run --never "'c" ab.pi
check "ab --never 'c: status 0 (was $status)" test "$status" = 0
check "ab --never 'c: the deadlock check has sinks" has "verdict: ab.pi (deadlock, with sinks on a, b, c): no errors"
check "ab --never 'c: holds" has "verdict: ab.pi (never 'c): no errors"
check "ab --never 'c: the table names the sinks" has "properties of ab.pi (free channels with sinks: a, b, c):"
run --never ack serve.pi
check "serve --never ack: no sinks" has "verdict: serve.pi (deadlock): no errors"
check "serve --never ack: the answer is sent" has "verdict: serve.pi (never ack): 1 error(s)"
check "serve --never ack: the trail ends at the message over ack, received by C" has "end: 'ack happened, which must never happen"
run --never "'b" ab.pi
check "ab --never 'b: the trail ends at b" has "end: 'b happened, which must never happen"
# Properties of the command line repeat, each checked on its own: the
# status is the worst.
run --never "'c" --never b --ltl "<> 'b" --ltl "[] 'a" ab.pi
check "ab with four properties: status 1 (was $status)" test "$status" = 1
for line in "(never 'c): no errors" "(never b): 1 error(s)" "(ltl 1): no errors" "(ltl 2): 1 error(s)"; do
  check "ab with four properties: says '$line'" has "verdict: ab.pi $line"
done
# An agent that reads a free channel, in an operand of its own or in a
# variable that receives the channel, keeps it from a sink: a sink there
# would take the message that the reader waits for, a deadlock.
model lifted "agent M = alarm.0 | 'alarm.0 | 'beep.0"
model read_in_variable "agent A(c) = 'c<alarm>.0" "agent C(c) = c(y).y.0" "agent M = (^c)(A(c) | C(c) | 'alarm.0 | 'beep.0)"
for name in lifted read_in_variable; do
  run --never beep $name.pi
  check "$name --never beep: a sink on beep alone ($(grep -m1 '(deadlock' stdout))" \
    has "verdict: $name.pi (deadlock, with sinks on beep): no errors"
done

# Never, where the action is reached only through names passed twice: over
# c to B, over d on to C. The name passed is fresh (and C sends it over the
# free channel out), or it is the free channel alarm itself (which C then
# uses in a variable), or a channel that stands where alarm could.
model fresh_out "agent A(c) = (^n)'c<n>.0" "agent B(c, d) = c(x).'d<x>.0" "agent C(d) = d(y).'out<y>.0" \
  "agent M = (^c, d)(A(c) | B(c, d) | C(d))"
model fresh_compared "agent A(c) = (^n)'c<n>.0" "agent B(c, d) = c(x).'d<x>.0" \
  "agent C(d, e) = d(y).([y = e]'alarm.0 + [y # e]0)" "agent M = (^c, d, e)(A(c) | B(c, d) | C(d, e))"
model old_compared "agent A(c, e) = 'c<e>.0" "agent B(c, d) = c(x).'d<x>.0" \
  "agent C(d, e) = d(y).([y = e]'alarm.0 + [y # e]0)" "agent M = (^c, d, e)(A(c, e) | B(c, d) | C(d, e))"
model channel_sent "agent A(c) = 'c<alarm>.0" "agent B(c, d) = c(x).'d<x>.0" "agent C(d) = d(y).'y.0" \
  "agent M = (^c, d)(A(c) | B(c, d) | C(d))"
model channel_read "agent A(c) = 'c<alarm>.0" "agent B(c, d) = c(x).'d<x>.0" "agent C(d) = d(y).y.0" \
  "agent M = (^c, d)(A(c) | B(c, d) | C(d) | 'alarm.0)"
model channel_not_sent "agent A(c, e) = 'c<e>.0 + [c = e]'c<alarm>.0" "agent B(c, d) = c(x).'d<x>.0" \
  "agent C(d) = d(y).'y.0" "agent M = (^c, d, e)(A(c, e) | B(c, d) | C(d) | e.0)"
# model | action | status | a line the output holds
while IFS='|' read -r name action want line; do
  [ -n "$name" ] || continue
  run --never "$action" "$name.pi"
  what="$name --never $action"
  check "$what: status $want (was $status; $(grep -m1 "(never" stdout))" test "$status" = "$want"
  check "$what: says '$line'" has "$line"
done <<'EOF'
fresh_out|'out|1|end: 'out happened, which must never happen
fresh_out|out|1|verdict: fresh_out.pi (never out): 1 error(s)
fresh_compared|'alarm|0|verdict: fresh_compared.pi (never 'alarm): no errors
old_compared|'alarm|1|end: 'alarm happened, which must never happen
channel_sent|'alarm|1|end: 'alarm happened, which must never happen
channel_read|alarm|1|end: 'alarm happened, which must never happen
channel_not_sent|'alarm|0|verdict: channel_not_sent.pi (never 'alarm): no errors
EOF

# Usage errors: status 2, the message on standard error, no verdict.
# options | the message
while IFS='|' read -r options message; do
  [ -n "$options" ] || continue
  eval "run $options"
  check "$options: status 2 (was $status)" test "$status" = 2
  check "$options: says '$message' (said: $(head -n 1 stderr))" grep -qxF -- "$message" stderr
  check "$options: no verdict" sh -c '! grep -q "^verdict" stdout'
done <<'EOF'
--never "'nope" ab.pi|morlune verify: never 'nope: "'nope" is no observable action: it names no free channel of the model (a channel used and never bound)
--never c fresh_out.pi|morlune verify: never c: "c" is no observable action: it names no free channel of the model (a channel used and never bound)
--ltl "<> 'a && 'z" ab.pi|morlune verify: ltl 1: "z" is no observable action: it names no free channel of the model (a channel used and never bound)
--ltl "[] ('a" ab.pi|morlune verify: ltl 1: a "(" is not closed
--ltl "'a &&" ab.pi|morlune verify: ltl 1: the formula ends where an action or a formula should follow
--ltl "'a 'b" ab.pi|morlune verify: ltl 1: the formula ends too early or goes on after its end
--ltl "'A" ab.pi|morlune verify: ltl 1: "A" is no action: an action is a channel's name, with "'" for an output
--never "'a 'b" ab.pi|morlune verify: never 'a 'b: never takes one action: "'a 'b"
--never "'a" --library-form ab.pi|morlune verify: properties are checked in the form for verification, not in the library's form
--prop nothing ab.pi|morlune verify: no property named nothing
EOF

# A properties file beside the model: comments, two properties, a verdict
# line each and one for the deadlock check, and the table; the status is
# the worst (the failing one's).
cat >ab.pi.props <<'EOF'
# what the run of ab must do

never 'c   # a = b never holds
ltl after_b: [] ('b -> <> 'a)  # fails: nothing follows b
EOF
run ab.pi
check "ab.pi.props: status 1 (was $status)" test "$status" = 1
for line in "verdict: ab.pi (deadlock, with sinks on a, b, c): no errors" "verdict: ab.pi (never 'c): no errors" \
  "verdict: ab.pi (ltl after_b): 1 error(s)"; do
  check "ab.pi.props: says '$line'" has "$line"
done
sed -n '/^properties of/,$p' stdout >table
printf '%s\n' "properties of ab.pi (free channels with sinks: a, b, c):" "  deadlock     no errors" \
  "  never 'c     no errors" "  ltl after_b  1 error(s)" >want
check "ab.pi.props: the table ($(cat table))" cmp -s table want
run --prop after_b ab.pi
check "--prop after_b: status 1 (was $status)" test "$status" = 1
check "--prop after_b: that property alone" sh -c 'grep "^verdict" stdout | grep -qvF "(ltl after_b)" && exit 1; grep -qF "(ltl after_b): 1 error(s)" stdout'
run --prop "'c" ab.pi
check "--prop 'c: the never property by its action (status $status)" test "$status" = 0
# Command-line properties stand instead of the file's.
run --never "'a" ab.pi
check "--never with a props file: the command line's alone" sh -c '! grep -qF "after_b" stdout && grep -qF "(never '"'"'a): 1 error(s)" stdout'

# Errors of the file: the file and line, the property's name where it has
# one, status 2.
# a line of the file | the message after "morlune verify: ab.pi.props:2: "
while IFS='|' read -r text message; do
  [ -n "$text" ] || continue
  printf '# first\n%s\n' "$text" >ab.pi.props
  run ab.pi
  check "props '$text': status 2 (was $status)" test "$status" = 2
  check "props '$text': says '$message' (said: $(head -n 1 stderr))" grep -qxF -- "morlune verify: ab.pi.props:2: $message" stderr
done <<'EOF'
always 'a|a property is "never ACTION" or "ltl NAME: FORMULA"
ltl [] 'a|an LTL property is "ltl NAME: FORMULA"
ltl 2x: [] 'a|"2x" is no name for a property (a letter, then letters, digits and _)
never|a property is "never ACTION" or "ltl NAME: FORMULA"
ltl late: <> 'q|ltl late: "q" is no observable action: it names no free channel of the model (a channel used and never bound)
never bad: 'q|never bad: "'q" is no observable action: it names no free channel of the model (a channel used and never bound)
ltl open: ('a|ltl open: a "(" is not closed
EOF
printf "never 'a\nnever 'a\n" >ab.pi.props
run ab.pi
check "props with one name twice: status 2 (was $status)" test "$status" = 2
check "props with one name twice: says so" grep -qxF "morlune verify: ab.pi.props:2: a second property named never 'a" stderr
[ $bad = 0 ] && echo "all passed"
exit $bad
