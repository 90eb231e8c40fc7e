/* examples/clientserver.pi by hand.

   System runs once: s is one global channel. Each client makes a fresh
   reply channel on every round, but only the server learns it, holds it
   for one answer and forgets it, and nobody compares reply channels: so
   one private reply channel per client, used on every round, has the same
   meaning (no one else can send on it or tell it from a new one). The
   server's fresh result is received by the client and never used or
   compared: any value will do, the client receives it into _. The server
   waits at its first input for ever: end label. */

chan s = [0] of { chan };

active proctype Server()
{
	chan reply;
end:
	do
	:: s?reply; reply!0
	od
}

active [2] proctype Client()
{
	chan r = [0] of { chan };
	do
	:: s!r; r?_
	od
}
