// The plan of the loop form: the agents that tail calls connect (groups)
// and the sections on loops (components), which names each term of a
// section can still use (liveness), which parameters are never used, which
// agents run as processes of their own and which are served by workers
// (loop_plan), the proctypes that follow (make_units) and the order in which
// the worker proctypes are written (worker_order).
//
// Workers. A run that is executed again and again (from a section on a loop,
// from a worker, or along a cycle of runs) would start a process per round.
// Such an agent is served instead by worker processes that init starts once:
// each waits at an end label for a start message carrying the arguments, and
// goes back to waiting when it is done.
#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "promela/loops/loops.h"

namespace loops {

const proc_node* continuing_child(const proc_node* parallel, const agent_def* self) {
  const proc_node* last = parallel->last;
  if (!is_unguarded_call(last)) return last;
  for (const proc_node* child = parallel->first; child != nullptr; child = child->next)
    if (is_unguarded_call(child) && child->call->agent == self) return child;
  return last;
}

namespace {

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

}  // namespace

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

liveness::liveness(const proc_node* body, const unused_param& unused) : unused_(unused) {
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

bool liveness::uses(const proc_node* term, const std::string& name) const {
  if (term == nullptr) return false;
  const auto found = uses_.find(name);
  if (found == uses_.end()) return false;
  const auto [from, to] = spans_.at(term);
  const auto at = std::lower_bound(found->second.begin(), found->second.end(), from);
  return at != found->second.end() && *at < to;
}

// The names that term uses itself (its parts aside), as the term numbered
// number.
void liveness::record_uses(const proc_node* term, int number) {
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

loop_plan::loop_plan(agent_def* head, const name_sorts& sorts) {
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

std::vector<std::size_t> loop_plan::sections(const std::vector<std::size_t>& entries) const {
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

std::size_t loop_plan::group_of(std::size_t agent) const {
  while (group_[agent] != agent) agent = group_[agent];
  return agent;
}

std::size_t loop_plan::index_of(const agent_def* agent) const {
  const auto found = index_.find(agent);
  return found == index_.end() ? no_agent : found->second;
}

// The tail calls, runs and fresh names of one agent's body.
void loop_plan::survey(agent_plan& plan, const name_sorts& sorts) {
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
void loop_plan::find_unused() {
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

void loop_plan::mark_loops() {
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
void loop_plan::start_processes() {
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

std::vector<unit> make_units(loop_plan& plan, bool init_may_go_on) {
  // The agent that init may go on as: the last that it starts, where it has
  // no parameters and no jump enters it again. It gets a proctype of its
  // own, with the sections its jumps reach (written once more where other
  // agents of its group are started too), so that init can be its process.
  std::size_t own = no_agent;
  for (std::size_t agent = 0; agent < plan.agents().size(); ++agent)
    if (plan.agents()[agent].process && plan.agents()[agent].agent->call_count == 0) own = agent;
  if (!init_may_go_on || (own != no_agent && (plan.agents()[own].agent->params != nullptr ||
                                              plan.agents()[own].on_loop || plan.agents()[own].worker)))
    own = no_agent;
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
    if (agent == own) {
      entry.process_unit = units.size();
      units.emplace_back();
      units.back().entries.push_back(agent);
      units.back().init = true;
      entry.entry = 1;
    } else if (entry.process) {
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

}  // namespace loops
