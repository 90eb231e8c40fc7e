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
        """Text and tree agree, binders are distinct, calls match their
        agents, and only Main is started by init."""
        for i in range(300):
            source, model = generate.generate(random.Random('self/%d' % i))
            with self.subTest(i=i, source=source):
                self.assertEqual(terms.parse(source), model)
                binders = [x for _, params, body in model for x in params + bound(body)]
                self.assertEqual(len(binders), len(set(binders)))
                arity = {name: len(params) for name, params, _ in model}
                called = set()
                for name, _, body in model:
                    for callee, args in each_call(body):
                        self.assertEqual(len(args), arity[callee])
                        if callee != name:
                            called.add(callee)
                self.assertEqual(set(arity) - called, {'Main'})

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
