// The writers of the Promela model: the library's form (promela_writer, in
// promela/writer.cpp) and the loop form for verification (write_loop_model,
// in promela/loops/model.cpp, whose parts are the other files of
// promela/loops/). A writer writes one run's model to that run's stream,
// through a buffer of its own.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "model/model.h"

// The writers of one output file. The text goes to the stream through a
// buffer of the writer's own, handed on in large pieces and by flush; the
// stream belongs to the writer's run alone.
class promela_writer {
 public:
  // Throws bad_alloc when the buffer cannot be allocated.
  explicit promela_writer(std::FILE* stream);
  promela_writer(const promela_writer&) = delete;
  promela_writer& operator=(const promela_writer&) = delete;
  ~promela_writer();

  // Header, free channels, agents heading and one proctype per agent.
  void write_model(const process_model& model);

  // The header, the free channels and the agents heading: the part of the
  // file that both forms share; before_free_channels stands between the
  // header and the free channels.
  void write_model_head(const process_model& model, std::string_view before_free_channels = {});

  // The init process. The loop form gives locals (whole declaration lines),
  // which follow init's channels, and runs (whole lines), which replace the
  // runs of the agents that init starts.
  void write_init(const process_model& model, std::string_view locals = {}, const std::string* runs = nullptr);

  // The statements of term at depth tabs; indent_first says whether the first
  // line still needs its indentation. Nothing for an absent term.
  void write_term(const proc_node* term, int depth, bool indent_first);

  // The statement of one action (the caller has indented). Nothing for none.
  void write_prefix(const prefix_node* prefix);

  // Text as it stands.
  void write_text(std::string_view text);

  // Hands the buffered text to the stream.
  void flush();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

// The sizes of the loop form: the channels of each pool of fresh names, and
// the worker processes of each group of agents started on every round.
struct loop_sizes {
  static constexpr int default_pool = 7;
  static constexpr int default_workers = 2;
  int pool = default_pool;
  int workers = default_workers;
  // End labels where a process is idle (waiting at the first action of a
  // recursive agent's body, an input): a state in which every process that
  // has not ended is idle is then a valid end state.
  bool idle_ends = false;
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
int write_loop_model(promela_writer& out, const process_model& model, const loop_sizes& sizes);
