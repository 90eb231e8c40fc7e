// The loop form of the Promela model, for verification.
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
// Variables. Parameters, received and restricted names are plain chan
// variables, shared by text among the sections of a proctype (only one
// section is active at a time, and a tail call resets everything it leaves
// dead to the never assigned _nil, so that states that differ only in dead
// values are one state).
//
// Fresh names. A restriction must give a name distinct from every live one,
// on every round. A restricted name that is inert (never acted on and never
// compared, wherever it flows) makes no difference to any run: it stays
// _nil. Every other one is drawn, when its section is entered, from a pool:
// an array of channels per message signature, with a count per channel of
// the variables that hold it. Every assignment, receive, reset and run keeps
// the counts exact in the same atomic step, and a process that ends gives up
// what it holds; a restriction takes the lowest channel that nothing holds,
// so that a model that makes a fresh name per round stays finite. Only the
// variables whose sort holds a pooled name are counted. A variable is given
// back (its count taken down, itself reset to _nil) in the step of its last
// use on every way through its section, where that does not change how a
// choice is decided, so that a process holds no channel it will not use
// again; a parameter that its agent never uses is passed _nil.
//
// Workers. A run that is executed again and again (from a section on a loop,
// from a worker, or along a cycle of runs) would start a process per round.
// Such an agent is served instead by worker processes that init starts once:
// each waits at an end label for a start message carrying the arguments, and
// goes back to waiting when it is done. A starter asserts that a worker is
// idle; a pool asserts that a channel is free: either assertion names what
// ran out, so that it is never taken for a verdict about the model.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checks/sorts.h"
#include "promela/promela.h"

namespace {

constexpr std::size_t no_agent = SIZE_MAX;
constexpr std::size_t max_d_steps = 2000;

bool is_call(const proc_node* term) { return term != nullptr && term_kind(term) == TERM_CALL; }
bool is_unguarded_call(const proc_node* term) { return is_call(term) && term->guard == nullptr; }

const char* text_of(const name_entry* entry) {
  return entry != nullptr && entry->text != nullptr ? entry->text : "";
}

// The child of a parallel node that continues the process: the last child
// when the library's form writes it after the atomic block; else, of the
// calls, the agent's own call, else the last one.
const proc_node* continuing_child(const proc_node* parallel, const agent_def* self) {
  const proc_node* last = parallel->last;
  if (!is_unguarded_call(last)) return last;
  for (const proc_node* child = parallel->first; child != nullptr; child = child->next)
    if (is_unguarded_call(child) && child->call->agent == self) return child;
  return last;
}

// The strongly connected components of a graph, by Tarjan's algorithm with
// an explicit stack.
class components {
 public:
  explicit components(const std::vector<std::vector<std::size_t>>& edges) : edges_(edges) {
    const std::size_t n = edges.size();
    of_.assign(n, no_agent);
    std::vector<std::size_t> order(n, no_agent), low(n, 0), stack;
    std::vector<bool> on_stack(n, false);
    std::size_t counter = 0;
    struct frame {
      std::size_t node;
      std::size_t edge;
    };
    std::vector<frame> frames;
    for (std::size_t root = 0; root < n; ++root) {
      if (order[root] != no_agent) continue;
      frames.push_back({root, 0});
      order[root] = low[root] = counter++;
      stack.push_back(root);
      on_stack[root] = true;
      while (!frames.empty()) {
        frame& top = frames.back();
        if (top.edge < edges[top.node].size()) {
          const std::size_t to = edges[top.node][top.edge++];
          if (order[to] == no_agent) {
            order[to] = low[to] = counter++;
            stack.push_back(to);
            on_stack[to] = true;
            frames.push_back({to, 0});  // top is not used after this
          } else if (on_stack[to]) {
            low[top.node] = std::min(low[top.node], order[to]);
          }
          continue;
        }
        const std::size_t node = top.node;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
        if (low[node] == order[node]) {
          const std::size_t id = size_.size();
          size_.push_back(0);
          for (;;) {
            const std::size_t member = stack.back();
            stack.pop_back();
            on_stack[member] = false;
            of_[member] = id;
            ++size_[id];
            if (member == node) break;
          }
        }
      }
    }
  }

  bool together(std::size_t a, std::size_t b) const { return of_[a] == of_[b]; }

  // Whether a path of one edge or more leads from node back to itself.
  bool on_cycle(std::size_t node) const {
    return size_[of_[node]] > 1 || std::find(edges_[node].begin(), edges_[node].end(), node) != edges_[node].end();
  }

 private:
  const std::vector<std::vector<std::size_t>>& edges_;
  std::vector<std::size_t> of_;
  std::vector<std::size_t> size_;
};

// Whether a process at the start of body waits for an input: the body is an
// unguarded input, or a choice of which every branch is one (the if then is
// the point where it waits).
bool waits_for_input(const proc_node* body) {
  auto input = [](const proc_node* term) {
    return term != nullptr && term->guard == nullptr && term_kind(term) == TERM_PREFIX &&
           term->prefix->action == ACTION_INPUT;
  };
  if (body == nullptr || body->guard != nullptr) return false;
  if (term_kind(body) != TERM_SUMMATION) return input(body);
  for (const proc_node* branch = body->first; branch != nullptr; branch = branch->next)
    if (!input(branch)) return false;
  return true;
}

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

  liveness(const proc_node* body, const unused_param& unused) : unused_(unused) {
    if (body == nullptr) return;
    std::vector<std::pair<const proc_node*, bool>> work{{body, false}};  // term, its parts done
    int number = 0;
    while (!work.empty()) {
      const auto [term, done] = work.back();
      work.pop_back();
      if (done) {
        spans_[term].second = number;
        continue;
      }
      spans_[term] = {number, number};
      record_uses(term, number++);
      work.emplace_back(term, true);
      if (term_kind(term) == TERM_PREFIX) {
        if (term->last != nullptr) work.emplace_back(term->last, false);
      } else if (term_kind(term) == TERM_SUMMATION || term_kind(term) == TERM_PARALLEL) {
        for (const proc_node* child = term->first; child != nullptr; child = child->next)
          work.emplace_back(child, false);
      }
    }
  }

  // Whether term, or what follows it, can use name; nothing can after the
  // last action of a way through the section (term none). A name received
  // inside term is a new one, of a text of its own.
  bool uses(const proc_node* term, const std::string& name) const {
    if (term == nullptr) return false;
    const auto found = uses_.find(name);
    if (found == uses_.end()) return false;
    const auto [from, to] = spans_.at(term);
    const auto at = std::lower_bound(found->second.begin(), found->second.end(), from);
    return at != found->second.end() && *at < to;
  }

 private:
  // The names that term uses itself (its parts aside), as the term numbered
  // number.
  void record_uses(const proc_node* term, int number) {
    auto use = [&](const name_ref* ref) {
      if (ref == nullptr) return;
      std::vector<int>& at = uses_[text_of(ref->entry)];
      if (at.empty() || at.back() != number) at.push_back(number);
    };
    for (const match_node* match = term->guard; match != nullptr; match = match->next) {
      use(match->left);
      use(match->right);
    }
    switch (term_kind(term)) {
      case TERM_PREFIX:
        use(term->prefix->subject);  // none for a silent action
        if (term->prefix->action == ACTION_OUTPUT)
          for (const name_ref* object = term->prefix->objects; object != nullptr; object = object->next) use(object);
        break;
      case TERM_CALL: {
        const name_ref* param = term->call->agent->params;
        for (const name_ref* arg = term->call->args; arg != nullptr; arg = arg->next) {
          if (param == nullptr || !unused_(term->call->agent, text_of(param->entry))) use(arg);
          if (param != nullptr) param = param->next;
        }
        break;
      }
      default:
        break;
    }
  }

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
};

// The plan of the whole model: the jumps, the sections on loops, and which
// agents are started as processes of their own or served by workers.
class loop_plan {
 public:
  loop_plan(agent_def* head, const name_sorts& sorts) {
    for (agent_def* agent = head; agent != nullptr; agent = agent->next) {
      index_.emplace(agent, plans_.size());
      plans_.emplace_back();
      plans_.back().agent = agent;
      plans_.back().defined = agent->body != nullptr || agent->line != no_position.line;
    }
    for (agent_plan& plan : plans_) survey(plan, sorts);
    find_unused();
    mark_loops();
    start_processes();
  }

  std::vector<agent_plan>& agents() { return plans_; }
  const std::vector<agent_plan>& agents() const { return plans_; }
  agent_plan& of(const agent_def* agent) { return plans_[index_.at(agent)]; }

  // The sections of a proctype entered at entries: the entries first, then
  // every agent their jumps reach, in table order.
  std::vector<std::size_t> sections(const std::vector<std::size_t>& entries) const {
    std::vector<bool> seen(plans_.size(), false);
    std::vector<std::size_t> work = entries;
    for (std::size_t entry : entries) seen[entry] = true;
    std::vector<std::size_t> reached;
    while (!work.empty()) {
      const std::size_t at = work.back();
      work.pop_back();
      if (std::find(entries.begin(), entries.end(), at) == entries.end()) reached.push_back(at);
      for (std::size_t to : plans_[at].tails)
        if (!seen[to]) {
          seen[to] = true;
          work.push_back(to);
        }
    }
    std::sort(reached.begin(), reached.end());
    reached.insert(reached.begin(), entries.begin(), entries.end());
    return reached;
  }
  std::vector<std::size_t> sections(std::size_t agent) const { return sections(std::vector<std::size_t>{agent}); }

  // The group of agent: equal for two agents that tail calls connect.
  std::size_t group_of(std::size_t agent) const {
    while (group_[agent] != agent) agent = group_[agent];
    return agent;
  }

 private:
  std::size_t index_of(const agent_def* agent) const {
    const auto found = index_.find(agent);
    return found == index_.end() ? no_agent : found->second;
  }

  // The tail calls, runs and fresh names of one agent's body.
  void survey(agent_plan& plan, const name_sorts& sorts) {
    agent_def* agent = plan.agent;
    for (const name_ref* local = agent->local_channels; local != nullptr; local = local->next)
      if ((local->entry->kind & NAME_RESTRICTED) != 0 && !sorts.inert(local->entry))
        plan.fresh.push_back(local->entry);
    auto add = [&](std::vector<std::size_t>& list, const proc_node* call) {
      const std::size_t to = index_of(call->call->agent);
      if (to != no_agent && std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
    };
    std::vector<const proc_node*> work;
    if (agent->body != nullptr) work.push_back(agent->body);
    while (!work.empty()) {
      const proc_node* term = work.back();
      work.pop_back();
      switch (term_kind(term)) {
        case TERM_CALL:
          add(plan.tails, term);
          break;
        case TERM_PREFIX:
          if (term->last != nullptr) work.push_back(term->last);
          break;
        case TERM_SUMMATION:
          for (const proc_node* child = term->first; child != nullptr; child = child->next) work.push_back(child);
          break;
        case TERM_PARALLEL: {
          const proc_node* going_on = continuing_child(term, agent);
          for (const proc_node* child = term->first; child != nullptr; child = child->next) {
            if (child == going_on)
              work.push_back(child);
            else if (is_call(child))
              add(plan.runs, child);
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // The parameters that each body never uses: not acted on, sent or
  // compared, and passed on only to parameters that are never used either
  // (a parameter that a loop only hands round to itself). Their values make
  // no difference to what the agent does, so every start and jump passes
  // _nil for them, and no process holds a name it will never use. Every
  // parameter starts unused unless its body uses it itself; a parameter
  // passed on to a used one becomes used, until nothing changes.
  void find_unused() {
    struct passing {
      std::size_t from;   // the agent whose parameter is passed
      std::string param;  // that parameter
      std::size_t to;     // the callee
      std::string into;   // the callee's parameter
    };
    std::vector<passing> passings;
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) {
      agent_plan& plan = plans_[agent];
      std::unordered_set<std::string> params, used;
      for (const name_ref* param = plan.agent->params; param != nullptr; param = param->next)
        params.insert(text_of(param->entry));
      auto use = [&](const name_ref* ref) {
        if (ref != nullptr && params.contains(text_of(ref->entry))) used.insert(text_of(ref->entry));
      };
      std::vector<const proc_node*> work;
      if (plan.agent->body != nullptr) work.push_back(plan.agent->body);
      while (!work.empty()) {
        const proc_node* term = work.back();
        work.pop_back();
        for (const match_node* match = term->guard; match != nullptr; match = match->next) {
          use(match->left);
          use(match->right);
        }
        switch (term_kind(term)) {
          case TERM_PREFIX:
            use(term->prefix->subject);
            if (term->prefix->action == ACTION_OUTPUT)
              for (const name_ref* object = term->prefix->objects; object != nullptr; object = object->next)
                use(object);
            if (term->last != nullptr) work.push_back(term->last);
            break;
          case TERM_SUMMATION:
          case TERM_PARALLEL:
            for (const proc_node* child = term->first; child != nullptr; child = child->next) work.push_back(child);
            break;
          case TERM_CALL: {
            const std::size_t to = index_of(term->call->agent);
            const name_ref* into = term->call->agent->params;
            for (const name_ref* arg = term->call->args; arg != nullptr; arg = arg->next) {
              const std::string name = text_of(arg->entry);
              if (params.contains(name)) {
                if (to == no_agent || into == nullptr)
                  used.insert(name);
                else
                  passings.push_back({agent, name, to, text_of(into->entry)});
              }
              if (into != nullptr) into = into->next;
            }
            break;
          }
          default:
            break;
        }
      }
      for (const std::string& param : params)
        if (!used.contains(param)) plan.unused.insert(param);
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (const passing& pass : passings)
        if (!plans_[pass.to].unused.contains(pass.into) && plans_[pass.from].unused.erase(pass.param) > 0)
          changed = true;
    }
  }

  void mark_loops() {
    group_.resize(plans_.size());
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) group_[agent] = agent;
    for (std::size_t agent = 0; agent < plans_.size(); ++agent)
      for (std::size_t to : plans_[agent].tails) {
        const std::size_t a = group_of(agent), b = group_of(to);
        if (a != b) group_[std::max(a, b)] = std::min(a, b);
      }
    std::vector<std::vector<std::size_t>> jumps;
    for (const agent_plan& plan : plans_) jumps.push_back(plan.tails);
    const components loops(jumps);
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) plans_[agent].on_loop = loops.on_cycle(agent);
    // Recursion through any call: a server that starts itself anew beside
    // its reply (p(r).('r.0 | S(p))) is as recursive as one that jumps.
    std::vector<std::vector<std::size_t>> calls;
    for (const agent_plan& plan : plans_) {
      calls.push_back(plan.tails);
      calls.back().insert(calls.back().end(), plan.runs.begin(), plan.runs.end());
    }
    const components cycles(calls);
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) plans_[agent].recursive = cycles.on_cycle(agent);
  }

  // The agents init starts run as processes; an agent that a started
  // process runs again and again (from a section on a loop, from a worker,
  // or along a cycle of runs) is served by workers, and every other agent
  // that a started process runs is a process of its own.
  void start_processes() {
    const std::size_t n = plans_.size();
    std::vector<bool> started(n, false);
    std::vector<std::size_t> work;
    for (std::size_t agent = 0; agent < n; ++agent)
      if (plans_[agent].agent->call_count == 0) {
        started[agent] = true;
        plans_[agent].process = true;
        work.push_back(agent);
      }
    // The runs of each started agent's proctype, and whether each is in a
    // section on a loop.
    std::vector<std::vector<std::size_t>> runs(n);
    std::vector<std::vector<bool>> looping(n);
    while (!work.empty()) {
      const std::size_t agent = work.back();
      work.pop_back();
      for (std::size_t section : sections(agent))
        for (std::size_t run : plans_[section].runs) {
          runs[agent].push_back(run);
          looping[agent].push_back(plans_[section].on_loop);
          if (!started[run]) {
            started[run] = true;
            work.push_back(run);
          }
        }
    }
    const components cycles(runs);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t agent = 0; agent < n; ++agent)
        for (std::size_t i = 0; i < runs[agent].size(); ++i) {
          const std::size_t run = runs[agent][i];
          const bool again = looping[agent][i] || plans_[agent].worker || cycles.together(agent, run);
          if (again && !plans_[run].worker) {
            plans_[run].worker = true;
            changed = true;
          }
        }
    }
    for (std::size_t agent = 0; agent < n; ++agent)
      for (std::size_t run : runs[agent])
        if (!plans_[run].worker) plans_[run].process = true;
  }

  std::vector<agent_plan> plans_;
  std::unordered_map<const agent_def*, std::size_t> index_;
  std::vector<std::size_t> group_;  // union-find over the jumps: towards the first agent of a group
};

// Texts that a generated label or variable must not take: every name and
// agent of the model.
class taken_texts {
 public:
  explicit taken_texts(const process_model& model) {
    for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
      if (agent->name != nullptr) texts_.insert(agent->name);
      for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next)
        if (entry->text != nullptr) texts_.insert(entry->text);
    }
    for (const name_ref* ref : {model.free_channels, model.init_channels})
      for (; ref != nullptr; ref = ref->next) texts_.insert(text_of(ref->entry));
  }

  // base, else base followed by "_1", "_2"...: the first that is free; it is taken from now on.
  std::string claim(const std::string& base) {
    std::string text = base;
    for (int k = 1; texts_.contains(text); ++k) text = base + "_" + std::to_string(k);
    texts_.insert(text);
    return text;
  }

 private:
  std::unordered_set<std::string> texts_;
};

void append_tabs(std::string& out, int depth) {
  if (depth > 0) out.append(static_cast<std::size_t>(depth), '\t');
}

// The fields of a message of arity names: "mtype" for none.
std::string signature(int arity) {
  if (arity <= 0) return "mtype";
  std::string fields = "chan";
  for (int i = 1; i < arity; ++i) fields += ", chan";
  return fields;
}

// The pools of channels that fresh names are drawn from: one array per
// message signature, a count per channel of the variables that hold it, and
// the macros that take a channel and keep the counts.
class pool_set {
 public:
  // Each pool has at least size channels, and at least as many as the model
  // surely holds at once: the fresh names of one section (drawn together
  // when it is entered), and those of the processes that init starts (drawn
  // together by init).
  pool_set(const loop_plan& plan, const name_sorts& sorts, int size) : sorts_(sorts) {
    const std::size_t n = plan.agents().size();
    std::vector<bool> reached(n, false);
    for (std::size_t agent = 0; agent < n; ++agent)
      if (plan.agents()[agent].process || plan.agents()[agent].worker)
        for (std::size_t section : plan.sections(agent)) reached[section] = true;
    std::unordered_map<int, int> held;  // by arity: the names init draws
    for (std::size_t agent = 0; agent < n; ++agent) {
      const agent_plan& plan_of = plan.agents()[agent];
      std::unordered_map<int, int> section;  // by arity: the names the section draws
      for (const name_entry* fresh : plan_of.fresh) {
        const int arity = std::max(fresh->arity, 0);
        if (std::find(arities_.begin(), arities_.end(), arity) == arities_.end()) arities_.push_back(arity);
        pooled_.insert(sorts.sort_of(fresh));
        if (reached[agent]) ++section[arity];
        if (plan_of.process && plan_of.agent->call_count == 0) ++held[arity];
      }
      for (const auto& [arity, count] : section) bound_[arity] = std::max(bound_[arity], count);
    }
    for (const auto& [arity, count] : held) bound_[arity] = std::max(bound_[arity], count);
    std::sort(arities_.begin(), arities_.end());
    for (int arity : arities_) bound_[arity] = std::max(bound_[arity], size);
  }

  bool empty() const { return arities_.empty(); }
  int channels() const {
    int total = 0;
    for (int arity : arities_) total += bound_.at(arity);
    return total;
  }

  // The take of a channel counts as free one that only workers that have
  // done their last action hold (they give it up in their next step, and
  // use it no more): _finished(c) counts those holders.
  void count_finished() { finished_ = true; }

  // Whether a variable of entry may hold a channel of a pool.
  bool counted(const name_entry* entry) const {
    const uint32_t sort = sorts_.sort_of(entry);
    return sort != name_sorts::no_sort && pooled_.contains(sort);
  }

  // The statement that draws fresh's channel into the variable name.
  std::string take(const name_entry* fresh, const std::string& name) const {
    return name_of(std::max(fresh->arity, 0)) + "_take(" + name + ")";
  }

  // The pools, and the count of the holders of every channel of the model
  // (channels are numbered from 1 in the order they are made, and there are
  // channels of them), by the channel's number.
  std::string declarations(int channels) const {
    if (empty()) return {};
    std::string out = "/* --- Pools of channels for fresh names ---*/\n\n";
    for (int arity : arities_)
      out += "chan " + name_of(arity) + "[" + std::to_string(bound_.at(arity)) + "] = [0] of { " + signature(arity) +
             " };\n";
    out += "byte _refs[" + std::to_string(channels + 1) + "];\n";
    // Number 0 is no channel (_nil): its count, which every variable set to
    // or from _nil would move, stays 0, so that it tells no states apart. A
    // drop never takes a count below 0 (the count of a channel that is
    // dropped is at least 1), so that SPIN's replay of a trail finds no
    // value truncated in a byte.
    out += "#define _hold(v) _refs[v]++; _refs[0] = 0\n#define _drop(v) _refs[v] = _refs[v] - (_refs[v] > 0)\n";
    if (finished_) out += "#define _finished(_c) 0\n";
    for (int arity : arities_) {
      const std::string pool = name_of(arity), next = pool + "_next", n = std::to_string(bound_.at(arity));
      const std::string channel = pool + "[" + next + "]";
      out += "byte " + next + ";\n";
      out += "#define " + pool + "_take(v) " + next + " = 0; do :: " + next + " < " + n + " && _refs[" + channel +
             "] != " + (finished_ ? "_finished(" + channel + ")" : std::string("0")) + " -> " + next +
             "++ :: else -> break od; assert(" + next + " < " + n + "); v = " + channel + "; _refs[v]++; " + next +
             " = 0\n";
    }
    return out + "\n";
  }

 private:
  static std::string name_of(int arity) {
    if (arity == 0) return "_pool_mtype";
    std::string name = "_pool";
    for (int i = 0; i < arity; ++i) name += "_chan";
    return name;
  }

  const name_sorts& sorts_;
  std::unordered_map<int, int> bound_;  // by arity: the channels of the pool
  bool finished_ = false;
  std::vector<int> arities_;
  std::unordered_set<uint32_t> pooled_;
};

// The statements that start a process of agent (proctype u) with args: its
// section's fresh names are drawn by the starter, into _fresh0, _fresh1...,
// and passed with the arguments, so that processes started together draw in
// the order of their starts; where u has several entries, the entry's
// number comes first, and _nil for every parameter of another entry and
// every parameter that the agent never uses. temps
// grows to the number of _fresh variables used, padded is set when _nil is.
std::vector<std::string> start_process(const unit& u, const agent_plan& agent, const name_ref* args,
                                       const pool_set& pools, int& temps, bool& padded) {
  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::string>> values;  // parameter text, value
  const name_ref* arg = args;
  for (const name_ref* own = agent.agent->params; own != nullptr && arg != nullptr; own = own->next, arg = arg->next)
    if (!agent.unused.contains(text_of(own->entry))) values.emplace_back(text_of(own->entry), text_of(arg->entry));
  for (std::size_t i = 0; i < agent.fresh.size(); ++i) {
    const std::string temp = "_fresh" + std::to_string(i);
    steps.push_back(pools.take(agent.fresh[i], temp));
    values.emplace_back(text_of(agent.fresh[i]), temp);
  }
  temps = std::max(temps, static_cast<int>(agent.fresh.size()));
  std::string run = "run " + u.name + "(";
  if (u.entries.size() > 1) run += std::to_string(agent.entry) + (u.params.empty() ? "" : ", ");
  for (std::size_t i = 0; i < u.params.size(); ++i) {
    std::string value = "_nil";
    for (const auto& [param, given] : values)
      if (param == u.params[i]) value = given;
    padded = padded || value == "_nil";
    run += (i == 0 ? "" : ", ") + value;
  }
  steps.push_back(run + ")");
  // The new process holds the fresh names now: the starter's copies go.
  for (std::size_t i = 0; i < agent.fresh.size(); ++i) steps.push_back("_fresh" + std::to_string(i) + " = _nil");
  padded = padded || !agent.fresh.empty();
  return steps;
}

// One proctype: the processes of a group's started agents, or its workers.
class proctype_writer {
 public:
  // finished: the terms of _finished for the workers written before.
  proctype_writer(loop_plan& plan, std::vector<unit>& units, const pool_set& pools, taken_texts& taken,
                  std::size_t self, int workers, std::string& finished)
      : plan_(plan), units_(units), pools_(pools), taken_(taken), self_(units[self]), workers_(workers),
        finished_(finished) {
    name_variables();
  }

  void write(std::string& out) {
    std::string sections;
    for (std::size_t i = 0; i < self_.sections.size(); ++i) {
      agent_plan& section = plan_.agents()[self_.sections[i]];
      write_section(sections, section, i + 1 == self_.sections.size());
    }
    std::string body;
    if (self_.worker) {
      // The done label stands before the sections, so that a claim of a
      // worker in them (the workers' own starts) may refer to it: SPIN takes
      // a remote reference only to a label written before it. A worker that
      // has done its last action gives up what it holds and goes back to
      // waiting in one step; the jump in front is no step of SPIN's.
      body += "\tgoto " + wait_ + ";\n" + done_ + ":\n\tatomic { " + joined(release_steps()) + " };\n";
      write_worker_start(body);
      body += sections;
    } else {
      write_process_start(body);
      const bool done = counted_.empty() ? needs_done_ : needs_done_ || falls_through_;
      if (!done && !end_.empty()) {
        // The last step written falls through to the end by itself.
        const std::string jump = "goto " + end_ + ";\n";
        if (sections.ends_with(jump)) {
          sections.resize(sections.size() - jump.size());
          while (!sections.empty() && sections.back() == '\t') sections.pop_back();
          if (sections.find(jump) == std::string::npos) end_.clear();
        }
      }
      body += sections;
      if (!counted_.empty()) {
        // What the process holds is given up when it ends.
        if (done) body += done_ + ":\n\tatomic { " + joined(release_steps()) + " };\n";
      } else if (done) {
        body += done_ + ":\n\tskip\n";
      }
      // Where the last action gave up what the process holds, it jumps past
      // the done step to the end.
      if (!end_.empty()) body += end_ + ":\n\tskip\n";
    }

    if (self_.worker) {
      // From here on (this worker's own takes included), a channel that only
      // workers of this proctype at their done label hold counts as free
      // too: the done label stands before every take of the proctype.
      std::string terms;
      for (int i = 0; i < workers_; ++i) {
        const std::string worker = self_.name + "[" + std::to_string(self_.first_pid + i) + "]";
        for (const std::string& name : plain_order_)
          if (counted_.contains(name))
            terms += std::string(finished_.empty() && terms.empty() ? "" : " + ") + "(" + worker + "@" + done_ +
                     " && " + worker + ":" + name + " == _c -> 1 : 0)";
      }
      if (!terms.empty()) {
        finished_ += terms;
        out += "#undef _finished\n#define _finished(_c) (" + finished_ + ")\n\n";
      }
    }

    std::string agents;
    for (std::size_t entry : self_.entries)
      agents += std::string(agents.empty() ? "" : ", ") + plan_.agents()[entry].agent->name;
    const bool several = self_.entries.size() > 1;
    out += std::string("/* Agent") + (several ? "s " : " ") + agents;
    if (self_.worker) {
      out += std::string(several ? ", as workers" : ", as a worker") + ": started by messages on " +
             plan_.agents()[self_.entries[0]].start_channel;
      for (std::size_t entry : self_.entries)
        if (plan_.agents()[entry].start_channel != plan_.agents()[self_.entries[0]].start_channel) {
          out += " and others";
          break;
        }
      out += " */\nproctype " + self_.name + "()\n{\n";
    } else {
      if (several) out += ": a process enters at the section that _entry names";
      out += " */\nproctype " + self_.name + "(";
      if (several) out += std::string("byte _entry") + (self_.params.empty() ? "" : "; ");
      for (std::size_t i = 0; i < self_.params.size(); ++i) out += (i == 0 ? "chan " : ", ") + self_.params[i];
      out += ")\n{\n";
    }
    bool declared = false;
    if (needs_nil_) {
      out += "\tchan _nil;\n";
      declared = true;
    }
    for (int i = 0; i < swaps_; ++i) {
      out += "\tchan _swap" + std::to_string(i) + ";\n";
      declared = true;
    }
    for (int i = 0; i < fresh_temps_; ++i) {
      out += "\tchan _fresh" + std::to_string(i) + ";\n";
      declared = true;
    }
    for (const std::string& name : plain_order_) {
      if (params_.contains(name)) continue;
      out += "\tchan " + name + ";\n";
      declared = true;
    }
    if (declared) out += "\n";
    out += body;
    out += "}\n\n";
  }

 private:
  // The fresh names of entry's section drawn, as the steps of a process or
  // worker that enters there.
  std::vector<std::string> takes(const agent_plan& entry) const {
    std::vector<std::string> steps;
    for (const name_entry* fresh : entry.fresh) steps.push_back(pools_.take(fresh, text_of(fresh)));
    return steps;
  }

  // The steps that give up everything the process holds (a variable that
  // is _nil already gives up nothing), and for a worker its return to the
  // idle ones: the end of a process or of a worker's round.
  std::vector<std::string> release_steps() {
    std::vector<std::string> steps;
    for (const std::string& name : plain_order_) {
      if (counted_.contains(name)) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
      needs_nil_ = true;
    }
    if (self_.worker) steps.push_back(self_.idle_count + "++");
    return steps;
  }

  // Whether the process must give up what it holds when it ends.
  bool releases() const { return self_.worker || !counted_.empty(); }

  // Whether a last action of kind action can give up what the process
  // holds in its own step. Not a send: SPIN gives control to the receiver
  // of a rendezvous, and the rest of the sender's atomic block is a step of
  // its own, taken later.
  bool ends_in_step(int action) const { return releases() && action != ACTION_OUTPUT; }

  // Where a process goes after a last step that gave up what it holds: a
  // worker to its waiting, a process past its done step to its end.
  std::string after_end() {
    if (self_.worker) return wait_;
    if (end_.empty()) end_ = taken_.claim(plan_.agents()[self_.entries[0]].agent->name + std::string("_end"));
    return end_;
  }

  static std::string joined(const std::vector<std::string>& steps) {
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) text += (i == 0 ? "" : "; ") + steps[i];
    return text;
  }

  // A process (whose starter drew its fresh names) with several entries
  // first goes to the section that _entry names.
  void write_process_start(std::string& body) {
    if (self_.entries.size() == 1) return;
    body += "\tif\n";
    for (std::size_t entry : self_.entries) {
      const agent_plan& plan = plan_.agents()[entry];
      body += "\t::\t_entry == " + std::to_string(plan.entry) + " ->\n\t\tgoto " + plan.label + ";\n";
    }
    body += "\tfi;\n";
  }

  // A worker waits for a start message, counts the names it receives,
  // draws the fresh names of the section it enters, all in one step. A
  // receive with a constant takes only the messages that carry it.
  void write_worker_start(std::string& body) {
    const bool several = self_.entries.size() > 1;
    body += wait_ + ":\n";
    if (several) body += "\tif\n";
    for (std::size_t entry : self_.entries) {
      const agent_plan& plan = plan_.agents()[entry];
      std::string receive = plan.start_channel + "?" + std::to_string(plan.worker_number);
      std::vector<std::string> steps;
      for (const name_ref* param = plan.agent->params; param != nullptr; param = param->next) {
        const std::string name = text_of(param->entry);
        const bool unused = plan.unused.contains(name);  // the message carries _nil
        receive += ", " + (unused ? std::string("_") : name);
        if (!unused && counted_.contains(name)) steps.push_back("_hold(" + name + ")");
      }
      steps.insert(steps.begin(), receive);
      for (std::string& take : takes(plan)) steps.push_back(std::move(take));
      if (several) steps.push_back("goto " + plan.label);
      body += std::string(several ? "\t::\t" : "\t") + "atomic { " + joined(steps) + " }" + (several ? "\n" : ";\n");
    }
    if (several) body += "\tfi;\n";
  }

  // One variable per text: parameters, received and restricted names of
  // every section.
  void name_variables() {
    if (!self_.worker) params_.insert(self_.params.begin(), self_.params.end());
    for (std::size_t index : self_.sections) {
      const agent_plan& section = plan_.agents()[index];
      add_plain_params(section.agent);
      for (const name_ref* local = section.agent->local_channels; local != nullptr; local = local->next) {
        add_plain(text_of(local->entry));
        if (pools_.counted(local->entry)) counted_.insert(text_of(local->entry));
      }
    }
    done_ = self_.done;
    if (self_.worker) wait_ = taken_.claim("end_" + self_.name);
  }

  void add_plain_params(const agent_def* agent) {
    for (const name_ref* param = agent->params; param != nullptr; param = param->next) {
      add_plain(text_of(param->entry));
      if (pools_.counted(param->entry)) counted_.insert(text_of(param->entry));
    }
  }

  void add_plain(const std::string& text) {
    if (plain_.insert(text).second) plain_order_.push_back(text);
  }

  static std::string name_of(const name_ref* ref) {
    return ref == nullptr || ref->entry == nullptr ? std::string() : std::string(text_of(ref->entry));
  }

  // A piece of work of the explicit stack: write a term, write a text, or
  // cut the path back once the terms after a statement are written.
  struct task {
    const proc_node* term;  // none: text, or a cut of the path
    int depth;
    bool indent;
    std::string text;
    std::size_t path = SIZE_MAX;  // with no term and no text: the length to cut the path back to
    std::vector<std::string> held = {};  // the variables that may hold a name where the term starts
    bool opens_option = false;           // a branch of a choice: its first statement decides the branch
  };

  void write_section(std::string& out, agent_plan& section, bool last) {
    agent_def* agent = section.agent;
    out += "/* " + std::string(agent->name) + "(";
    for (const name_ref* param = agent->params; param != nullptr; param = param->next)
      out += std::string(param == agent->params ? "" : ", ") + text_of(param->entry);
    out += ") */\n" + section.label + ":\n";
    if (!section.idle_label.empty()) out += section.idle_label + ":\n";
    section_ = &section;
    path_.clear();
    if (agent->body == nullptr) {
      if (!section.defined) out += "\t/* " + std::string(agent->name) + " is not defined */\n";
      out += "\tskip;\n";
    } else {
      const liveness live(agent->body, unused_);
      live_ = &live;
      write_term(out, agent->body, entry_held(section));
      live_ = nullptr;
    }
    // The last section falls through to the end of the proctype, where the
    // done label stands when there is one.
    falls_through_ = !always_jumps(agent->body);
    // A worker's done label stands before its sections.
    if ((!last || self_.worker) && falls_through_) {
      out += "\tgoto " + done_ + ";\n";
      needs_done_ = true;
    }
  }

  // What a process may hold when it enters section: the parameters that it
  // uses and its fresh names. Every other variable is _nil there: the jump
  // that enters resets what it leaves dead, a worker's round ends with all
  // of them reset, and a starter passes _nil for what is no parameter of the
  // entry and for the parameters that the section never uses.
  std::vector<std::string> entry_held(const agent_plan& section) const {
    std::vector<std::string> held;
    auto add = [&held](const std::string& name) {
      if (std::find(held.begin(), held.end(), name) == held.end()) held.push_back(name);
    };
    for (const name_ref* param = section.agent->params; param != nullptr; param = param->next)
      if (plain_.contains(text_of(param->entry)) && !section.unused.contains(text_of(param->entry)))
        add(text_of(param->entry));
    for (const name_entry* fresh : section.fresh) add(text_of(fresh));
    return held;
  }

  // Whether every way through term ends in a jump, so that nothing falls
  // through into the next section.
  bool always_jumps(const proc_node* term) {
    while (term != nullptr) {
      switch (term_kind(term)) {
        case TERM_CALL:
          return true;
        case TERM_PREFIX:
          // A last action that gives up what the process holds jumps on.
          if (term->last == nullptr) return ends_in_step(term->prefix->action);
          term = term->last;
          continue;
        case TERM_SUMMATION:
          for (const proc_node* child = term->first; child != nullptr; child = child->next)
            if (!always_jumps(child)) return false;
          return true;
        case TERM_PARALLEL:
          term = continuing_child(term, section_->agent);
          continue;
        case TERM_END:  // a branch that ends the process: it jumps on where it gives up what it holds
          return releases();
        default:
          return false;
      }
    }
    return false;
  }

  void write_guard(std::string& out, const match_node* guard) {
    for (const match_node* match = guard; match != nullptr; match = match->next)
      out += name_of(match->left) + (match->negated == 0 ? " == " : " != ") + name_of(match->right) +
             (match->next != nullptr ? " && " : " ->\n");
  }

  // Writes the section's body. Each term starts with the variables that may
  // hold a name there; every step gives back those of them that nothing
  // after it can use (see give_back), so a branch of a choice starts with
  // what the choice holds and gives back in its first step what it does not
  // use.
  void write_term(std::string& out, const proc_node* root, std::vector<std::string> held) {
    std::vector<task> work;
    work.push_back({root, 1, true, {}, SIZE_MAX, std::move(held)});
    while (!work.empty()) {
      task next = std::move(work.back());
      work.pop_back();
      if (next.term == nullptr) {
        if (next.path != SIZE_MAX)
          path_.resize(next.path);
        else
          out += next.text;
        continue;
      }
      const proc_node* term = next.term;
      int d = next.depth;
      if (next.indent) append_tabs(out, d);
      bool opens_option = next.opens_option;
      if (term->guard != nullptr) {
        write_guard(out, term->guard);
        work.push_back({nullptr, 0, false, {}, path_.size()});
        path_.push_back(false);
        ++d;
        append_tabs(out, d);
        opens_option = false;  // the guard is the statement that decides the branch
      }
      switch (term_kind(term)) {
        case TERM_PREFIX: {
          const prefix_node* prefix = term->prefix;
          // SPIN refuses a jump into a d_step: the label of a section whose
          // body is this step alone stands in front of it.
          opens_section_ = term == section_->agent->body && term->guard == nullptr;
          write_prefix(out, term, d, next.held, opens_option);
          if (term->last != nullptr) {
            work.push_back({nullptr, 0, false, {}, path_.size()});
            path_.push_back(prefix->action == ACTION_SILENT);
            work.push_back({term->last, d, true, {}, SIZE_MAX, std::move(next.held)});
          }
          break;
        }
        case TERM_SUMMATION: {
          out += "if\n";
          std::string fi;
          append_tabs(fi, d);
          fi += "fi\n";
          work.push_back({nullptr, 0, false, fi});
          std::vector<const proc_node*> children;
          for (const proc_node* child = term->first; child != nullptr; child = child->next) children.push_back(child);
          for (std::size_t i = children.size(); i-- > 0;) {
            work.push_back({children[i], d + 1, false, {}, SIZE_MAX, next.held, true});
            std::string option;
            append_tabs(option, d);
            option += "::\t";
            work.push_back({nullptr, 0, false, option});
          }
          break;
        }
        case TERM_PARALLEL:
          write_parallel(out, work, term, d, std::move(next.held), opens_option);
          break;
        case TERM_CALL:
          // SPIN refuses a jump into a d_step: a section that is a call alone
          // assigns in an atomic block instead.
          write_jump(out, term->call, d, next.held, term == section_->agent->body && term->guard == nullptr);
          break;
        case TERM_END:
          // A branch that ends once its guard holds: one step; the process
          // then ends where the section falls through. Where the process
          // holds names or is a worker, the step gives up everything and
          // jumps on.
          opens_section_ = false;
          write_plain_step(out, {}, d, true, next.held);
          break;
        default:
          break;
      }
    }
  }

  // The variables of held that nothing can use once a step is done, live
  // telling what can use them after it: they are given back in that step and
  // leave held. The order is held's, so that the steps read in the order of
  // the names' binders.
  template <class Live>
  static std::vector<std::string> dead(std::vector<std::string>& held, const Live& live) {
    std::vector<std::string> gone;
    std::erase_if(held, [&](const std::string& name) {
      if (live(name)) return false;
      gone.push_back(name);
      return true;
    });
    return gone;
  }

  // The steps that give back names: a counted variable's count goes down,
  // and every variable is reset to _nil, so that states that differ only in
  // a value nobody reads again are one state.
  std::vector<std::string> give_back(const std::vector<std::string>& names) {
    std::vector<std::string> steps;
    for (const std::string& name : names) {
      if (counted_.contains(name)) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
      needs_nil_ = true;
    }
    return steps;
  }

  // Where a give-back would be a step of its own, it is worth it only for a
  // counted variable, whose channel the pool gets back: names of which none
  // is counted are left to a later step (they go back into held, since they
  // still hold a name).
  std::vector<std::string> worth_own_step(std::vector<std::string> names, std::vector<std::string>& held) const {
    if (std::any_of(names.begin(), names.end(), [this](const std::string& name) { return counted_.contains(name); }))
      return names;
    held.insert(held.end(), names.begin(), names.end());
    return {};
  }

  // Everything the process holds given up, and a worker's return to its
  // idle ones: the last step of a process or of a worker's round. Only what
  // held names can hold a name; the rest is _nil already.
  std::vector<std::string> release_held(const std::vector<std::string>& held) {
    std::vector<std::string> steps = give_back(held);
    if (self_.worker) steps.push_back(self_.idle_count + "++");
    return steps;
  }

  // A step that does nothing but give back the names gone: that of a silent
  // action. The last step of a process that holds names, or of a worker (a
  // last silent action, a branch that ends), gives up everything instead,
  // and jumps on; one of a process that holds nothing is a skip.
  void write_plain_step(std::string& out, const std::vector<std::string>& gone, int d, bool last,
                        const std::vector<std::string>& held) {
    const char* block = opens_section_ ? "atomic { " : "d_step { ";
    if (last && releases()) {
      const std::vector<std::string> steps = release_held(held);
      out += steps.empty() ? std::string("skip;\n") : block + joined(steps) + " };\n";
      append_tabs(out, d);
      out += "goto " + after_end() + ";\n";
      return;
    }
    const std::vector<std::string> steps = give_back(gone);
    out += steps.empty() ? std::string("skip;\n") : block + joined(steps) + " };\n";
  }

  // An action. Its step gives back what nothing after it can use (the
  // subject and the names sent included, at their last use), counts what a
  // receive holds, and receives into a placeholder what nothing uses. A last
  // action that is not a send gives up everything the process holds in its
  // own step and jumps on. held is updated to what may hold a name after
  // the action.
  void write_prefix(std::string& out, const proc_node* term, int d, std::vector<std::string>& held,
                    bool opens_option) {
    const prefix_node* prefix = term->prefix;
    const bool last = term->last == nullptr;
    const auto after = [this, term](const std::string& name) { return live_->uses(term->last, name); };
    if (prefix->action == ACTION_SILENT) {
      out += "/* silent action */\n";
      append_tabs(out, d);
      write_plain_step(out, last ? std::vector<std::string>{} : dead(held, after), d, last, held);
      return;
    }
    std::string action = name_of(prefix->subject) + (prefix->action == ACTION_INPUT ? "?" : "!");
    if (prefix->subject->entry->arity == 0) action += "SYNC";
    if (last && ends_in_step(prefix->action)) {
      for (const name_ref* object = prefix->objects; object != nullptr; object = object->next)
        action += object->next != nullptr ? "_, " : "_";
      const std::vector<std::string> steps = release_held(held);
      out += steps.empty() ? action + ";\n" : "atomic { " + action + "; " + joined(steps) + " };\n";
      append_tabs(out, d);
      out += "goto " + after_end() + ";\n";
      return;
    }
    if (prefix->action == ACTION_OUTPUT) {
      write_send(out, term, action, held, after, opens_option);
      return;
    }
    // A receive: the names gone are given back after it, in its step (the
    // receive decides whether the step can be taken).
    const std::vector<std::string> gone = dead(held, after);
    std::vector<std::string> steps;
    for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
      bool again = false;  // received again by a later field: the placeholder
      for (const name_ref* later = object->next; later != nullptr && !again; later = later->next)
        again = later->entry == object->entry;
      const std::string name = name_of(object);
      const bool used = !again && after(name);
      action += used ? name : std::string("_");
      if (object->next != nullptr) action += ", ";
      if (!used) continue;
      held.push_back(name);
      if (counted_.contains(name)) steps.push_back("_hold(" + name + ")");
    }
    for (std::string& step : give_back(gone)) steps.push_back(std::move(step));
    out += steps.empty() ? action + ";\n" : "atomic { " + action + "; " + joined(steps) + " };\n";
  }

  // A send and the names it leaves dead. Those that the send itself uses
  // (its subject, the names it sends) go back after it, in its atomic block:
  // SPIN hands control to the receiver of a rendezvous, so that part is a
  // step of the sender's own, taken later; it is sound, since the sender
  // uses them no more and a late give-back only keeps a channel from the
  // pool a little longer. The others go back before it in the same block,
  // except at the first statement of a branch of a choice, which must stay
  // the send (the first statement of an atomic block decides whether the
  // branch can be taken). After a last send the done step follows, which
  // gives up everything; before a jump, a silent action or a parallel
  // composition, the next step is taken as soon as the part after the send
  // would be, and gives them back itself.
  template <class Live>
  void write_send(std::string& out, const proc_node* term, std::string action, std::vector<std::string>& held,
                  const Live& after, bool opens_option) {
    const prefix_node* prefix = term->prefix;
    std::unordered_set<std::string> used;
    if (prefix->subject != nullptr) used.insert(name_of(prefix->subject));
    for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
      used.insert(name_of(object));
      action += name_of(object) + (object->next != nullptr ? ", " : "");
    }
    std::vector<std::string> before, behind;
    for (std::string& name : dead(held, after))
      (opens_option || used.contains(name) ? behind : before).push_back(std::move(name));
    before = worth_own_step(std::move(before), held);
    if (next_step_gives_back(term->last)) {
      held.insert(held.end(), behind.begin(), behind.end());
      behind.clear();
    }
    behind = worth_own_step(std::move(behind), held);
    if (before.empty() && behind.empty()) {
      out += action + ";\n";
      return;
    }
    std::vector<std::string> steps = give_back(before);
    steps.push_back(action);
    for (std::string& step : give_back(behind)) steps.push_back(std::move(step));
    out += "atomic { " + joined(steps) + " };\n";
  }

  // Whether the statement after a send, next, is a step that can always be
  // taken and gives back what is dead: none (the done step), a jump, a
  // silent action or a parallel composition without guards.
  static bool next_step_gives_back(const proc_node* next) {
    if (next == nullptr) return true;
    if (next->guard != nullptr) return false;
    switch (term_kind(next)) {
      case TERM_CALL:
        return true;
      case TERM_PREFIX:
        return next->prefix->action == ACTION_SILENT;
      case TERM_PARALLEL:
        for (const proc_node* child = next->first; child != nullptr; child = child->next)
          if (child->guard != nullptr) return false;
        return true;
      default:
        return false;
    }
  }

  // Whether one of the operands of a parallel composition in list uses name.
  bool used_by(const std::vector<const proc_node*>& list, const std::string& name) const {
    return std::any_of(list.begin(), list.end(), [&](const proc_node* child) { return live_->uses(child, name); });
  }

  // The starts of a parallel composition inside one atomic block (runs first,
  // then the start messages to workers, since a message ends the block's
  // atomicity), and the operand that continues the process: inside the
  // block when it is a jump, after it when it is a term of its own. What
  // none of them uses goes back first, so that the pools have it for the
  // fresh names of the processes started; what only the runs use, after the
  // runs; what only the messages use, after them (a step of its own, as
  // after a send).
  void write_parallel(std::string& out, std::vector<task>& work, const proc_node* term, int d,
                      std::vector<std::string> held, bool opens_option) {
    const int e = d + 1;
    const proc_node* going_on = continuing_child(term, section_->agent);
    const bool jump_inside = is_unguarded_call(going_on);
    std::vector<const proc_node*> starts, messages;
    const proc_node* after = nullptr;
    for (const proc_node* child = term->first; child != nullptr; child = child->next) {
      if (child->next == nullptr && !is_unguarded_call(child)) {
        after = child;
        break;
      }
      if (child == going_on && jump_inside) continue;
      (plan_.of(child->call->agent).worker ? messages : starts).push_back(child);
    }
    const auto continuing = [&](const std::string& name) { return live_->uses(going_on, name); };
    const auto later = [&](const std::string& name) { return used_by(messages, name) || continuing(name); };
    const auto any = [&](const std::string& name) { return used_by(starts, name) || later(name); };
    std::vector<std::string> first = dead(held, any);
    std::vector<std::string> after_runs = dead(held, later);
    // A guard first in the block decides, in a branch of a choice, whether
    // the branch can be taken: nothing goes in front of it.
    const proc_node* opening = !starts.empty() ? starts.front() : messages.empty() ? nullptr : messages.front();
    if (opens_option && opening != nullptr && opening->guard != nullptr) {
      first.insert(first.end(), after_runs.begin(), after_runs.end());
      after_runs = std::move(first);
      first.clear();
    }
    out += "atomic\t{\n";
    auto write_steps = [&](const std::vector<std::string>& names) {
      const std::vector<std::string> steps = give_back(names);
      if (steps.empty()) return;
      append_tabs(out, e);
      out += joined(steps) + ";\n";
    };
    write_steps(first);
    auto write_starts = [&](const std::vector<const proc_node*>& list) {
      for (const proc_node* child : list) {
        append_tabs(out, e);
        if (child->guard != nullptr) {
          // A guarded operand other than the last: as the library's form writes it.
          write_guard(out, child->guard);
          append_tabs(out, e + 1);
        }
        write_start(out, child->call, child->guard != nullptr ? e + 1 : e);
      }
    };
    write_starts(starts);
    write_steps(after_runs);
    write_starts(messages);
    if (after != nullptr) {
      std::vector<std::string> gone = dead(held, continuing);
      write_steps(messages.empty() ? gone : worth_own_step(std::move(gone), held));
      append_tabs(out, e);
      out += "}\n";
      work.push_back({after, e, true, {}, SIZE_MAX, std::move(held)});
      return;
    }
    if (jump_inside) {
      append_tabs(out, e);
      write_jump(out, going_on->call, e, held);
    }
    append_tabs(out, e);
    out += "}\n";
  }

  // A run of the callee's process, the arguments counted for its
  // parameters (_nil for those it never uses); or a start message to one of
// the callee's workers. A worker
  // that has done its last action but not yet gone back to waiting (its
  // last step may be taken later) counts as free: the message waits for it.
  void write_start(std::string& out, const agent_call* call, int d) {
    const agent_plan& callee = plan_.of(call->agent);
    if (callee.worker) {
      // The starter claims a worker in the step that checks for one, so that
      // two starters never count on the same one: the count goes below 0 by
      // the workers claimed while at their done labels. SPIN takes a
      // reference to a proctype written further on for an undeclared
      // variable: along a cycle of workers that start one another, the count
      // alone decides (a worker not yet back then counts as busy).
      const unit& workers = units_[callee.worker_unit];
      out += "assert(" + workers.idle_count;
      for (int i = 0; (workers.written || &workers == &self_) && i < workers_; ++i)
        out += " + " + workers.name + "[" + std::to_string(workers.first_pid + i) + "]@" + workers.done;
      out += " > 0);\n";
      append_tabs(out, d);
      out += workers.idle_count + "--;\n";
      append_tabs(out, d);
      out += callee.start_channel + "!" + std::to_string(callee.worker_number);
      for (const name_ref *arg = call->args, *param = call->agent->params; arg != nullptr;
           arg = arg->next, param = param != nullptr ? param->next : nullptr) {
        const bool unused = param != nullptr && callee.unused.contains(text_of(param->entry));
        out += ", " + (unused ? std::string("_nil") : name_of(arg));
        needs_nil_ = needs_nil_ || unused;
      }
      out += ";\n";
      return;
    }
    for (const name_ref *arg = call->args, *param = call->agent->params; arg != nullptr;
         arg = arg->next, param = param != nullptr ? param->next : nullptr)
      if (counted_.contains(name_of(arg)) && (param == nullptr || !callee.unused.contains(text_of(param->entry)))) {
        out += "_hold(" + name_of(arg) + ");\n";
        append_tabs(out, d);
      }
    bool padded = false;
    const std::vector<std::string> steps =
        start_process(units_[callee.process_unit], callee, call->args, pools_, fresh_temps_, padded);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) append_tabs(out, d);
      out += steps[i] + ";\n";
    }
    needs_nil_ = needs_nil_ || padded;
  }

  // The callee's parameters assigned all at once (a target that is also read
  // is saved first), every variable the call leaves dead reset, the callee's
  // fresh names drawn, and the jump. held is what may hold a name here. The
  // steps are one d_step, or an atomic block where a label stands in front of
  // them.
  void write_jump(std::string& out, const agent_call* call, int d, const std::vector<std::string>& held,
                  bool opens_section = false) {
    agent_plan& callee = plan_.of(call->agent);
    std::vector<std::pair<std::string, std::string>> moves;  // target, source
    const name_ref* arg = call->args;
    for (const name_ref* param = call->agent->params; param != nullptr && arg != nullptr;
         param = param->next, arg = arg->next) {
      std::string target = text_of(param->entry);
      std::string source = name_of(arg);
      // A parameter that the callee never uses is left _nil (reset below
      // where this section holds a name in it).
      if (target != source && !callee.unused.contains(target)) moves.emplace_back(std::move(target), std::move(source));
    }
    std::unordered_set<std::string> targets;
    for (const auto& move : moves) targets.insert(move.first);
    std::vector<std::string> steps;
    int swaps = 0;
    for (auto& [target, source] : moves) {
      if (!targets.contains(source)) continue;
      // source is overwritten by another move: read its value before.
      const std::string saved = "_swap" + std::to_string(swaps++);
      steps.push_back(saved + " = " + source);
      for (auto& other : moves)
        if (other.second == source) other.second = saved;
    }
    for (const auto& [target, source] : moves) {
      const bool counted = counted_.contains(target);
      if (counted) steps.push_back("_drop(" + target + ")");
      steps.push_back(target + " = " + source);
      if (counted) steps.push_back("_hold(" + target + ")");
    }
    for (int i = 0; i < swaps; ++i) steps.push_back("_swap" + std::to_string(i) + " = _nil");
    // Dead after the call: what the section still holds (its parameters, its
    // fresh names and the names received on the way here, less what was
    // given back on the way), unless the callee's parameters take it over.
    for (const std::string& name : held) {
      if (targets.contains(name)) continue;
      // A parameter of the callee that is passed its own value stays, unless
      // the callee never uses it.
      bool stays = false;
      for (const name_ref* param = call->agent->params; param != nullptr && !stays; param = param->next)
        stays = name == text_of(param->entry) && !callee.unused.contains(name);
      if (stays) continue;
      if (counted_.contains(name)) steps.push_back("_drop(" + name + ")");
      steps.push_back(name + " = _nil");
    }
    for (const name_entry* fresh : callee.fresh) steps.push_back(pools_.take(fresh, text_of(fresh)));
    swaps_ = std::max(swaps_, swaps);
    if (!steps.empty()) {
      needs_nil_ = needs_nil_ || swaps > 0 || std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
                     return step.size() > 7 && step.compare(step.size() - 7, 7, " = _nil") == 0;
                   });
      out += opens_section ? "atomic { " : "d_step { ";
      out += joined(steps) + " };\n";
      append_tabs(out, d);
    } else if (opens_section) {
      // The step that the library's run is: SPIN takes no loop of jumps
      // alone, and pan no loop of one step that changes nothing.
      out += "skip;\n";
      append_tabs(out, d);
      if (call->agent == section_->agent) {
        out += "skip;\n";
        append_tabs(out, d);
      }
    } else if (call->agent == section_->agent && path_.size() < 2 &&
               std::all_of(path_.begin(), path_.end(), [](bool silent) { return silent; })) {
      // pan takes no state whose one way out leads back to itself without a
      // condition: a loop of silent steps gets a second step, one that SPIN
      // does not fold into the first as it does a plain skip.
      for (std::size_t i = path_.size(); i < 2; ++i) {
        out += i == 1 ? "atomic { skip };\n" : "skip;\n";
        append_tabs(out, d);
      }
    }
    out += "goto " + callee.label + ";\n";
  }

  loop_plan& plan_;
  std::vector<unit>& units_;
  const pool_set& pools_;
  taken_texts& taken_;
  unit& self_;
  int workers_;  // of each worker proctype
  std::string& finished_;
  std::unordered_set<std::string> params_;  // of the proctype itself
  std::unordered_set<std::string> plain_;
  std::vector<std::string> plain_order_;
  std::unordered_set<std::string> counted_;  // variables that may hold a channel of a pool
  std::string done_;
  std::string wait_;  // of a worker
  std::string end_;   // of a process whose last step gives up what it holds, once used
  bool needs_done_ = false;
  bool falls_through_ = false;  // the section written last can end
  bool needs_nil_ = false;
  bool opens_section_ = false;  // the action being written is the first step of its section
  int swaps_ = 0;
  int fresh_temps_ = 0;  // _fresh variables of the starts written
  agent_plan* section_ = nullptr;
  const liveness* live_ = nullptr;  // of the section being written
  const liveness::unused_param unused_ = [this](const agent_def* callee, const char* param) {
    return plan_.of(callee).unused.contains(param);
  };
  std::vector<bool> path_;         // the statements on the way to the term being written: true for a silent action
};

int count(const name_ref* ref) {
  int n = 0;
  for (; ref != nullptr; ref = ref->next) ++n;
  return n;
}

// The proctypes of the model: a process proctype per group with agents
// started as processes, in table order of their first entries, and a worker
// proctype per group with agents served by workers.
std::vector<unit> make_units(loop_plan& plan) {
  std::vector<unit> units;
  std::unordered_map<std::size_t, std::size_t> process_units, worker_units;  // by group
  auto add = [&](std::unordered_map<std::size_t, std::size_t>& by_group, std::size_t agent, bool worker) {
    const auto [found, fresh] = by_group.emplace(plan.group_of(agent), units.size());
    if (fresh) {
      units.emplace_back();
      units.back().worker = worker;
    }
    units[found->second].entries.push_back(agent);
    return found->second;
  };
  for (std::size_t agent = 0; agent < plan.agents().size(); ++agent) {
    agent_plan& entry = plan.agents()[agent];
    if (entry.process) {
      entry.process_unit = add(process_units, agent, false);
      entry.entry = static_cast<int>(units[entry.process_unit].entries.size());
    }
    if (entry.worker) entry.worker_unit = add(worker_units, agent, true);
  }
  for (unit& u : units) {
    u.sections = plan.sections(u.entries);
    if (u.worker) continue;
    auto add = [&u](const char* text) {
      if (std::find(u.params.begin(), u.params.end(), text) == u.params.end()) u.params.emplace_back(text);
    };
    for (std::size_t entry : u.entries) {
      for (const name_ref* param = plan.agents()[entry].agent->params; param != nullptr; param = param->next)
        add(text_of(param->entry));
      for (const name_entry* fresh : plan.agents()[entry].fresh) add(text_of(fresh));  // drawn by the starter
    }
  }
  return units;
}

// The worker proctypes, each after the worker proctypes that it starts (in
// a depth-first walk from each in turn; a cycle is cut where the walk meets
// it).
std::vector<std::size_t> worker_order(const loop_plan& plan, const std::vector<unit>& units) {
  const std::size_t n = units.size();
  std::vector<std::vector<std::size_t>> starts(n);
  for (std::size_t u = 0; u < n; ++u) {
    if (!units[u].worker) continue;
    for (std::size_t section : units[u].sections)
      for (std::size_t run : plan.agents()[section].runs)
        if (plan.agents()[run].worker) starts[u].push_back(plan.agents()[run].worker_unit);
  }
  std::vector<std::size_t> order;
  std::vector<int> state(n, 0);  // 0 not seen, 1 on the walk, 2 placed
  for (std::size_t root = 0; root < n; ++root) {
    if (!units[root].worker || state[root] != 0) continue;
    std::vector<std::pair<std::size_t, std::size_t>> walk{{root, 0}};
    state[root] = 1;
    while (!walk.empty()) {
      auto& [at, next] = walk.back();
      if (next < starts[at].size()) {
        const std::size_t to = starts[at][next++];
        if (state[to] == 0) {
          state[to] = 1;
          walk.emplace_back(to, 0);
        }
        continue;
      }
      state[at] = 2;
      order.push_back(at);
      walk.pop_back();
    }
  }
  return order;
}

// The init process: the workers started first (so that their pids are
// known), then the agents without callers.
void write_loop_init(promela_writer& out, const process_model& model, const loop_plan& plan, const std::vector<unit>& units,
                     const std::vector<std::size_t>& workers, const pool_set& pools, int size) {
  std::string runs;
  bool padded = false;
  int temps = 0;
  for (std::size_t u : workers)
    for (int i = 0; i < size; ++i) runs += "\t\trun " + units[u].name + "();\n";
  for (const agent_plan& agent : plan.agents()) {
    if (agent.agent->call_count != 0 || agent.process_unit == no_agent) continue;
    for (const std::string& step : start_process(units[agent.process_unit], agent, agent.agent->params, pools, temps, padded))
      runs += "\t\t" + step + ";\n";
  }
  std::string locals = padded ? "\tchan _nil;\n" : "";
  for (int i = 0; i < temps; ++i) locals += "\tchan _fresh" + std::to_string(i) + ";\n";
  out.write_init(model, locals, &runs);
}

}  // namespace

int write_loop_model(promela_writer& out, const process_model& model, const loop_sizes& sizes) {
  agent_def* head = model.agent_table;
  const name_sorts sorts(head);
  loop_plan plan(head, sorts);
  pool_set pools(plan, sorts, sizes.pool);
  std::vector<unit> units = make_units(plan);
  // The workers of the agents whose parameters have one count share a start
  // channel; the first field of a message says which agent is started.
  int workers = 0;
  std::vector<int> start_channels;  // parameter counts
  for (const agent_plan& agent : plan.agents()) {
    if (!agent.worker) continue;
    ++workers;
    const int params = count(agent.agent->params);
    if (std::find(start_channels.begin(), start_channels.end(), params) == start_channels.end())
      start_channels.push_back(params);
  }
  std::sort(start_channels.begin(), start_channels.end());
  const int channels =
      pools.channels() + static_cast<int>(start_channels.size()) + count(model.free_channels) + count(model.init_channels);
  if (channels > spin_channel_limit) return channels;

  taken_texts taken(model);
  for (agent_plan& agent : plan.agents())
    if (agent.agent->name != nullptr) agent.label = taken.claim(std::string(agent.agent->name) + "_start");
  // An idle point: a process waiting at the first action of a recursive
  // agent's body, an input. An end label there makes a state in which every
  // process that has not ended is idle (or a worker waiting for its start)
  // a valid end state: the model at rest, not a deadlock.
  if (sizes.idle_ends)
    for (agent_plan& agent : plan.agents())
      if (agent.agent->name != nullptr && agent.recursive && waits_for_input(agent.agent->body))
        agent.idle_label = taken.claim("end_" + std::string(agent.agent->name) + "_idle");
  for (unit& u : units) {
    const std::string first = plan.agents()[u.entries[0]].agent->name;
    if (u.worker) {
      u.name = taken.claim(first + "_worker");
      u.idle_count = taken.claim("_workers_" + first + "_idle");
    } else {
      u.name = u.entries.size() == 1 ? first : taken.claim(first + "_group");
    }
    u.done = taken.claim(first + "_done");
  }
  const std::vector<std::size_t> order = worker_order(plan, units);
  int next_pid = 1;  // init is pid 0, and starts the workers first
  for (std::size_t u : order) {
    units[u].first_pid = next_pid;
    next_pid += sizes.workers;
  }

  std::string head_text;
  if (workers > 0) {
    head_text += "/* --- Workers: the processes of agents started on every round ---*/\n\n";
    const char* number = workers <= 255 ? "byte" : "short";
    std::unordered_map<int, std::string> start_channel;
    for (int params : start_channels) {
      std::string name = "_start";
      for (int i = 0; i < params; ++i) name += "_chan";
      name = taken.claim(name);
      std::string fields = number;
      for (int i = 0; i < params; ++i) fields += ", chan";
      head_text += "chan " + name + " = [0] of { " + fields + " };\n";
      start_channel.emplace(params, std::move(name));
    }
    int worker_number = 0;
    for (agent_plan& agent : plan.agents())
      if (agent.worker) {
        agent.worker_number = ++worker_number;
        agent.start_channel = start_channel.at(count(agent.agent->params));
      }
    for (std::size_t u : order)
      head_text += "short " + units[u].idle_count + " = " + std::to_string(sizes.workers) + ";\n";
    head_text += "\n";
  }

  // The workers first, each after the workers it starts where no cycle
  // prevents it, so that starters can refer to them; then the processes.
  std::string text, finished;
  for (std::size_t u : order) {
    proctype_writer(plan, units, pools, taken, u, sizes.workers, finished).write(text);
    units[u].written = true;
  }
  for (std::size_t u = 0; u < units.size(); ++u)
    if (!units[u].worker) proctype_writer(plan, units, pools, taken, u, sizes.workers, finished).write(text);
  if (!finished.empty()) {
    pools.count_finished();
    // SPIN takes no remote reference in a d_step: from the first definition
    // of _finished on, a take is an atomic sequence (the same verdicts).
    static constexpr std::string_view take = "_take(";
    for (std::size_t line = text.find("#define _finished"); line < text.size();) {
      const std::size_t end = std::min(text.find('\n', line), text.size());
      const std::size_t at = text.find("d_step { ", line);
      if (at < end && text.find(take, at) < end) text.replace(at, 6, "atomic");
      line = end + 1;
    }
  }
  out.write_model_head(model, pools.declarations(channels) + head_text);
  // spin -a takes at most about 2048 d_step sequences in a file; beyond, the
  // same steps are atomic sequences, which give the same verdicts (with
  // more stored states).
  static constexpr std::string_view d_step = "d_step { ", atomic = "atomic { ";
  std::size_t d_steps = 0;
  for (std::size_t at = text.find(d_step); at != std::string::npos; at = text.find(d_step, at + 1)) ++d_steps;
  if (d_steps > max_d_steps)
    for (std::size_t at = text.find(d_step); at != std::string::npos; at = text.find(d_step, at + 1))
      text.replace(at, d_step.size(), atomic);
  out.write_text(text);
  write_loop_init(out, model, plan, units, order, pools, sizes.workers);
  return 0;
}
