// The writers of the Promela model.
#pragma once

#include <cstdio>

#include "model/model.h"

// The stream the writers write to: the output file of the current run.
extern std::FILE* output_stream;

// Header, free channels, agents heading and one proctype per agent. Returns 1.
int write_model(agent_def* head);

// The header, the free channels and the agents heading: the part of the file
// that both forms share.
void write_model_head();

// The init process. Returns 1.
int write_init(agent_def* head);

// The statements of term at depth tabs; indent_first says whether the first
// line still needs its indentation. Returns 0 for an absent term, else 1.
int write_term(proc_node* term, int depth, int indent_first);

// The statement of one action (the caller has indented). Returns 0 for none, else 1.
int write_prefix(prefix_node* prefix, int depth);

// The form for verification: the whole file, with the header, the init
// process and the channels that the library's form has, but with every call
// in tail position continuing the calling process (an assignment of the
// callee's parameters and a jump to its section) instead of starting a new
// one. A recursive model then keeps a bounded number of processes, so that
// SPIN can search it to the end. Where that would not be sound yet (a fresh
// name made on every round, processes started on every round, a call of an
// agent never defined) the calls stay runs, with a note on standard error
// for each agent concerned.
void write_loop_model(agent_def* head);
