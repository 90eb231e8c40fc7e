#!/usr/bin/env python3
"""Generates source models for the benchmarks.

  generate.py agents N [BYTES]
                              N realistic agents (name passing, restriction,
                              choice, parallel composition, recursion), each
                              introduced by a comment; with BYTES, the comments
                              are lengthened so that the file has about BYTES
  generate.py choice W        one agent whose body is a choice of W branches
  generate.py parallel W      one agent with a parallel composition of W operands
"""
import sys

# Families of agents, each a small protocol; {i} numbers the family member and
# {j} the next member, so that calls reach across the file.
TEMPLATES = [
    "(* a buffer cell {i}: takes a value on its input and offers it on its output *)\n"
    "agent Cell{i}(inp, outp) = inp(v).'outp<v>.Cell{i}(inp, outp)\n"
    "    + (^probe) 'inp<probe>.probe.Cell{i}(inp, outp)\n",
    "agent Server{i}(req) = req(reply, data).(^ack)('reply<ack, data>.ack.Server{i}(req)\n"
    "    | Logger{j}(data))\n",
    "agent Client{i}(req, data) = (^reply) 'req<reply, data>.reply(ack, res).'ack.Client{i}(req, res)\n",
    "agent Logger{i}(entry) = [entry # entry] t.0 + 'entry.Logger{i}(entry)\n",
    "agent Phone{i}(talk, sw, gone) = talk.Phone{i}(talk, sw, gone)\n"
    "    + sw(t2, s2).Phone{i}(t2, s2, gone) + [talk = gone] 'gone.0\n",
    "agent Base{i}(talk, give, alert) = 'talk.Base{i}(talk, give, alert)\n"
    "    + alert.(^t2, s2)'give<t2, s2>.Idle{j}(give, alert)\n",
    "agent Idle{i}(give, alert) = give(tk, s).Base{i}(tk, give, alert) + 'alert.Idle{i}(give, alert)\n",
    "agent System{i} = (^req, data, talk, give, alert)(Server{i}(req) | Client{i}(req, data)\n"
    "    | Base{i}(talk, give, alert) | Idle{j}(give, alert))\n",
    "agent Fork{i}(up, down) = up.down.Fork{i}(up, down) + 'up.'down.Fork{j}(up, down)\n",
]


NOTE = ("(* member {i} of its family: a process of the model, written the way a "
        "modeller writes one, with a remark on what it does *)\n")


def agents(n, size=None):
    families = len(TEMPLATES)
    bodies = []
    for k in range(n):
        template = TEMPLATES[k % families]
        i = k // families
        j = (i + 1) % max(1, n // families)
        bodies.append((NOTE.format(i=i), template.format(i=i, j=j)))
    padding = ""
    if size is not None:
        plain = sum(len(note) + len(body) for note, body in bodies)
        extra = max(0, (size - plain) // max(1, n))
        padding = ("and so on " * (extra // 10 + 1))[:extra]
    return "".join(note[:-4] + padding + " *)\n" + body if padding else note + body
                   for note, body in bodies)


def choice(width):
    return "agent Wide = " + " + ".join(f"c{k}(x{k}).'x{k}.0" for k in range(width)) + "\n"


def parallel(width):
    return "agent Wide = " + " | ".join(f"c{k}(x{k}).'x{k}.0" for k in range(width)) + "\n"


def main(argv):
    kinds = {"agents": agents, "choice": choice, "parallel": parallel}
    if len(argv) not in (2, 3) or argv[0] not in kinds:
        print(__doc__)
        return 2
    if len(argv) == 3 and argv[0] == "agents":
        sys.stdout.write(agents(int(argv[1]), int(argv[2])))
        return 0
    sys.stdout.write(kinds[argv[0]](int(argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
