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

# Families of agents, each a small protocol with a remark on what it does;
# {i} numbers the family member and {j} the next member, so that calls reach
# across the file. Each agent is about 330 bytes of source.
TEMPLATES = [
    "(* buffer cell {i}: holds one value between its input and its output *)\n"
    "agent Cell{i}(inp, outp, ctl) = inp(v).('outp<v>.Cell{i}(inp, outp, ctl)\n"
    "    + ctl(stop, back).'stop<v>.'back<v>.0)\n"
    "  + (^probe, back) 'ctl<probe, back>.probe(w).back(u).([w = u] Cell{i}(inp, outp, ctl)\n"
    "    + [w # u] 'outp<w>.Cell{j}(inp, outp, ctl))\n"
    "  + [inp # outp] t.Cell{i}(outp, inp, ctl)\n",
    "(* server {i}: answers each request on the reply channel that came with it *)\n"
    "agent Server{i}(req, log) = req(reply, data).(^ack, done)('reply<ack, data>.ack(res).'done<res>.Server{i}(req, log)\n"
    "    | done(r).'log<r>.0 | Logger{j}(log))\n"
    "  + t.(^spare)('log<spare>.Server{i}(req, log) | spare.0)\n"
    "  + req(r2, d2).'r2<d2, d2>.Server{i}(req, log)\n",
    "(* client {i}: sends a private reply channel and waits on it for the answer *)\n"
    "agent Client{i}(req, data, log) = (^reply) 'req<reply, data>.reply(ack, res).('ack<res>.Client{i}(req, res, log)\n"
    "    + 'log<res>.Client{i}(req, data, log) + [res = data] t.Client{j}(req, data, log))\n"
    "  + t.(Client{i}(req, data, log) | 'log<data>.0)\n",
    "(* logger {i}: takes entries and keeps a copy of each on a fresh channel *)\n"
    "agent Logger{i}(log) = log(x).([x # x] t.0 + (^copy, seen)('copy<x>.'seen.0\n"
    "    | copy(y).seen.Logger{i}(log)))\n"
    "  + t.(^flush)('flush.Logger{i}(log) | flush.0) + log(z).[z = z] Logger{j}(log)\n"
    "  + (^mark)'log<mark>.Logger{i}(log)\n",
    "(* phone {i}: talks on its channel until it is handed over to a new base *)\n"
    "agent Phone{i}(talk, sw, gone) = talk(word).('talk<word>.Phone{i}(talk, sw, gone) + t.Phone{i}(talk, sw, gone))\n"
    "    + sw(t2, s2).Phone{i}(t2, s2, gone) + [talk = gone] 'gone<talk>.0\n"
    "    + (^echo)('talk<echo>.echo(back).Phone{j}(talk, sw, gone))\n"
    "    + gone(x).'gone<x>.Phone{i}(talk, sw, gone)\n",
    "(* base {i}: serves a phone and hands it over to the idle base on an alert *)\n"
    "agent Base{i}(talk, give, alert, sw) = talk(word).'talk<word>.Base{i}(talk, give, alert, sw)\n"
    "    + alert.(^t2, s2)'give<t2, s2>.'sw<t2, s2>.Idle{j}(give, alert, sw)\n"
    "    + t.(Base{i}(talk, give, alert, sw) | 'alert.0)\n"
    "    + [give # sw] t.Idle{i}(give, alert, sw)\n",
    "(* idle base {i}: waits for a handover and then serves the phone it got *)\n"
    "agent Idle{i}(give, alert, sw) = give(tk, s).Base{i}(tk, give, alert, sw)\n"
    "    + 'alert.Idle{i}(give, alert, sw) + (^spare)(spare.Idle{j}(give, alert, sw) | 'spare.0)\n"
    "    + give(a, b).[a = a] 'sw<a, b>.Idle{i}(give, alert, sw)\n"
    "    + t.(Idle{i}(give, alert, sw) | alert.0)\n",
    "(* system {i}: a server, a client, two bases and a phone on private links *)\n"
    "agent System{i} = (^req, log, talk, give, alert, sw, data, gone)(Server{i}(req, log)\n"
    "    | Client{i}(req, data, log) | Base{i}(talk, give, alert, sw) | Idle{j}(give, alert, sw)\n"
    "    | Phone{i}(talk, sw, gone) | Logger{i}(log) | gone(last).0\n"
    "    | (^extra)(Logger{j}(extra) | 'extra<log>.0))\n",
    "(* fork {i}: a fork of the dining philosophers, taken up and put down *)\n"
    "agent Fork{i}(up, down) = up.down.Fork{i}(up, down) + 'up.'down.Fork{j}(up, down)\n"
    "    + (^lock)('lock.up.down.Fork{i}(up, down) | lock.0)\n"
    "    + [up # down] t.(Fork{i}(up, down) | Fork{j}(down, up))\n"
    "    + (^a, b)(Fork{i}(a, b) | 'a.'b.0)\n",
]


def agents(n, size=None):
    """n agents; with size, comments between them bring the file to size bytes."""
    families = len(TEMPLATES)
    bodies = []
    for k in range(n):
        i = k // families
        j = (i + 1) % max(1, n // families)
        bodies.append(TEMPLATES[k % families].format(i=i, j=j))
    if size is None:
        return "".join(bodies)
    extra = max(0, (size - sum(map(len, bodies))) // max(1, n))
    note = "" if extra < 6 else "(* " + ("and so on " * (extra // 10 + 1))[:extra - 6] + " *)"
    return "".join(note + "\n" + body if note else body for body in bodies)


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
