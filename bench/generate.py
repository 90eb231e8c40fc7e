#!/usr/bin/env python3
"""Generates source models for the benchmarks.

  generate.py agents N [BYTES]
                              N realistic agents (name passing, restriction,
                              choice, matching, parallel composition,
                              recursion), each with a remark on what it does;
                              with BYTES, a comment before each agent brings
                              the file to about BYTES (SPIN cannot verify
                              it at 1000 agents: see below)
  generate.py sites N         N agents of the same kinds (N at least 8), whose
                              tail calls go from each agent to the next of its
                              kind, round a loop, and one Site started by init
                              that starts the first of each kind on channels of
                              its own, so that the loop form of any N fits
                              SPIN's 255 channels and 255 processes
  generate.py alike N         N copies of each of five kinds of agents, each
                              copy handing on to the next of its kind round a
                              loop, started by one Main: state spaces small
                              enough to search to the end at every N (the
                              loop form's sections of agents alike)
  generate.py apart N         N copies of each of three kinds of agents, each
                              copy a process or the workers of its own and
                              naming its channels its own way: a ring of N
                              that pass one token round (the loop form's
                              proctypes alike)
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

Why `agents` cannot be verified by SPIN at 1000 agents, whatever the pool: no
term calls a System, so init starts all 111 of them at once, and each holds
its 8 restricted names for ever (its server, clients and phone never end);
morlune --loops needs 451 channels for them ("with pools of 1 it needs 451
channels, and SPIN has 255"), and SPIN numbers channels in one byte. Their
Clients, which start a Client on every round, also each get a group of
workers: 266 worker processes at 400 agents, over SPIN's 255. The `sites`
family keeps the kinds of agents, and how they talk, but its agents hand on to
the next agent of their kind instead of to themselves, and only one Site
starts processes, so its loop form has one group per kind (a proctype with a
section for each of its agents) and the same few processes and channels at
every size.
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


# The kinds of agents of `agents` for `sites`: {i} numbers the member and {j}
# the next member of the same kind, round a loop, so that every member is
# called and the members of a kind form one group of the loop form; {k} is the
# member of the other kind that a base or an idle station hands on to. A
# parallel composition on a round starts Echo, one agent for all of them, so
# that one group of workers serves every member.
SITE_TEMPLATES = [
    "(* Buffer cell {i}: holds one value between its input and its output,\n"
    "   or hands it over to whoever probes it on the control channel. *)\n"
    "agent Cell{i}(input, output, control) =\n"
    "    input(value).('output<value>.Cell{j}(input, output, control)\n"
    "        + control(probe).'probe<value>.Cell{j}(input, output, control))\n"
    "    + [input # output] t.Cell{j}(output, input, control)\n",
    "(* Server {i}: answers a request on the reply channel that came with it,\n"
    "   with a fresh result, and logs the request. *)\n"
    "agent Server{i}(request, journal) =\n"
    "    request(reply, query).(^result)'reply<result>.'journal<query>.Server{j}(request, journal)\n"
    "    + t.(^spare)'journal<spare>.Server{j}(request, journal)\n",
    "(* Client {i}: sends a private reply channel with its query and waits on\n"
    "   it for the answer; nobody else knows the channel. *)\n"
    "agent Client{i}(request, query) =\n"
    "    (^reply)'request<reply, query>.reply(answer).Client{j}(request, answer)\n"
    "    + [query = request] t.Client{j}(request, query)\n",
    "(* Journal {i}: keeps every entry it is given, and forgets an entry that\n"
    "   it has been given twice in a row. *)\n"
    "agent Journal{i}(journal) =\n"
    "    journal(entry).journal(again).([entry = again] Journal{j}(journal)\n"
    "        + [entry # again] t.Journal{j}(journal))\n"
    "    + (^mark)'journal<mark>.Journal{j}(journal)\n",
    "(* Phone {i}: talks on its channel until a base station hands it over,\n"
    "   passing it the talk and switch channels of the next station. *)\n"
    "agent Phone{i}(talk, switch) =\n"
    "    'talk.Phone{j}(talk, switch) + switch(newtalk, newswitch).Phone{j}(newtalk, newswitch)\n"
    "    + t.(^echo)('talk.echo.Phone{j}(talk, switch) | Echo(echo))\n",
    "(* Base station {i}: serves the phone, and on an alert gives the phone\n"
    "   the channels of the idle station and falls idle itself. *)\n"
    "agent Base{i}(talk, switch, give, alert) =\n"
    "    talk.Base{j}(talk, switch, give, alert)\n"
    "        + give(newtalk, newswitch).'switch<newtalk, newswitch>.Idle{k}(talk, switch, give, alert)\n"
    "        + t.(Base{j}(talk, switch, give, alert) | Echo(alert))\n",
    "(* Idle station {i}: waits for the alert of the control centre and then\n"
    "   serves the phone that is handed over to it. *)\n"
    "agent Idle{i}(talk, switch, give, alert) =\n"
    "    alert.Base{k}(talk, switch, give, alert) + t.Idle{j}(talk, switch, give, alert)\n"
    "        + [talk # switch] (^spare)(spare.Idle{j}(talk, switch, give, alert) | Echo(spare))\n",
    "(* Fork {i}: a fork of the dining philosophers; whoever takes it up must\n"
    "   put it down before anybody else can take it. *)\n"
    "agent Fork{i}(take, release) =\n"
    "    take.release.Fork{j}(take, release) + (^lock)(Echo(lock) | lock.Fork{j}(take, release))\n"
    "        + [take # release] 'take.'release.Fork{j}(take, release)\n",
]
SITE_BASE, SITE_IDLE = 5, 6  # the kinds that hand on to each other
SITE = (
    "(* Echo: answers once on its channel. *)\n"
    "agent Echo(signal) = 'signal.0\n"
    "(* Site: a server with two clients and a journal, a phone with its base\n"
    "   station, a buffer cell and a fork, on channels private to the site. *)\n"
    "agent Site = (^request, journal, first, second, talk, switch, give, alert, input, output, control,\n"
    "        take, release)\n"
    "    (Server0(request, journal) | Client0(request, first) | Client0(request, second) | Journal0(journal)\n"
    "        | Phone0(talk, switch) | Base0(talk, switch, give, alert) | Cell0(input, output, control)\n"
    "        | Fork0(take, release) | 'input<first>.0)\n"
)


def sites(n):
    """n agents of SITE_TEMPLATES, after Echo and the Site that starts them."""
    kinds = len(SITE_TEMPLATES)
    if n < kinds:
        raise SystemExit(f"sites needs at least {kinds} agents, one of each kind")
    members = [n // kinds + (1 if kind < n % kinds else 0) for kind in range(kinds)]
    other = {SITE_BASE: SITE_IDLE, SITE_IDLE: SITE_BASE}
    bodies = [SITE]
    for number in range(n):
        kind, i = number % kinds, number // kinds
        k = i % members[other.get(kind, kind)]
        bodies.append(SITE_TEMPLATES[kind].format(i=i, j=(i + 1) % members[kind], k=k))
    return "".join(bodies)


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


# Kinds of agents whose copies hand on to the next copy round a loop, with
# state spaces small enough to search to the end at every number of copies:
# a generator of fresh names against a comparer that raises an alarm on two
# equal ones (it never does), a client that asks on a private reply channel
# and the server that answers on it, and a cell that passes a value on or
# ends.
ALIKE_TEMPLATES = (
    "agent Gen{i}(c) = (^n)'c<n>.Gen{j}(c)\n",
    "agent Cmp{i}(c) = c(x).c(y).([x = y]'alarm.0 + [x # y]Cmp{j}(c))\n",
    "agent Ask{i}(p) = (^r)'p<r>.r.Ask{j}(p)\n",
    "agent Answer{i}(p) = p(r).'r.Answer{j}(p)\n",
    "agent Cell{i}(a, b) = a(v).('b<v>.Cell{j}(a, b) + [v = b]0)\n",
)
ALIKE_MAIN = "agent Main = (^c, p, a, b)(Gen0(c) | Cmp0(c) | Ask0(p) | Answer0(p) | Cell0(a, b) | 'a<b>.0)\n"


def alike(n):
    """n copies of each kind of ALIKE_TEMPLATES, and the Main that starts the first of each."""
    bodies = [template.format(i=i, j=(i + 1) % n) for template in ALIKE_TEMPLATES for i in range(n)]
    return "".join(bodies) + ALIKE_MAIN


APART_TEMPLATES = (
    "agent Tok{i}(a{i}, b{i}, q{i}) = a{i}.'q{i}<b{i}>.q{i}(x{i}).(Job{i}(x{i}) | Tok{i}(a{i}, b{i}, q{i}))\n",
    "agent Ans{i}(q{i}) = q{i}(y{i}).'q{i}<y{i}>.Ans{i}(q{i})\n",
    "agent Job{i}(b{i}) = 'b{i}.0\n",
)


def apart(n):
    """n copies of each kind of APART_TEMPLATES, each copy a process (or the
    workers) of its own: a ring of n Toks on free channels that pass one
    token round, each asking its Ans for the channel to hand it on to and
    handing it on by a Job; each copy names its channels its own way."""
    bodies = [template.format(i=i) for i in range(n) for template in APART_TEMPLATES]
    parts = " | ".join(f"Tok{i}(t{i}, t{(i + 1) % n}, p{i}) | Ans{i}(p{i})" for i in range(n))
    return "".join(bodies) + f"agent Main = {parts} | 't0.0\n"


def main(argv):
    kinds = {"agents": agents, "choice": choice, "parallel": parallel, "rebind": rebind,
             "sequence": sequence, "names": names, "ring": ring, "sites": sites, "alike": alike,
             "apart": apart}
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
