// The writers of the Promela model.
#pragma once

#include <cstdio>
#include <string>

#include "model/model.h"

// The stream the writers write to: the output file of the current run.
extern std::FILE* output_stream;

// Header, free channels, agents heading and one proctype per agent. Returns 1.
int write_model(agent_def* head);

// The header, the free channels and the agents heading: the part of the file
// that both forms share; before_free_channels stands between the header and
// the free channels.
void write_model_head(const std::string& before_free_channels = {});

// The init process. The loop form gives locals (whole declaration lines),
// which follow init's channels, and runs (whole lines), which replace the
// runs of the agents that init starts. Returns 1.
int write_init(agent_def* head, const std::string& locals = {}, const std::string* runs = nullptr);

// The statements of term at depth tabs; indent_first says whether the first
// line still needs its indentation. Returns 0 for an absent term, else 1.
int write_term(proc_node* term, int depth, int indent_first);

// The statement of one action (the caller has indented). Returns 0 for none, else 1.
int write_prefix(prefix_node* prefix, int depth);

// The sizes of the loop form: the channels of each pool of fresh names, and
// the worker processes of each group of agents started on every round.
struct loop_sizes {
  static constexpr int default_pool = 7;
  static constexpr int default_workers = 2;
  int pool = default_pool;
  int workers = default_workers;
};

// SPIN numbers channels in 8 bits: a model may have at most this many.
constexpr int spin_channel_limit = 255;

// The form for verification: the whole file, with the header, the init
// process and the channels that the library's form has, but with every call
// in tail position continuing the calling process (an assignment of the
// callee's parameters and a jump to its section) instead of starting a new
// one. Fresh names are drawn from reference-counted pools of channels, and
// an agent started on every round is served by worker processes started
// once, so that a recursive model keeps a bounded number of processes and
// channels and SPIN can search it to the end. Returns 0 when the model was
// written; else nothing is written and the result is the number of channels
// that the sizes asked for would need (more than spin_channel_limit).
int write_loop_model(agent_def* head, const loop_sizes& sizes);
