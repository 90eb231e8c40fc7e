"""Hand models with known verdicts: whether a deadlock (nothing can move and
some process is stuck elsewhere than at an idle point) is reachable, else
whether the model can come to rest (nothing can move and every process that
has not ended is idle), else none. The explorer's self-test checks its
verdict on each; compare.py gives them to SPIN too."""

# Models whose names outlive the process that made them. The library form
# declares a restricted channel in the process that restricts it, and SPIN
# deletes the youngest channel when its process ends, whoever still holds
# it (a later channel may then take its number): these are the loop form's.
LOOP_FORM_ONLY = {'fresh after its maker ended', 'used after its maker ended'}

CASES = [
    # Fresh names: two names from Gen are never equal.
    ('fresh names differ', 'deadlock', """
agent Gen(c) = (^n)'c<n>.Gen(c)
agent Cmp(c) = c(x).c(y).([x # y]'alarm.0 + [x = y]Cmp(c))
agent Main = (^c)(Gen(c) | Cmp(c))
"""),
    ('fresh names are never equal', 'none', """
agent Gen(c) = (^n)'c<n>.Gen(c)
agent Cmp(c) = c(x).c(y).([x = y]'alarm.0 + [x # y]Cmp(c))
agent Main = (^c)(Gen(c) | Cmp(c))
"""),
    ('one fresh name per started agent', 'none', """
agent R(c) = (^n)'c<n>.0
agent Main = (^c)(R(c) | R(c) | c(x).c(y).([x = y]'alarm.0 + [x # y]t.0))
"""),
    # A name stays fresh after the agent that made it has ended.
    ('fresh after its maker ended', 'none', """
agent Main = (^c)(User(c) | Maker(c))
agent Maker(c) = (^n)'c<n>.0
agent User(c) = c(x).Cmp(x)
agent Cmp(x) = (^m)([x = m]'alarm.0 + [x # m]t.0)
"""),
    ('used after its maker ended', 'none', """
agent Main = (^c)(c(x).('x.0 | x.0) | Maker(c))
agent Maker(c) = (^n)'c<n>.0
"""),
    # What commits a branch of a summation on its own, and what does not.
    ('an action commits at its rendezvous', 'none', "agent Main = (^a, b)('a.0 | (b.0 + a.0))"),
    ('a silent step commits', 'deadlock', "agent Main = (^a, b)('a.0 | (t.b.0 + a.0))"),
    ('a guard that holds commits', 'deadlock', "agent Main = (^a, b)('a.0 | ([a # b]b.0 + a.0))"),
    ('x = x is no step', 'none', "agent Main = (^a, b)('a.0 | ([a = a]b.0 + a.0))"),
    ('a call commits', 'deadlock', "agent B(b) = b.0\nagent Main = (^a, b)('a.0 | (B(b) + a.0))"),
    ('a parallel composition commits', 'deadlock', "agent Main = (^a, b)('a.0 | ((t.0 | b.0) + a.0))"),
    ('a part 0 is left out', 'none', "agent Main = (^a, b)('a.0 | ((b.0 | 0) + a.0))"),
    ('a restriction is no step', 'none', "agent Main = (^a)('a.0 | ((^b)b.0 + a.0))"),
    ('guards through a restriction are one condition', 'none',
     "agent Main = (^a, b)('a.0 | ([a # b](^n)[n = a]b.0 + a.0))"),
    ('a nested summation is one choice', 'none', "agent Main = (^a, b, c)('a.0 | ((b.0 + c.0) + a.0))"),
    # Guards and rendezvous.
    ('a guard that fails blocks', 'deadlock', "agent Main = (^a, b)[a = b]t.0"),
    ('a guarded 0 is 0', 'none', "agent Main = (^a)[a # a]0"),
    # A guarded 0 is a branch that ends as a branch of a summation, and 0
    # anywhere else.
    ('a guarded 0 branch ends', 'none', "agent Main = (^a, b)([a # b]0 + [a = b]'alarm.0)"),
    ('a guarded 0 branch that holds commits', 'deadlock', "agent Main = (^a, b)('a.0 | ([a # b]0 + a.0))"),
    ('an ending branch needs all its nested guards', 'deadlock', "agent Main = (^a, b)([a # b][a = b]0 + [a = b]t.0)"),
    ('a guarded 0 beside a process is 0', 'none', "agent Main = (^a, b)([a = b]0 | t.0)"),
    ('a summation left with a guarded 0 is 0', 'none', "agent Main = (^a, b)([a = b]0 + 0)"),
    ('a guarded 0 after an action is 0', 'none', "agent Main = (^a, b)(t.[a = b]0)"),
    ('a guarded 0 under a restriction is 0', 'deadlock', "agent Main = (^a)((^n)[a # n]0 + 'a.0)"),
    ('no rendezvous inside one process', 'deadlock', "agent Main = (^a)('a.0 + a.0)"),
    ('a free channel nobody listens on', 'deadlock', "agent Main = 'alarm.0"),
    ('names travel', 'none', "agent Main = (^c)((^n)'c<n>.n.0 | c(x).'x.0)"),
    # Top-level agents share channels of the same parameter name.
    ('top-level agents share a parameter', 'none', "agent A(k) = 'k.0\nagent B(k) = k.0"),
    ('top-level agents with other names', 'deadlock', "agent A(k) = 'k.0\nagent B(j) = j.0"),
    # Idle points: a process at the start of a recursive agent's body, which
    # waits for an input or a choice of inputs.
    ('an idle server', 'rest', """
agent Server(p) = p.Server(p)
agent Client(p) = 'p.'p.0
agent M = (^p)(Server(p) | Client(p))
"""),
    ("servers waiting for each other's first message", 'rest', """
agent A(a, b) = a.'b.A(a, b)
agent B(a, b) = b.'a.B(a, b)
agent M = (^a, b)(A(a, b) | B(a, b))
"""),
    ('philosophers: the forks wait at down', 'deadlock', """
agent Fork(up, down) = up.down.Fork(up, down)
agent Phil(lup, ldown, rup, rdown) = 'lup.'rup.t.'ldown.'rdown.Phil(lup, ldown, rup, rdown)
agent Table = (^u0, d0, u1, d1, u2, d2)(Fork(u0, d0) | Fork(u1, d1) | Fork(u2, d2) | Phil(u0, d0, u1, d1) | Phil(u1, d1, u2, d2) | Phil(u2, d2, u0, d0))
"""),
    ('a choice of inputs is an idle point', 'rest', "agent S(p, q) = p.S(p, q) + (^n)q(x).S(p, q)\nagent M = (^p, q)S(p, q)"),
    ('a choice with a silent branch is none', 'deadlock', "agent S(p, q) = p.S(p, q) + t.q.S(p, q)\nagent M = (^p, q)S(p, q)"),
    ('a guard in front is none', 'deadlock', "agent S(p, q) = [p # q]p.S(p, q)\nagent M = (^p, q)S(p, q)"),
    ('x = x is no guard', 'rest', "agent S(p) = [p = p]p.S(p)\nagent M = (^p)S(p)"),
    ('a second input is none', 'deadlock', "agent S(p) = p.p.S(p)\nagent M = (^p)(S(p) | 'p.0)"),
    ('an agent that does not call itself is none', 'deadlock', "agent S(p) = p.0\nagent M = (^p)S(p)"),
    ('through the tail calls of another agent', 'rest', """
agent A(p, q) = p.B(p, q)
agent B(p, q) = q.A(p, q)
agent M = (^p, q)(A(p, q) | 'p.0)
"""),
    ('through the operand a process goes on with', 'rest', """
agent S(p, q) = p.(H(q) | S(p, q))
agent H(q) = 'q.0
agent M = (^p, q)(S(p, q) | 'p.q.0)
"""),
    # A server that starts itself again beside its reply is as recursive as
    # one that goes on with its own call: waiting for the next request, it
    # is idle.
    ('a server started beside its reply is idle', 'rest', """
agent S(p) = p(r).('r.0 | S(p))
agent M = (^p)(S(p) | (^r)'p<r>.r.0)
"""),
    # Mutual recursion that goes on for ever without a deadlock.
    ('mutual recursion', 'none', """
agent Ping(c) = (^n)'c<n>.n.Pong(c)
agent Pong(c) = c(x).'x.Ping(c)
agent Main = (^c)(Ping(c) | Pong(c))
"""),
]
