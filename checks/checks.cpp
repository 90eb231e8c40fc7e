// The static checks: arities between parameters and arguments, parameter
// counts, free names, and the channel lists that the output declares.
//
// propagate_arity walks the callee graph depth first in post-order, like a
// recursive walk, but with an explicit stack: a chain of
// thousands of agents, each calling the next, must not exhaust the small
// native stack of the thread the library runs on.
#include "checks/checks.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool same_text(const name_entry* a, const name_entry* b) {
  if (a->text == nullptr || b->text == nullptr) return a->text == b->text;
  return std::strcmp(a->text, b->text) == 0;
}

const char* text_of(const name_entry* entry) { return entry->text != nullptr ? entry->text : ""; }

// Is entry the entry of one of agent's parameters?
bool is_parameter(const agent_def* agent, const name_entry* entry) {
  for (const name_ref* param = agent->params; param != nullptr; param = param->next)
    if (param->entry == entry) return true;
  return false;
}

// Both sweeps of propagate_arity over the agent's calls, and the count messages.
void exchange_arities(agent_def* agent) {
  const char* name = agent->name != nullptr ? agent->name : "";
  // First sweep: each parameter gets the largest determined arity among the
  // arguments passed for it.
  for (const agent_call* call = agent->calls; call != nullptr; call = call->next) {
    const name_ref* param = agent->params;
    const name_ref* arg = call->args;
    for (; param != nullptr && arg != nullptr; param = param->next, arg = arg->next) {
      if (param->entry == nullptr || arg->entry == nullptr) continue;
      int x = arg->entry->arity;
      int p = param->entry->arity;
      if (x != ARITY_UNKNOWN && (p == ARITY_UNKNOWN || x > p)) param->entry->arity = x;
    }
    if (param != nullptr) {
      report_at(call->line, call->column, "Too few parameters to agent %s.\n", name);
    } else if (arg != nullptr) {
      report_at(call->line, call->column, "Too much parameters to agent %s.\n", name);
    }
  }
  // Second sweep: every argument passed for a parameter takes its final arity.
  for (const agent_call* call = agent->calls; call != nullptr; call = call->next) {
    const name_ref* param = agent->params;
    const name_ref* arg = call->args;
    for (; param != nullptr && arg != nullptr; param = param->next, arg = arg->next)
      if (param->entry != nullptr && arg->entry != nullptr) arg->entry->arity = param->entry->arity;
  }
}

// An agent of the walk whose callees are being descended into.
struct walk_frame {
  agent_def* agent;
  callee_link* next_callee;  // the next callee link to look at
};

}  // namespace

void propagate_arity(agent_def* agent) {
  if (agent == nullptr || agent->visited != 0) return;
  agent->visited = 1;  // before descending, so that cycles of calls end
  std::vector<walk_frame> stack;
  stack.push_back({agent, agent->callees});
  while (!stack.empty()) {
    walk_frame& top = stack.back();
    callee_link* link = top.next_callee;
    while (link != nullptr && (link->agent == nullptr || link->agent->visited != 0)) link = link->next;
    if (link != nullptr) {
      top.next_callee = link->next;
      agent_def* callee = link->agent;
      callee->visited = 1;
      stack.push_back({callee, callee->callees});  // top is not used after this
      continue;
    }
    agent_def* done = top.agent;
    stack.pop_back();
    exchange_arities(done);
  }
}

void add_global_channel(name_entry* entry, int init) {
  if (entry == nullptr) return;
  name_ref** list = init != 0 ? &init_channels : &free_channels;
  name_ref** tail = list;
  for (name_ref* ref = *list; ref != nullptr; ref = ref->next) {
    const name_entry* collected = ref->entry;
    if (same_text(collected, entry)) {
      if (entry->arity != collected->arity)
        std::printf(
            "Not consistent on the type of free name %s -> \n"
            "\tLine %d(No. %d) : %d.\n"
            "\tLine %d(No. %d) : %d.\n",
            text_of(entry), entry->line, entry->column, entry->arity, collected->line, collected->column,
            collected->arity);
      return;  // the declaration keeps the entry collected first
    }
    tail = &ref->next;
  }
  *tail = make_ref(entry);
}

name_ref* add_local_channel(name_entry* entry, name_ref* list) {
  if (entry == nullptr) return list;
  name_ref** tail = &list;
  for (name_ref* ref = list; ref != nullptr; ref = ref->next) {
    if (same_text(ref->entry, entry)) return list;
    tail = &ref->next;
  }
  *tail = make_ref(entry);
  return list;
}

void check_model() {
  for (agent_def* agent = agent_table; agent != nullptr; agent = agent->next) {
    propagate_arity(agent);
    for (name_entry* entry = agent->names; entry != nullptr; entry = entry->next) {
      int scope = scope_class(entry);
      if (scope == SCOPE_FREE) {
        // A free name that is not a parameter is reported and declared at file
        // level, also when it stands only as an argument of calls (init could
        // not be seen from the agent); a parameter of an agent that nobody
        // calls is declared in init, of any other agent nowhere.
        if (!is_parameter(agent, entry)) {
          report_at(entry->line, entry->column, "Name %s is free in agent %s.\n", text_of(entry),
                    agent->name != nullptr ? agent->name : "");
          add_global_channel(entry, 0);
        } else if (agent->call_count == 0) {
          add_global_channel(entry, 1);
        }
      } else if (scope == SCOPE_BOUND) {
        agent->local_channels = add_local_channel(entry, agent->local_channels);
      }
    }
  }
}
