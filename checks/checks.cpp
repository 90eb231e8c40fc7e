// The static checks: arities between parameters and arguments, parameter
// counts, free names, and the channel lists that the output declares.
//
// propagate_arity walks the callee graph depth first in post-order, like a
// recursive walk, but with an explicit stack: a chain of
// thousands of agents, each calling the next, must not exhaust the small
// native stack of the thread the library runs on.
#include "checks/checks.h"

#include "checks/sorts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

const char* text_of(const name_entry* entry) { return entry->text != nullptr ? entry->text : ""; }

// Answers whether an entry is the entry of one of an agent's parameters. The
// parameters are looked through; an agent with hundreds of them, each of
// which is asked about, gets a set of their entries after the first walk.
class parameters_of {
 public:
  parameters_of(const agent_def* agent, bool may_hash) : params_(agent->params), may_hash_(may_hash) {}

  bool contains(const name_entry* entry) {
    if (hashed_) return set_.contains(entry);
    std::size_t walked = 0;
    for (const name_ref* param = params_; param != nullptr; param = param->next) {
      if (param->entry == entry) return true;
      if (++walked == many && may_hash_) {
        for (param = params_; param != nullptr; param = param->next) set_.insert(param->entry);
        hashed_ = true;
        return set_.contains(entry);
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t many = name_thresholds::few;

  const name_ref* params_;
  const bool may_hash_;
  bool hashed_ = false;
  std::unordered_set<const name_entry*> set_;
};

// Both sweeps of propagate_arity over the agent's calls, and the count messages.
void exchange_arities(process_model& model, agent_def* agent) {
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
    if (param != nullptr || arg != nullptr) model.flaws.count_mismatch = true;
    if (param != nullptr) {
      model.messages.at({call->line, call->column}, "Too few parameters to agent %s.\n", name);
    } else if (arg != nullptr) {
      model.messages.at({call->line, call->column}, "Too much parameters to agent %s.\n", name);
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

// An index by text beside a channel list, so that adding to a long list (a
// model with thousands of free names, an agent with thousands of bound ones)
// does not walk it. It describes the list it was last used on and is rebuilt
// when asked about another one, or about a list of an earlier run. A short
// list, like most agents' local channels, is walked: that is cheaper than
// hashing.
class channel_index {
 public:
  // The first reference of list whose entry has entry's text, or none; and
  // where a new reference goes.
  explicit channel_index(bool may_hash) : may_hash_(may_hash) {}

  name_ref* find(name_ref*& list, const name_entry* entry, name_ref**& tail) {
    if (list != head_ || list == nullptr || tail_->next != nullptr)
      rebuild(list);
    tail = head_ == nullptr ? &list : &tail_->next;
    const char* text = entry->text;
    if (text == nullptr) return nullptr;
    if (!hashed_) {
      for (name_ref* ref = head_; ref != nullptr; ref = ref->next) {
        const char* other = ref->entry->text;
        if (same_text(other, text)) return ref;
      }
      return nullptr;
    }
    auto found = by_text_.find(text);
    return found == by_text_.end() ? nullptr : found->second;
  }

  // ref was appended to the list last asked about.
  void appended(name_ref*& list, name_ref* ref) {
    if (head_ == nullptr) head_ = list;
    tail_ = ref;
    ++length_;
    if (hashed_) {
      if (ref->entry->text != nullptr) by_text_.emplace(ref->entry->text, ref);
    } else if (length_ >= long_list && may_hash_) {
      hash_list();
    }
  }

 private:
  static constexpr std::size_t long_list = name_thresholds::few;

  void rebuild(name_ref* list) {
    head_ = list;
    tail_ = nullptr;
    length_ = 0;
    for (name_ref* ref = list; ref != nullptr; ref = ref->next) {
      tail_ = ref;
      ++length_;
    }
    if (hashed_) by_text_.clear();
    hashed_ = false;
    if (length_ >= long_list && may_hash_) hash_list();
  }

  void hash_list() {
    for (name_ref* ref = head_; ref != nullptr; ref = ref->next)
      if (ref->entry->text != nullptr) by_text_.emplace(ref->entry->text, ref);  // keeps the first
    hashed_ = true;
  }

  name_ref* head_ = nullptr;
  name_ref* tail_ = nullptr;
  const bool may_hash_;
  std::size_t length_ = 0;
  bool hashed_ = false;
  std::unordered_map<std::string_view, name_ref*> by_text_;
};


// An agent of the walk whose callees are being descended into.
struct walk_frame {
  agent_def* agent;
  callee_link* next_callee;  // the next callee link to look at
};

// A free channel is declared at file level, and SPIN rejects any parameter or
// local channel of the same name anywhere in the model (also the parameters of
// lifted agents, which are exactly the free names of their terms, and the
// channels init declares). Such a free channel gets a fresh name, the same one
// in every agent that uses it: "_%s_%d" with the smallest k that no name and
// no agent of the model holds. The diagnostics have been printed with the names as written.
void separate_free_channels(process_model& model) {
  if (model.free_channels == nullptr) return;
  const bool may_hash = model.lookup == name_lookup::indexed;
  std::unordered_set<std::string_view> taken;   // every name of the model
  std::unordered_set<std::string_view> locals;  // names declared inside a process
  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
    // A proctype's name cannot be a channel's either (lifted agents are
    // named "_tmp_proc_%d", the very form of a fresh name).
    if (agent->name != nullptr) taken.insert(agent->name);
    parameters_of params(agent, may_hash);
    for (const name_entry* entry = agent->names; entry != nullptr; entry = entry->next) {
      if (entry->text == nullptr) continue;
      taken.insert(entry->text);
      if (scope_class(entry) != SCOPE_FREE || params.contains(entry)) locals.insert(entry->text);
    }
  }
  std::unordered_map<std::string_view, char*> fresh;  // old text -> new text
  for (const name_ref* ref = model.free_channels; ref != nullptr; ref = ref->next) {
    std::string_view text = ref->entry->text;
    if (!locals.contains(text)) continue;
    // "_%s_%d" with the smallest k that no name of the model holds.
    std::string buffer(fresh_name_room(text), '\0');
    std::string_view candidate;
    for (int k = 0;; ++k) {
      candidate = std::string_view(buffer.data(), write_fresh_name(buffer.data(), text, k));
      if (!taken.contains(candidate)) break;
    }
    char* renamed = model.copy_text(candidate);
    taken.insert(renamed);
    fresh.emplace(text, renamed);
  }
  if (fresh.empty()) return;
  for (agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
    parameters_of params(agent, may_hash);
    for (name_entry* entry = agent->names; entry != nullptr; entry = entry->next) {
      if (entry->text == nullptr || scope_class(entry) != SCOPE_FREE || params.contains(entry)) continue;
      auto found = fresh.find(entry->text);
      if (found != fresh.end()) entry->text = found->second;
    }
  }
}

}  // namespace

// What the checks keep from one step to the next: the indexes beside the
// channel lists and the work stack of the arity propagation.
struct model_checks::state {
  explicit state(bool may_hash) : free_index(may_hash), init_index(may_hash), local_index(may_hash) {}

  channel_index free_index;
  channel_index init_index;
  channel_index local_index;
  std::vector<walk_frame> walk_stack;
};

model_checks::model_checks(process_model& model)
    : model_(model), state_(std::make_unique<state>(model.lookup == name_lookup::indexed)) {}

model_checks::~model_checks() = default;

void model_checks::propagate_arity(agent_def* agent) {
  if (agent == nullptr || agent->visited != 0) return;
  agent->visited = 1;  // before descending, so that cycles of calls end
  std::vector<walk_frame>& stack = state_->walk_stack;
  stack.clear();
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
    exchange_arities(model_, done);
  }
}

void model_checks::add_global_channel(name_entry* entry, bool in_init) {
  if (entry == nullptr) return;
  name_ref*& list = in_init ? model_.init_channels : model_.free_channels;
  channel_index& index = in_init ? state_->init_index : state_->free_index;
  name_ref** tail;
  if (name_ref* ref = index.find(list, entry, tail)) {
    const name_entry* collected = ref->entry;
    if (entry->arity == ARITY_UNKNOWN || collected->arity == ARITY_UNKNOWN) {
      // An arity not yet known conflicts with none: the declaration takes the
      // one that is known, at the place of the entry collected first.
      if (collected->arity == ARITY_UNKNOWN && entry->arity != ARITY_UNKNOWN) redirect_ref(ref, entry);
      return;
    }
    if (entry->arity != collected->arity) {
      model_.flaws.arity_conflict = true;
      diagnostics& messages = model_.messages;
      messages.say("Not consistent on the type of free name %s -> \n\t", text_of(entry));
      messages.place({entry->line, entry->column});
      messages.say(" : %d.\n\t", entry->arity);
      messages.place({collected->line, collected->column});
      messages.say(" : %d.\n", collected->arity);
    }
    return;  // the declaration keeps the entry collected first
  }
  *tail = make_ref(model_, entry);
  index.appended(list, *tail);
}

name_ref* model_checks::add_local_channel(name_entry* entry, name_ref* list) {
  if (entry == nullptr) return list;
  name_ref** tail;
  if (state_->local_index.find(list, entry, tail) != nullptr) return list;
  *tail = make_ref(model_, entry);
  state_->local_index.appended(list, *tail);
  return list;
}

void model_checks::run() {
  const bool may_hash = model_.lookup == name_lookup::indexed;
  for (agent_def* agent = model_.agent_table; agent != nullptr; agent = agent->next) {
    propagate_arity(agent);
    parameters_of params(agent, may_hash);
    for (name_entry* entry = agent->names; entry != nullptr; entry = entry->next) {
      int scope = scope_class(entry);
      if (scope == SCOPE_FREE) {
        // A free name that is not a parameter is reported and declared at file
        // level, also when it stands only as an argument of calls (init could
        // not be seen from the agent); a parameter of an agent that nobody
        // calls is declared in init, of any other agent nowhere.
        if (!params.contains(entry)) {
          model_.messages.at({entry->line, entry->column}, "Name %s is free in agent %s.\n", text_of(entry),
                             agent->name != nullptr ? agent->name : "");
          add_global_channel(entry, false);
        } else if (agent->call_count == 0) {
          add_global_channel(entry, true);
        }
      } else if (scope == SCOPE_BOUND) {
        agent->local_channels = add_local_channel(entry, agent->local_channels);
      }
    }
  }
  // Arities that travel only through messages, or around a cycle of calls.
  complete_arities(model_.agent_table);
  separate_free_channels(model_);
}

void check_model(process_model& model) { model_checks(model).run(); }
