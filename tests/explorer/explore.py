#!/usr/bin/env python3
"""Explores the states of a model as SPIN runs morlune's library form of it,
and says whether a state where nothing can move and some process has not
ended is reachable: a deadlock when some process there is stuck elsewhere than
at an idle point, the model at rest when every process there is idle.

It reads the model's own tree (terms.py), not the Promela: the steps below are
those of the statements that the library form writes for each construct.

- A process per started agent. The init process starts every agent that no
  other agent calls, with its parameters as arguments; top-level agents with a
  parameter of the same name share that channel. Free names are global
  channels.
- A process is a position in the tree (a term) and the values of the names
  that the term still uses. A process whose term is 0 has ended and is gone.
- Steps of a process at term P:
  * t.Q           one silent step (skip) to Q;
  * 'c<y>.Q, c(x).Q   a send and a receive on the same channel with the same
                  number of names meet in one step (rendezvous); never two
                  options of one process;
  * [g]Q          one step, taken when the condition holds; a guard that does
                  not hold blocks for ever (its names never change). Guards
                  directly nested (also through restrictions) are one
                  condition, and an equality x = x is left out, so a guard
                  without conditions is no step at all;
  * P1 | ... | Pn one step (the runs inside one atomic block) after which
                  every operand runs as a process of its own;
  * A(a)          one step (run A(a), after which the caller ends) to the
                  body of A with its parameters bound to the arguments;
  * (^n)Q         no step: the fresh channel exists when Q starts;
  * P1 + ... + Pn the options of an if: the steps of all branches, and the
                  branch of the step taken is the one that goes on. So a
                  guard, a silent step, a parallel composition or a call
                  commits to its branch on its own; an action commits only
                  when its rendezvous happens.
  A term that does nothing is written as nothing: a restriction of 0 is 0,
  a branch or operand 0 is left out, and a summation or parallel
  composition left with one part is that part (no if, no atomic step).
  A guarded 0 ([g]0, guards in front of 0 with a condition besides x = x)
  is a branch that ends as a branch of a summation: one step, taken when
  the condition holds, after which the process has ended. Anywhere else (a
  whole body, an operand, a continuation, under a restriction of names)
  it is 0.
- A process that has done its last action has ended in that step and holds
  nothing: a name that only it held is gone with that step.
- Idle points. An agent that a process can reach is recursive when a chain
  of calls (of any kind: the call a process goes on with, or the start of
  another process) leads from its body back to it. A process waits at an
  idle point when it is at the start of the body of a recursive agent and
  that body is an input prefix, or a summation of which every branch is an
  input prefix, with no guard in front (a condition x = x is none) and
  restrictions left aside. The loop form with --idle-ends marks these
  points as valid end states, so SPIN then reports a stuck state only where
  some process is not idle.
- States are renamed canonically: processes are sorted, fresh channels are
  numbered in order of first use and a channel that no process holds any
  more is gone, so a recursive model whose live part stays bounded has
  finitely many states.
"""
import sys

import terms


def calls(p):
    """The agents called anywhere in a term."""
    k = p[0]
    if k == 'call':
        return {p[1]}
    if k in ('sum', 'par'):
        return set().union(*(calls(q) for q in p[1]))
    return calls(p[2]) if k in ('pre', 'res', 'guard') else set()


def ends(p):
    """Whether p is a guarded 0: a branch that ends, in a summation."""
    held = False
    while p[0] == 'guard':
        held = held or any(not (c[1] == '=' and c[0] == c[2]) for c in p[1])
        p = p[2]
    return held and p == terms.NIL


def simplify(p):
    """The term with every part that does nothing left out. A guarded 0 is
    left as it is (a summation keeps it); simplify_body drops it."""
    k = p[0]
    if k in ('sum', 'par'):
        parts = tuple(q for q in map(simplify, p[1]) if q != terms.NIL and (k == 'sum' or not ends(q)))
        return parts[0] if len(parts) == 1 else (k, parts) if parts else terms.NIL
    if k == 'pre':
        return (k, p[1], simplify_body(p[2]))
    if k == 'res' and not p[1]:
        return simplify(p[2])
    if k in ('res', 'guard'):
        body = simplify(p[2])
        if body != terms.NIL and not ends(body):
            return (k, p[1], body)
        kept = (k, p[1], body)
        return kept if k == 'guard' and ends(kept) else terms.NIL
    return p


def simplify_body(p):
    """simplify, where a guarded 0 is 0: a body or a continuation."""
    p = simplify(p)
    return terms.NIL if ends(p) else p


def core(p):
    """p without the restrictions and the guards x = x in front of it."""
    while p[0] == 'res' or p[0] == 'guard' and all(c[1] == '=' and c[0] == c[2] for c in p[1]):
        p = p[2]
    return p


def waits_for_input(body):
    """Whether a body starts with an input, or a choice of inputs, that no
    guard stands in front of."""
    def summands(p):
        for q in p[1]:
            c = core(q)
            yield from summands(c) if c[0] == 'sum' else [c]
    p = core(body)
    return all(q[0] == 'pre' and q[1][0] == 'in' for q in (summands(p) if p[0] == 'sum' else [p]))


def free_names(p):
    k = p[0]
    if k == 'nil':
        return set()
    if k == 'call':
        return set(p[2])
    if k in ('sum', 'par'):
        return set().union(*(free_names(q) for q in p[1]))
    if k == 'res':
        return free_names(p[2]) - set(p[1])
    if k == 'guard':
        return free_names(p[2]) | {x for c in p[1] for x in (c[0], c[2])}
    act, rest = p[1], free_names(p[2])
    if act[0] == 'tau':
        return rest
    if act[0] == 'out':
        return rest | {act[1]} | set(act[2])
    return (rest - set(act[2])) | {act[1]}


class Explorer:
    def __init__(self, model):
        self.defs = {}
        for name, params, body in model:
            self.defs.setdefault(name, (params, simplify_body(body)))
        # Global channels: the free names of the agents, numbered below zero.
        glob = set()
        for name, (params, body) in self.defs.items():
            glob |= free_names(body) - set(params)
        self.globals = {g: -1 - i for i, g in enumerate(sorted(glob))}
        # Every term a process can be at gets a number and its list of names.
        self.terms, self.names, self.number = [], [], {}
        self.intern(terms.NIL)
        for params, body in self.defs.values():
            self.walk(body)
        called = set()
        for name, (params, body) in self.defs.items():
            called |= calls(body) - {name}
        shared = {}
        start = []
        for name, (params, body) in self.defs.items():
            if name not in called:
                env = {x: shared.setdefault(x, len(shared)) for x in params}
                start.append((body, env))
        self.start = start  # the processes that init starts: (body, env)
        self.initial = self.canon([self.process(p, e) for p, e in start])
        # The idle points: the bodies of recursive agents that wait for an
        # input, of the agents that a process can reach.
        reached, work = set(), [name for name in self.defs if name not in called]
        while work:
            a = work.pop()
            if a not in reached:
                reached.add(a)
                work += calls(self.defs[a][1]) & set(self.defs)
        callees = {name: calls(body) & set(self.defs) for name, (_, body) in self.defs.items()}
        self.idle, self.idle_agents = set(), set()
        for name in reached:
            body = self.defs[name][1]
            seen, work = set(), list(callees[name])
            while work:
                a = work.pop()
                if a not in seen:
                    seen.add(a)
                    work += callees[a]
            if name in seen and waits_for_input(body):
                self.idle.add(self.intern(body))
                self.idle_agents.add(name)

    def intern(self, p):
        if id(p) not in self.number:
            self.number[id(p)] = len(self.terms)
            self.terms.append(p)
            self.names.append(tuple(sorted(free_names(p) - set(self.globals))))
        return self.number[id(p)]

    def walk(self, p):
        self.intern(p)
        if p[0] in ('sum', 'par'):
            for q in p[1]:
                self.walk(q)
        elif p[0] in ('pre', 'res', 'guard'):
            self.walk(p[2])

    def process(self, p, env):
        """A process at term p, holding only the names that p still uses."""
        n = self.intern(p)
        return None if p[0] == 'nil' else (n, tuple(env[x] for x in self.names[n]))

    def env(self, proc):
        env = dict(self.globals)
        env.update(zip(self.names[proc[0]], proc[1]))
        return env

    def offers(self, p, env, fresh):
        """The first steps of term p: ('tau', [(term, env), ...], by) becomes
        the processes listed, ('out', chan, values, (term, env), by) and
        ('in', chan, names, term, env, by) wait for their rendezvous; by is
        the term that makes the step (a prefix, the first of a chain of
        guards, a parallel composition, a call). fresh[0] numbers the next
        fresh channel; a dict at fresh[1], where there is one, learns the
        restricted name that each fresh channel is made for."""
        k = p[0]
        if k == 'res':
            env = dict(env)
            for x in p[1]:
                env[x] = self.new_channel(fresh, x)
            return self.offers(p[2], env, fresh)
        if k == 'guard':
            conds = []
            by = p
            while p[0] in ('guard', 'res'):
                if p[0] == 'res':
                    env = dict(env)
                    for x in p[1]:
                        env[x] = self.new_channel(fresh, x)
                else:
                    conds += [c for c in p[1] if not (c[1] == '=' and c[0] == c[2])]
                p = p[2]
            if not conds:
                return self.offers(p, env, fresh)
            holds = all((env[x] == env[y]) == (op == '=') for x, op, y in conds)
            return [('tau', [(p, env)], by)] if holds else []
        if k == 'pre':
            act = p[1]
            if act[0] == 'tau':
                return [('tau', [(p[2], env)], p)]
            if act[0] == 'out':
                return [('out', env[act[1]], tuple(env[y] for y in act[2]), (p[2], env), p)]
            return [('in', env[act[1]], act[2], p[2], env, p)]
        if k == 'sum':
            return [o for q in p[1] for o in self.offers(q, env, fresh)]
        if k == 'par':
            return [('tau', [(q, env) for q in p[1]], p)]
        if k == 'call':
            params, body = self.defs.get(p[1], ((), terms.NIL))
            return [('tau', [(body, dict(zip(params, (env[a] for a in p[2]))))], p)]
        return []

    @staticmethod
    def new_channel(fresh, name):
        channel = fresh[0]
        fresh[0] += 1
        if len(fresh) > 1:
            fresh[1][channel] = name
        return channel

    def successors(self, state):
        """(label, next state) for every step of the system."""
        fresh = [1 + max((v for _, vals in state for v in vals), default=-1)]
        offs = [self.offers(self.terms[n], self.env((n, vals)), fresh) for n, vals in state]
        out = []
        for i, oi in enumerate(offs):
            rest = state[:i] + state[i + 1:]
            for o in oi:
                if o[0] == 'tau':
                    new = [self.process(p, e) for p, e in o[1]]
                    out.append((('tau', i), self.canon(list(rest) + new)))
        for i, oi in enumerate(offs):
            for o in oi:
                if o[0] != 'out':
                    continue
                for j, oj in enumerate(offs):
                    if j == i:
                        continue
                    for q in oj:
                        if q[0] == 'in' and q[1] == o[1] and len(q[2]) == len(o[2]):
                            env = dict(q[4])
                            env.update(zip(q[2], o[2]))
                            rest = [s for k, s in enumerate(state) if k not in (i, j)]
                            new = [self.process(*o[3]), self.process(q[3], env)]
                            out.append((('comm', i, j), self.canon(rest + new)))
        return out

    def canon(self, procs):
        """Sorts the processes and renumbers the fresh channels in order of
        first use; channels nobody holds disappear with their holders."""
        procs = [p for p in procs if p is not None]

        def shape(p):
            seen = {}
            return p[0], tuple(v if v < 0 else seen.setdefault(v, len(seen)) for v in p[1])

        rename = {}
        for n, vals in sorted(procs, key=shape):
            for v in vals:
                if v >= 0 and v not in rename:
                    rename[v] = len(rename)
        return tuple(sorted((n, tuple(v if v < 0 else rename[v] for v in vals)) for n, vals in procs))

    def explore(self, bound=200000, processes=40):
        """('deadlock', path) when a deadlock is reachable; else ('rest',
        path) when the model can come to rest, ('none', states) when every
        reachable state was seen and none is stuck; ('skipped', bound) when
        there are more states than the bound or a state with more processes
        than the second bound."""
        parent = {self.initial: None}
        stack = [self.initial]
        rest = None

        def path(state):
            out = []
            while state is not None:
                out.append(state)
                state = parent[state]
            return out[::-1]

        while stack:
            state = stack.pop()
            succ = self.successors(state)
            if not succ and state:
                if not all(n in self.idle for n, _ in state):
                    return 'deadlock', path(state)
                rest = rest or path(state)
            for _, nxt in succ:
                if nxt not in parent:
                    if len(parent) >= bound or len(nxt) > processes:
                        return 'skipped', bound
                    parent[nxt] = state
                    stack.append(nxt)
        return ('rest', rest) if rest else ('none', len(parent))

    def describe(self, state):
        """One line per process: its term and the channels its names hold."""
        lines = []
        for n, vals in state:
            held = ', '.join('%s=%s' % (x, 'c%d' % v) for x, v in zip(self.names[n], vals))
            idle = '   (idle)' if n in self.idle else ''
            lines.append('  %s   {%s}%s' % (terms.term_text(self.terms[n]), held, idle))
        return '\n'.join(lines) or '  (no process)'


def verdict(model, bound=200000):
    return Explorer(model).explore(bound)


def main(argv):
    if not argv or argv[0] in ('-h', '--help'):
        print('usage: explore.py MODEL.pi [BOUND]   prints deadlock, rest, none or skipped')
        return 2
    with open(argv[0]) as f:
        model = terms.parse(f.read())
    ex = Explorer(model)
    result = ex.explore(int(argv[1]) if len(argv) > 1 else 200000)
    if result[0] in ('deadlock', 'rest'):
        for i, state in enumerate(result[1]):
            print('state %d:\n%s' % (i, ex.describe(state)))
        print(result[0])
    else:
        print('%s (%d states)' % result)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
