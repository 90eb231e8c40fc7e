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


TOKEN = re.compile(r"\s*(?:\(\*.*?\*\)\s*)*([A-Za-z][A-Za-z0-9_]*|.)", re.S)


def parse(source):
    """Reads a model written with the usual binding rules: + loosest, then |,
    then prefixes, guards and restrictions, which take the smallest term."""
    toks = [m.group(1) for m in TOKEN.finditer(source) if m.group(1).strip()]
    pos = [0]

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
                x, op, y = take(), take(), take()
                conds.append((x, op, y))
                if peek() == ',':
                    take(',')
            take(']')
            return ('guard', tuple(conds), unary())
        if tok[0].isupper():
            args = ()
            if peek() == '(':
                take('(')
                args = names(')')
            return ('call', tok, args)
        if tok == 't':
            act = ('tau',)
        elif tok == "'":
            chan, objs = take(), ()
            if peek() == '<':
                take('<')
                objs = names('>')
            act = ('out', chan, objs)
        else:
            objs = ()
            if peek() == '(':
                take('(')
                objs = names(')')
            act = ('in', tok, objs)
        take('.')
        return ('pre', act, unary())

    model = []
    while peek() is not None:
        take('agent')
        name, params = take(), ()
        if peek() == '(':
            take('(')
            params = names(')')
        take('=')
        model.append((name, params, term()))
    return model
