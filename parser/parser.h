// The parser of the source language.
#pragma once

// Parses the attached source into the model. Returns 0 when the whole input
// is a list of definitions, 1 after a syntax error, 2 when the parser's stacks
// were full; the message of either stop has been printed. Throws bad_alloc
// when the stacks could not grow for want of memory; whatever exception ends
// the parse, the stacks are released.
int parse_source();
