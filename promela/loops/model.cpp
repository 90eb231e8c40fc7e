// The whole file of the loop form (write_loop_model): the labels of the
// sections, the names of the proctypes and of the start channels, the
// declarations of the pools and of the workers, the proctypes (the workers
// first, in their order) and the init process, which starts the workers and
// then the agents without callers.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/sorts.h"
#include "promela/loops/loops.h"
#include "promela/promela.h"

namespace loops {

namespace {

constexpr std::size_t max_d_steps = 2000;

int count(const name_ref* ref) {
  int n = 0;
  for (; ref != nullptr; ref = ref->next) ++n;
  return n;
}

// What init does: the workers started first (so that their pids are
// known), then the environment, then the agents without callers (but the
// one it goes on as, where there is one).
init_start init_runs(const loop_plan& plan, const std::vector<unit>& units, const std::vector<std::size_t>& workers,
                     const pool_set& pools, int size, map_recorder& map, const std::string& environment,
                     std::size_t going_on) {
  init_start init;
  const auto run_plain = [&](const std::string& proctype) {
    map_line run;
    run.kind = map_kind::run;
    run.proctype = "init";
    run.started_proctype = proctype;
    init.runs += "\t\t" + map.mark(std::move(run)) + "run " + proctype + "();\n";
  };
  // Many workers of one proctype are started by a loop, in init's block
  // as well: the same processes with the same pids, and a shorter file.
  constexpr int many = 8;
  for (std::size_t u : workers) {
    if (size < many) {
      for (int i = 0; i < size; ++i) run_plain(units[u].name);
      continue;
    }
    init.counts_runs = true;
    init.runs += "\t\tdo\n\t\t:: _run < " + std::to_string(size) + " ->\n\t";
    run_plain(units[u].name);
    init.runs += "\t\t\t_run++\n\t\t:: else -> break\n\t\tod;\n\t\t_run = 0;\n";
  }
  // The environment after the workers, whose pids the starters name.
  if (!environment.empty()) run_plain(environment);
  for (const agent_plan& agent : plan.agents()) {
    if (agent.agent->call_count != 0 || agent.process_unit == no_agent || agent.process_unit == going_on) continue;
    const unit& u = units[agent.process_unit];
    const std::vector<std::string> steps =
        start_process(u, agent, agent.agent->params, pools, nullptr, nullptr, init.temps, init.padded);
    std::vector<map_line> entries;
    if (map.on())
      entries = start_entries(agent, steps, "init", "", agent.agent->name, {agent.agent->line, agent.agent->column},
                              map.agent_name(agent.agent), u.name);
    for (std::size_t i = 0; i < steps.size(); ++i)
      init.runs += "\t\t" + (i < entries.size() ? map.mark(std::move(entries[i])) : std::string()) + steps[i] + ";\n";
  }
  return init;
}

// The proctypes alike written once (share_proctypes): text holds the
// proctypes of the units that starts lists (with where each begins, in the
// order of the file) and init's; head declares the counts of idle workers,
// and init_runs are init's runs where init is written apart.
void share_alike_proctypes(std::string& text, std::string& head, std::string& init_runs,
                           const std::vector<std::pair<std::size_t, std::size_t>>& starts,
                           const std::vector<unit>& units, int workers, map_recorder& map) {
  std::vector<proctype_text> proctypes;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in text
  for (const auto& [u, from] : starts) {
    const std::size_t begin = text.find("/* Agent", from);
    const std::size_t close = text.find("\n}\n", begin);
    if (begin == std::string::npos || close == std::string::npos) return;
    // With the empty line after it, which goes where the text goes.
    spans.emplace_back(begin, close + 3 + (text.compare(close + 3, 1, "\n") == 0 ? 1 : 0));
    const std::string body = text.substr(begin, spans.back().second - begin);
    const bool own_self = body.find("\tbyte _self;\n") != std::string::npos ||
                          body.find("\tshort _self;\n") != std::string::npos;
    proctypes.push_back({body, units[u].name, units[u].idle_count, !own_self});
  }
  const shared_proctypes shared = share_proctypes(proctypes);
  if (std::all_of(shared.size.begin(), shared.size.end(), [](int k) { return k == 1; })) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < proctypes.size(); ++i) {
    out += with_shared_names(std::string_view(text).substr(at, spans[i].first - at), shared);
    if (shared.self[i] == 0) out += shared.size[i] > 1 ? proctypes[i].text : with_shared_names(proctypes[i].text, shared);
    at = spans[i].second;
    if (shared.size[i] > 1) {
      const std::size_t first = shared.first[i];
      map.share_proctype(proctypes[i].name, proctypes[first].name, shared.self[i], shared.variables[i]);
      // One count of idle workers for each, in an array.
      const std::string& count = proctypes[i].idle_count;
      if (count.empty()) continue;
      const std::string declaration = "short " + count + " = " + std::to_string(workers) + ";\n";
      const std::size_t line = head.find(declaration);
      if (line == std::string::npos) continue;
      head.replace(line, declaration.size(),
                   shared.self[i] == 0 ? "short " + count + "[" + std::to_string(shared.size[i]) + "] = " +
                                           std::to_string(workers) + ";\n"
                                     : "");
    }
  }
  out += with_shared_names(std::string_view(text).substr(at), shared);
  text = std::move(out);
  init_runs = with_shared_names(init_runs, shared);
}

}  // namespace

}  // namespace loops

namespace {

// The environment of a model under a property: one process that receives
// every message over a free channel that no agent reads, and records or
// asserts what the properties observe there. Empty where there is none.
std::string environment_text(const process_model& model, const name_sorts& sorts,
                             const loops::observed_channels& observed, loops::map_recorder& map,
                             const std::string& name) {
  using namespace loops;
  const std::vector<std::string> read = read_free_channels(model, sorts);
  std::string options;
  for (const name_ref* channel = model.free_channels; channel != nullptr; channel = channel->next) {
    const std::string text = text_of(channel->entry);
    if (std::find(read.begin(), read.end(), text) != read.end()) continue;
    std::string receive = text + "?_";
    for (int i = 1; i < channel->entry->arity; ++i) receive += ", _";
    std::vector<std::string> steps = observed.on_receive(channel->entry, text, true);
    map_line line;
    line.kind = map_kind::sink;
    line.proctype = name;
    line.subject = text;
    line.action = text;
    line.at = {channel->entry->line, channel->entry->column};
    options += "\t::\t" + map.mark(std::move(line)) +
               (steps.empty() ? receive + "\n" : "atomic { " + receive + "; " + [&] {
                 std::string joined;
                 for (const std::string& step : steps) joined += (joined.empty() ? "" : "; ") + step;
                 return joined;
               }() + " }\n");
  }
  if (options.empty()) return {};
  map.add_proctype({name, {}, false, true, {}, {}, 0, {}});
  return "/* The environment: it receives every message over a free channel that no agent reads */\nproctype " +
         name + "()\n{\nend_" + name + ":\n\tdo\n" + options + "\tod\n}\n\n";
}

// The loop form written to out, the map's entries recorded where one is.
int write_loop_text(promela_writer& out, const process_model& model, const loop_sizes& sizes,
                    loops::map_recorder& map, const loop_observation* observe) {
  using namespace loops;
  agent_def* head = model.agent_table;
  const name_sorts sorts(head);
  loop_plan plan(head, sorts);
  pool_set pools(plan, sorts, sizes.pool);
  pools.hand_over_counts(model);
  const observed_channels observed(observe, model, sorts);
  std::vector<unit> units = make_units(plan, model.init_channels == nullptr);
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

  map.name_lifted_agents(head);
  taken_texts taken(model);
  for (agent_plan& agent : plan.agents())
    if (agent.agent->name != nullptr) agent.label = taken.claim(std::string(agent.agent->name) + "_start");
  // An idle point: a process waiting at the first action of a recursive
  // agent's body, an input; an agent of the model's, not an operand that the
  // translation lifted into an agent of its own. An end label there makes a state in which every
  // process that has not ended is idle (or a worker waiting for its start)
  // a valid end state: the model at rest, not a deadlock.
  if (sizes.idle_ends)
    for (agent_plan& agent : plan.agents())
      if (agent.agent->name != nullptr && agent.agent->line >= 0 && agent.recursive &&
          waits_for_input(agent.agent->body))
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
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // each unit written, and where its text starts
  for (std::size_t u : order) {
    starts.emplace_back(u, text.size());
    write_proctype(plan, units, pools, taken, u, sizes.workers, finished, text, map, observed, sizes.share);
    units[u].written = true;
  }
  // The proctype that init goes on as, where there is one: the last agent
  // without callers has a proctype of its own (make_units). Its start is
  // then init's step: the processes that its parallel composition starts
  // are started in the step in which init starts the others, and no step of
  // the model's stands between.
  std::size_t going_on = no_agent;
  for (std::size_t u = 0; u < units.size(); ++u)
    if (units[u].init) going_on = u;
  if (going_on != no_agent) units[going_on].name = "init";
  for (std::size_t u = 0; u < units.size(); ++u)
    if (!units[u].worker && u != going_on) {
      starts.emplace_back(u, text.size());
      write_proctype(plan, units, pools, taken, u, sizes.workers, finished, text, map, observed, sizes.share);
    }
  const std::string environment = observe != nullptr && observe->sinks ? taken.claim("_environment") : "";
  const std::string sinks = environment.empty() ? "" : environment_text(model, sorts, observed, map, environment);
  text += sinks;
  init_start init = init_runs(plan, units, order, pools, sizes.workers, map, sinks.empty() ? "" : environment, going_on);
  if (going_on != no_agent)
    write_proctype(plan, units, pools, taken, going_on, sizes.workers, finished, text, map, observed, sizes.share, &init);
  if (sizes.share) share_alike_proctypes(text, head_text, init.runs, starts, units, sizes.workers, map);
  if (observed.records()) head_text = "byte " + std::string(observed_channels::last) + ";\n\n" + head_text;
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
  if (going_on == no_agent) {
    std::string locals = init.padded ? "\tchan _nil;\n" : "";
    if (init.counts_runs) locals += "\tbyte _run;\n";
    for (int i = 0; i < init.temps; ++i) locals += "\tchan _fresh" + std::to_string(i) + ";\n";
    out.write_init(model, locals, &init.runs);
  }
  if (observe != nullptr && !observe->ltl.empty()) out.write_text("\nltl property { " + observe->ltl + " }\n");
  return 0;
}

}  // namespace

int write_loop_model(promela_writer& out, const process_model& model, const loop_sizes& sizes, source_map* map,
                     const loop_observation* observe) {
  loops::map_recorder recorder(map);
  if (map == nullptr) return write_loop_text(out, model, sizes, recorder, observe);
  // The text with its markers goes to memory first; the lines are numbered
  // as the markers are taken out.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) throw std::bad_alloc();
  int needed;
  {
    promela_writer marked(memory);
    needed = write_loop_text(marked, model, sizes, recorder, observe);
    marked.flush();
  }
  const bool written = std::fclose(memory) == 0;
  const std::string text(buffer != nullptr ? buffer : "", size);
  std::free(buffer);
  if (!written) throw std::bad_alloc();
  if (needed != 0) {
    *map = source_map();
    return needed;
  }
  for (const name_ref* channel = model.free_channels; channel != nullptr; channel = channel->next)
    map->free_channels.push_back({loops::text_of(channel->entry), {channel->entry->line, channel->entry->column}});
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next)
    if (agent->line >= 0 && agent->name != nullptr) map->agents.push_back({agent->name, {agent->line, agent->column}});
  out.write_text(loops::numbered_lines(text, *map));
  return 0;
}
