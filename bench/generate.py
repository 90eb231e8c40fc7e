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
  generate.py ring N          N agents in a ring, each calling its neighbours on
                              either side with its parameters in turn, so that
                              the names of every agent fall into one sort; each
                              agent uses its link with two arities and passes on
                              a received name that no agent acts on, whose
                              arity only the sorts give (about 340 bytes an
                              agent: 9000 agents make 3 MB)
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


# One node of the ring: {i} is its number, {j} the next node and {k} the one
# before. The calls hand link, back and spare around in turn, and fresh into
# their places, so that one sort holds them all, over the whole ring, and the
# names they carry with them; link carries one name in one branch and two in
# another (a confused type in every agent), and token is only received and
# sent on, so that its arity is left to the sorts.
RING_NODE = (
    "(* Ring node {i}: hands tokens on to its neighbours. *)\n"
    "agent Node{i}(link, back, spare) =\n"
    "    link(token).'back<token>.Node{j}(link, back, spare)\n"
    "    + link(token, partner).Node{k}(back, link, spare)\n"
    "    + (^fresh)'back<fresh>.Node{j}(spare, fresh, link)\n"
    "    + [link # back] t.(Node{j}(back, spare, link) | Node{k}(spare, link, back))\n"
)


def ring(n):
    return "".join(RING_NODE.format(i=i, j=(i + 1) % n, k=(i - 1) % n) for i in range(n))


def main(argv):
    kinds = {"agents": agents, "choice": choice, "parallel": parallel, "rebind": rebind,
             "sequence": sequence, "names": names, "ring": ring}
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
