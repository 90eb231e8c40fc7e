#!/usr/bin/env python3
"""Compares morlune verify --never with the explorer, on random models with
free channels.

  never.py --morlune PATH [--count N | --seconds S] [--seed K] [--bound STATES]
           [--jobs J] [--timeout S] [--keep DIR]

Each model comes from generate.py, with free channels that are also sent,
passed to agents and compared as names now and then (so that a variable may
hold one, and a message over it is one over the free channel). One free
channel of the model is chosen, written 'c or c at random (both name the
message over c), and morlune verify --never ACTION answers two questions:
the deadlock check of the run, and whether a message over c can happen.
Verify puts a sink on the free channels that no agent may read and names
them; none of them may be the channel of an input as written, nor one that
the explorer finds a process ready to read in a reachable state. With
those sinks, the explorer answers both questions on the model's own tree:
the environment receives every message over a channel with a sink at any
time, a message over c is a step of that channel (a rendezvous of two
processes, or a send to the environment), and a deadlock is a state where
nothing can move and some process is not idle. A never error must be told
as one (its trail ends with "happened, which must never happen").
A model is skipped (and counted by reason) when it has no free channel,
when verify gives no verdict (a limit of SPIN, the time budget) or when the
explorer passes its bound on states. Prints every disagreement and every
failure of a tool, with the model, and exits 1 if there is one.
"""
import argparse
import collections
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explore  # noqa: E402
import generate  # noqa: E402
import runs  # noqa: E402
import terms  # noqa: E402

MEMORY = 512  # MB for each search of verify (PAN_MEMLIM)


class Generator(generate.Generator):
    """generate.py's models, where a signal name may also be a free channel."""

    def pick(self, env, sort, new, reuse=0.7):
        if sort == 'S' and self.rng.random() < 0.12:
            return self.rng.choice(generate.FREE)
        return super().pick(env, sort, new, reuse)


def free_channels(model):
    """The free channels of the model: the names that its agents use and
    never bind, where a comparison x = x (no condition) is no use."""
    def plain(p):
        k = p[0]
        if k in ('sum', 'par'):
            return (k, tuple(plain(q) for q in p[1]))
        if k == 'guard':
            return (k, tuple(c for c in p[1] if not (c[1] == '=' and c[0] == c[2])), plain(p[2]))
        if k in ('pre', 'res'):
            return (k, p[1], plain(p[2]))
        return p
    return set().union(*(explore.free_names(plain(body)) - set(params) for _, params, body in model))


def literal_reads(model, free):
    """The free channels that some agent reads as written: the channel of an
    input, where no binder of the agent binds that name."""
    read = set()

    def walk(p, bound):
        k = p[0]
        if k in ('sum', 'par'):
            for q in p[1]:
                walk(q, bound)
        elif k == 'res':
            walk(p[2], bound | set(p[1]))
        elif k == 'guard':
            walk(p[2], bound)
        elif k == 'pre':
            act = p[1]
            if act[0] == 'in':
                if act[1] in free and act[1] not in bound:
                    read.add(act[1])
                bound = bound | set(act[2])
            walk(p[2], bound)

    for _, params, body in model:
        walk(body, set(params))
    return read


class Environment(explore.Explorer):
    """The explorer, with the environment's sinks, and steps that say which
    channel a message went over."""

    def __init__(self, model, sinks):
        super().__init__(model)
        self.sinks = {self.globals[c] for c in sinks}

    def steps(self, state):
        """(channel or None, next state) for every step of the system, and
        the free channels (by number) that some process offers to read."""
        fresh = [1 + max((v for _, vals in state for v in vals), default=-1)]
        offs = [self.offers(self.terms[n], self.env((n, vals)), fresh) for n, vals in state]
        reads = {o[1] for oi in offs for o in oi if o[0] == 'in' and o[1] < 0}
        out = []
        for i, oi in enumerate(offs):
            rest = list(state[:i] + state[i + 1:])
            for o in oi:
                if o[0] == 'tau':
                    out.append((None, self.canon(rest + [self.process(p, e) for p, e in o[1]])))
                elif o[0] == 'out' and o[1] in self.sinks:
                    out.append((o[1], self.canon(rest + [self.process(*o[3])])))
        for i, oi in enumerate(offs):
            for o in oi:
                if o[0] != 'out':
                    continue
                for j, oj in enumerate(offs):
                    for q in oj if j != i else ():
                        if q[0] == 'in' and q[1] == o[1] and len(q[2]) == len(o[2]):
                            env = dict(q[4])
                            env.update(zip(q[2], o[2]))
                            rest = [s for k, s in enumerate(state) if k not in (i, j)]
                            out.append((o[1], self.canon(rest + [self.process(*o[3]), self.process(q[3], env)])))
        return out, reads

    def search(self, channel, bound, processes=40):
        """(whether a message over channel happens, whether a deadlock is
        reachable, the free channels that some process offers to read in a
        reachable state), or None past the bounds."""
        target = self.globals[channel]
        seen = {self.initial}
        stack = [self.initial]
        reached = deadlock = False
        read = set()
        while stack:
            state = stack.pop()
            succ, reads = self.steps(state)
            read |= reads
            if not succ and state and not all(n in self.idle for n, _ in state):
                deadlock = True
            for over, nxt in succ:
                reached = reached or over == target
                if nxt not in seen:
                    if len(seen) >= bound or len(nxt) > processes:
                        return None
                    seen.add(nxt)
                    stack.append(nxt)
        name = {v: k for k, v in self.globals.items()}
        return reached, deadlock, {name[c] for c in read}


def verdicts(morlune, source, action, work, timeout):
    """morlune verify --never ACTION: ((deadlock check, never check, the
    channels with sinks), the checks True for errors and False for none; or
    None with the reason as detail), the detail, and whether the run failed."""
    with open(os.path.join(work, 'm.pi'), 'w') as f:
        f.write(source)
    cmd = [morlune, 'verify', '--time-budget', str(int(timeout / 3)), '--never', action, 'm.pi']
    try:
        r = subprocess.run(cmd, cwd=work, capture_output=True, text=True, timeout=timeout,
                           env=dict(os.environ, PAN_MEMLIM=str(MEMORY)))
    except subprocess.TimeoutExpired:
        return None, 'verify: time', False
    out = r.stdout
    found = {}
    sinks = set()
    for label, told, text in re.findall(r'^verdict: m\.pi \((deadlock|never)([^)]*)\): (.*)$', out, re.M):
        found[label] = text
        if label == 'deadlock' and told.startswith(', with sinks on '):
            sinks = set(told[len(', with sinks on '):].split(', '))
    if r.returncode not in (0, 1, 2) or set(found) != {'deadlock', 'never'}:
        return None, 'verify (status %d):\n%s%s' % (r.returncode, out, r.stderr), True
    brief = '\n'.join(line for line in out.splitlines()
                      if line.startswith(('verdict:', 'end:', 'note:')) or 'happened' in line)
    answers = []
    for label in ('deadlock', 'never'):
        text = found[label]
        if text.startswith('no verdict'):
            reason = re.split(r' \(|:|\)$', text[len('no verdict ('):])[0]
            return None, 'verify: ' + re.sub(r'\d+', 'N', reason), False
        answers.append(not text.startswith('no errors'))
    if answers[1] and 'happened, which must never happen' not in out:
        return None, 'the never error is told as another:\n' + brief, True
    return (answers[0], answers[1], sinks), brief, False


def compare_one(args, source, model, rng, work):
    """(outcome, reason, detail): agreed, disagreed, skipped or failed."""
    free = sorted(free_channels(model))
    if not free:
        return 'skipped', 'no free channel', ''
    channel = rng.choice(free)
    action = ("'" if rng.random() < 0.5 else '') + channel
    spin, detail, failed = verdicts(args.morlune, source, action, work, args.timeout)
    if failed:
        return 'failed', '--never %s: tool failed' % action, detail
    if spin is None:
        return 'skipped', detail, ''
    deadlock, reached, sinks = spin
    if not sinks <= set(free):
        return 'disagreed', '--never %s: sinks on %s, which are no free channels' % (
            action, ', '.join(sorted(sinks - set(free)))), detail
    # The explorer's verdicts with the sinks that verify chose; a channel
    # that an agent reads, as written or in a reachable state, has none.
    told = 'sinks on %s' % (', '.join(sorted(sinks)) or 'none')
    wrong = sinks & literal_reads(model, set(free))
    if wrong:
        return 'disagreed', '--never %s: %s, but an agent reads %s' % (action, told, ', '.join(sorted(wrong))), detail
    mine = Environment(model, sinks).search(channel, args.bound)
    if mine is None:
        return 'skipped', 'explorer: bound', ''
    wrong = sinks & mine[2]
    if wrong:
        return 'disagreed', '--never %s: %s, but a process can read %s' % (action, told, ', '.join(sorted(wrong))), detail
    words = ('no errors', 'errors')
    if reached != mine[0]:
        return 'disagreed', '--never %s (%s): SPIN %s, explorer %s' % (
            action, told, words[reached], 'reaches it' if mine[0] else 'never reaches it'), detail
    if deadlock != mine[1]:
        return 'disagreed', 'deadlock check under --never %s (%s): SPIN %s, explorer %s' % (
            action, told, words[deadlock], 'deadlock' if mine[1] else 'none'), detail
    return 'agreed', 'reached' if mine[0] else 'not reached', ''


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--morlune', required=True, help='the morlune program to test')
    runs.add_run_options(ap, 'number of models', 90, 'seconds per verify')
    args = ap.parse_args()
    args.morlune = os.path.abspath(args.morlune)
    count = runs.model_count(args)

    tally = collections.Counter()
    reasons = collections.Counter()
    bad = []
    start = time.monotonic()

    def models():
        i = 0
        while count is None or i < count:
            rng = random.Random('never %d/%d' % (args.seed, i))
            model = Generator(rng).model()
            folder = '%04d' % i
            yield ('model %d (seed %d)' % (i, args.seed), terms.text(model), model, rng, folder), folder, True
            i += 1

    def run(job, work):
        return compare_one(args, job[1], job[2], job[3], work)

    for (what, source, _, _, folder), (outcome, reason, detail) in runs.run_jobs(args, models(), run, start):
        tally[outcome] += 1
        reasons[outcome, reason] += 1
        if outcome in ('disagreed', 'failed'):
            bad.append((folder, what, reason, source, detail))

    runs.print_failures(bad)
    runs.print_summary('--never', tally, reasons, start)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
