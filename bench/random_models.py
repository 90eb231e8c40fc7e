#!/usr/bin/env python3
"""Writes random source models for comparing two builds of morlune.

  random_models.py DIR COUNT [SEED]

The models draw their names from small pools, so that names repeat, shadow
each other, clash with received and restricted names, appear twice in one
object list and are used with different arities; wide choices and parallel
compositions (up to a few hundred operands) make the long name lists that the
indexes of the translation serve, and so do long runs of actions in front of
a term. Some models have syntax errors on purpose.
"""
import os
import random
import sys

CHANNELS = ["a", "b", "c", "x", "y", "z", "u", "v", "w", "a_0", "k2", "m'", "n$", "p_"]
AGENTS = ["A", "B", "C", "Loop", "Main", "Cell"]


class Writer:
    def __init__(self, rng):
        self.rng = rng

    def name(self):
        pool = CHANNELS if self.rng.random() < 0.8 else [f"q{self.rng.randrange(60)}"]
        return self.rng.choice(pool)

    def names(self, low, high):
        return ", ".join(self.name() for _ in range(self.rng.randint(low, high)))

    def action(self):
        r = self.rng.random()
        if r < 0.1:
            return "t"
        subject = self.name()
        if r < 0.45:
            return f"{subject}({self.names(1, 3)})" if self.rng.random() < 0.8 else subject
        if r < 0.8:
            return f"'{subject}<{self.names(1, 3)}>" if self.rng.random() < 0.8 else f"'{subject}"
        return f"'{subject}"

    def call(self):
        args = self.names(0, 3)
        agent = self.rng.choice(AGENTS)
        return f"{agent}({args})" if args else agent

    def term(self, depth):
        rng = self.rng
        r = rng.random()
        if depth <= 0 or r < 0.15:
            return rng.choice(["0", self.call(), self.call()])
        if r > 0.97:
            return self.sequence(depth)
        if r < 0.45:
            return f"{self.action()}.{self.term(depth - 1)}"
        if r < 0.55:
            return f"(^{self.names(1, 3)}){self.term(depth - 1)}"
        if r < 0.65:
            op = rng.choice(["=", "#"])
            return f"[{self.name()} {op} {self.name()}]{self.term(depth - 1)}"
        width = rng.randint(2, 4) if rng.random() < 0.9 else rng.randint(30, 300)
        op = " + " if rng.random() < 0.5 else " | "
        parts = [self.term(depth - 2 if width > 4 else depth - 1) for _ in range(width)]
        return "(" + op.join(parts) + ")"

    def sequence(self, depth):
        """A long run of actions, restrictions and guards in front of a term:
        each merges its short name list into the long one behind it."""
        rng = self.rng
        parts = []
        for _ in range(rng.randint(30, 150)):
            k = rng.random()
            if k < 0.75:
                parts.append(self.action() + ".")
            elif k < 0.9:
                parts.append(f"(^{self.names(1, 3)})")
            else:
                parts.append(f"[{self.name()} {rng.choice(['=', '#'])} {self.name()}]")
        return "".join(parts) + self.term(depth - 2)

    def model(self):
        lines = []
        for _ in range(self.rng.randint(1, 6)):
            agent = self.rng.choice(AGENTS)
            params = self.names(0, 3)
            header = f"agent {agent}({params})" if params else f"agent {agent}"
            lines.append(f"{header} = {self.term(self.rng.randint(1, 7))}")
        text = "\n".join(lines) + "\n"
        if self.rng.random() < 0.05:  # a syntax error somewhere
            cut = self.rng.randrange(len(text))
            text = text[:cut] + self.rng.choice([")", "agent", "..", "<", "%"]) + text[cut:]
        return text


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    directory, count = argv[0], int(argv[1])
    rng = random.Random(int(argv[2]) if len(argv) == 3 else 1)
    os.makedirs(directory, exist_ok=True)
    writer = Writer(rng)
    for k in range(count):
        with open(os.path.join(directory, f"r{k:05d}.pi"), "w") as out:
            out.write(writer.model())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
