// The loop form of the Promela model, for verification.
//
// In the library's form every call is a run of a new process and the caller
// then ends; SPIN frees a process only when it is the youngest, so a
// recursive model piles up dead processes and their channels on every round
// and a search stops at SPIN's limits. Here a call in tail position (every
// call but the operands that a parallel composition starts) continues the
// calling process instead: the callee's parameters are assigned all at once
// in one d_step, together with the reset of every variable the call leaves
// dead, and a goto enters the callee's section. Each started proctype holds
// a section for every agent that its tail calls reach.
//
// Variables. Parameters and received names are plain chan variables, shared
// by text among the sections of a proctype (only one section is active at a
// time, and a tail call resets everything it leaves dead to the never
// assigned _nil, so that states that differ only in dead values are one
// state). Only a restriction makes a channel: declared at the start of the
// process, as in the library's form, when its section runs at most once per
// process. A restriction on a loop (a section that tail calls enter again)
// must give a name distinct from every live one on every round; a name that
// is inert (never acted on and never compared, wherever it flows) makes no
// difference to any run, so it stays _nil. An agent with any other
// restriction on a loop, or that starts processes on a loop, keeps the runs
// of the library's form for the tail calls that close its loops, and so does
// a call of an agent that is never defined; each such agent gets a note on
// standard error.
#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Why an agent keeps runs for the tail calls that close its loops.
enum class fallback { none, fresh_name, starts_processes, undefined };

struct agent_plan {
  agent_def* agent = nullptr;
  bool defined = false;                          // a definition, with a body or the null process
  std::vector<std::pair<std::size_t, bool>> tails;  // agents called in tail position; true: stays a run
  std::vector<std::size_t> runs;                 // agents started by its parallel compositions
  bool starts_processes = false;
  const name_entry* fresh_name = nullptr;        // a restricted name that is not inert
  fallback reason = fallback::none;
  bool on_loop = false;                          // its section is entered again by tail calls
  std::string label;                             // of its section
};

// The plan of the whole model: which tail calls jump, which stay runs, which
// agents are started as processes and which sections each holds.
class loop_plan {
 public:
  explicit loop_plan(agent_def* head) : sorts_(head) {
    for (agent_def* agent = head; agent != nullptr; agent = agent->next) {
      index_.emplace(agent, plans_.size());
      plans_.emplace_back();
      plans_.back().agent = agent;
      plans_.back().defined = agent->body != nullptr || agent->line != NO_POSITION;
    }
    for (agent_plan& plan : plans_) survey(plan);
    close_loops();
    start_processes();
  }

  std::vector<agent_plan>& agents() { return plans_; }
  agent_plan& of(const agent_def* agent) { return plans_[index_.at(agent)]; }
  const std::vector<std::size_t>& started() const { return started_; }

  // Whether the tail call from agent to callee jumps.
  bool jumps(const agent_def* agent, const agent_def* callee) {
    const auto found = index_.find(callee);
    if (found == index_.end() || !plans_[found->second].defined) return false;
    for (const auto& [to, stays_run] : of(agent).tails)
      if (to == found->second) return !stays_run;
    return false;
  }

  // The sections of the proctype of agent: agent first, then every agent its
  // jumps reach, in table order.
  std::vector<std::size_t> sections(std::size_t agent) const {
    std::vector<bool> seen(plans_.size(), false);
    std::vector<std::size_t> work{agent};
    seen[agent] = true;
    std::vector<std::size_t> reached;
    while (!work.empty()) {
      const std::size_t at = work.back();
      work.pop_back();
      if (at != agent) reached.push_back(at);
      for (const auto& [to, stays_run] : plans_[at].tails)
        if (!stays_run && !seen[to]) {
          seen[to] = true;
          work.push_back(to);
        }
    }
    std::sort(reached.begin(), reached.end());
    reached.insert(reached.begin(), agent);
    return reached;
  }

 private:
  std::size_t index_of(const agent_def* agent) const {
    const auto found = index_.find(agent);
    return found == index_.end() ? no_agent : found->second;
  }

  // The tail calls, runs and restrictions of one agent's body.
  void survey(agent_plan& plan) {
    agent_def* agent = plan.agent;
    for (const name_ref* local = agent->local_channels; local != nullptr; local = local->next)
      if ((local->entry->kind & NAME_RESTRICTED) != 0 && !sorts_.inert(local->entry) && plan.fresh_name == nullptr)
        plan.fresh_name = local->entry;
    std::vector<const proc_node*> work;
    if (agent->body != nullptr) work.push_back(agent->body);
    auto add_tail = [&](const proc_node* call) {
      const std::size_t to = index_of(call->call->agent);
      if (to == no_agent) return;
      for (const auto& tail : plan.tails)
        if (tail.first == to) return;
      plan.tails.emplace_back(to, false);
    };
    while (!work.empty()) {
      const proc_node* term = work.back();
      work.pop_back();
      switch (term_kind(term)) {
        case TERM_CALL:
          add_tail(term);
          break;
        case TERM_PREFIX:
          if (term->last != nullptr) work.push_back(term->last);
          break;
        case TERM_SUMMATION:
          for (const proc_node* child = term->first; child != nullptr; child = child->next) work.push_back(child);
          break;
        case TERM_PARALLEL: {
          plan.starts_processes = true;
          const proc_node* going_on = continuing_child(term, agent);
          for (const proc_node* child = term->first; child != nullptr; child = child->next) {
            if (child == going_on)
              work.push_back(child);
            else if (is_call(child) && index_of(child->call->agent) != no_agent)
              plan.runs.push_back(index_of(child->call->agent));
          }
          break;
        }
        default:
          break;
      }
    }
    // A call of an agent never defined stays a run.
    for (auto& [to, stays_run] : plan.tails)
      if (!plans_[to].defined) stays_run = true;
  }

  // The strongly connected components of the jumps, by Tarjan's algorithm
  // with an explicit stack; component[i] names the component of agent i.
  void components() {
    const std::size_t n = plans_.size();
    component_.assign(n, no_agent);
    component_size_.clear();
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
        const auto& tails = plans_[top.node].tails;
        if (top.edge < tails.size()) {
          const auto [to, stays_run] = tails[top.edge++];
          if (stays_run) continue;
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
          const std::size_t id = component_size_.size();
          component_size_.push_back(0);
          for (;;) {
            const std::size_t member = stack.back();
            stack.pop_back();
            on_stack[member] = false;
            component_[member] = id;
            ++component_size_[id];
            if (member == node) break;
          }
        }
      }
    }
  }

  bool on_loop(std::size_t agent) const {
    if (component_size_[component_[agent]] > 1) return true;
    for (const auto& [to, stays_run] : plans_[agent].tails)
      if (to == agent && !stays_run) return true;
    return false;
  }

  // In table order, an agent that makes a fresh name or starts processes on
  // a loop keeps runs for the calls that enter it from its own loop.
  void close_loops() {
    components();
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) {
      agent_plan& plan = plans_[agent];
      if ((plan.fresh_name == nullptr && !plan.starts_processes) || !on_loop(agent)) continue;
      plan.reason = plan.fresh_name != nullptr ? fallback::fresh_name : fallback::starts_processes;
      const std::size_t loop = component_[agent];
      for (std::size_t from = 0; from < plans_.size(); ++from) {
        if (component_[from] != loop) continue;
        for (auto& [to, stays_run] : plans_[from].tails)
          if (to == agent) stays_run = true;
      }
      components();
    }
    for (std::size_t agent = 0; agent < plans_.size(); ++agent) plans_[agent].on_loop = on_loop(agent);
  }

  // The agents that run as processes of their own: those init starts, and
  // every agent that a started process runs.
  void start_processes() {
    std::vector<bool> started(plans_.size(), false);
    std::vector<std::size_t> work;
    auto start = [&](std::size_t agent) {
      if (!started[agent]) {
        started[agent] = true;
        work.push_back(agent);
      }
    };
    for (std::size_t agent = 0; agent < plans_.size(); ++agent)
      if (plans_[agent].agent->call_count == 0) start(agent);
    while (!work.empty()) {
      const std::size_t agent = work.back();
      work.pop_back();
      for (std::size_t section : sections(agent)) {
        for (std::size_t run : plans_[section].runs) start(run);
        for (const auto& [to, stays_run] : plans_[section].tails) {
          if (stays_run) start(to);
          if (stays_run && !plans_[to].defined) plans_[to].reason = fallback::undefined;
        }
      }
    }
    for (std::size_t agent = 0; agent < plans_.size(); ++agent)
      if (started[agent]) started_.push_back(agent);
  }

  name_sorts sorts_;
  std::vector<agent_plan> plans_;
  std::unordered_map<const agent_def*, std::size_t> index_;
  std::vector<std::size_t> component_;
  std::vector<std::size_t> component_size_;
  std::vector<std::size_t> started_;
};

// Texts that a generated label or variable must not take: every name and
// agent of the model.
class taken_texts {
 public:
  explicit taken_texts(agent_def* head) {
    for (agent_def* agent = head; agent != nullptr; agent = agent->next) {
      if (agent->name != nullptr) texts_.insert(agent->name);
      for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next)
        if (entry->text != nullptr) texts_.insert(entry->text);
    }
    for (const name_ref* ref : {free_channels, init_channels})
      for (; ref != nullptr; ref = ref->next) texts_.insert(text_of(ref->entry));
  }

  bool contains(std::string_view text) const { return texts_.contains(std::string(text)); }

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

// The local declaration form of a channel, as the library's form writes it.
void append_channel(std::string& out, const std::string& name, int arity) {
  out += "\tchan " + name + " = [0] of { ";
  if (arity <= 0) {
    out += "mtype };\n";
    return;
  }
  for (int i = 1; i < arity; ++i) out += "chan, ";
  out += "chan };\n";
}

// One started proctype: its sections, variables and statements.
class proctype_writer {
 public:
  proctype_writer(loop_plan& plan, taken_texts& taken, std::size_t agent)
      : plan_(plan), taken_(taken), self_(agent), sections_(plan.sections(agent)) {
    name_variables();
  }

  void write(std::string& out) {
    std::string body;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      agent_plan& section = plan_.agents()[sections_[i]];
      write_section(body, section, i + 1 == sections_.size());
    }
    if (!channel_order_.empty() && (needs_done_ || falls_through_)) {
      // SPIN deletes the channels of a process that ends while it is the
      // youngest, also those that other processes still hold, and gives their
      // numbers to later channels. A process that made channels therefore
      // never ends: it waits at an end label, its variables reset.
      body += done_ + ":\n";
      std::string resets;
      for (const std::string& name : plain_order_) resets += (resets.empty() ? "" : "; ") + name + " = _nil";
      if (!resets.empty()) {
        body += "\tatomic { " + resets + " };\n";  // a label may not lead into a d_step
        needs_nil_ = true;
      }
      body += taken_.claim("end_" + std::string(plan_.agents()[self_].agent->name)) + ":\n\tfalse\n";
    } else if (needs_done_) {
      body += done_ + ":\n\tskip\n";
    }

    agent_def* agent = plan_.agents()[self_].agent;
    out += "/* Agent " + std::string(agent->name) + " */\nproctype " + agent->name + "(";
    for (const name_ref* param = agent->params; param != nullptr; param = param->next)
      out += std::string(param == agent->params ? "chan " : ", ") + text_of(param->entry);
    out += ")\n{\n";
    bool declared = false;
    if (needs_nil_) {
      out += "\tchan _nil;\n";
      declared = true;
    }
    for (int i = 0; i < swaps_; ++i) {
      out += "\tchan _swap" + std::to_string(i) + ";\n";
      declared = true;
    }
    for (const std::string& name : plain_order_) {
      if (params_.contains(name)) continue;
      out += "\tchan " + name + ";\n";
      declared = true;
    }
    for (const auto& [entry, name] : channel_order_) {
      append_channel(out, name, entry->arity);
      declared = true;
    }
    if (declared) out += "\n";
    out += body;
    out += "}\n\n";
  }

 private:
  // Plain variables by text; channels of restrictions by a name of their own.
  void name_variables() {
    agent_def* agent = plan_.agents()[self_].agent;
    for (const name_ref* param = agent->params; param != nullptr; param = param->next)
      params_.insert(text_of(param->entry));
    std::vector<const name_entry*> channels;
    for (std::size_t index : sections_) {
      const agent_plan& section = plan_.agents()[index];
      for (const name_ref* param = section.agent->params; param != nullptr; param = param->next)
        add_plain(text_of(param->entry));
      for (const name_ref* local = section.agent->local_channels; local != nullptr; local = local->next) {
        const bool restricted = (local->entry->kind & NAME_RESTRICTED) != 0;
        if (restricted && !section.on_loop)
          channels.push_back(local->entry);
        else
          add_plain(text_of(local->entry));  // received, or an inert restriction on a loop: _nil
      }
    }
    std::unordered_set<std::string> channel_names;
    for (const name_entry* entry : channels) {
      std::string name = text_of(entry);
      if (plain_.contains(name) || channel_names.contains(name)) {
        for (int k = 0;; ++k) {
          std::string candidate = "_" + std::string(text_of(entry)) + "_" + std::to_string(k);
          if (!plain_.contains(candidate) && !channel_names.contains(candidate) && !taken_.contains(candidate)) {
            name = candidate;
            break;
          }
        }
      }
      channel_names.insert(name);
      channel_order_.emplace_back(entry, name);
      renamed_.emplace(entry, name);
    }
    done_ = taken_.claim(std::string(agent->name) + "_done");
  }

  void add_plain(const std::string& text) {
    if (plain_.insert(text).second) plain_order_.push_back(text);
  }

  std::string name_of(const name_ref* ref) const {
    if (ref == nullptr || ref->entry == nullptr) return "";
    const auto found = renamed_.find(ref->entry);
    return found != renamed_.end() ? found->second : text_of(ref->entry);
  }

  // A piece of work of the explicit stack: write a term, write a text, or
  // forget the names received on the way to a term once it is written.
  struct task {
    const proc_node* term;  // none: text, or a cut of the received names
    int depth;
    bool indent;
    std::string text;
    std::size_t received = SIZE_MAX;  // with no term and no text: the length to cut the path back to
  };

  void write_section(std::string& out, agent_plan& section, bool last) {
    agent_def* agent = section.agent;
    out += "/* " + std::string(agent->name) + "(";
    for (const name_ref* param = agent->params; param != nullptr; param = param->next)
      out += std::string(param == agent->params ? "" : ", ") + text_of(param->entry);
    out += ") */\n" + section.label + ":\n";
    section_ = &section;
    received_.clear();
    if (agent->body == nullptr) {
      out += "\tskip;\n";
    } else {
      write_term(out, agent->body);
    }
    // The last section falls through to the end of the proctype, where the
    // done label stands when there is one.
    falls_through_ = !always_jumps(agent->body);
    if (!last && falls_through_) {
      out += "\tgoto " + done_ + ";\n";
      needs_done_ = true;
    }
  }

  // Whether every way through term ends in a jump, so that nothing falls
  // through into the next section.
  bool always_jumps(const proc_node* term) {
    while (term != nullptr) {
      switch (term_kind(term)) {
        case TERM_CALL:
          return plan_.jumps(section_->agent, term->call->agent);
        case TERM_PREFIX:
          term = term->last;
          continue;
        case TERM_SUMMATION:
          for (const proc_node* child = term->first; child != nullptr; child = child->next)
            if (!always_jumps(child)) return false;
          return true;
        case TERM_PARALLEL:
          term = continuing_child(term, section_->agent);
          continue;
        default:
          return false;
      }
    }
    return false;
  }

  void write_term(std::string& out, const proc_node* root) {
    std::vector<task> work;
    work.push_back({root, 1, true, {}});
    while (!work.empty()) {
      task next = std::move(work.back());
      work.pop_back();
      if (next.term == nullptr) {
        if (next.received != SIZE_MAX)
          received_.resize(next.received);
        else
          out += next.text;
        continue;
      }
      const proc_node* term = next.term;
      int d = next.depth;
      if (next.indent) append_tabs(out, d);
      if (term->guard != nullptr) {
        for (const match_node* match = term->guard; match != nullptr; match = match->next)
          out += name_of(match->left) + (match->negated == 0 ? " == " : " != ") + name_of(match->right) +
                 (match->next != nullptr ? " && " : " ->\n");
        ++d;
        append_tabs(out, d);
      }
      switch (term_kind(term)) {
        case TERM_PREFIX: {
          const prefix_node* prefix = term->prefix;
          write_prefix(out, prefix, d);
          if (term->last != nullptr) {
            work.push_back({nullptr, 0, false, {}, received_.size()});
            if (prefix->action == ACTION_INPUT)
              for (const name_ref* object = prefix->objects; object != nullptr; object = object->next)
                received_.push_back(name_of(object));
            work.push_back({term->last, d, true, {}});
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
            work.push_back({children[i], d + 1, false, {}});
            std::string option;
            append_tabs(option, d);
            option += "::\t";
            work.push_back({nullptr, 0, false, option});
          }
          break;
        }
        case TERM_PARALLEL:
          write_parallel(out, work, term, d);
          break;
        case TERM_CALL:
          // SPIN refuses a jump into a d_step: a section that is a call alone
          // assigns in an atomic block instead.
          write_call(out, term->call, d, term == section_->agent->body && term->guard == nullptr);
          break;
        default:
          break;
      }
    }
  }

  void write_prefix(std::string& out, const prefix_node* prefix, int d) {
    if (prefix->action == ACTION_SILENT) {
      out += "/* silent action */\n";
      append_tabs(out, d);
      out += "skip;\n";
      return;
    }
    out += name_of(prefix->subject) + (prefix->action == ACTION_INPUT ? "?" : "!");
    if (prefix->subject->entry->arity == 0) {
      out += "SYNC;\n";
      return;
    }
    for (const name_ref* object = prefix->objects; object != nullptr; object = object->next) {
      bool again = false;  // received again by a later field: the placeholder
      for (const name_ref* later = object->next; later != nullptr && prefix->action == ACTION_INPUT && !again;
           later = later->next)
        again = later->entry == object->entry;
      out += again ? std::string("_") : name_of(object);
      out += object->next != nullptr ? ", " : ";";
    }
    out += "\n";
  }

  // The runs of a parallel composition inside one atomic block, and the
  // operand that continues the process: inside the block when it is a jump,
  // after it when it is a term of its own.
  void write_parallel(std::string& out, std::vector<task>& work, const proc_node* term, int d) {
    const int e = d + 1;
    const proc_node* going_on = continuing_child(term, section_->agent);
    const bool jump_inside =
        is_unguarded_call(going_on) && plan_.jumps(section_->agent, going_on->call->agent);
    out += "atomic\t{\n";
    for (const proc_node* child = term->first; child != nullptr; child = child->next) {
      const bool after_block = child->next == nullptr && !is_unguarded_call(child);
      if (after_block) {
        append_tabs(out, e);
        out += "}\n";
        work.push_back({child, e, true, {}});
        return;
      }
      if (child == going_on && jump_inside) continue;
      append_tabs(out, e);
      if (child->guard != nullptr) {
        // A guarded operand other than the last: as the library's form writes it.
        for (const match_node* match = child->guard; match != nullptr; match = match->next)
          out += name_of(match->left) + (match->negated == 0 ? " == " : " != ") + name_of(match->right) +
                 (match->next != nullptr ? " && " : " ->\n");
        append_tabs(out, e + 1);
      }
      write_run(out, child->call);
    }
    if (jump_inside) {
      append_tabs(out, e);
      write_jump(out, going_on->call, e);
    }
    append_tabs(out, e);
    out += "}\n";
  }

  void write_run(std::string& out, const agent_call* call) {
    out += "run " + std::string(call->agent->name) + "(";
    for (const name_ref* arg = call->args; arg != nullptr; arg = arg->next)
      out += name_of(arg) + (arg->next != nullptr ? ", " : "");
    out += ");\n";
  }

  void write_call(std::string& out, const agent_call* call, int d, bool opens_section) {
    if (plan_.jumps(section_->agent, call->agent))
      write_jump(out, call, d, opens_section);
    else
      write_run(out, call);
  }

  // The callee's parameters assigned all at once (a target that is also read
  // is saved first), every variable the call leaves dead reset, and the jump.
  // The assignments are one d_step, or an atomic block where a label stands
  // in front of them.
  void write_jump(std::string& out, const agent_call* call, int d, bool opens_section = false) {
    agent_plan& callee = plan_.of(call->agent);
    std::vector<std::pair<std::string, std::string>> moves;  // target, source
    const name_ref* arg = call->args;
    for (const name_ref* param = call->agent->params; param != nullptr && arg != nullptr;
         param = param->next, arg = arg->next) {
      std::string target = text_of(param->entry);
      std::string source = name_of(arg);
      if (target != source) moves.emplace_back(std::move(target), std::move(source));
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
    for (const auto& [target, source] : moves) steps.push_back(target + " = " + source);
    for (int i = 0; i < swaps; ++i) steps.push_back("_swap" + std::to_string(i) + " = _nil");
    // Dead after the call: this section's parameters and the names received
    // on the way here, unless the callee's parameters take them over.
    std::unordered_set<std::string> dead_done;
    auto reset = [&](const std::string& name) {
      if (targets.contains(name) || !plain_.contains(name) || !dead_done.insert(name).second) return;
      // A parameter of the callee that is passed its own value stays.
      for (const name_ref* param = call->agent->params; param != nullptr; param = param->next)
        if (name == text_of(param->entry)) return;
      steps.push_back(name + " = _nil");
    };
    for (const name_ref* param = section_->agent->params; param != nullptr; param = param->next)
      reset(text_of(param->entry));
    for (const std::string& name : received_) reset(name);
    swaps_ = std::max(swaps_, swaps);
    if (!steps.empty()) {
      needs_nil_ = needs_nil_ || swaps > 0 || std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
                     return step.size() > 7 && step.compare(step.size() - 7, 7, " = _nil") == 0;
                   });
      out += opens_section ? "atomic { " : "d_step { ";
      for (std::size_t i = 0; i < steps.size(); ++i) out += steps[i] + (i + 1 < steps.size() ? "; " : " };\n");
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
    }
    out += "goto " + callee.label + ";\n";
  }

  loop_plan& plan_;
  taken_texts& taken_;
  std::size_t self_;
  std::vector<std::size_t> sections_;
  std::unordered_set<std::string> params_;  // of the proctype itself
  std::unordered_set<std::string> plain_;
  std::vector<std::string> plain_order_;
  std::vector<std::pair<const name_entry*, std::string>> channel_order_;
  std::unordered_map<const name_entry*, std::string> renamed_;
  std::string done_;
  bool needs_done_ = false;
  bool falls_through_ = false;  // the section written last can end
  bool needs_nil_ = false;
  int swaps_ = 0;
  agent_plan* section_ = nullptr;
  std::vector<std::string> received_;  // written names received on the way to the term being written
};

// The library's proctype of an agent that is never defined.
void append_undefined(std::string& out, const agent_def* agent) {
  out += "/* Agent " + std::string(agent->name) + " */\nproctype " + agent->name + "()\n{\n/*Agent " +
         agent->name + " is not defined!*/\n\tskip;\n}\n\n";
}

void note(const agent_plan& plan) {
  const char* name = plan.agent->name;
  switch (plan.reason) {
    case fallback::fresh_name:
      std::fprintf(stderr,
                   "morlune: --loops: %s makes the fresh name %s on every round; its calls that close the loop "
                   "stay runs\n",
                   name, text_of(plan.fresh_name));
      break;
    case fallback::starts_processes:
      std::fprintf(stderr,
                   "morlune: --loops: %s starts processes on every round; its calls that close the loop stay "
                   "runs\n",
                   name);
      break;
    case fallback::undefined:
      std::fprintf(stderr, "morlune: --loops: %s is never defined; its calls stay runs\n", name);
      break;
    case fallback::none:
      break;
  }
}

}  // namespace

void write_loop_model(agent_def* head) {
  loop_plan plan(head);
  taken_texts taken(head);
  for (agent_plan& agent : plan.agents())
    if (agent.agent->name != nullptr) agent.label = taken.claim(std::string(agent.agent->name) + "_start");
  for (const agent_plan& agent : plan.agents()) note(agent);

  write_model_head();
  std::string text;
  for (std::size_t agent : plan.started()) {
    agent_plan& started = plan.agents()[agent];
    if (!started.defined) {
      append_undefined(text, started.agent);
      continue;
    }
    proctype_writer(plan, taken, agent).write(text);
  }
  std::fwrite(text.data(), 1, text.size(), output_stream);
  write_init(head);
}
