// The writers of the Promela model.
#pragma once

#include <cstdio>

#include "model/model.h"

// The stream the writers write to: the output file of the current run.
extern std::FILE* output_stream;

// Header, free channels, agents heading and one proctype per agent. Returns 1.
int write_model(agent_def* head);

// The init process. Returns 1.
int write_init(agent_def* head);

// The statements of term at depth tabs; indent_first says whether the first
// line still needs its indentation. Returns 0 for an absent term, else 1.
int write_term(proc_node* term, int depth, int indent_first);

// The statement of one action (the caller has indented). Returns 0 for none, else 1.
int write_prefix(prefix_node* prefix, int depth);
