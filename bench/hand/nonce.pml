/* examples/nonce.pi by hand.

   Nothing recurses: every restriction runs once, so every fresh name is a
   channel of its own, made before the runs start (a global channel, so
   that no channel goes away with the process that made it while someone
   may still compare it). The nonces n and fake are only sent and compared:
   distinct channels of any type compare as distinct names, as two fresh
   names do. Each process ends; none waits at an idle point. */

mtype { SYNC };

chan chal1 = [0] of { chan }; chan resp1 = [0] of { chan };
chan ok1 = [0] of { mtype }; chan fail1 = [0] of { mtype };
chan chal2 = [0] of { chan }; chan resp2 = [0] of { chan };
chan ok2 = [0] of { mtype }; chan fail2 = [0] of { mtype };

proctype Verifier(chan chal, resp, ok, fail)
{
	chan n = [0] of { mtype };
	chan r;
	chal!n;
	resp?r;
	if
	:: r == n -> ok!SYNC
	:: r != n -> fail!SYNC
	fi
}

proctype Honest(chan chal, resp)
{
	chan c;
	chal?c;
	resp!c
}

proctype Impostor(chan chal, resp)
{
	chan fake = [0] of { mtype };
	chal?_;
	resp!fake
}

proctype Judge(chan ok, fail)
{
	if
	:: ok?SYNC
	:: fail?SYNC
	fi
}

init
{
	atomic {
		run Verifier(chal1, resp1, ok1, fail1); run Honest(chal1, resp1); run Judge(ok1, fail1);
		run Verifier(chal2, resp2, ok2, fail2); run Impostor(chal2, resp2); run Judge(ok2, fail2)
	}
}
