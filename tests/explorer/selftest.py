#!/usr/bin/env python3
"""The explorer on hand models of known verdict, and the generator's
promises (no SPIN needed)."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explore  # noqa: E402
import generate  # noqa: E402
import hand  # noqa: E402
import terms  # noqa: E402
import trails  # noqa: E402


class HandModels(unittest.TestCase):
    def test_verdicts(self):
        for name, expected, source in hand.CASES:
            with self.subTest(name):
                self.assertEqual(explore.verdict(terms.parse(source))[0], expected)
        self.assertLessEqual(hand.LOOP_FORM_ONLY, {name for name, _, _ in hand.CASES})

    def test_recursion_with_fresh_names_is_finite(self):
        # Every round makes a fresh name and drops the last one.
        source = dict((n, s) for n, _, s in hand.CASES)['fresh names are never equal']
        result = explore.verdict(terms.parse(source))
        self.assertEqual(result[0], 'none')
        self.assertLess(result[1], 50)

    def test_bound(self):
        # A process per round that never ends: more states than any bound.
        model = terms.parse("agent Main = (^c)Spawn(c)\nagent Spawn(c) = t.(c.0 | Spawn(c))")
        self.assertEqual(explore.verdict(model, 1000)[0], 'skipped')


class Generator(unittest.TestCase):
    def test_models(self):
        """Text and tree agree, binders are distinct (but in the copies of
        an agent alike, NAME_2 and NAME_3 beside NAME, which keep its
        names or name each NAME_K's x as x_K), calls match their agents,
        and only Main is started by init."""
        copied = 0
        for i in range(300):
            source, model = generate.generate(random.Random('self/%d' % i))
            with self.subTest(i=i, source=source):
                self.assertEqual(terms.parse(source), model)
                firsts = [(name, params, body) for name, params, body in model if '_' not in name]
                copies = [(name, params, body) for name, params, body in model if '_' in name]
                copied += bool(copies)
                for name, params, body in copies:
                    original = next(d for d in firsts if d[0] == name.split('_')[0])
                    names = original[1] + bound(original[2])
                    suffix = '_' + name.split('_')[1]
                    self.assertIn(params + bound(body), (names, tuple(x + suffix for x in names)))
                binders = [x for _, params, body in firsts for x in params + bound(body)]
                self.assertEqual(len(binders), len(set(binders)))
                arity = {name: len(params) for name, params, _ in model}
                called = set()
                for name, _, body in model:
                    for callee, args in each_call(body):
                        self.assertEqual(len(args), arity[callee])
                        if callee != name:
                            called.add(callee)
                self.assertEqual(set(arity) - called, {'Main'})
        self.assertGreater(copied, 0)

    def test_ending_branches(self):
        """Some models have a guarded 0 that a summation keeps as a branch
        that ends."""
        def kept(p):
            if p[0] == 'sum':
                return any(explore.ends(q) or kept(q) for q in p[1])
            if p[0] == 'par':
                return any(kept(q) for q in p[1])
            return p[0] in ('pre', 'res', 'guard') and kept(p[2])
        models = (generate.generate(random.Random('self/%d' % i))[1] for i in range(100))
        self.assertTrue(any(kept(body) for model in models
                            for _, body in explore.Explorer(model).defs.values()))

    def test_rest(self):
        """Some models can come to rest: servers wait at their idle points
        after their clients have finished, or for one another."""
        verdicts = {explore.verdict(generate.generate(random.Random('self/%d' % i))[1], 20000)[0]
                    for i in range(100)}
        self.assertIn('rest', verdicts)


class TrailCheck(unittest.TestCase):
    """The check of told trails (trails.py) passes a trail that is the
    model's and finds each kind of fault in one that is not."""
    MODEL = "agent Main = (^c)(P(c) | c.'alarm.0)\nagent P(u) = t.'u.0\n"
    TOLD = """verdict: m.pi: 1 error(s)

trail, in the model's steps:
  1  P#1 t                        line 2:14
  2  P#1 'u  ->  Main#1 c   c#1   line 2:16, line 1:26
end: no process can go on, and not every one is idle (a deadlock):
  Main#1 waits at 'alarm on alarm   line 1:28
"""

    def faults(self, told):
        model = terms.parse(self.MODEL, placed=True)
        try:
            steps, header, ends = trails.read_trail(told)
            return (trails.check_positions(trails.Source(self.MODEL, model), steps, ends)
                    + trails.Replay(explore.Explorer(model), steps, ends, header).run())
        except trails.Fault as fault:
            return [str(fault)]

    def test_positions(self):
        model = terms.parse(self.MODEL, placed=True)
        self.assertEqual(model, terms.parse(self.MODEL))
        par = model[0][2][2]
        self.assertEqual([model[0].at, model[1].at, par[1][0].at, par[1][1][1].at, model[1][2][1].at,
                          model[1][2][2][1].at], [(1, 1), (2, 1), (1, 19), (1, 26), (2, 14), (2, 16)])
        guard = terms.parse('agent A(x, y) = [x = y, y # x]0', placed=True)[0][2]
        self.assertEqual([c.at for c in guard[1]], [(1, 18), (1, 25)])

    def test_told_trails(self):
        cases = [
            ('the model\'s trail', [], None),
            ('an action at a position that does not hold it', [('line 2:14', 'line 2:16')], 'where the source has'),
            ('an instance of an agent that does not hold the action', [('P#1 t', 'Main#1 t')],
             'in the definition of P'),
            ('steps out of order', [('  1  P#1 t                        line 2:14\n'
                                     '  2  P#1 \'u  ->  Main#1 c   c#1   line 2:16, line 1:26\n',
                                     '  1  P#1 \'u  ->  Main#1 c   c#1   line 2:16, line 1:26\n'
                                     '  2  P#1 t                        line 2:14\n')], 'step 1'),
            ('a step left out', [('  1  P#1 t                        line 2:14\n', ''), ('  2  P#1', '  1  P#1')],
             'no step at its positions'),
            ('another instance for the same process', [('P#1 \'u', 'P#2 \'u')], 'instances'),
            ('a name that is not the channel', [('c#1   line', 'd#1   line')], 'names'),
            ('a process that does not wait there', [('Main#1 waits', 'P#1 waits')], 'in the definition of Main'),
            ('an end marked idle', [('Main#1 waits', 'Main#1 idle')], 'marked idle'),
            ('a rest told as a deadlock', [('not every one is idle (a deadlock):', 'x')], 'the end says'),
        ]
        for what, edits, fault in cases:
            with self.subTest(what):
                told = self.TOLD
                for old, new in edits:
                    self.assertIn(old, told)
                    told = told.replace(old, new, 1)
                if 'x' in [new for _, new in edits]:
                    told = told.replace('end: x', 'end:')
                found = self.faults(told)
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(fault in f for f in found), found)


def bound(p):
    if p[0] == 'res':
        return p[1] + bound(p[2])
    if p[0] == 'pre':
        own = p[1][2] if p[1][0] == 'in' else ()
        return own + bound(p[2])
    if p[0] == 'guard':
        return bound(p[2])
    if p[0] in ('sum', 'par'):
        return sum((bound(q) for q in p[1]), ())
    return ()


def each_call(p):
    if p[0] == 'call':
        yield p[1], p[2]
    elif p[0] in ('sum', 'par'):
        for q in p[1]:
            yield from each_call(q)
    elif p[0] in ('pre', 'res', 'guard'):
        yield from each_call(p[2])


if __name__ == '__main__':
    unittest.main()
