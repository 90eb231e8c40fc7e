#!/usr/bin/env python3
"""Generates source models for the benchmarks.

  generate.py agents N [BYTES]
                              N realistic agents (name passing, restriction,
                              choice, matching, parallel composition,
                              recursion), each with a remark on what it does;
                              with BYTES, a comment before each agent brings
                              the file to about BYTES
  generate.py choice W        one agent whose body is a choice of W branches
  generate.py parallel W      one agent with a parallel composition of W operands
  generate.py rebind W        one agent whose body is a choice of W branches that
                              all receive into the same name on the same channel
  generate.py sequence N      one agent whose body is a sequence of N actions that
                              receive into the same few names again and again
  generate.py names N         one agent with N parameters, all received at once
"""
import sys

# Families of agents, each a small protocol written the way the models of
# examples/ are: descriptive names and a remark on what each agent does, about
# 330 bytes and 5.5 bytes per token. {i} numbers the family member and {j} the
# next member, so that calls reach across the file.
TEMPLATES = [
    "(* Buffer cell {i}: holds one value between its input and its output,\n"
    "   or hands it over to whoever probes it on the control channel. *)\n"
    "agent Cell{i}(input, output, control) =\n"
    "    input(value).('output<value>.Cell{i}(input, output, control)\n"
    "        + control(probe).'probe<value>.Cell{j}(input, output, control))\n"
    "    + [input # output] t.Cell{i}(output, input, control)\n",
    "(* Server {i}: answers each request on the reply channel that came with\n"
    "   it, with a fresh result, and logs the request on the side. *)\n"
    "agent Server{i}(request, journal) =\n"
    "    request(reply, query).(^result)('reply<result>.Server{i}(request, journal)\n"
    "        | 'journal<query>.0)\n"
    "    + t.(^spare)('journal<spare>.Server{i}(request, journal))\n",
    "(* Client {i}: sends a private reply channel with its query and waits on\n"
    "   it for the answer; nobody else knows the channel. *)\n"
    "agent Client{i}(request, query) =\n"
    "    (^reply)'request<reply, query>.reply(answer).Client{i}(request, answer)\n"
    "    + [query = request] t.(Client{i}(request, query) | Client{j}(request, query))\n",
    "(* Journal {i}: keeps every entry it is given, and forgets an entry that\n"
    "   it has been given twice in a row. *)\n"
    "agent Journal{i}(journal) =\n"
    "    journal(entry).journal(again).([entry = again] Journal{i}(journal)\n"
    "        + [entry # again] t.Journal{j}(journal))\n"
    "    + (^mark)'journal<mark>.Journal{i}(journal)\n",
    "(* Phone {i}: talks on its channel until a base station hands it over,\n"
    "   passing it the talk and switch channels of the next station. *)\n"
    "agent Phone{i}(talk, switch) =\n"
    "    'talk.Phone{i}(talk, switch) + switch(newtalk, newswitch).Phone{i}(newtalk, newswitch)\n"
    "    + t.(^echo)('talk.echo.Phone{j}(talk, switch) | 'echo.0)\n",
    "(* Base station {i}: serves the phone, and on an alert gives the phone\n"
    "   the channels of the idle station and falls idle itself. *)\n"
    "agent Base{i}(talk, switch, give, alert) =\n"
    "    talk.Base{i}(talk, switch, give, alert)\n"
    "        + give(newtalk, newswitch).'switch<newtalk, newswitch>.Idle{j}(talk, switch, give, alert)\n"
    "        + t.(Base{i}(talk, switch, give, alert) | 'alert.0)\n",
    "(* Idle station {i}: waits for the alert of the control centre and then\n"
    "   serves the phone that is handed over to it. *)\n"
    "agent Idle{i}(talk, switch, give, alert) =\n"
    "    alert.Base{i}(talk, switch, give, alert) + t.Idle{i}(talk, switch, give, alert)\n"
    "        + [talk # switch] (^spare)(spare.Idle{j}(talk, switch, give, alert) | 'spare.0)\n",
    "(* System {i}: a server with two clients and a journal, all on private\n"
    "   channels that the restriction creates for this system alone. *)\n"
    "agent System{i} = (^request, journal, first, second)\n"
    "    (Server{i}(request, journal) | Client{i}(request, first)\n"
    "        | Client{j}(request, second) | Journal{i}(journal)\n"
    "        | (^talk, switch, give, alert)(Phone{i}(talk, switch) | Base{i}(talk, switch, give, alert)))\n",
    "(* Fork {i}: a fork of the dining philosophers; whoever takes it up must\n"
    "   put it down before anybody else can take it. *)\n"
    "agent Fork{i}(take, release) =\n"
    "    take.release.Fork{i}(take, release) + (^lock)('lock.0 | lock.Fork{j}(take, release))\n"
    "        + [take # release] 'take.'release.Fork{i}(take, release)\n",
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


def rebind(width):
    return "agent Wide(c) = " + " + ".join(f"c(x).'x<v{k}>.0" for k in range(width)) + "\n"


def sequence(length):
    actions = (f"c(x).'x<v{k % 7}>" if k % 2 == 0 else f"x(y{k % 3})" for k in range(length))
    return "agent Long(c) = " + ".".join(actions) + ".Long(c)\n"


def names(count):
    params = ", ".join(f"p{k}" for k in range(count))
    return f"agent Many({params}) = c({params}).Many({params})\n"


def main(argv):
    kinds = {"agents": agents, "choice": choice, "parallel": parallel, "rebind": rebind,
             "sequence": sequence, "names": names}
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
