// The static checks: arities between parameters and arguments, parameter
// counts, free names, and the channel lists that the output declares.
#pragma once

#include "model/model.h"

// Runs the whole pass over the agent table, once per run, after parsing.
void check_model();

// Arity propagation and parameter-count check of agent and, first, of its
// callees not yet visited.
void propagate_arity(agent_def* agent);

// Appends a reference to entry to init_channels (init != 0) or free_channels,
// unless the list already holds a name of the same text.
void add_global_channel(name_entry* entry, int init);

// Appends a reference to entry to list unless it holds a name of the same
// text; returns the list's first element.
name_ref* add_local_channel(name_entry* entry, name_ref* list);
