/* bench/models/gencmp.pi by hand.

   Gen needs a name on every round that differs from every name still
   alive. The only other holder is Cmp, which keeps the first of its two
   names until it has received the second, compared them and forgotten
   both. Gen's names go to Cmp in pairs, so the name of a round is alive
   until the end of the next round at most: two channels, used by turns,
   make every pair Cmp compares two distinct names, as two fresh names are,
   and the alarm stays unreachable as in the model. Cmp waits at its first
   input on every round: end label. */

mtype { SYNC };

chan c = [0] of { chan };
chan alarm = [0] of { mtype };
chan n1 = [0] of { mtype };
chan n2 = [0] of { mtype };

active proctype Gen()
{
	do
	:: c!n1; c!n2
	od
}

active proctype Cmp()
{
	chan x, y;
end:
	do
	:: c?x; c?y;
	   if
	   :: x == y -> alarm!SYNC; break
	   :: x != y
	   fi
	od
}
