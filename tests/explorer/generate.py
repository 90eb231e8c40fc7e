#!/usr/bin/env python3
"""Random small models for the comparison with SPIN.

generate(rng) returns (source text, model tree). The models translate without
a diagnostic other than the report of the free channels `alarm` and `beep`
(used only as the channel of an action, so that their arity is 0 everywhere):
every binder has a name of its own, every channel is used with one arity
(names have one of the sorts below), every call passes as many arguments as
its agent has parameters, and every agent but Main is called by another
agent, so that init starts Main alone. A third of the models have agents
alike: an agent that calls itself may be written as a ring of copies,
NAME_2 and NAME_3 beside NAME, each calling the next, which keep its names.
A sixth have copies that stand apart: each copy calls itself (half of them
naming their channels their own way), and the calls from the other agents
are spread over the copies.

Sorts: S, a signal channel (also the names that are sent and compared);
P carries one S; Q carries two; R carries one P.

Three shapes: agents that call one another at random beside Main's own
terms; pairs of partners that follow one protocol; and servers, recursive
agents whose body waits for a request (an input, or a choice of inputs),
with clients that send requests and finish, so that the model can come to
rest, and servers that send to one another.
"""
import random
import sys

import terms
from explore import calls

CARRIES = {'S': (), 'P': ('S',), 'Q': ('S', 'S'), 'R': ('P',)}
FREE = ('alarm', 'beep')


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.count = 0
        self.recursive = rng.random() < 0.5
        self.paired = rng.random() < 0.8
        n = rng.randint(0, 1) if self.paired else rng.randint(1, 3)
        self.agents = ['A%d' % i for i in range(1, n + 1)]
        self.sig = {a: tuple(rng.choice('SSSPQR') for _ in range(rng.randint(0, 3)))
                    for a in self.agents}

    def fresh(self, prefix):
        self.count += 1
        return '%s%d' % (prefix, self.count)

    def pick(self, env, sort, new, reuse=0.7):
        """A name of the sort in scope, or a new restricted one (added to new)."""
        have = [x for x, s in env.items() if s == sort]
        if have and self.rng.random() < reuse:
            return self.rng.choice(have)
        x = self.fresh('n')
        new.append(x)
        env[x] = sort
        return x

    def callees(self, me):
        if me in ('Main', None):
            return self.agents
        if self.recursive:
            return self.agents
        return self.agents[self.agents.index(me) + 1:]

    def term(self, env, budget, me, may_end=False):
        rng = self.rng
        env = dict(env)
        new = []
        if budget <= 0:
            if may_end and rng.random() < 0.8:
                return terms.NIL
            choice = rng.choices(['call', 'signal', 'tau'], [4, 1, 3])[0]
        else:
            choice = rng.choices(['pre', 'sum', 'par', 'guard', 'res', 'call'],
                                 [50, 16, 12, 12, 4, 8])[0]
        if choice == 'call' and not self.callees(me):
            choice = 'signal'
        if choice == 'call':
            callee = rng.choice(self.callees(me))
            t = ('call', callee, tuple(self.pick(env, s, new) for s in self.sig[callee]))
        elif choice == 'signal':
            t = ('pre', ('out', rng.choice(FREE), ()), terms.NIL)
        elif choice == 'tau':
            t = ('pre', ('tau',), terms.NIL)
        elif choice == 'pre':
            t = self.prefix(env, budget, me, new)
        elif choice in ('sum', 'par'):
            k = rng.randint(2, 3)
            parts = [self.term(env, (budget - 1) // k, me) for _ in range(k)]
            if choice == 'sum' and rng.random() < 0.3:
                # both outcomes of one comparison, one of them perhaps the end
                x, y = self.pick(env, 'S', new), self.pick(env, 'S', new)
                if rng.random() < 0.3:
                    parts[rng.randint(0, 1)] = terms.NIL
                parts[:2] = [('guard', ((x, '=', y),), parts[0]),
                             ('guard', ((x, '#', y),), parts[1])]
            elif choice == 'sum' and rng.random() < 0.2:
                # a branch that ends when its guard holds
                parts[rng.randrange(k)] = self.ending(env, new)
            t = (choice, tuple(parts))
        elif choice == 'guard':
            x = self.pick(env, 'S', new)
            y = x if rng.random() < 0.1 else self.pick(env, 'S', new)
            t = ('guard', ((x, rng.choice('=#'), y),), self.term(env, budget - 1, me))
        else:
            x = self.fresh('n')
            env[x] = rng.choice('SSPQ')
            t = ('res', (x,), self.term(env, budget - 1, me))
        return ('res', tuple(new), t) if new else t

    def ending(self, env, new):
        """A guarded 0, its guards sometimes nested."""
        t = terms.NIL
        for _ in range(self.rng.choice([1, 1, 1, 2])):
            x, y = self.pick(env, 'S', new), self.pick(env, 'S', new)
            t = ('guard', ((x, self.rng.choice('=#'), y),), t)
        return t

    def prefix(self, env, budget, me, new):
        rng = self.rng
        kind = rng.choice(['out', 'out', 'in', 'in', 'tau'])
        if kind == 'tau':
            return ('pre', ('tau',), self.term(env, budget - 1, me, True))
        known = sorted(set(env.values()))
        if known and rng.random() < 0.95:
            sort = rng.choice(known)
            chan = self.pick(env, sort, new, 0.95)
        else:
            sort, chan = 'S', rng.choice(FREE)
        if kind == 'out':
            objs = tuple(self.pick(env, s, new) for s in CARRIES[sort])
        else:
            objs = tuple(self.fresh('x') for _ in CARRIES[sort])
            env.update(zip(objs, CARRIES[sort]))
        return ('pre', (kind, chan, objs), self.term(env, budget - 1, me, True))

    def model(self):
        if self.rng.random() < 0.35:
            return self.servers()
        defs = []
        for a in self.agents:
            params = tuple(self.fresh('p') for _ in self.sig[a])
            env = dict(zip(params, self.sig[a]))
            defs.append((a, params, self.term(env, self.rng.randint(2, 7), a)))
        shared = tuple(self.fresh('c') for _ in range(self.rng.randint(1, 3)))
        sorts = [self.rng.choice('SPQR') for _ in shared]
        env = dict(zip(shared, sorts))
        if not self.paired:
            parts = [self.term(env, self.rng.randint(1, 4), 'Main')
                     for _ in range(self.rng.randint(2, 3))]
        else:
            # two partners that follow one protocol, perhaps beside a third
            self.pairs = []
            side = {c: (s, self.fresh('k')) for c, s in zip(shared, sorts)}
            parts = list(self.pair(dict(side), dict(side), self.rng.randint(2, 6), []))
            if self.rng.random() < 0.2:
                parts.append(self.term(env, self.rng.randint(1, 3), 'Main'))
            defs += self.pairs
        called = set().union(*(calls(p) for p in parts))
        for a, _, body in defs:
            called |= calls(body) - {a}
        new = []
        for a in self.agents:
            if a not in called:
                parts.append(('call', a, tuple(self.pick(env, s, new) for s in self.sig[a])))
        return [('Main', (), ('res', shared + tuple(new), par(*parts)))] + defs

    # Servers and clients.

    def servers(self):
        rng = self.rng
        self.agents = []  # the random terms below call nobody
        sorts = tuple(rng.choice('SSPPQ') for _ in range(rng.randint(1, 3)))
        names = ['S%d' % (i + 1) for i in range(rng.randint(1, 3))]
        defs = []
        for me in names:
            self.sig[me] = sorts
            params = tuple(self.fresh('p') for _ in sorts)
            defs.append((me, params, self.server(me, names, params, dict(zip(params, sorts)), defs)))
        # The clients mostly send on channels that some server listens on.
        heard = sorted({i for name, params, body in defs if name[0] == 'S'
                        for i, x in enumerate(params) if listens(body, x)})
        shared = tuple(self.fresh('c') for _ in sorts)
        env = dict(zip(shared, sorts))
        called = set().union(*(calls(body) - {name} for name, _, body in defs))
        parts = [('call', me, shared) for me in names if me not in called or rng.random() < 0.7]
        for i in range(rng.randint(0, 3)):
            if rng.random() < 0.5:
                self.heard = [shared[k] for k in heard]
                parts.append(self.client(dict(env), rng.randint(1, 3)))
                continue
            name = 'C%d' % (i + 1)
            params = tuple(self.fresh('p') for _ in sorts)
            self.heard = [params[k] for k in heard]
            defs.append((name, params, self.client(dict(zip(params, sorts)), rng.randint(1, 3))))
            parts.append(('call', name, shared))
        return [('Main', (), ('res', shared, par(*parts)))] + defs

    def server(self, me, names, params, env, defs):
        """A server's body: one request or a choice of two, sometimes behind a
        guard or a restriction, or beside a branch that starts otherwise."""
        rng = self.rng
        branches = [self.request(me, names, params, env, defs) for _ in range(rng.choice([1, 1, 2]))]
        if len(branches) == 2 and rng.random() < 0.1:
            signals = [x for x in params if env[x] == 'S']
            first = ('out', rng.choice(signals), ()) if signals and rng.random() < 0.5 else ('tau',)
            branches[1] = ('pre', first, branches[1])
        body = branches[0] if len(branches) == 1 else ('sum', tuple(branches))
        signals = [x for x in params if env[x] == 'S']
        r = rng.random()
        if r < 0.08 and signals:
            x = rng.choice(signals)
            n = self.fresh('n')
            body = ('res', (n,), ('guard', ((n, '#', x),), body))  # holds: a step before the wait
        elif r < 0.12 and signals:
            x = rng.choice(signals)
            body = ('guard', ((x, '=', x),), body)  # no step
        return body

    def request(self, me, names, params, env, defs):
        """An input of a request on one of the server's channels, and what the
        server does with it."""
        rng = self.rng
        chan = rng.choice(params)
        got = tuple(self.fresh('x') for _ in CARRIES[env[chan]])
        env = dict(env)
        env.update(zip(got, CARRIES[env[chan]]))
        loop = ('call', rng.choice(names) if rng.random() < 0.3 else me, params)
        return ('pre', ('in', chan, got), self.serve(env, got, loop, params, defs))

    def serve(self, env, got, loop, params, defs):
        rng = self.rng
        signals = [x for x in got if env[x] == 'S']
        choice = rng.choices(['reply', 'forward', 'spawn', 'compare', 'again', 'stop', 'term'],
                             [40, 10, 20, 10, 10, 3, 3] if signals else [0, 30, 20, 0, 40, 5, 5])[0]
        if choice in ('reply', 'compare') and not signals:
            choice = 'forward'
        if choice == 'reply':
            return ('pre', ('out', rng.choice(signals), ()), loop)
        if choice == 'forward':
            new = []
            chan = rng.choice(params)
            objs = tuple(self.pick(env, s, new) for s in CARRIES[env[chan]])
            t = ('pre', ('out', chan, objs), loop)
            return ('res', tuple(new), t) if new else t
        if choice == 'spawn':
            targets = signals or [x for x in params if env[x] == 'S']
            if not targets:
                return loop
            x = rng.choice(targets)
            job = rng.choice([('pre', ('out', x, ()), terms.NIL), ('pre', ('tau',), ('pre', ('out', x, ()), terms.NIL))])
            # A handler agent; else the job stays in the process, and the
            # call of the server starts a process of its own (no tail call).
            if rng.random() < 0.75:
                name = 'H%d' % (len([d for d in defs if d[0][0] == 'H']) + 1)
                h = self.fresh('p')
                self.sig[name] = ('S',)
                defs.append((name, (h,), self.rename(job, x, h)))
                job = ('call', name, (x,))
            return ('par', (job, loop) if rng.random() < 0.7 else (loop, job))
        if choice == 'compare':
            new = []
            x, y = rng.choice(signals), self.pick(env, 'S', new, 0.5)
            branches = [('guard', ((x, '=', y),), ('pre', ('out', 'alarm', ()), terms.NIL)),
                        ('guard', ((x, '#', y),), loop)]
            rng.shuffle(branches)
            t = ('sum', tuple(branches))
            return ('res', tuple(new), t) if new else t
        if choice == 'again':
            return loop
        if choice == 'stop':
            return rng.choice([terms.NIL, ('pre', ('out', 'alarm', ()), terms.NIL)])
        return self.term(env, 1, None)

    def rename(self, p, x, y):
        """p, a prefix chain, with name x as y."""
        if p == terms.NIL:
            return p
        act = p[1]
        if act[0] == 'out':
            act = ('out', y if act[1] == x else act[1], act[2])
        return ('pre', act, self.rename(p[2], x, y))

    def client(self, env, steps):
        """Requests on the channels of env, each perhaps waiting for its
        reply, then the end (mostly)."""
        rng = self.rng
        if steps == 0:
            return rng.choices([terms.NIL, ('pre', ('tau',), terms.NIL), ('pre', ('out', 'beep', ()), terms.NIL)],
                               [10, 1, 1])[0]
        chans = [x for x, s in env.items() if s in CARRIES and x[0] in 'cp']
        if self.heard and rng.random() < 0.85:
            chans = self.heard
        ask = [self.ask(env, rng.choice(chans), steps) for _ in range(rng.choice([1, 1, 1, 1, 2]))]
        return ask[0] if len(ask) == 1 else ('sum', tuple(ask))

    def ask(self, env, chan, steps):
        rng = self.rng
        env = dict(env)
        sort = env[chan]
        if rng.random() < 0.08:
            got = tuple(self.fresh('x') for _ in CARRIES[sort])
            env.update(zip(got, CARRIES[sort]))
            return ('pre', ('in', chan, got), self.client(env, steps - 1))
        new = []
        objs = tuple(self.pick(env, s, new, 0.3) for s in CARRIES[sort])
        rest = self.client(env, steps - 1)
        if new and rng.random() < 0.8:
            rest = ('pre', ('in', new[0], ()), rest)  # waits for the reply
        t = ('pre', ('out', chan, objs), rest)
        return ('res', tuple(new), t) if new else t

    # Partners. Each side knows names by (sort, channel identity); a channel
    # that both sides know can carry a message from either to the other.

    def pair(self, ep, eq, budget, loops):
        """Two terms that talk to each other: (the term of side p, of side q)."""
        rng = self.rng
        swap = rng.random() < 0.5
        if swap:
            ep, eq = eq, ep
        if budget <= 0 or not self.common(ep, eq):
            if loops and rng.random() < 0.5:
                a, asig, b, bsig = rng.choice(loops)
                p, q = self.again(ep, a, asig), self.again(eq, b, bsig)
            else:
                p, q = terms.NIL, rng.choice([terms.NIL, terms.NIL, ('pre', ('tau',), terms.NIL)])
        else:
            choice = rng.choices(['msg', 'choice', 'compare', 'tau', 'par', 'agent'],
                                 [40, 12, 14, 6, 10, 14])[0]
            if choice == 'msg':
                p, q = self.message(ep, eq, lambda e, f: self.pair(e, f, budget - 1, loops))
            elif choice == 'choice':
                inner = rng.random() < 0.3
                opts = [self.message(ep, eq, lambda e, f: self.pair(e, f, budget - 2, loops))
                        for _ in range(2)]
                if inner:
                    opts = [(('pre', ('tau',), p), q) for p, q in opts]
                p, q = ('sum', tuple(o[0] for o in opts)), ('sum', tuple(o[1] for o in opts))
            elif choice == 'compare':
                p, q = self.compare(ep, eq, budget, loops)
            elif choice == 'tau':
                p, q = self.pair(ep, eq, budget - 1, loops)
                p = ('pre', ('tau',), p)
            elif choice == 'par':
                one = self.pair(ep, eq, budget // 2, loops)
                two = self.pair(ep, eq, budget // 2, loops)
                p, q = par(one[0], two[0]), par(one[1], two[1])
            else:
                p, q = self.agent_pair(ep, eq, budget, loops)
        return (q, p) if swap else (p, q)

    def common(self, ep, eq):
        ids = {i for _, i in eq.values()}
        return [x for x, (s, i) in ep.items() if i in ids]

    def message(self, ep, eq, rest):
        """One message from side p to side q on a channel both know; rest(ep,
        eq) gives the two continuations."""
        rng = self.rng
        chan = rng.choice(self.common(ep, eq))
        sort, ident = ep[chan]
        other = rng.choice([x for x, v in eq.items() if v[1] == ident])
        ep, eq = dict(ep), dict(eq)
        objs, new, got = [], [], []
        for s in CARRIES[sort]:
            have = [x for x, v in ep.items() if v[0] == s]
            if have and rng.random() < 0.5:
                x = rng.choice(have)
            else:
                x = self.fresh('n')
                new.append(x)
                ep[x] = (s, self.fresh('k'))
            objs.append(x)
            y = self.fresh('x')
            got.append(y)
            eq[y] = ep[x]
        p, q = rest(ep, eq)
        p = ('pre', ('out', chan, tuple(objs)), p)
        return ('res', tuple(new), p) if new else p, ('pre', ('in', other, tuple(got)), q)

    def compare(self, ep, eq, budget, loops):
        """Side p compares two of its names: the branch that holds goes on
        with the protocol (or raises the alarm), the other is any term."""
        rng = self.rng
        x, y = rng.choice(list(ep)), rng.choice(list(ep))
        holds = ep[x][1] == ep[y][1]
        if rng.random() < 0.1:
            p, q = ('pre', ('out', 'alarm', ()), terms.NIL), terms.NIL
        else:
            p, q = self.pair(ep, eq, budget - 1, loops)
        other = terms.NIL if rng.random() < 0.2 else self.term({n: v[0] for n, v in ep.items()}, 1, None)
        branches = [(('guard', ((x, '=', y),), p if holds else other)),
                    (('guard', ((x, '#', y),), other if holds else p))]
        rng.shuffle(branches)
        return ('sum', tuple(branches)), q

    def agent_pair(self, ep, eq, budget, loops):
        """The rest of the protocol as two agents, which may call themselves
        or an enclosing pair again at the end."""
        a, b = 'P%d' % (len(self.pairs) + 1), 'Q%d' % (len(self.pairs) + 1)
        self.pairs += [None, None]
        slot = len(self.pairs) - 2
        (pa, ea, sa), (pb, eb, sb) = self.params(ep), self.params(eq)
        self.sig[a], self.sig[b] = sa, sb
        bodies = self.pair(ea, eb, budget - 1, loops + [(a, sa, b, sb)])
        self.pairs[slot:slot + 2] = [(a, pa, bodies[0]), (b, pb, bodies[1])]
        return ('call', a, tuple(ep)), ('call', b, tuple(eq))

    def params(self, env):
        names = tuple(self.fresh('p') for _ in env)
        return names, dict(zip(names, env.values())), tuple(s for s, _ in env.values())

    def again(self, env, agent, sig):
        """A call of agent with names of its sorts (new ones where none is known)."""
        new, args = [], []
        for s in sig:
            have = [x for x, v in env.items() if v[0] == s]
            if have and self.rng.random() < 0.8:
                args.append(self.rng.choice(have))
            else:
                args.append(self.fresh('n'))
                new.append(args[-1])
        call = ('call', agent, tuple(args))
        return ('res', tuple(new), call) if new else call


def listens(p, x):
    """Whether term p has an input on channel x."""
    if p[0] in ('sum', 'par'):
        return any(listens(q, x) for q in p[1])
    if p[0] == 'pre' and p[1][0] == 'in' and p[1][1] == x:
        return True
    return p[0] in ('pre', 'res', 'guard') and listens(p[2], x)


def par(*parts):
    parts = tuple(p for p in parts if p != terms.NIL)
    return ('par', parts) if len(parts) > 1 else parts[0] if parts else terms.NIL


def renamed_calls(p, old, new):
    """Term p with its calls of agent old made calls of agent new."""
    k = p[0]
    if k == 'call':
        return ('call', new, p[2]) if p[1] == old else p
    if k in ('sum', 'par'):
        return (k, tuple(renamed_calls(q, old, new) for q in p[1]))
    if k in ('pre', 'res', 'guard'):
        return (k, p[1], renamed_calls(p[2], old, new))
    return p


def with_copies(model, rng):
    """The model with some agents that call themselves written as rings of
    two or three copies alike, each calling the next where the agent calls
    itself: the same behaviour, and agents alike that the loop form writes
    once (the copies keep every name, so that their texts are equal)."""
    names = {name for name, _, _ in model}
    out = []
    for name, params, body in model:
        if name == 'Main' or name not in calls(body) or rng.random() < 0.6:
            out.append((name, params, body))
            continue
        k = rng.randint(2, 3)
        copies = [name] + ['%s_%d' % (name, j) for j in range(2, k + 1)]
        if any(c in names for c in copies[1:]):
            out.append((name, params, body))
            continue
        names.update(copies)
        for j, copy in enumerate(copies):
            out.append((copy, params, renamed_calls(body, name, copies[(j + 1) % k])))
    return out


def spread_calls(p, old, copies, turn):
    """Term p with its calls of agent old made calls of the copies in turn
    (turn: a one-element list, the number of calls renamed so far)."""
    k = p[0]
    if k == 'call':
        if p[1] != old:
            return p
        turn[0] += 1
        return ('call', copies[(turn[0] - 1) % len(copies)], p[2])
    if k in ('sum', 'par'):
        return (k, tuple(spread_calls(q, old, copies, turn) for q in p[1]))
    if k in ('pre', 'res', 'guard'):
        return (k, p[1], spread_calls(p[2], old, copies, turn))
    return p


def count_calls(p, name):
    k = p[0]
    if k == 'call':
        return 1 if p[1] == name else 0
    if k in ('sum', 'par'):
        return sum(count_calls(q, name) for q in p[1])
    if k in ('pre', 'res', 'guard'):
        return count_calls(p[2], name)
    return 0


def renamed_names(p, names):
    """Term p with each name in the dict names (its binders and their uses)
    named otherwise."""
    k = p[0]
    rename = lambda x: names.get(x, x)
    if k == 'call':
        return ('call', p[1], tuple(rename(x) for x in p[2]))
    if k in ('sum', 'par'):
        return (k, tuple(renamed_names(q, names) for q in p[1]))
    if k == 'res':
        return ('res', tuple(rename(x) for x in p[1]), renamed_names(p[2], names))
    if k == 'guard':
        return ('guard', tuple((rename(x), op, rename(y)) for x, op, y in p[1]), renamed_names(p[2], names))
    if k == 'pre':
        a = p[1]
        if a[0] != 'tau':
            a = (a[0], rename(a[1]), tuple(rename(x) for x in a[2]))
        return ('pre', a, renamed_names(p[2], names))
    return p


def bound_names(p):
    """The names that term p binds."""
    k = p[0]
    if k in ('sum', 'par'):
        return {x for q in p[1] for x in bound_names(q)}
    if k == 'res':
        return set(p[1]) | bound_names(p[2])
    if k == 'guard':
        return bound_names(p[2])
    if k == 'pre':
        return (set(p[1][2]) if p[1][0] == 'in' else set()) | bound_names(p[2])
    return set()


def with_copies_apart(model, rng):
    """The model with an agent written as two or three copies alike, each
    calling itself where the agent calls itself, the calls from the other
    agents spread over the copies, and Main starting each copy that no call
    is left for on restricted names of its own: copies that may each be a
    process or the workers of their own, which the loop form writes as one
    proctype."""
    names = {name for name, _, _ in model}
    candidates = [n for n, _, _ in model if n != 'Main' and sum(count_calls(b, n) for m, _, b in model if m != n)]
    if not candidates:
        return model
    name = rng.choice(candidates)
    k = rng.randint(2, 3)
    copies = [name] + ['%s_%d' % (name, j) for j in range(2, k + 1)]
    if any(c in names for c in copies[1:]):
        return model
    outside = sum(count_calls(body, name) for n, _, body in model if n != name)
    out, turn = [], [0]
    for n, params, body in model:
        if n != name:
            out.append((n, params, spread_calls(body, name, copies, turn)))
            continue
        for j, copy in enumerate(copies):
            # Half of the copies name their channels their own way.
            names = {}
            if j > 0 and rng.random() < 0.5:
                names = {x: '%s_%d' % (x, j + 1) for x in set(params) | bound_names(body)}
            out.append((copy, tuple(names.get(x, x) for x in params),
                        renamed_names(renamed_calls(body, name, copy), names)))
    params = next(p for n, p, _ in model if n == name)
    for copy in copies[outside:]:
        fresh = tuple('%s_n%d' % (copy.lower(), i + 1) for i in range(len(params)))
        start = ('res', fresh, ('call', copy, fresh)) if fresh else ('call', copy, ())
        out = [(n, p, par(b, start) if n == 'Main' else b) for n, p, b in out]
    return out


def generate(rng):
    model = Generator(rng).model()
    # A third of the models have agents alike that call one another, a
    # sixth agents alike that stand apart.
    alike = rng.random()
    if alike < 0.33:
        model = with_copies(model, rng)
    elif alike < 0.5:
        model = with_copies_apart(model, rng)
    return terms.text(model), model


if __name__ == '__main__':
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    for i in range(int(sys.argv[2]) if len(sys.argv) > 2 else 5):
        print(generate(random.Random('%d/%d' % (seed, i)))[0])
