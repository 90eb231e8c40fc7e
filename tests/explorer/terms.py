"""Process terms of the modelling language as plain tuples, their source text,
and a small reader for hand-written models.

A term is one of
  ('nil',)
  ('pre', action, P)     action: ('tau',) | ('out', c, (y, ...)) | ('in', c, (x, ...))
  ('sum', (P, Q, ...))
  ('par', (P, Q, ...))
  ('res', (n, ...), P)
  ('guard', ((x, '=', y), (u, '#', v), ...), P)
  ('call', 'A', (a, ...))
A model is a list of (agent name, parameter tuple, body), in source order.
parse(source, placed=True) gives the same tuples, where each definition,
action, condition and call is a Placed tuple that also knows its (line,
column) in the source: a definition the word agent, an output its "'", an
input its channel, a silent action its t, a condition its left operand, a
call the agent's name.
A guard in front of 0, ('guard', conds, NIL), is a branch that ends when it
is a branch of a summation, and 0 anywhere else (explore.py).
"""
import re

NIL = ('nil',)


def text(model):
    """The source text of a model, one definition per line."""
    lines = []
    for name, params, body in model:
        head = name + ('(' + ', '.join(params) + ')' if params else '')
        lines.append('agent %s = %s' % (head, term_text(body)))
    return '\n'.join(lines) + '\n'


def term_text(p, tight=False):
    """The text of a term; tight asks for a term that a prefix, guard or
    restriction may take as its whole body (parentheses where needed)."""
    kind = p[0]
    if kind == 'nil':
        return '0'
    if kind == 'call':
        return p[1] + ('(' + ', '.join(p[2]) + ')' if p[2] else '')
    if kind == 'pre':
        return action_text(p[1]) + '.' + term_text(p[2], True)
    if kind == 'res':
        return '(^' + ', '.join(p[1]) + ')' + term_text(p[2], True)
    if kind == 'guard':
        conds = ', '.join('%s %s %s' % c for c in p[1])
        return '[' + conds + ']' + term_text(p[2], True)
    sep = ' + ' if kind == 'sum' else ' | '
    s = sep.join(term_text(q, q[0] in ('sum', 'par')) for q in p[1])
    return '(' + s + ')' if tight else s


def action_text(a):
    if a[0] == 'tau':
        return 't'
    if a[0] == 'out':
        return "'" + a[1] + ('<' + ', '.join(a[2]) + '>' if a[2] else '')
    return a[1] + ('(' + ', '.join(a[2]) + ')' if a[2] else '')


class Placed(tuple):
    """A tuple of a term that knows where the source writes it; it equals
    the plain tuple."""

    def __new__(cls, items, at):
        self = super().__new__(cls, items)
        self.at = at
        return self


TOKEN = re.compile(r"\s*(?:\(\*.*?\*\)\s*)*([A-Za-z][A-Za-z0-9_]*|.)", re.S)


def parse(source, placed=False):
    """Reads a model written with the usual binding rules: + loosest, then |,
    then prefixes, guards and restrictions, which take the smallest term."""
    found = [m for m in TOKEN.finditer(source) if m.group(1).strip()]
    toks = [m.group(1) for m in found]
    pos = [0]

    def place(items, k):
        """items as a Placed tuple at the position of token k, or plain."""
        if not placed:
            return tuple(items)
        at = found[k].start(1)
        line = source.count('\n', 0, at) + 1
        return Placed(items, (line, at - source.rfind('\n', 0, at)))

    def peek():
        return toks[pos[0]] if pos[0] < len(toks) else None

    def take(want=None):
        tok = peek()
        if tok is None or want is not None and tok != want:
            raise SyntaxError('expected %r, found %r' % (want, tok))
        pos[0] += 1
        return tok

    def names(close):
        out = []
        while peek() != close:
            out.append(take())
            if peek() == ',':
                take(',')
        take(close)
        return tuple(out)

    def term():
        parts = [par()]
        while peek() == '+':
            take('+')
            parts.append(par())
        return parts[0] if len(parts) == 1 else ('sum', tuple(parts))

    def par():
        parts = [unary()]
        while peek() == '|':
            take('|')
            parts.append(unary())
        return parts[0] if len(parts) == 1 else ('par', tuple(parts))

    def unary():
        k = pos[0]
        tok = take()
        if tok == '0':
            return NIL
        if tok == '(':
            if peek() == '^':
                take('^')
                return ('res', names(')'), unary())
            inner = term()
            take(')')
            return inner
        if tok == '[':
            conds = []
            while peek() != ']':
                k = pos[0]
                x, op, y = take(), take(), take()
                conds.append(place((x, op, y), k))
                if peek() == ',':
                    take(',')
            take(']')
            return ('guard', tuple(conds), unary())
        if tok[0].isupper():
            args = ()
            if peek() == '(':
                take('(')
                args = names(')')
            return place(('call', tok, args), k)
        if tok == 't':
            act = place(('tau',), k)
        elif tok == "'":
            chan, objs = take(), ()
            if peek() == '<':
                take('<')
                objs = names('>')
            act = place(('out', chan, objs), k)
        else:
            objs = ()
            if peek() == '(':
                take('(')
                objs = names(')')
            act = place(('in', tok, objs), k)
        take('.')
        return ('pre', act, unary())

    model = []
    while peek() is not None:
        k = pos[0]
        take('agent')
        name, params = take(), ()
        if peek() == '(':
            take('(')
            params = names(')')
        take('=')
        model.append(place((name, params, term()), k))
    return model
