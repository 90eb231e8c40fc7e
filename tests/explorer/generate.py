#!/usr/bin/env python3
"""Random small models for the comparison with SPIN.

generate(rng) returns (source text, model tree). The models translate without
a diagnostic other than the report of the free channels `alarm` and `beep`:
every binder has a name of its own, every channel is used with one arity
(names have one of the sorts below), every call passes as many arguments as
its agent has parameters, and every agent but Main is called by another
agent, so that init starts Main alone.

Sorts: S, a signal channel (also the names that are sent and compared);
P carries one S; Q carries two; R carries one P.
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
        n = rng.randint(1, 3)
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
        if me == 'Main':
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
                # both outcomes of one comparison
                x, y = self.pick(env, 'S', new), self.pick(env, 'S', new)
                parts[:2] = [('guard', ((x, '=', y),), parts[0]),
                             ('guard', ((x, '#', y),), parts[1])]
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

    def prefix(self, env, budget, me, new):
        rng = self.rng
        kind = rng.choice(['out', 'out', 'in', 'in', 'tau'])
        if kind == 'tau':
            return ('pre', ('tau',), self.term(env, budget - 1, me, True))
        known = sorted({s for x, s in env.items() if x not in FREE})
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
        defs = []
        for a in self.agents:
            params = tuple(self.fresh('p') for _ in self.sig[a])
            env = dict(zip(params, self.sig[a]))
            env.update((f, 'S') for f in FREE)
            defs.append((a, params, self.term(env, self.rng.randint(2, 7), a)))
        called = set()
        for a, _, body in defs:
            called |= {c for c in calls(body) if c != a}
        shared = tuple(self.fresh('c') for _ in range(self.rng.randint(1, 3)))
        env = {f: 'S' for f in FREE}
        env.update((c, self.rng.choice('SPQR')) for c in shared)
        main = ('par', tuple(self.term(env, self.rng.randint(1, 4), 'Main')
                             for _ in range(self.rng.randint(2, 3))))
        missing = [a for a in self.agents if a not in called and a not in calls(main)]
        new = []
        if missing:
            extra = [('call', a, tuple(self.pick(env, s, new) for s in self.sig[a])) for a in missing]
            main = ('par', main[1] + tuple(extra))
        main = ('res', shared + tuple(new), main)
        return [('Main', (), main)] + defs


def generate(rng):
    model = Generator(rng).model()
    return terms.text(model), model


if __name__ == '__main__':
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    for i in range(int(sys.argv[2]) if len(sys.argv) > 2 else 5):
        print(generate(random.Random('%d/%d' % (seed, i)))[0])
