// The pools of channels that fresh names are drawn from (pool_set), the
// texts that generated labels and variables must not take (taken_texts), and
// the statements that start a process (start_process).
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
// variables whose sort holds a name of such a pool are counted. A pool that
// no run draws more often than it has channels counts nothing: each place
// that draws from it has channels of its own, fixed by the text. A send at
// the last use of its subject may hand the subject's count to its receiver
// (hand_over_counts).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

namespace {

// The fields of a message of arity names: "mtype" for none.
std::string signature(int arity) {
  if (arity <= 0) return "mtype";
  std::string fields = "chan";
  for (int i = 1; i < arity; ++i) fields += ", chan";
  return fields;
}

}  // namespace

taken_texts::taken_texts(const process_model& model) {
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
    if (agent->name != nullptr) texts_.insert(agent->name);
    for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next)
      if (entry->text != nullptr) texts_.insert(entry->text);
  }
  for (const name_ref* ref : {model.free_channels, model.init_channels})
    for (; ref != nullptr; ref = ref->next) texts_.insert(text_of(ref->entry));
}

std::string taken_texts::claim(const std::string& base) {
  std::string text = base;
  for (int k = 1; texts_.contains(text); ++k) text = base + "_" + std::to_string(k);
  texts_.insert(text);
  return text;
}

namespace {

constexpr long unbounded = -1;
constexpr long most_entries = 1L << 20;  // beyond, a bound is as good as none

// How often each agent's section can be entered in one run, where that is
// bounded: once for an agent that init starts, and as often as each
// bounded caller can call it (every call term counts, whichever branch it
// stands in). Unbounded for an agent on a cycle of calls or served by
// workers, and for every agent such an agent calls.
std::vector<long> entry_bounds(const loop_plan& plan) {
  const std::vector<agent_plan>& agents = plan.agents();
  const std::size_t n = agents.size();
  std::vector<std::vector<std::pair<std::size_t, long>>> callees(n);  // callee, number of call terms
  std::vector<int> callers_left(n, 0);
  for (std::size_t agent = 0; agent < n; ++agent) {
    std::unordered_map<std::size_t, long> calls;
    each_term(agents[agent].agent->body, [&](const proc_node* term) {
      if (term_kind(term) == TERM_CALL && term->call->agent != nullptr) ++calls[plan.index_of(term->call->agent)];
    });
    for (const auto& [callee, count] : calls) {
      callees[agent].emplace_back(callee, count);
      ++callers_left[callee];
    }
  }
  std::vector<long> bound(n, 0);
  for (std::size_t agent = 0; agent < n; ++agent) {
    const agent_plan& a = agents[agent];
    if (a.recursive || a.on_loop || a.worker) bound[agent] = unbounded;
    else if (a.agent->call_count == 0) bound[agent] = 1;
  }
  // The callers before their callees; what stays on a cycle is unbounded.
  std::vector<std::size_t> ready;
  for (std::size_t agent = 0; agent < n; ++agent)
    if (callers_left[agent] == 0) ready.push_back(agent);
  std::vector<bool> done(n, false);
  while (!ready.empty()) {
    const std::size_t agent = ready.back();
    ready.pop_back();
    done[agent] = true;
    for (const auto& [callee, count] : callees[agent]) {
      if (bound[agent] == unbounded || bound[callee] == unbounded)
        bound[callee] = unbounded;
      else
        bound[callee] = std::min(most_entries, bound[callee] + bound[agent] * count);
      if (--callers_left[callee] == 0) ready.push_back(callee);
    }
  }
  for (std::size_t agent = 0; agent < n; ++agent)
    if (!done[agent]) bound[agent] = unbounded;
  return bound;
}

// The most names of each reused pool (by arity) that can be alive at once,
// where the model bounds it: every live name is held by a variable of a
// live process, so no more are alive than there are variables of its sorts
// in all the processes a run can start, and no more of a sort than all runs
// draw of it where that is bounded. A process of agent counts the names of
// every section it can reach and the temporaries of the starts there; the
// processes of an agent are its starts by init and by the parallel
// compositions of bounded sections. Nothing where workers serve an agent
// (their number is a size of its own) or a section that starts processes
// is entered without bound.
std::unordered_map<int, long> alive_at_once(const loop_plan& plan, const name_sorts& sorts,
                                            const std::vector<long>& entries,
                                            const std::unordered_map<int, std::unordered_set<uint32_t>>& pools) {
  const std::vector<agent_plan>& agents = plan.agents();
  const std::size_t n = agents.size();
  auto bounded = [&](std::size_t agent) { return entries[agent] != unbounded && entries[agent] < most_entries; };
  std::vector<long> processes(n, 0);
  for (std::size_t agent = 0; agent < n; ++agent) {
    const agent_plan& a = agents[agent];
    if (a.worker) return {};
    if (a.process && a.agent->call_count == 0) ++processes[agent];
    bool starts = false;
    each_term(a.agent->body, [&](const proc_node* term) {
      if (term_kind(term) != TERM_PARALLEL) return;
      const proc_node* going_on = continuing_child(term, a.agent);
      for (const proc_node* child = term->first; child != nullptr; child = child->next)
        if (child != going_on && is_call(child) && child->call->agent != nullptr) {
          starts = true;
          if (bounded(agent)) processes[plan.index_of(child->call->agent)] += entries[agent];
        }
    });
    if (starts && !bounded(agent)) return {};
  }
  // By sort: the names all runs draw (unbounded: -1), and the variables of
  // every process that may hold one.
  std::unordered_map<uint32_t, long> drawn, held;
  for (std::size_t agent = 0; agent < n; ++agent)
    for (const name_entry* fresh : agents[agent].fresh) {
      long& count = drawn[sorts.sort_of(fresh)];
      count = count == unbounded || !bounded(agent) ? unbounded : std::min(most_entries, count + entries[agent]);
    }
  auto fresh_of = [&](std::size_t agent, uint32_t sort) {
    return std::count_if(agents[agent].fresh.begin(), agents[agent].fresh.end(),
                         [&](const name_entry* fresh) { return sorts.sort_of(fresh) == sort; });
  };
  for (const auto& [arity, pool] : pools)
    for (uint32_t sort : pool) {
      long& count = held[sort];
      for (std::size_t agent = 0; agent < n; ++agent) {
        if (processes[agent] == 0) continue;
        long variables = 0, temporaries = 0;
        for (std::size_t section : plan.sections(agent)) {
          for (const name_entry* entry = agents[section].agent->names; entry != nullptr; entry = entry->next)
            if (entry->text != nullptr && sorts.sort_of(entry) == sort) ++variables;
          for (std::size_t run : agents[section].runs) temporaries = std::max<long>(temporaries, fresh_of(run, sort));
        }
        count = std::min(most_entries, count + processes[agent] * (variables + temporaries));
      }
      // init's own temporaries, for the processes it starts.
      long temporaries = 0;
      for (std::size_t agent = 0; agent < n; ++agent)
        if (agents[agent].process && agents[agent].agent->call_count == 0)
          temporaries = std::max<long>(temporaries, fresh_of(agent, sort));
      count += temporaries;
    }
  std::unordered_map<int, long> alive;
  for (const auto& [arity, pool] : pools) {
    long total = 0;
    for (uint32_t sort : pool) {
      const long most = drawn.at(sort) == unbounded ? held.at(sort) : std::min(drawn.at(sort), held.at(sort));
      total = std::min(most_entries, total + most);
    }
    alive.emplace(arity, total);
  }
  return alive;
}

}  // namespace

pool_set::pool_set(const loop_plan& plan, const name_sorts& sorts, int size) : sorts_(sorts) {
  const std::size_t n = plan.agents().size();
  std::vector<bool> reached(n, false);
  for (std::size_t agent = 0; agent < n; ++agent)
    if (plan.agents()[agent].process || plan.agents()[agent].worker)
      for (std::size_t section : plan.sections(agent)) reached[section] = true;
  std::unordered_map<int, int> held;  // by arity: the names init draws
  // By arity: how many names all runs of the model draw at most, where that
  // is bounded (no entry where it is not).
  const std::vector<long> entries = entry_bounds(plan);
  std::unordered_map<int, long> drawn;
  std::unordered_set<int> endless;
  for (std::size_t agent = 0; agent < n; ++agent) {
    const agent_plan& plan_of = plan.agents()[agent];
    entries_.emplace(plan_of.agent, entries[agent]);
    std::unordered_map<int, int> section;  // by arity: the names the section draws
    for (const name_entry* fresh : plan_of.fresh) {
      const int arity = std::max(fresh->arity, 0);
      if (std::find(arities_.begin(), arities_.end(), arity) == arities_.end()) arities_.push_back(arity);
      if (reached[agent]) ++section[arity];
      if (plan_of.process && plan_of.agent->call_count == 0) ++held[arity];
      if (entries[agent] == unbounded)
        endless.insert(arity);
      else
        drawn[arity] = std::min(most_entries, drawn[arity] + entries[agent]);
    }
    for (const auto& [arity, count] : section) bound_[arity] = std::max(bound_[arity], count);
  }
  for (const auto& [arity, count] : held) bound_[arity] = std::max(bound_[arity], count);
  std::sort(arities_.begin(), arities_.end());
  // A pool whose names are drawn a bounded number of times in any run needs
  // no more channels than that: no channel is ever drawn twice. Where it has
  // that many, every place that draws gets channels of its own (one where
  // it draws once), fixed by the text: which channel a name gets depends on
  // where it is made, not on the order in which the processes got there,
  // and nobody counts the holders of channels that are never drawn again.
  const std::unordered_map<int, int> least = bound_;
  for (int arity : arities_) {
    const int floor = endless.contains(arity) ? size : static_cast<int>(std::min<long>(size, drawn[arity]));
    bound_[arity] = std::max(bound_[arity], floor);
    if (endless.contains(arity) || drawn[arity] > bound_[arity]) reused_.insert(arity);
  }
  for (const agent_plan& plan_of : plan.agents())
    for (const name_entry* fresh : plan_of.fresh)
      if (const int arity = std::max(fresh->arity, 0); reused_.contains(arity))
        reused_sorts_[arity].insert(sorts.sort_of(fresh));
  // A pool whose channels are drawn again needs no more than the model can
  // hold at once, where that is bounded: it then never runs out.
  for (const auto& [arity, most] : alive_at_once(plan, sorts, entries, reused_sorts_)) {
    const auto floor = least.find(arity);
    bound_[arity] = std::max(floor != least.end() ? floor->second : 0,
                             static_cast<int>(std::min<long>(bound_[arity], std::max(most, 1L))));
  }
}

void pool_set::hand_over_counts(const process_model& model) {
  // The sorts of the names that may denote a free channel or one of init's,
  // whose messages have no such field; and those of the subjects of inputs
  // that receive into their own subject's variable, where the channel that
  // the field is about would be gone when it is read.
  std::unordered_set<uint32_t> excluded;
  for (const name_ref* ref : {model.free_channels, model.init_channels})
    for (; ref != nullptr; ref = ref->next) excluded.insert(sorts_.sort_of(ref->entry));
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next)
    each_term(agent->body, [&](const proc_node* term) {
      if (term_kind(term) != TERM_PREFIX || term->prefix->action != ACTION_INPUT) return;
      const name_ref* subject = term->prefix->subject;
      for (const name_ref* object = term->prefix->objects; object != nullptr; object = object->next)
        if (std::string_view(text_of(object->entry)) == text_of(subject->entry))
          excluded.insert(sorts_.sort_of(subject->entry));
    });
  for (const auto& [arity, sorts] : reused_sorts_) {
    if (std::any_of(sorts.begin(), sorts.end(), [&](uint32_t sort) { return excluded.contains(sort); })) continue;
    handed_arities_.insert(arity);
    handed_.insert(sorts.begin(), sorts.end());
  }
}

bool pool_set::hands_over(const name_entry* entry) const {
  const uint32_t sort = sorts_.sort_of(entry);
  return sort != name_sorts::no_sort && handed_.contains(sort);
}

int pool_set::channels() const {
  int total = 0;
  for (int arity : arities_) total += bound_.at(arity);
  return total;
}

bool pool_set::counted(const name_entry* entry) const {
  const uint32_t sort = sorts_.sort_of(entry);
  return sort != name_sorts::no_sort && std::any_of(reused_sorts_.begin(), reused_sorts_.end(), [&](const auto& pool) {
           return pool.second.contains(sort);
         });
}

std::string pool_set::take(const name_entry* fresh, const std::string& name, const agent_def* site,
                           const agent_call* call) const {
  const int arity = std::max(fresh->arity, 0);
  const std::string pool = name_of(arity);
  if (reused_.contains(arity)) return pool + "_take(" + name + ")";
  // The channels of this place: the next ones of the pool, as many as the
  // place draws in any run (once where init or an agent started once draws).
  const int size = bound_.at(arity);
  const auto found = site != nullptr ? entries_.find(site) : entries_.end();
  const long times = found != entries_.end() ? found->second : 1;
  // A section written in two proctypes draws at the same places in both:
  // the same channels, and the same count of draws.
  const auto [known, placed] = places_.try_emplace({site, call, fresh}, placed_[arity]);
  const int first = known->second;
  if (placed) placed_[arity] += static_cast<int>(std::clamp(times, 1L, static_cast<long>(size) + 1));
  const long share = times >= 1 ? std::min<long>(times, size - first) : 0;
  if (times == 1 && share == 1) return name + " = " + pool + "[" + std::to_string(first) + "]";
  // A place that draws more than once counts its draws. One whose share the
  // pool does not hold (a fault of the counts above, or a place entered an
  // unbounded number of times, which makes its pool one whose channels are
  // drawn again) asserts as a pool that ran out does: no verdict is given.
  const std::string count = pool + "_at" + std::to_string(first);
  if (placed) counters_.push_back(count);
  return "assert(" + count + " < " + std::to_string(std::max(share, 0L)) + "); " + name + " = " + pool + "[" +
         std::to_string(first) + " + " + count + "]; " + count + "++";
}

std::string pool_set::declarations(int channels) const {
  if (empty()) return {};
  std::string out = "/* --- Pools of channels for fresh names ---*/\n\n";
  for (int arity : arities_)
    out += "chan " + name_of(arity) + "[" + std::to_string(bound_.at(arity)) + "] = [0] of { " + signature(arity) +
           (handed_arities_.contains(arity) ? ", bit" : "") + " };\n";
  for (const std::string& count : counters_) out += "byte " + count + ";\n";
  if (reused_.empty()) return out + "\n";
  out += "byte _refs[" + std::to_string(channels + 1) + "];\n";
  // Number 0 is no channel (_nil): its count, which every variable set to
  // or from _nil would move, stays 0, so that it tells no states apart. A
  // drop never takes a count below 0 (the count of a channel that is
  // dropped is at least 1), so that SPIN's replay of a trail finds no
  // value truncated in a byte. A hold is two statements: SPIN takes a
  // channel in the value of an assignment only as an index, so that the
  // increment cannot test v against _nil itself.
  out += "#define _hold(v) _refs[v]++; _refs[0] = 0\n#define _drop(v) _refs[v] = _refs[v] - (_refs[v] > 0)\n";
  if (finished_) out += "#define _finished(_c) 0\n";
  for (int arity : arities_) {
    if (!reused_.contains(arity)) continue;
    const std::string pool = name_of(arity), next = pool + "_next";
    const int size = bound_.at(arity);
    const std::string n = std::to_string(size);
    out += "byte " + next + ";\n#define " + pool + "_take(v) " + next + " = ";
    if (finished_) {
      // _finished sums over the variables of the workers, and it may stand
      // only in a condition: in an assignment SPIN reads a remote
      // reference's variable as the local channel of that name, where there
      // is one. An unrolled test would also write the sum once per channel
      // of the pool. So the channels are tried in a loop.
      const std::string channel = pool + "[" + next + "]";
      out += "0; do :: " + next + " < " + n + " && _refs[" + channel + "] != _finished(" + channel + ") -> " + next +
             "++ :: else -> break od";
    } else {
      // One expression, (c0 -> 0 : (c1 -> 1 : ... size)), and no loop:
      // SPIN gives every do a label, and its time to write the verifier
      // grows with the labels of the file.
      std::string choice = n;
      for (int k = size - 1; k >= 0; --k)
        choice = "(_refs[" + pool + "[" + std::to_string(k) + "]] == 0 -> " + std::to_string(k) + " : " + choice + ")";
      out += choice;
    }
    // The number past the last channel: the pool ran out.
    out += "; assert(" + next + " < " + n + "); v = " + pool + "[" + next + "]; _refs[v]++; " + next + " = 0\n";
  }
  return out + "\n";
}

std::string pool_set::name_of(int arity) {
  if (arity == 0) return "_pool_mtype";
  std::string name = "_pool";
  for (int i = 0; i < arity; ++i) name += "_chan";
  return name;
}

std::vector<std::string> start_process(const unit& u, const agent_plan& agent, const name_ref* args,
                                       const pool_set& pools, const agent_def* site, const agent_call* call, int& temps,
                                       bool& padded) {
  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::string>> values;  // parameter text, value
  const name_ref* arg = args;
  for (const name_ref* own = agent.agent->params; own != nullptr && arg != nullptr; own = own->next, arg = arg->next)
    if (!agent.unused.contains(text_of(own->entry))) values.emplace_back(text_of(own->entry), text_of(arg->entry));
  for (std::size_t i = 0; i < agent.fresh.size(); ++i) {
    const std::string temp = "_fresh" + std::to_string(i);
    steps.push_back(pools.take(agent.fresh[i], temp, site, call));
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

}  // namespace loops
