/* examples/pingpong.pi by hand.

   Main runs once, so its two fresh names p and q are made once: two global
   channels. Pong and Ping run for ever and are the only processes. Ping
   sends q over p and waits on q; Pong receives the channel into x and
   answers on it, so the answer goes where the question said, as in the
   model (x is always q here, since q is the only name ever sent on p).
   Pong waits at its first input for ever, an idle point: end label. */

mtype { SYNC };

chan p = [0] of { chan };
chan q = [0] of { mtype };

active proctype Pong()
{
	chan x;
end:
	do
	:: p?x; x!SYNC
	od
}

active proctype Ping()
{
	do
	:: p!q; q?SYNC
	od
}
