// The parser of the source language: bison's pure LALR(1) parser, which
// takes the run's scanner and model as its parameters and keeps nothing of
// its own between parses.
#pragma once

#include "model/model.h"
#include "scanner/scanner.h"

// Parses the source that lexer reads into model. Returns 0 when the whole
// input is a list of definitions, 1 after a syntax error, 2 when the parser's
// stacks were full; the message of either stop is among the model's
// diagnostics. Throws bad_alloc when the stacks could not grow for want of
// memory; whatever exception ends the parse, the stacks are released.
int parse_source(scanner& lexer, process_model& model);
