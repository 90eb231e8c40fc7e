#!/usr/bin/env python3
"""Compares SPIN's verdict on morlune's output with the explorer's, on random
models.

  compare.py --morlune PATH [--form loops|library] [--idle-ends both|on|off]
             [--pool N] [--workers K] [--count N | --seconds S] [--seed K]
             [--bound STATES] [--jobs J] [--keep DIR] [--no-hand]

Each model is translated (with --loops, and --pool N and --workers K when
given, or without an option for the library form), given to spin -a,
compiled with -DSAFETY -DVECTORSZ=4096, and searched by pan -m100000. The
loop form is searched with --idle-ends, without, or both in turn (the
default). SPIN's "invalid end state" is a stuck state, "errors: 0" none.
The explorer tells a deadlock (a stuck state with a process that is not
idle) from rest (a stuck state where every process is idle): with
--idle-ends SPIN must find the deadlocks alone, without it (and in the
library form) the deadlocks and the rests. With --idle-ends, the agents
whose sections carry an idle label must be those the explorer finds idle.
A model is skipped (and counted by reason) when SPIN stops at one of its
limits, when the loop form runs out of a pool of fresh names or of the
workers of an agent, when the explorer passes its bound on states, or, in
the library form, when a process sends on a channel that SPIN deleted
with the process that declared it (the hand models whose names outlive
their makers are not given to the library form).
Prints every disagreement and every model that a tool failed on, with its
text, and exits 1 if there is one.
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
import hand  # noqa: E402
import runs  # noqa: E402
import terms  # noqa: E402

LIMITS = [
    ('too many processes', 'SPIN: too many processes'),
    ('too many queues', 'SPIN: too many queues'),
    ('VECTORSZ', 'SPIN: VECTORSZ'),
    ('max search depth too small', 'SPIN: depth bound'),
    ('out of memory', 'SPIN: memory'),
    ('MEMLIM', 'SPIN: memory'),
]
# The loop form's own assertions: a pool of fresh names (_pool_SIG_next < N,
# or _pool_SIG_atK < N for the channels of one place that draws) or the workers of an agent (_workers_AGENT_idle > 0) ran out. pan prints
# the names without their leading underscore. The search stopped at the sizes
# chosen, not at anything the model does.
EXHAUSTED = [
    (re.compile(r'assertion violated .*\bpool_\w*_(?:next|at\d+) *<'), 'SPIN: pool exhausted'),
    (re.compile(r'assertion violated .*\bworkers_\w*_idle(\[[^\]]*\])? *[>+]'), 'SPIN: workers exhausted'),
]
# The library form declares a restricted channel in the process that
# restricts it; SPIN deletes it when that process ends as the youngest, and
# a later send on it is "qsend bad queue#". The loop form has no such
# channel.
DELETED = (re.compile(r'\bbad queue'), 'SPIN: channel of an ended process (library form)')
FREE_NOTE = re.compile(r'Line \d+\(No\. \d+\) : Name (alarm|beep) is free in agent \w+\.$')


def run(cmd, cwd, timeout):
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)


def spin_verdict(morlune, options, source, work, timeout, idle=None):
    """('deadlock' | 'none' | 'skipped' | 'failed' | 'idle', detail); idle
    (with --idle-ends) is the set of agents whose sections must carry an
    idle label, and 'idle' says that they do not."""
    with open(os.path.join(work, 'm.pi'), 'w') as f:
        f.write(source)
    r = run([morlune] + options + ['m.pi'], work, timeout)
    noise = [line for line in r.stdout.splitlines() if not FREE_NOTE.match(line)]
    if r.returncode != 0 or noise:
        return 'failed', 'morlune (status %d):\n%s%s' % (r.returncode, r.stdout, r.stderr)
    if idle is not None:
        # Which sections carry an idle label, in the form with every section
        # written out: a section that agents alike share carries the label of
        # the first of them for all (SPIN searches the shared form below).
        with open(os.path.join(work, 'plain.pi'), 'w') as f:
            f.write(source)
        r = run([morlune] + options + ['--no-share', 'plain.pi'], work, timeout)
        if r.returncode != 0:
            return 'failed', 'morlune --no-share (status %d):\n%s%s' % (r.returncode, r.stdout, r.stderr)
        with open(os.path.join(work, 'plain.pi.pr')) as f:
            labels = set(re.findall(r'^end_(\w+)_idle:', f.read(), re.M))
        if labels != idle:
            return 'idle', 'idle labels of %s, explorer\'s idle agents %s' % (
                ', '.join(sorted(labels)) or 'no agent', ', '.join(sorted(idle)) or 'none')
    r = run(['spin', '-a', 'm.pi.pr'], work, timeout)
    if r.returncode != 0:
        return 'failed', 'spin -a:\n' + r.stdout + r.stderr
    r = run(['cc', '-DSAFETY', '-DVECTORSZ=4096', '-O0', '-w', '-o', 'pan', 'pan.c'], work, timeout)
    if r.returncode != 0:
        return 'failed', 'cc:\n' + r.stdout + r.stderr
    try:
        r = run(['./pan', '-m100000'], work, timeout)
    except subprocess.TimeoutExpired:
        return 'skipped', 'SPIN: time'
    out = r.stdout + r.stderr
    for pattern, reason in EXHAUSTED:
        if pattern.search(out):
            return 'skipped', reason
    for text, reason in LIMITS:
        if text in out:
            return 'skipped', reason
    if '--loops' not in options and DELETED[0].search(out):
        return 'skipped', DELETED[1]
    errors = re.search(r'\berrors: (\d+)', out)
    brief = '\n'.join(line for line in out.splitlines() if 'pan:' in line or 'errors:' in line)
    if errors and errors.group(1) != '0' and re.search(r'invalid end state \(at depth', out):
        return 'deadlock', brief
    if errors and errors.group(1) == '0':
        return 'none', brief
    return 'failed', 'pan:\n' + brief


def compare_one(args, source, model, work):
    """(outcome, reason, detail) for one model: outcome agreed, disagreed,
    skipped or failed. An agreed model's reason is the explorer's verdict."""
    ex = explore.Explorer(model)
    mine = ex.explore(args.bound)[0]
    if mine == 'skipped':
        return 'skipped', 'explorer: bound', ''
    if args.form == 'library':
        runs = [([], mine != 'none', None)]
    else:
        runs = [(['--loops', '--idle-ends'] + args.sizes, mine == 'deadlock', ex.idle_agents)] * (args.idle_ends != 'off')
        runs += [(['--loops'] + args.sizes, mine != 'none', None)] * (args.idle_ends != 'on')
    outcomes = []
    for options, stuck, idle in runs:
        spin, detail = spin_verdict(args.morlune, options, source, work, args.timeout, idle)
        form = ' '.join(options[:2]) if options else 'library form'
        if spin == 'idle':
            outcomes.append(('disagreed', '%s: idle points differ' % form, detail))
        elif spin == 'skipped':
            outcomes.append(('skipped', detail, ''))
        elif spin == 'failed':
            outcomes.append(('failed', 'tool failed', detail))
        elif (spin == 'deadlock') != stuck:
            outcomes.append(('disagreed', '%s: SPIN %s, explorer %s' % (form, spin, mine), detail))
        else:
            outcomes.append(('agreed', mine, ''))
    for outcome in ('disagreed', 'failed', 'skipped'):
        for found in outcomes:
            if found[0] == outcome:
                return found
    return outcomes[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--morlune', required=True, help='the morlune program to test')
    ap.add_argument('--form', choices=['loops', 'library'], default='loops')
    ap.add_argument('--idle-ends', choices=['both', 'on', 'off'], default='both',
                    help='search the loop form with --idle-ends, without, or both in turn (default)')
    ap.add_argument('--pool', type=int, metavar='N', help='channels in each pool of fresh names (loop form)')
    ap.add_argument('--workers', type=int, metavar='K', help='workers of each agent started on every round (loop form)')
    runs.add_run_options(ap, 'number of models', 60, 'seconds per tool run')
    ap.add_argument('--no-hand', action='store_true', help='random models only')
    args = ap.parse_args()
    if args.form != 'loops' and (args.pool is not None or args.workers is not None):
        ap.error('--pool and --workers size the loop form; the library form has neither')
    args.sizes = []
    for option, size in (('--pool', args.pool), ('--workers', args.workers)):
        if size is not None:
            args.sizes += [option, str(size)]
    args.morlune = os.path.abspath(args.morlune)
    count = runs.model_count(args)

    tally = collections.Counter()
    hands = collections.Counter()
    reasons = collections.Counter()
    bad = []
    start = time.monotonic()

    def models():
        """((what, source, tree, folder name, random), folder name, timed) for every model to run."""
        for k, (name, _, source) in enumerate([] if args.no_hand else hand.CASES):
            if args.form == 'library' and name in hand.LOOP_FORM_ONLY:
                continue
            folder = 'hand%02d' % k
            yield ('hand model "%s"' % name, source, terms.parse(source), folder, False), folder, False
        i = 0
        while count is None or i < count:
            source, model = generate.generate(random.Random('%d/%d' % (args.seed, i)))
            folder = '%04d' % i
            yield ('model %d (seed %d)' % (i, args.seed), source, model, folder, True), folder, True
            i += 1

    def run(job, work):
        return compare_one(args, job[1], job[2], work)

    for (what, source, _, folder, at_random), (outcome, reason, detail) in runs.run_jobs(args, models(), run, start):
        if at_random:
            tally[outcome] += 1
            reasons[outcome, reason] += 1
        else:
            hands[outcome] += 1
        if outcome in ('disagreed', 'failed'):
            bad.append((folder, what, reason, source, detail))

    runs.print_failures(bad)
    if hands:
        print('hand models: %s' % ', '.join('%s %d' % kv for kv in sorted(hands.items())))
    form = args.form if args.form == 'library' else 'loops (idle ends %s)' % args.idle_ends
    runs.print_summary('form ' + form, tally, reasons, start)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
