/* bench/models/handler.pi by hand.

   Main runs once: p and c are global channels. Each client runs once, so
   it makes one reply channel: r1 and r2. The server takes exactly two
   requests in the whole run (each client sends one), so it starts two
   handlers and then waits for ever at its input: end label. Each handler
   makes one fresh key; the keys of the two handlers are distinct channels
   k1 and k2, handed to the handler of the first and of the second request,
   and global, so that a key stays distinct while the collector still holds
   it after its handler has ended. The collector compares two distinct
   names, as in the model, and the alarm stays unreachable. */

mtype { SYNC };

chan p = [0] of { chan };
chan c = [0] of { chan };
chan alarm = [0] of { mtype };
chan r1 = [0] of { mtype };
chan r2 = [0] of { mtype };
chan k1 = [0] of { mtype };
chan k2 = [0] of { mtype };

proctype Handler(chan r, k)
{
	c!k;
	r!SYNC
}

active proctype Server()
{
	chan r, nil;
	atomic { p?r -> run Handler(r, k1); r = nil };
	atomic { p?r -> run Handler(r, k2); r = nil };
end:
	p?_
}

active proctype Client1()
{
	p!r1;
	r1?SYNC
}

active proctype Client2()
{
	p!r2;
	r2?SYNC
}

active proctype Collector()
{
	chan x, y;
	c?x;
	c?y;
	if
	:: x == y -> alarm!SYNC
	:: x != y
	fi
}
