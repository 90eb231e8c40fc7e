// morlune verify: a model's verdict. It translates the model in the loop
// form, has SPIN generate the verifier, compiles it, runs the search and
// reads the results into one verdict line: "no errors" only for a search of
// the whole state space, "N error(s)" only for errors of the model, and "no
// verdict (REASON)" for everything else. It uses the translation as a
// library (driver/driver.h) and never reaches into the model's records.
#pragma once

// The command `morlune verify ARGS...`: args are the arguments after
// "verify". Returns the exit status: 0 no errors, 1 errors of the model,
// 2 no verdict or a usage error.
int verify_command(int argc, char** argv);
