#!/usr/bin/env python3
"""Checks the trails that morlune verify tells, on random models with an
error, against the model's source and the explorer.

  trails.py --morlune PATH [--count N | --seconds S] [--seed K] [--jobs J]
            [--bound STATES] [--timeout S] [--keep DIR]
  trails.py --morlune PATH --model FILE.pi [--strict-ends]

Each generated model in which the explorer finds a deadlock (a stuck state
with a process that is not idle) or, else, a rest (a stuck state where
every process is idle) is given to `morlune verify`, with --strict-ends for
a rest, since without it a rest is no error. verify must report errors and
tell the trail ("trail, in the model's steps:", the numbered steps, then
"end:" and the processes stuck there). Then

1. every position that the trail gives holds its action in the source: an
   output's "'" and its channel, an input's channel, the t of a silent
   step, a guard's first condition (its left operand), for a choice the
   first branch; and the agent of the instance (a lifted operand goes by
   the agent that holds it, "Main@1:20") is the agent whose definition
   holds the position;
2. the told steps, replayed on the explorer, lead to a stuck state with
   the stuck processes of the "end:" lines. Each told step must be one
   step of the explorer's, found by its positions: a communication by the
   positions of the output and the input, a silent step or a guard by its
   own. The starts of processes (a parallel composition) and calls are
   steps that a trail does not tell: the replay takes them where they are
   due. A silent step after which its process ends may be told or not
   (the translation may end the process with it, in no statement of its
   own). An instance names one process of the explorer's for the whole
   trail (a call keeps the process; after a parallel composition, an
   instance of the process that ran it may go on as one of its operands),
   and a name one channel: a free channel by its text, a restricted one by
   its text and the number of its creation (its text alone where the
   trail says so). At the end every stuck process of the explorer must be
   an "end:" line, with the agent whose body holds where it waits, that
   position, the channel it waits on, and "idle" exactly where the
   explorer finds it idle; the end says "a deadlock" exactly where some
   stuck process is not idle.

A model is passed over when the explorer finds no stuck state or passes
its bound, or verify gives no verdict. With --model, one model is checked
and its trail's faults printed. Prints every model whose trail is wrong or
untold ("the trail cannot be told ..."), with its text and verify's
output, and exits 1 if there is one.
"""
import argparse
import collections
import itertools
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explore  # noqa: E402
import generate  # noqa: E402
import runs  # noqa: E402
import terms  # noqa: E402

STEPS = "trail, in the model's steps:"
NO_STEPS = 'trail: no step of the model'
UNTOLD = "note: the trail cannot be told in the model's terms"
DEADLOCK_END = 'end: no process can go on, and not every one is idle (a deadlock):'
VERDICT = re.compile(r'^verdict: .*?: (no errors|\d+ error\(s\)|no verdict.*)')
POSITION = re.compile(r'line (\d+):(\d+)')
INSTANCE = re.compile(r'^(\S+)#(\d+) (.+)$')
END_LINE = re.compile(r'^(\S+)#(\d+) (waits|idle) at (.+?)(?: on (\S+))?$')
ATOM = re.compile(r"'?[A-Za-z_]\w*(?:<[^>]*>|\([^)]*\))?")
CONDITION = re.compile(r'^(\S+) ([=#]) (\S+)$')


class Fault(Exception):
    """A told trail that is not the model's."""


# Reading verify's output.

def read_trail(out):
    """(steps, end header, end lines) of the told trail in verify's output.
    A step: a dict of kind (comm, silent or guard), who, action, other,
    other_action (a communication), names (the text of the names column)
    and at (its positions). An end line: who, idle, action, name, at."""
    lines = out.splitlines()
    if STEPS in lines:
        k = lines.index(STEPS) + 1
    elif NO_STEPS in lines:
        k = lines.index(NO_STEPS) + 1
    else:
        raise Fault('verify tells no trail')
    steps = []
    while k < len(lines) and not lines[k].startswith('end:'):
        steps.append(read_step(lines[k], len(steps) + 1))
        k += 1
    if k == len(lines):
        raise Fault('the trail has no "end:"')
    header, ends = lines[k], []
    for line in lines[k + 1:]:
        if not line.startswith('  '):
            break
        cols = re.split(r' {2,}', line.strip())
        m = END_LINE.match(cols[0])
        if not m or len(cols) > 2:
            raise Fault('an end line that does not read: %r' % line)
        at = positions(cols[1]) if len(cols) > 1 else []
        ends.append({'who': (m.group(1), int(m.group(2))), 'idle': m.group(3) == 'idle',
                     'action': m.group(4), 'name': m.group(5), 'at': at, 'text': line.strip()})
    return steps, header, ends


def positions(text):
    found = [(int(a), int(b)) for a, b in POSITION.findall(text)]
    if not found or not text.startswith('line '):
        raise Fault('positions that do not read: %r' % text)
    return found


def read_step(line, number):
    cols = re.split(r' {2,}', line.strip())
    if cols[0] != str(number):
        raise Fault('step %d is numbered %r' % (number, cols[0]))
    m = INSTANCE.match(cols[1])
    if not m:
        raise Fault('a step that does not read: %r' % line)
    step = {'who': (m.group(1), int(m.group(2))), 'action': m.group(3), 'text': line.strip()}
    rest = cols[2:]
    if rest and rest[0] == '->':
        o = INSTANCE.match(rest[1]) if len(rest) > 1 else None
        if not o:
            raise Fault('a communication that does not read: %r' % line)
        step.update(kind='comm', other=(o.group(1), int(o.group(2))), other_action=o.group(3))
        rest = rest[2:]
    else:
        step['kind'] = 'guard' if step['action'].startswith('[') else 'silent'
    if not rest or len(rest) > 2:
        raise Fault('a step that does not read: %r' % line)
    step['at'] = positions(rest[-1])
    step['names'] = rest[0] if len(rest) == 2 else ''
    if len(step['at']) != (2 if step['kind'] == 'comm' else 1):
        raise Fault('step %d: %d positions' % (number, len(step['at'])))
    return step


def conditions(action):
    """The conditions of a guard's text "[x = y, u # v]"."""
    out = []
    for part in action.strip('[]').split(', '):
        m = CONDITION.match(part)
        if not m:
            raise Fault('a guard that does not read: %r' % action)
        out.append(m.groups())
    return out


# The source.

class Source:
    def __init__(self, text, model):
        self.lines = text.split('\n')
        self.defs = sorted((d.at, d[0]) for d in model)

    def agent_at(self, at):
        """The agent whose definition holds the position."""
        holder = None
        for start, name in self.defs:
            if start <= at:
                holder = name
        return holder

    def rest(self, at):
        """The text from the position on, and the text before it, without
        white space."""
        line, column = at
        if not 1 <= line <= len(self.lines) or not 1 <= column <= len(self.lines[line - 1]) + 1:
            return None, None
        before = '\n'.join(self.lines[:line - 1] + [self.lines[line - 1][:column - 1]])
        after = '\n'.join([self.lines[line - 1][column - 1:]] + self.lines[line:])
        return re.sub(r'\s+', '', after), re.sub(r'\s+', '', before)

    def holds(self, at, action):
        """Whether the source at the position starts the action as the trail
        writes it (of a choice, its first branch)."""
        after, before = self.rest(at)
        if after is None:
            return False
        action = action.lstrip('(')
        if action.startswith('['):
            first = re.split(r'[,\]]', action[1:], maxsplit=1)[0]
            want, ok_before = first.replace(' ', ''), before.endswith(('[', ','))
        else:
            m = ATOM.match(action)
            if not m:
                return False
            want, ok_before = m.group(0).replace(' ', ''), True
        tail = after[len(want):]
        return ok_before and after.startswith(want) and not (tail[:1].isalnum() or tail[:1] == '_')

    def check(self, who, action, at):
        """Faults of one action told at a position by an instance."""
        faults = []
        if not self.holds(at, action):
            line, column = at
            text = self.lines[line - 1][column - 1:column + 19] if 1 <= line <= len(self.lines) else ''
            faults.append('%s at line %d:%d, where the source has %r' % (action, line, column, text))
        holder = who[0].split('@')[0]
        if self.agent_at(at) != holder:
            faults.append('%s#%d acts at line %d:%d, in the definition of %s' % (who + at + (self.agent_at(at),)))
        return faults


def check_positions(source, steps, ends):
    faults = []
    for k, s in enumerate(steps, 1):
        sides = [(s['who'], s['action'], s['at'][0])]
        if s['kind'] == 'comm':
            sides.append((s['other'], s['other_action'], s['at'][1]))
        for who, action, at in sides:
            faults += ['step %d: %s' % (k, f) for f in source.check(who, action, at)]
    for e in ends:
        if e['at']:
            faults += ['end: %s' % f for f in source.check(e['who'], e['action'], e['at'][0])]
        else:
            faults.append('end: %s without a position' % e['text'])
    return faults


# The replay on the explorer.

def at_of(p):
    """The positions where term p, as a process waits there, starts: its
    action or call, the conditions of its guards, the first branch of a
    choice or the first operand."""
    k = p[0]
    if k == 'res':
        return at_of(p[2])
    if k == 'guard':
        return {c.at for c in p[1]} | at_of(p[2])
    if k == 'pre':
        return {p[1].at}
    if k in ('sum', 'par'):
        return at_of(p[1][0])
    if k == 'call':
        return {p.at}
    return set()


def guard_at(p):
    """The positions of the conditions of a chain of guards."""
    out = set()
    while p[0] in ('guard', 'res'):
        if p[0] == 'guard':
            out |= {c.at for c in p[1]}
        p = p[2]
    return out


# In Config.who, the instance that a thread was last told as.
LAST = '~'


class Config:
    """A point of the replay: the processes (thread, term number, values),
    the told steps taken, the instance of each thread and the channel of
    each told name."""
    __slots__ = ('procs', 'done', 'who', 'names')

    def __init__(self, procs, done, who, names):
        self.procs, self.done, self.who, self.names = procs, done, who, names

    def key(self):
        return self.procs, self.done, tuple(sorted(self.who.items())), tuple(sorted(self.names.items()))


class Replay:
    def __init__(self, ex, steps, ends, header, effort=20000):
        self.ex, self.steps, self.ends, self.header = ex, steps, ends, header
        self.effort = effort
        self.next_thread = 0
        self.next_channel = [1 + max((v for _, e in ex.start for v in e.values()), default=-1), {}]
        self.parent = {}
        self.furthest = (-1,)  # the most told steps replayed, why the next failed, the processes

    def thread(self, parent=None):
        self.next_thread += 1
        self.parent[self.next_thread] = parent
        return self.next_thread

    def offers(self, config):
        out = []
        for tid, n, vals in config.procs:
            out.append(self.ex.offers(self.ex.terms[n], self.ex.env((n, vals)), self.next_channel))
        return out

    def spawn(self, config, drop, new):
        """The processes of config without those at the indexes in drop, and
        the new ones (thread, term, env); a process at 0 is gone."""
        procs = [p for i, p in enumerate(config.procs) if i not in drop]
        for tid, t, env in new:
            proc = self.ex.process(t, env)
            if proc is not None:
                procs.append((tid,) + proc)
        return tuple(sorted(procs))

    def tau(self, config, i, o, done, who=None, names=None):
        tid = config.procs[i][0]
        who = config.who if who is None else who
        if o[2][0] == 'par':
            new = [(self.thread(tid), t, e) for t, e in o[1]]
        else:
            new = [(tid, t, e) for t, e in o[1]]
            if o[2][0] == 'call' and (LAST, tid) in who:
                # in the body of the agent it calls, a process may be an
                # instance of that agent
                who = {k: v for k, v in who.items() if k != (LAST, tid)}
        return Config(self.spawn(config, {i}, new), done, who, config.names if names is None else names)

    @staticmethod
    def free(o):
        """Whether an offer is a step that the trail does not tell."""
        return o[0] == 'tau' and o[2][0] in ('par', 'call')

    @staticmethod
    def silent_end(o):
        """Whether an offer is a silent step after which its process ends: a
        step that a trail may leave out (the process ends with it, and the
        translation may write no statement of its own for it)."""
        return o[0] == 'tau' and o[2][0] == 'pre' and o[2][2] == terms.NIL

    def settle(self, config):
        """config after the untold steps that are due: a process whose one
        step starts processes or calls an agent takes it. A process whose
        calls only come round to where it was (agent A = A) stays: it calls
        for ever and does nothing else."""
        seen = {config.procs}
        looping = set()  # threads that only call round
        for _ in range(1000):
            offs = self.offers(config)
            for i, oi in enumerate(offs):
                if len(oi) != 1 or not self.free(oi[0]) or config.procs[i][0] in looping:
                    continue
                after = self.tau(config, i, oi[0], config.done)
                if after.procs in seen:
                    looping.add(config.procs[i][0])
                    continue
                seen.add(after.procs)
                config = after
                break
            else:
                return config
        raise Fault('the replay does not settle: processes without end')

    def bind_who(self, who, label, tid, alive):
        """who with the instance label as thread tid, or None where the label
        names another process, or the process is another instance and has
        called no agent since."""
        if who.get((LAST, tid), label) != label:
            return None
        t = who.get(label)
        if t == tid:
            return who if (LAST, tid) in who else dict(who) | {(LAST, tid): label}
        if t is not None:
            if t in alive:
                return None
            up = self.parent.get(tid)
            while up is not None and up != t:
                up = self.parent.get(up)
            if up is None:
                return None
        who = dict(who)
        who[label] = tid
        who[LAST, tid] = label
        return who

    def bind_name(self, names, told, value):
        """names with the told name as the channel value, or None where it
        cannot be."""
        if told == 'none':
            return None
        if told in self.ex.globals:
            return names if self.ex.globals[told] == value else None
        base, _, number = told.partition('#')
        made = self.next_channel[1].get(value)
        if value < 0 or made is not None and made != base:
            return None
        if not number:
            return names  # a restricted name by its text alone
        if told in names:
            return names if names[told] == value else None
        if value in names.values():
            return None
        names = dict(names)
        names[told] = value
        return names

    def bind_names(self, names, pairs):
        for told, value in pairs:
            names = self.bind_name(names, told, value)
            if names is None:
                return None
        return names

    def told(self, config, step):
        """The configs after the told step, each taken as a step of the
        explorer's that fits it."""
        offs = self.offers(config)
        alive = {p[0] for p in config.procs}
        out = []
        done = config.done + 1
        self.why = set()
        if step['kind'] == 'comm':
            chan, _, objs = step['names'].partition(': ')
            objs = objs.split(', ') if objs else []
            for i, oi in enumerate(offs):
                for o in oi:
                    if o[0] != 'out' or o[4][1].at != step['at'][0] or len(o[2]) != len(objs):
                        continue
                    for j, oj in enumerate(offs):
                        for q in oj:
                            if j == i or q[0] != 'in' or q[1] != o[1] or len(q[2]) != len(o[2]):
                                continue
                            if q[5][1].at != step['at'][1]:
                                continue
                            who = self.bind_who(config.who, step['who'], config.procs[i][0], alive)
                            if who is not None:
                                who = self.bind_who(who, step['other'], config.procs[j][0], alive)
                            names = self.bind_names(config.names, [(chan, o[1])] + list(zip(objs, o[2])))
                            if who is None or names is None:
                                self.why.add('instances' if who is None else 'names')
                                continue
                            env = dict(q[4])
                            env.update(zip(q[2], o[2]))
                            new = [(config.procs[i][0],) + o[3], (config.procs[j][0], q[3], env)]
                            out.append(Config(self.spawn(config, {i, j}, new), done, who, names))
            return out
        told_conds = conditions(step['action']) if step['kind'] == 'guard' else []
        for i, oi in enumerate(offs):
            for o in oi:
                if o[0] != 'tau':
                    continue
                by = o[2]
                if step['kind'] == 'silent':
                    if by[0] != 'pre' or by[1].at != step['at'][0]:
                        continue
                    pairs = []
                else:
                    if by[0] != 'guard' or step['at'][0] not in guard_at(by):
                        continue
                    values = step['names'].split(', ') if step['names'] else []
                    env = o[1][0][1]
                    pairs = []
                    for (x, _, y), value in zip(told_conds, values):
                        m = CONDITION.match(value)
                        if not m or x not in env or y not in env:
                            pairs = None
                            break
                        pairs += [(m.group(1), env[x]), (m.group(3), env[y])]
                    if pairs is None or len(values) != len(told_conds):
                        self.why.add('names')
                        continue
                who = self.bind_who(config.who, step['who'], config.procs[i][0], alive)
                names = self.bind_names(config.names, pairs)
                if who is not None and names is not None:
                    out.append(self.tau(config, i, o, done, who, names))
                else:
                    self.why.add('instances' if who is None else 'names')
        return out

    def end_faults(self, config):
        """Why the stuck state of config is not the told end: [] where it is."""
        procs = []
        for tid, n, vals in config.procs:
            p = self.ex.terms[n]
            core, env = p, self.ex.env((n, vals))
            # A process that waits under a restriction waits on a fresh channel.
            while core[0] == 'res' or core[0] == 'guard' and all(c[1] == '=' and c[0] == c[2] for c in core[1]):
                if core[0] == 'res':
                    for x in core[1]:
                        env[x] = self.ex.new_channel(self.next_channel, x)
                core = core[2]
            chan = env.get(core[1][1]) if core[0] == 'pre' and core[1][0] != 'tau' else None
            procs.append((tid, n, at_of(p), chan))
        text = '; '.join('%s at %s%s' % (terms.term_text(self.ex.terms[n]), sorted(at),
                                         ' (idle)' if n in self.ex.idle else '') for _, n, at, _ in procs)
        faults = []
        deadlock = any(n not in self.ex.idle for _, n, _, _ in procs)
        if (self.header == DEADLOCK_END) != deadlock:
            faults.append('the end says %r, and the stuck processes are %s' % (self.header, text or 'none'))
        if len(procs) != len(self.ends):
            return faults + ['%d end lines, and the stuck processes are %s' % (len(self.ends), text or 'none')]
        alive = {p[0] for p in procs}

        def match(k, used, who, names):
            if k == len(self.ends):
                return True
            e = self.ends[k]
            for i, (tid, n, at, chan) in enumerate(procs):
                if i in used or not e['at'] or e['at'][0] not in at or e['idle'] != (n in self.ex.idle):
                    continue
                w = self.bind_who(who, e['who'], tid, alive)
                nm = names
                if e['name'] is not None:
                    nm = self.bind_name(names, e['name'], chan) if chan is not None else None
                if w is not None and nm is not None and match(k + 1, used | {i}, w, nm):
                    return True
            return False

        if not match(0, frozenset(), config.who, config.names):
            whys = [(e['text'], self.unlike(e, procs)) for e in self.ends]
            faults += ['%s: %s' % kv for kv in whys if kv[1]] or [
                'the end lines are not the stuck processes (instances or names differ): ' + text]
        return faults

    def unlike(self, e, procs):
        """What no stuck process has of end line e, or ''."""
        at = [p for p in procs if e['at'] and e['at'][0] in p[2]]
        if not at:
            return 'no stuck process waits there'
        idle = [p for p in at if e['idle'] == (p[1] in self.ex.idle)]
        if not idle:
            return 'marked %s, and the process there is %s' % (
                ('idle', 'not idle') if e['idle'] else ('waiting', 'idle'))
        if e['name'] is not None and not any(p[3] is not None and self.bind_name({}, e['name'], p[3]) is not None
                                             for p in idle):
            return 'the name %s is not the channel of the process there' % e['name']
        return ''

    def run(self):
        """[] where the told trail replays to its end, else its faults."""
        ex = self.ex
        procs = tuple(sorted((self.thread(), ) + ex.process(p, e) for p, e in ex.start if ex.process(p, e)))
        stack = [self.settle(Config(procs, 0, {}, {}))]
        seen = set()
        end_faults = None
        while stack:
            config = stack.pop()
            key = config.key()
            if key in seen:
                continue
            seen.add(key)
            if len(seen) > self.effort:
                raise Skip('the replay tried %d points' % self.effort)
            offs = self.offers(config)
            nexts = []
            if config.done < len(self.steps):
                found = self.told(config, self.steps[config.done])
                if not found and config.done > self.furthest[0]:
                    self.furthest = (config.done, set(self.why), self.describe(config))
                elif not found and config.done == self.furthest[0]:
                    self.furthest[1].update(self.why)
                nexts += [self.settle(c) for c in found]
            for i, oi in enumerate(offs):
                nexts += [self.settle(self.tau(config, i, o, config.done)) for o in oi
                          if self.free(o) and len(oi) > 1 or self.silent_end(o)]
            stuck = not any(o[0] == 'tau' for oi in offs for o in oi) and not any(
                o[0] == 'out' and any(q[0] == 'in' and q[1] == o[1] and len(q[2]) == len(o[2])
                                      for j, oj in enumerate(offs) if j != i for q in oj)
                for i, oi in enumerate(offs) for o in oi)
            if config.done == len(self.steps) and stuck:
                faults = self.end_faults(config)
                if not faults:
                    return []
                if end_faults is None or len(faults) < len(end_faults):
                    end_faults = faults  # of the stuck states, the one most like the told end
            stack += nexts[::-1]
        if end_faults:
            return end_faults
        if self.furthest[0] < 0:
            return ['the told steps lead to no stuck state of the explorer']
        done, why, state = self.furthest
        if 'names' in why:
            why = 'a step at its positions, but the names are not the channels of that step'
        elif 'instances' in why:
            why = 'a step at its positions, but its instances are other processes than before'
        else:
            why = 'no step at its positions'
        return ['step %d (%s): the explorer has %s, after the steps before it; its processes:\n%s'
                % (done + 1, self.steps[done]['text'], why, state)]

    def describe(self, config):
        out = []
        for tid, n, vals in config.procs:
            at = sorted(at_of(self.ex.terms[n]))
            labels = [label for label, t in config.who.items() if t == tid]
            out.append('    %s at %s%s' % (terms.term_text(self.ex.terms[n]),
                                           ', '.join('%d:%d' % a for a in at),
                                           ' (%s)' % ', '.join('%s#%d' % l for l in labels) if labels else ''))
        return '\n'.join(out) or '    (none)'


class Skip(Exception):
    """A model that this test cannot judge."""


# One model.

def check_model(morlune, source, work, timeout, strict):
    """(outcome, detail, verify's output): outcome checked, wrong, untold,
    skipped or failed."""
    model = terms.parse(source, placed=True)
    with open(os.path.join(work, 'm.pi'), 'w') as f:
        f.write(source)
    try:
        r = subprocess.run([morlune, 'verify'] + (['--strict-ends'] if strict else []) + ['m.pi'],
                           cwd=work, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 'skipped', 'verify: time', ''
    out = r.stdout + r.stderr
    verdict = next((m.group(1) for m in map(VERDICT.match, out.splitlines()) if m), None)
    if verdict is None:
        return 'failed', 'verify gives no verdict line', out
    if verdict.startswith('no verdict'):
        return 'skipped', 'verify: no verdict', out
    if verdict == 'no errors':
        return 'failed', 'verify finds no errors, the explorer finds a stuck state', out
    if UNTOLD in out:
        return 'untold', next(line for line in out.splitlines() if UNTOLD in line), out
    try:
        steps, header, ends = read_trail(out)
        faults = check_positions(Source(source, model), steps, ends)
        faults += Replay(explore.Explorer(model), steps, ends, header).run()
    except Fault as fault:
        faults = [str(fault)]
    except Skip as skip:
        return 'skipped', str(skip), out
    return ('wrong', '\n'.join(faults), out) if faults else ('checked', '', out)


def verdict_of(model, bound):
    return explore.Explorer(model).explore(bound)[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--morlune', required=True, help='the morlune program to test')
    group = runs.add_run_options(ap, 'number of models with an error to check', 60, 'seconds per verify')
    group.add_argument('--model', help='check the trail of this one model')
    ap.add_argument('--strict-ends', action='store_true', help='with --model: verify with --strict-ends')
    args = ap.parse_args()
    morlune = os.path.abspath(args.morlune)

    if args.model:
        with open(args.model) as f:
            source = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            outcome, detail, out = check_model(morlune, source, tmp, args.timeout, args.strict_ends)
        print(out.rstrip() + '\n\n%s%s' % (outcome, ':\n' + detail if detail else ''))
        return 0 if outcome in ('checked', 'skipped') else 1

    count = runs.model_count(args)
    tally = collections.Counter()
    reasons = collections.Counter()
    bad = []
    start = time.monotonic()

    def models():
        """((number, source, strict), folder name, timed) of every model with a stuck state."""
        i = 0
        while True:
            source, model = generate.generate(random.Random('%d/%d' % (args.seed, i)))
            found = verdict_of(model, args.bound)
            if found in ('deadlock', 'rest'):
                yield (i, source, found == 'rest'), '%04d' % i, True
            i += 1

    def run(job, work):
        return check_model(morlune, job[1], work, args.timeout, job[2])

    checked = models() if count is None else itertools.islice(models(), count)
    for (i, source, strict), (outcome, detail, out) in runs.run_jobs(args, checked, run, start):
        tally[outcome] += 1
        if outcome == 'skipped':
            reasons[detail] += 1
        if outcome in ('wrong', 'untold', 'failed'):
            bad.append((i, strict, source, outcome, detail, out))

    bad.sort()
    for i, strict, source, outcome, detail, out in bad:
        told = out[out.find('trail'):] if 'trail' in out else out
        print('== model %d (seed %d)%s: %s\n%s\n%s\n%s\n' % (
            i, args.seed, ', --strict-ends' if strict else '', outcome, source.strip(), told.rstrip(), detail))
    print('%d models with an error in %.0f s: checked %d, wrong %d, untold %d, failed %d, skipped %d'
          % (sum(tally.values()), time.monotonic() - start, tally['checked'], tally['wrong'],
             tally['untold'], tally['failed'], tally['skipped']))
    for reason, n in sorted(reasons.items()):
        print('  skipped, %s: %d' % (reason, n))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
