// The loop form of the Promela model, for verification: the declarations
// that the files of promela/loops/ share. Its entry, write_loop_model, is
// declared in promela/promela.h and written in model.cpp.
//
// In the library's form every call is a run of a new process and the caller
// then ends; SPIN frees a process only when it is the youngest, so a
// recursive model piles up dead processes and their channels on every round
// and a search stops at SPIN's limits. Here a call in tail position (every
// call but the operands that a parallel composition starts) continues the
// calling process instead: the callee's parameters are assigned all at once
// in one d_step, together with the reset of every variable the call leaves
// dead, and a goto enters the callee's section. The agents that tail calls
// connect form a group, whose started agents share one proctype (with an
// _entry argument where there are several), so that every section is
// written once however long the chains of tail calls are.
//
// The parts: plan.cpp decides the shape of the model (the jumps, the
// sections on loops, the names each term can still use, which agents run as
// processes of their own and which are served by workers, the proctypes);
// pools.cpp owns the pools of channels for fresh names, the texts that
// generated names must not take and the starts of processes; proctypes.cpp
// writes every statement of every proctype; share.cpp writes the sections
// and the proctypes of agents alike once, with _self saying which agent a
// process is in; model.cpp writes the whole file and its init process. A
// starter asserts that a worker is idle; a pool asserts that a channel is
// free: either assertion names what ran out, so that it is never taken for
// a verdict about the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checks/sorts.h"
#include "model/model.h"
#include "promela/promela.h"

namespace loops {

inline constexpr std::size_t no_agent = SIZE_MAX;

inline bool is_call(const proc_node* term) { return term != nullptr && term_kind(term) == TERM_CALL; }
inline bool is_unguarded_call(const proc_node* term) { return is_call(term) && term->guard == nullptr; }

inline const char* text_of(const name_entry* entry) {
  return entry != nullptr && entry->text != nullptr ? entry->text : "";
}

// The child of a parallel node that continues the process: the last child
// when the library's form writes it after the atomic block; else, of the
// calls, the agent's own call, else the last one.
const proc_node* continuing_child(const proc_node* parallel, const agent_def* self);

// Whether a process at the start of body waits for an input: the body is an
// unguarded input, or a choice of which every branch is one (the if then is
// the point where it waits).
bool waits_for_input(const proc_node* body);

// Which names each term of a section can still use. What follows a term in
// its section is written inside it (a prefix holds its continuation, a
// choice its branches), so a name is live where a term starts when a use of
// it stands in the term: as the subject of an action, a name sent, an
// operand of a guard, an argument of a start or of the jump that ends the
// section (unless the callee never uses that parameter). A name that a jump
// passes on is live up to the jump; the callee then holds it as its
// parameter. What is held but no longer live can be
// given back at once. The terms are numbered in a walk that enters each
// before its parts (an explicit stack: bodies may nest thousands deep), so
// the terms inside one are a span of numbers, and each name keeps the
// ordered numbers of the terms that use it: memory in proportion to the
// body, whatever number of names is live at once.
class liveness {
 public:
  // unused(callee, param): whether callee never uses its parameter param; an
  // argument passed to it is no use of the name.
  using unused_param = std::function<bool(const agent_def*, const char*)>;

  liveness(const proc_node* body, const unused_param& unused);

  // Whether term, or what follows it, can use name; nothing can after the
  // last action of a way through the section (term none). A name received
  // inside term is a new one, of a text of its own.
  bool uses(const proc_node* term, const std::string& name) const;

 private:
  void record_uses(const proc_node* term, int number);

  const unused_param& unused_;
  std::unordered_map<const proc_node*, std::pair<int, int>> spans_;  // the numbers of the terms inside, from and to
  std::unordered_map<std::string, std::vector<int>> uses_;          // the terms that use a name, in order
};

struct agent_plan {
  agent_def* agent = nullptr;
  bool defined = false;                   // a definition, with a body or the null process
  std::vector<std::size_t> tails;         // agents called in tail position: jumps
  std::vector<std::size_t> runs;          // agents started by its parallel compositions
  std::vector<const name_entry*> fresh;   // restricted names drawn from a pool on entry
  std::unordered_set<std::string> unused; // parameters its body never uses: passed _nil, never held
  bool on_loop = false;                   // its section is entered again by tail calls
  bool recursive = false;                 // it calls itself again, through tail calls or runs
  bool process = false;                   // started as a process of its own (by init or a run)
  bool worker = false;                    // started on every round: served by workers
  std::string label;                      // of its section
  std::string idle_label;                 // the end label of its idle point, where it has one
  std::size_t process_unit = no_agent;    // the proctype its processes run
  int entry = 0;                          // its number there, where that proctype has several entries
  std::size_t worker_unit = no_agent;     // the proctype of its workers
  int worker_number = 0;                  // the first field of its start messages
  std::string start_channel;
};

// A proctype of the loop form. Agents that tail calls connect are one group;
// the group's agents that are started as processes share one proctype, whose
// argument _entry says where a process enters when there are several, and
// those served by workers share the proctype of the group's workers. Every
// section is so written at most twice, whatever the length of the chains of
// tail calls.
struct unit {
  std::vector<std::size_t> entries;   // table order
  bool worker = false;
  std::vector<std::size_t> sections;  // the entries, then every agent their jumps reach, in table order
  std::string name;
  std::vector<std::string> params;    // of a process proctype: of its entries, by text
  std::string done;                   // the label where its processes end
  std::string idle_count;             // of a worker proctype: its idle workers, less those claimed at their done labels
  int first_pid = 0;                  // of its first worker
  bool written = false;               // it stands before what is being written
  bool init = false;                  // init goes on as its one process
};

// The plan of the whole model: the jumps, the sections on loops, and which
// agents are started as processes of their own or served by workers.
class loop_plan {
 public:
  loop_plan(agent_def* head, const name_sorts& sorts);

  std::vector<agent_plan>& agents() { return plans_; }
  const std::vector<agent_plan>& agents() const { return plans_; }
  agent_plan& of(const agent_def* agent) { return plans_[index_.at(agent)]; }

  // The sections of a proctype entered at entries: the entries first, then
  // every agent their jumps reach, in table order.
  std::vector<std::size_t> sections(const std::vector<std::size_t>& entries) const;
  std::vector<std::size_t> sections(std::size_t agent) const { return sections(std::vector<std::size_t>{agent}); }

  // The group of agent: equal for two agents that tail calls connect.
  std::size_t group_of(std::size_t agent) const;

  // The number of agent's plan in agents().
  std::size_t index_of(const agent_def* agent) const;

 private:
  void survey(agent_plan& plan, const name_sorts& sorts);
  void find_unused();
  void mark_loops();
  void start_processes();

  std::vector<agent_plan> plans_;
  std::unordered_map<const agent_def*, std::size_t> index_;
  std::vector<std::size_t> group_;  // union-find over the jumps: towards the first agent of a group
};

// The proctypes of the model: a process proctype per group with agents
// started as processes, in table order of their first entries, and a worker
// proctype per group with agents served by workers; where init_may_go_on,
// one of its own for the agent that init may go on as.
std::vector<unit> make_units(loop_plan& plan, bool init_may_go_on);

// The worker proctypes, each after the worker proctypes that it starts (in
// a depth-first walk from each in turn; a cycle is cut where the walk meets
// it).
std::vector<std::size_t> worker_order(const loop_plan& plan, const std::vector<unit>& units);

// Texts that a generated label or variable must not take: every name and
// agent of the model.
class taken_texts {
 public:
  explicit taken_texts(const process_model& model);

  // base, else base followed by "_1", "_2"...: the first that is free; it is taken from now on.
  std::string claim(const std::string& base);

 private:
  std::unordered_set<std::string> texts_;
};

// The pools of channels that fresh names are drawn from: one array per
// message signature, a count per channel of the variables that hold it
// where channels are drawn again (else channels fixed for each place that
// draws), and the macros that take a channel and keep the counts.
class pool_set {
 public:
  // Each pool has at least size channels, and at least as many as the model
  // surely holds at once: the fresh names of one section (drawn together
  // when it is entered), and those of the processes that init starts (drawn
  // together by init).
  pool_set(const loop_plan& plan, const name_sorts& sorts, int size);

  bool empty() const { return arities_.empty(); }
  int channels() const;

  // The take of a channel counts as free one that only workers that have
  // done their last action hold (they give it up in their next step, and
  // use it no more): _finished(c) counts those holders.
  void count_finished() { finished_ = true; }

  // Whether a variable of entry may hold a channel of a pool.
  bool counted(const name_entry* entry) const;

  // Hands the count of a send's subject to the receiver where the send is
  // the subject's last use: the messages of a pool whose channels only
  // counted variables hold carry a bit, 1 where the sender gives its count
  // up, and the receiver takes it down in the step of the receive, in which
  // the sender's give-back would otherwise be a step of its own (SPIN hands
  // control to the receiver of a rendezvous). Not for a pool of whose names
  // one may denote a free channel or one of init's (whose messages carry no
  // bit), or be received into its own subject's variable.
  void hand_over_counts(const process_model& model);

  // Whether the messages over the channels that a variable of entry may
  // hold carry that bit.
  bool hands_over(const name_entry* entry) const;

  // The statement that draws fresh's channel into the variable name, at a
  // place in the section of site (none: init): the start or jump of call
  // (none: a process's or worker's own first draws).
  std::string take(const name_entry* fresh, const std::string& name, const agent_def* site,
                   const agent_call* call) const;

  // The pools, and the count of the holders of every channel of the model
  // (channels are numbered from 1 in the order they are made, and there are
  // channels of them), by the channel's number.
  std::string declarations(int channels) const;

 private:
  static std::string name_of(int arity);

  const name_sorts& sorts_;
  std::unordered_map<int, int> bound_;  // by arity: the channels of the pool
  bool finished_ = false;
  std::vector<int> arities_;
  std::unordered_set<int> reused_;       // arities whose channels are drawn again once nothing holds them
  std::unordered_map<int, std::unordered_set<uint32_t>> reused_sorts_;  // by arity: the sorts of their names
  std::unordered_set<int> handed_arities_;  // pools whose messages carry the bit of a count handed over
  std::unordered_set<uint32_t> handed_;     // the sorts of their names
  std::unordered_map<const agent_def*, long> entries_;  // how often each section is entered in a run; -1: unbounded
  mutable std::unordered_map<int, int> placed_;          // by arity: the channels given to places so far
  mutable std::map<std::tuple<const agent_def*, const agent_call*, const name_entry*>, int> places_;  // their first
  mutable std::vector<std::string> counters_;            // of the places that draw more than once
};

// The statements that start a process of agent (proctype u) with args, by
// call in the section of site (none: init): its section's fresh names are drawn by
// the starter, into _fresh0, _fresh1...,
// and passed with the arguments, so that processes started together draw in
// the order of their starts; where u has several entries, the entry's
// number comes first, and _nil for every parameter of another entry and
// every parameter that the agent never uses. temps
// grows to the number of _fresh variables used, padded is set when _nil is.
std::vector<std::string> start_process(const unit& u, const agent_plan& agent, const name_ref* args,
                                       const pool_set& pools, const agent_def* site, const agent_call* call, int& temps,
                                       bool& padded);

// Writes the proctype units[self] to out: a process proctype of a group's
// started agents, or the proctype of its workers (workers of them in each
// worker proctype). finished: the terms of _finished for the workers written
// before, to which a worker proctype adds its own.
// The source map being recorded, where one is asked for. A line that stands
// for something of the model gets an entry, and the text a marker on that
// line (a byte that no Promela text holds, the entry's number, another such
// byte), which the file's writer takes out as it numbers the lines.
class map_recorder {
 public:
  static constexpr char open = '\x01', close = '\x02';

  explicit map_recorder(source_map* map) : map_(map) {}
  bool on() const { return map_ != nullptr; }

  // The marker of entry; nothing where no map is recorded.
  std::string mark(map_line entry) {
    if (map_ == nullptr) return {};
    map_->lines.push_back(std::move(entry));
    return open + std::to_string(map_->lines.size() - 1) + close;
  }

  void add_proctype(map_proctype type) {
    if (map_ != nullptr) map_->proctypes.push_back(std::move(type));
  }
  // The proctype name is written as written_as, its runs passing self,
  // with variables of its own that the text names otherwise (own, written).
  void share_proctype(const std::string& name, const std::string& written_as, int self,
                      const std::vector<std::pair<std::string, std::string>>& variables) {
    if (map_ == nullptr) return;
    for (map_proctype& type : map_->proctypes)
      if (type.name == name) {
        type.written_as = written_as;
        type.self = self;
        type.variables = variables;
      }
  }

  // The agent as the map names it: an operand of a parallel composition
  // that the translation made an agent of its own goes by the agent whose
  // definition holds it and its position there ("Server@4:21").
  std::string agent_name(const agent_def* agent) const {
    const auto found = names_.find(agent);
    return found != names_.end() ? found->second : agent->name != nullptr ? agent->name : "";
  }
  void name_lifted_agents(agent_def* head);

 private:
  source_map* map_;
  std::unordered_map<const agent_def*, std::string> names_;
};

// The free channels that the properties observe: what a receive adds to its
// step where its subject may be one of them (see loop_observation).
class observed_channels {
 public:
  static constexpr const char* last = observed_last;

  observed_channels(const loop_observation* observe, const process_model& model, const name_sorts& sorts);

  // The statements that a receive over subject, held in variable (the
  // file-level channel itself where global), adds to its step: the record
  // in _seen or the assertion of each observed channel that it may be.
  std::vector<std::string> on_receive(const name_entry* subject, const std::string& variable, bool global) const;

  // Whether _seen is written anywhere.
  bool records() const { return records_; }

 private:
  struct watch {
    std::string channel;
    int number;
    bool never;
    std::unordered_set<uint32_t> sorts;  // of the names that may denote it
  };
  const name_sorts& sorts_;
  std::vector<watch> watches_;
  bool records_ = false;
};

// The free channels that some agent of the model may receive on: by the
// channel itself, or by a name of one of its sorts (a lifted operand's
// parameter, a name that received it).
std::vector<std::string> read_free_channels(const process_model& model, const name_sorts& sorts);

// Calls visit on every term of body, a term before its parts, by an explicit
// stack (bodies may nest thousands deep).
template <class Visit>
void each_term(const proc_node* body, Visit visit) {
  std::vector<const proc_node*> work{body};
  while (!work.empty()) {
    const proc_node* term = work.back();
    work.pop_back();
    if (term == nullptr) continue;
    visit(term);
    switch (term_kind(term)) {
      case TERM_PREFIX:
        work.push_back(term->last);
        break;
      case TERM_SUMMATION:
      case TERM_PARALLEL:
        for (const proc_node* child = term->first; child != nullptr; child = child->next) work.push_back(child);
        break;
      default:
        break;
    }
  }
}

// Where a term starts in the source: its guard, first action or call.
source_position term_position(const proc_node* term);

// The texts of the source: an action, a guard, a call, a term as a branch.
std::string action_text(const prefix_node* prefix);
std::string guard_text(const match_node* guard);
std::string call_text(const agent_call* call);
std::string branch_text(const proc_node* term);

// The plain assignments among steps ("a = b"), in their order.
std::vector<map_assignment> assignments_of(const std::vector<std::string>& steps);

// The map entries of the steps of start_process (by proctype, in the section
// of in_agent, for the call that action writes at at): the draws of the
// started agent's fresh names, then the run.
std::vector<map_line> start_entries(const agent_plan& agent, const std::vector<std::string>& steps,
                                    const std::string& proctype, const std::string& in_agent, const std::string& action,
                                    source_position at, const std::string& started,
                                    const std::string& started_proctype);

// text without its markers, each entry of map given the line its marker
// stood on; entries whose markers are gone are dropped.
std::string numbered_lines(std::string_view text, source_map& map);

// What init does before the agent it goes on as: its runs (with their map
// markers), the _fresh temporaries they use, and whether they pass _nil.
struct init_start {
  std::string runs;
  int temps = 0;
  bool padded = false;
  bool counts_runs = false;  // _run counts the runs of a loop that starts many workers
};

// The sections of one proctype, written once for agents alike (share.cpp):
// which sections are still written (the first of each class of copies),
// and for every section the first of its class and its number there, the
// value of _self in it.
struct shared_sections {
  std::vector<bool> written;
  std::vector<std::pair<std::size_t, int>> kept_label;
  int most = 0;  // the most copies a written section stands for
};

// Shares the texts of the sections of a proctype (in its order) whose texts
// are equal but for the sections they jump to and the numbers in them:
// the first of each class is rewritten with _self, the others are left out.
// first_only: sections that a process enters with _self at 0 (the entries
// of a process proctype), which are the first of their class or alone.
// resetting: the label of the step that sets _self to 0, where one does;
// falls_to: the label after the sections where the last falls through to it.
shared_sections share_sections(std::vector<std::string>& texts, const std::vector<bool>& first_only,
                               const std::string& resetting, const std::string& falls_to);

// A proctype of the file, for share_proctypes: its text from its comment
// to its closing brace, its name, a worker proctype's count of idle
// workers, and whether it may be shared (not init, nor the environment,
// nor a proctype whose sections already share a _self).
struct proctype_text {
  std::string text;
  std::string name;
  std::string idle_count;
  bool alike = true;
};

// For every proctype: the first of its class, its number there (its
// _self; the text of the first, at 0, is the one that stays) and how many
// the class has.
struct shared_proctypes {
  std::vector<std::size_t> first;
  std::vector<int> self;
  std::vector<int> size;
  // The names each proctype owns: its name, its count of idle workers ("" for
  // a process), its labels; by name, the proctype of a name or count and
  // its place there, and the place of each proctype's labels (a label is
  // its proctype's alone: others name it after a remote reference's @).
  std::vector<std::vector<std::string>> owned;
  std::unordered_map<std::string, std::pair<std::size_t, int>> owners;
  std::vector<std::unordered_map<std::string, int>> labels;
  // For each proctype, its variables that the first of its class names
  // otherwise: its own name, and the first's.
  std::vector<std::vector<std::pair<std::string, std::string>>> variables;
};

// Shares the proctypes (in the order of the file) whose texts are equal
// but for the names they own (their own name, labels and count of idle
// workers, and those of the proctypes they refer to), the numbers in them
// and the names of their variables: the first of each class is rewritten
// with a parameter _self, the others are left out. with_shared_names
// rewrites the rest of the file: every reference to a proctype that is
// left out goes to the first of its class with its number.
shared_proctypes share_proctypes(std::vector<proctype_text>& proctypes);
std::string with_shared_names(std::string_view text, const shared_proctypes& shared);

// With init: units[self] is written as the init process, which does init's
// runs, draws the fresh names of its one entry and goes on as it; where
// the entry's section opens with a parallel composition, the runs are in
// the block that starts its operands.
void write_proctype(loop_plan& plan, std::vector<unit>& units, const pool_set& pools, taken_texts& taken,
                    std::size_t self, int workers, std::string& finished, std::string& out, map_recorder& map,
                    const observed_channels& observed, bool share, const init_start* init = nullptr);

}  // namespace loops
