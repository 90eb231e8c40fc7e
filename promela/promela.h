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
#include <vector>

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
  // Sections of agents alike written once, with a variable that says which
  // agent a process is in (the source map lists each of them on a line).
  bool share = true;
};

// The source map of the loop form: for each line of the Promela text that
// stands for something of the model, what it stands for, so that a run of
// SPIN's (a trail) can be told in the model's terms. Lines that hold only
// bookkeeping (the counts of the pools, the claims of workers, resets) are
// marked as such; lines that are not listed hold no statement.
enum class map_kind {
  bookkeeping,  // counts, claims, resets, jumps
  input,        // an action: subject, then the message fields received into ("_" for none)
  output,       // an action: subject, then the fields sent
  silent,       // the silent action
  guard,        // a guard that decides a branch; fields: the operands, two per condition
  choice,       // the "if" of a summation: where a process waits for one of its branches
  call,         // a call in tail position: the callee's parameters assigned, the jump
  run,          // a process started: fields, the arguments of the run
  message,      // a worker started: fields, the start message sent
  wait,         // a worker waiting for its start message: fields, the parameters received into
  end,          // the end of a proctype
  sink,         // a sink receiving a message over a free channel (subject) from the model
};

// A plain assignment between chan variables, or a fresh name drawn.
struct map_assignment {
  std::string target;
  std::string source;  // a variable, or "_nil"; empty for a draw
  std::string fresh;   // a draw: the restricted name as the source writes it
  source_position at;  // a draw: the restricted name's position
};

struct map_line {
  int line = 0;            // in the Promela text, from 1
  map_kind kind = map_kind::bookkeeping;
  std::string proctype;    // "init" for the init process
  std::string agent;       // the agent whose section holds the line; empty outside sections
  std::string action;      // as the source writes it: 'lup, a(x), 'c<n>, t, [x = y], Phil(u0, d0), a + b(x)
  source_position at = no_position;  // the action's position in the source
  std::string subject;     // input, output: the variable acted on
  std::vector<std::string> fields;
  std::vector<map_assignment> assignments;  // in the order of the text
  std::vector<source_position> parts;  // choice: where each branch starts
  bool idle = false;       // an idle point: the first input of a recursive agent's body
  std::string started;     // run, message, wait: the agent started or served
  std::string started_proctype;  // run: the proctype of the process started
};

struct map_proctype {
  std::string name;
  std::vector<std::string> params;
  bool worker = false;
  bool sink = false;  // the environment's receivers
  // Restricted names that nothing acts on or compares, wherever they flow:
  // their variables hold no channel (none is drawn), and they go by text.
  std::vector<std::string> inert;
  // A proctype alike others, written once: the proctype that the file
  // names, and the _self that its runs pass; empty where it is its own.
  std::string written_as;
  int self = 0;
  // Its variables that the text written names otherwise: its own name for
  // each, and the name written.
  std::vector<std::pair<std::string, std::string>> variables;
};

// A free channel or an agent: its name in the Promela text, and where the
// source spells it (a free channel's first use, an agent's header).
struct map_name {
  std::string name;
  source_position at;
};

struct source_map {
  std::vector<map_name> free_channels;  // the model's channels at file level
  std::vector<map_name> agents;         // the defined agents
  std::vector<map_proctype> proctypes;
  std::vector<map_line> lines;             // in the order of the text
};

// What a property of the model looks at: communications over free channels
// (the model's interface). Each channel named here is observed where a
// message over it is received (an agent's input, or a sink's): in that same
// step the receiver records the channel's number in the global _seen, or,
// for a channel that must never be used, fails an assertion. With sinks,
// each free channel that no agent reads gets a receiver that always accepts,
// so that an output on it is never blocked for ever. Nothing of this is
// written where nothing is observed.
// The global variable in which an observed action records its number.
constexpr const char* observed_last = "_seen";  // SPIN has a _last of its own

struct loop_observation {
  struct channel {
    std::string name;  // the free channel's text
    int number = 0;    // written into _seen; 0: not recorded
    bool never = false;
  };
  std::vector<channel> channels;
  bool sinks = false;
  std::string ltl;  // a formula over _seen, written as SPIN's ltl block; empty for none

  bool empty() const { return channels.empty() && !sinks && ltl.empty(); }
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
// that the sizes asked for would need (more than spin_channel_limit). With a
// map, the source map of the text written is recorded in it.
int write_loop_model(promela_writer& out, const process_model& model, const loop_sizes& sizes,
                     source_map* map = nullptr, const loop_observation* observe = nullptr);

// The source map as JSON Lines: a first line that says what the file is,
// then one line per free channel, proctype and line of the map (see the
// guide for the fields).
std::string map_json_lines(const source_map& map, std::string_view promela_file);
