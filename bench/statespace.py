#!/usr/bin/env python3
"""Measures the state spaces that SPIN searches in the loop form against
careful hand translations of the same models.

For every model that has a hand translation (bench/hand/NAME.pml, whose
model is examples/NAME.pi or bench/models/NAME.pi) and for every example in
examples/, it translates the model with `morlune --loops --idle-ends`, lets
SPIN generate the verifier (`spin -a`), compiles it as `morlune verify` does
(`-O0 -DSAFETY`, a vector of 4096 bytes to begin with, 2048 MB of memory)
and runs `pan -m1000000`; the hand translation goes through the same
`spin -a`, compiler and pan. It prints, for each, the states stored, the
state vector, the depth reached and the verdict, the ratios of the loop form
to the hand translation, and whether the targets hold:

- states stored within 1.5 times the hand translation's for pingpong,
  clientserver, nonce and gencmp;
- the handler model within 100 times the states of its own meaning (its
  comment counts them) with the default sizes;
- every state vector within 2 times the hand translation's.

The hand translation and the loop form of a model must reach the same
verdict; where they do not, it says so and the exit status is 1. The exit
status is also 1 when a tool fails, 2 for wrong options or a missing tool,
and, with --strict, 3 when a target is not met.

--no-idle-ends leaves the loop form's end labels at idle points out
(`morlune --loops` alone); the hand translations keep theirs, so verdicts
may then differ where a model can come to rest.

The tools run without a shell, each in a work folder under /tmp that is
removed at the end, also after an interrupt.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
HAND = os.path.join(BENCH, 'hand')
MODELS = os.path.join(BENCH, 'models')
EXAMPLES = os.path.join(ROOT, 'examples')

# The models whose states are held against the hand translation's, and the
# one held against the states of its own meaning, counted in its comment.
STATE_TARGET_MODELS = ('pingpong', 'clientserver', 'nonce', 'gencmp')
STATE_RATIO = 1.5
MEANING_STATES = {'handler': 10}
MEANING_RATIO = 100
VECTOR_RATIO = 2
DEPTH = 1000000
MEMORY_MB = 2048
FIRST_VECTOR = 4096


class ToolFailure(Exception):
    """A tool that did not run as it should: no figures for this model."""


class Tools:
    """Runs the tools, each in a process group of its own, so that a timeout
    or an interrupt stops it with everything it started."""

    def __init__(self, morlune, spin, cc, timeout, loop_options):
        self.morlune, self.spin, self.cc = morlune, spin, cc
        self.timeout = timeout
        self.loop_options = loop_options
        self.running = set()
        self.lock = threading.Lock()
        self.stopping = False

    def run(self, argv, cwd, log):
        """Runs argv in cwd, standard output and error into the file log;
        returns the exit status and the log's text."""
        with open(log, 'wb') as out:
            with self.lock:
                if self.stopping:
                    raise ToolFailure('interrupted')
                proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT, start_new_session=True)
                self.running.add(proc)
            try:
                status = proc.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                self.kill(proc)
                proc.wait()
                raise ToolFailure('%s took more than %d s' % (os.path.basename(argv[0]), self.timeout))
            finally:
                with self.lock:
                    self.running.discard(proc)
        with open(log, encoding='utf-8', errors='replace') as f:
            return status, f.read()

    @staticmethod
    def kill(proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def stop_all(self):
        with self.lock:
            self.stopping = True
            for proc in list(self.running):
                self.kill(proc)


class Search:
    """The figures and the verdict of one search by pan."""

    def __init__(self, log):
        self.states = self.vector = self.depth = self.errors = None
        self.first_error = ''
        self.no_verdict = ''
        for line in log.splitlines():
            m = re.search(r'State-vector (\d+) byte, depth reached (\d+), errors: (\d+)', line)
            if m:
                self.vector, self.depth, self.errors = (int(g) for g in m.groups())
            m = re.match(r'\s*(\d+) states, stored', line)
            if m:
                self.states = int(m.group(1))
            m = re.match(r'pan:\d+: (.*)', line)
            if m and not self.first_error and 'wrote ' not in line:
                self.first_error = m.group(1)
            if self.no_verdict:
                continue
            m = re.search(r'assertion violated .*[^A-Za-z0-9_](pool_[A-Za-z0-9_]*)_next *<', line)
            if m:
                self.no_verdict = 'the pool _%s ran out' % m.group(1)
            m = re.search(r'assertion violated .*[^A-Za-z0-9_]workers_([A-Za-z0-9_]*)_idle(?:\[[^\]]*\])? *[>+]', line)
            if m:
                self.no_verdict = 'the workers of %s ran out' % m.group(1)
            if 'max search depth too small' in line:
                self.no_verdict = 'the depth bound -m%d was reached' % DEPTH
            if 'reached -DMEMLIM bound' in line or 'out of memory' in line:
                self.no_verdict = 'out of its %d MB of memory' % MEMORY_MB
            m = re.search(r'too many (processes|queues)', line)
            if m:
                self.no_verdict = 'a limit of SPIN: ' + m.group(0)
        if self.errors is None and not self.no_verdict:
            self.no_verdict = 'pan stopped without its summary'

    def verdict(self):
        """The verdict as a text, and as what two verdicts are compared by."""
        if self.no_verdict:
            return 'no verdict: ' + self.no_verdict, ('no verdict', self.no_verdict)
        if self.errors == 0:
            return 'no errors', ('no errors',)
        kind = re.sub(r' \(at depth \d+\)$', '', self.first_error)
        kind = 'invalid end state' if kind.startswith('invalid end state') else kind
        return '%d error(s): %s' % (self.errors, kind), ('errors', kind)


def search(tools, promela, folder):
    """spin -a, the compiler and pan on the Promela file promela in folder."""
    status, log = tools.run([tools.spin, '-a', promela], folder, os.path.join(folder, 'spin.log'))
    if status != 0 or not os.path.exists(os.path.join(folder, 'pan.c')):
        raise ToolFailure('spin -a failed: ' + ' '.join(log.split()[:30]))
    vector = FIRST_VECTOR
    while True:
        argv = [tools.cc, '-O0', '-w', '-DVECTORSZ=%d' % vector, '-DMEMLIM=%d' % MEMORY_MB,
                '-DSAFETY', '-o', 'pan', 'pan.c']
        status, log = tools.run(argv, folder, os.path.join(folder, 'cc.log'))
        if status != 0:
            raise ToolFailure('the verifier does not compile: ' + ' '.join(log.split()[:30]))
        status, log = tools.run([os.path.join(folder, 'pan'), '-m%d' % DEPTH], folder,
                                os.path.join(folder, 'pan.log'))
        m = re.search(r'VECTORSZ too small.*N>(\d+)', log)
        if not m or vector > 65536:
            return Search(log)
        vector = (int(m.group(1)) // 1024 + 1) * 1024


def loop_form(tools, source, folder):
    """The loop form of the model source, searched in folder."""
    os.makedirs(folder)
    name = os.path.basename(source)
    shutil.copyfile(source, os.path.join(folder, name))
    status, log = tools.run([tools.morlune, '--loops'] + tools.loop_options + ['--', name], folder,
                            os.path.join(folder, 'morlune.log'))
    if status != 0 or not os.path.exists(os.path.join(folder, name + '.pr')):
        raise ToolFailure('morlune --loops exited with %d: %s' % (status, ' '.join(log.split()[-30:])))
    return search(tools, name + '.pr', folder)


def hand_form(tools, hand, folder):
    os.makedirs(folder)
    shutil.copyfile(hand, os.path.join(folder, 'hand.pml'))
    return search(tools, 'hand.pml', folder)


def the_models(quick):
    """(name, model source, hand translation or None), the models of the
    targets first, then the other examples."""
    models = []
    for hand in sorted(os.listdir(HAND)):
        if not hand.endswith('.pml'):
            continue
        name = hand[:-4]
        for folder in (EXAMPLES, MODELS):
            if os.path.exists(os.path.join(folder, name + '.pi')):
                models.append((name, os.path.join(folder, name + '.pi'), os.path.join(HAND, hand)))
                break
        else:
            sys.exit('statespace.py: bench/hand/%s has no model in examples/ or bench/models/' % hand)
    order = STATE_TARGET_MODELS + tuple(MEANING_STATES)
    models.sort(key=lambda m: (order.index(m[0]) if m[0] in order else len(order), m[0]))
    taken = {m[0] for m in models}
    for pi in sorted(os.listdir(EXAMPLES)):
        if pi.endswith('.pi') and pi[:-3] not in taken:
            models.append((pi[:-3], os.path.join(EXAMPLES, pi), None))
    if quick:
        models = [m for m in models if m[0] == 'pingpong']
    return models


def measure(tools, work, model):
    """The loop form's search and the hand translation's (or None), or the
    failure of a tool as a text."""
    name, source, hand = model
    try:
        loop = loop_form(tools, source, os.path.join(work, name, 'loop'))
        manual = hand_form(tools, hand, os.path.join(work, name, 'hand')) if hand else None
        return loop, manual, ''
    except ToolFailure as failure:
        return None, None, str(failure)


def ratio(a, b):
    if a is None or not b:
        return '-'
    return ('%.2f' if a < b else '%.1f') % (a / b)


def figures(s):
    if s is None:
        return '-'
    states = s.states if s.states is not None else '?'
    vector = '%d B' % s.vector if s.vector is not None else '?'
    return '%s / %s / %s' % (states, vector, s.depth if s.depth is not None else '?')


def targets(results):
    """(model, what, measured, bound, met) for every target."""
    out = []
    for (name, _, _), (loop, hand, failure) in results:
        if name in STATE_TARGET_MODELS:
            if failure or loop.no_verdict or loop.states is None or hand.states is None:
                out.append((name, 'states', None, None, False))
            else:
                out.append((name, 'states', loop.states, STATE_RATIO * hand.states,
                            loop.states <= STATE_RATIO * hand.states))
        if name in MEANING_STATES:
            bound = MEANING_RATIO * MEANING_STATES[name]
            states = None if failure or loop.no_verdict else loop.states
            out.append((name, 'states', states, bound, states is not None and states <= bound))
        if name in STATE_TARGET_MODELS or name in MEANING_STATES:
            if failure or loop.vector is None or hand is None or hand.vector is None:
                out.append((name, 'vector', None, None, False))
            else:
                out.append((name, 'vector', loop.vector, VECTOR_RATIO * hand.vector,
                            loop.vector <= VECTOR_RATIO * hand.vector))
    return out


def bound_text(name, what, bound):
    if bound is None:
        return '-'
    if what == 'vector':
        return '%d x hand = %g B' % (VECTOR_RATIO, bound)
    if name in MEANING_STATES:
        return '%d x %d states of its meaning = %g' % (MEANING_RATIO, MEANING_STATES[name], bound)
    return '%g x hand = %g' % (STATE_RATIO, bound)


def plain(results, goals):
    rows = [('model', 'hand: states / vector / depth', 'loop form: states / vector / depth',
             'ratio states / vector', 'verdict')]
    for (name, _, _), (loop, hand, failure) in results:
        if failure:
            rows.append((name, '-', '-', '-', 'failed: ' + failure))
            continue
        verdict = loop.verdict()[0]
        if hand:
            same = hand.verdict()[1] == loop.verdict()[1]
            verdict = verdict + (' (both)' if same else ' (hand: %s): NOT THE SAME' % hand.verdict()[0])
        rows.append((name, figures(hand), figures(loop),
                     '%s / %s' % (ratio(loop.states, hand.states), ratio(loop.vector, hand.vector))
                     if hand else '-', verdict))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]) - 1)]
    for r in rows:
        print('  '.join(c.ljust(w) for c, w in zip(r, widths)) + '  ' + r[-1])
    if goals:
        print()
        print('targets:')
        for name, what, measured, bound, met in goals:
            print('  %-13s %-6s %-10s at most %-40s %s' % (
                name, what, '-' if measured is None else
                ('%d B' % measured if what == 'vector' else measured),
                bound_text(name, what, bound), 'met' if met else 'NOT MET'))
        print('targets met: %d of %d' % (sum(g[4] for g in goals), len(goals)))


def markdown(results, goals):
    print('| model | hand: states / vector | loop form: states / vector | ratio |')
    print('|---|---|---|---|')
    for (name, _, _), (loop, hand, failure) in results:
        if hand and not failure:
            print('| %s | %s / %s B | %s / %s B | %s / %s |' % (
                name, hand.states, hand.vector, loop.states, loop.vector,
                ratio(loop.states, hand.states), ratio(loop.vector, hand.vector)))
    print()
    print('| model | loop form: vector, states, depth, verdict | hand: verdict |')
    print('|---|---|---|')
    for (name, _, _), (loop, hand, failure) in results:
        if failure:
            print('| %s | failed: %s | |' % (name, failure))
            continue
        print('| %s | %s B, %s, %s, %s | %s |' % (
            name, loop.vector, loop.states, loop.depth, loop.verdict()[0],
            (hand.verdict()[0] if hand.verdict()[1] == loop.verdict()[1]
             else hand.verdict()[0] + ': not the same') if hand else ''))
    if goals:
        print()
        print('| target | measured | at most | met |')
        print('|---|---|---|---|')
        for name, what, measured, bound, met in goals:
            shown = '-' if measured is None else ('%d B' % measured if what == 'vector' else str(measured))
            print('| %s %s | %s | %s | %s |' % (name, what, shown, bound_text(name, what, bound),
                                               'yes' if met else 'no'))


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog='Figures of this build are kept in bench/statespace.md.')
    parser.add_argument('morlune', nargs='?', default=os.path.join(ROOT, 'build', 'morlune'),
                        help='the morlune program (default: build/morlune)')
    parser.add_argument('--markdown', action='store_true', help='print the tables in Markdown')
    parser.add_argument('--quick', action='store_true', help='pingpong only: a check that all of it works')
    parser.add_argument('--strict', action='store_true', help='exit status 3 when a target is not met')
    parser.add_argument('--no-idle-ends', action='store_true',
                        help='no end labels at idle points in the loop form (morlune --loops alone)')
    parser.add_argument('--pool', type=int, help='--pool N for morlune --loops')
    parser.add_argument('--workers', type=int, help='--workers K for morlune --loops')
    parser.add_argument('--spin', default='spin', help='the SPIN program (default: spin)')
    parser.add_argument('--cc', default='gcc', help='the compiler of the verifiers (default: gcc)')
    parser.add_argument('--jobs', type=int, default=4, help='models measured at once (default: 4)')
    parser.add_argument('--timeout', type=int, default=900,
                        help='seconds that one tool may run (default: 900)')
    args = parser.parse_args()

    morlune = os.path.abspath(args.morlune)
    if not os.access(morlune, os.X_OK):
        parser.error('no morlune program at %s (build it with scripts/build)' % morlune)
    tools_found = {}
    for tool in (args.spin, args.cc):
        found = shutil.which(tool)
        if not found:
            parser.error('%s is not installed' % tool)
        tools_found[tool] = found
    for value, option in ((args.pool, '--pool'), (args.workers, '--workers')):
        if value is not None and not 1 <= value <= 255:
            parser.error('%s takes a whole number from 1 to 255' % option)
    if args.jobs < 1 or args.timeout < 1:
        parser.error('--jobs and --timeout take a positive number')
    loop_options = [] if args.no_idle_ends else ['--idle-ends']
    for value, option in ((args.pool, '--pool'), (args.workers, '--workers')):
        if value is not None:
            loop_options += [option, str(value)]

    tools = Tools(morlune, tools_found[args.spin], tools_found[args.cc], args.timeout, loop_options)
    models = the_models(args.quick)

    def interrupted(signum, _frame):
        raise KeyboardInterrupt(signum)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    work = tempfile.mkdtemp(prefix='statespace.', dir='/tmp')
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    try:
        futures = [pool.submit(measure, tools, work, m) for m in models]
        results = [(m, f.result()) for m, f in zip(models, futures)]
    except KeyboardInterrupt:
        print('statespace.py: interrupted', file=sys.stderr)
        return 130
    finally:
        tools.stop_all()
        pool.shutdown(wait=True, cancel_futures=True)
        shutil.rmtree(work, ignore_errors=True)

    goals = targets(results)
    (markdown if args.markdown else plain)(results, goals)
    failed = any(failure for _, (_, _, failure) in results)
    differ = any(hand and not failure and hand.verdict()[1] != loop.verdict()[1]
                 for _, (loop, hand, failure) in results)
    if failed or differ:
        return 1
    if args.strict and not all(g[4] for g in goals):
        return 3
    return 0


if __name__ == '__main__':
    sys.exit(main())
