// Agents and calls: make_agent_call, make_call_term, make_prefix_term,
// make_composite_term, define_agent, attach_body and lift_term.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "model/model.h"

// An index by name over the agent table. The table only grows at its tail
// during a run, so the index takes in the agents behind the last one it has
// seen before each lookup, and starts afresh when the table or the arena it
// was built on is gone. It answers exactly what a walk from the head would:
// the first agent of that name. Every header and every call looks its agent
// up, so the index is an open-addressing table of hashes and agents, probed
// in place.
struct agent_index {
  explicit agent_index(bool indexed) : indexed_(indexed) {}

  agent_def* find(agent_def* table, const char* text) {
    if (!indexed_) {
      for (agent_def* agent = table; agent != nullptr; agent = agent->next)
        if (agent->name != nullptr && std::strcmp(agent->name, text) == 0) return agent;
      return nullptr;
    }
    if (head_ != table) reset(table);
    for (agent_def* agent = last_ == nullptr ? table : last_->next; agent != nullptr;
         agent = agent->next) {
      if (agent->name != nullptr) insert(agent);
      last_ = agent;
    }
    const uint64_t hash = hash_of(text);
    for (std::size_t i = hash & mask(); slots_[i].agent != nullptr; i = (i + 1) & mask())
      if (slots_[i].hash == hash && std::strcmp(slots_[i].agent->name, text) == 0)
        return slots_[i].agent;
    return nullptr;
  }

 private:
  struct slot {
    uint64_t hash;
    agent_def* agent;  // none: the slot is free
  };

  static constexpr std::size_t first_size = 64;  // a power of two

  static uint64_t hash_of(const char* text) {  // FNV-1a
    uint64_t hash = 14695981039346656037ull;
    for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return hash;
  }

  std::size_t mask() const { return slots_.size() - 1; }

  void reset(const agent_def* table) {
    slots_.assign(first_size, slot{0, nullptr});
    count_ = 0;
    head_ = table;
    last_ = nullptr;
  }

  // Adds agent unless an agent of its name is in already (the first holder stays).
  void insert(agent_def* agent) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const uint64_t hash = hash_of(agent->name);
    std::size_t i = hash & mask();
    for (; slots_[i].agent != nullptr; i = (i + 1) & mask())
      if (slots_[i].hash == hash && std::strcmp(slots_[i].agent->name, agent->name) == 0) return;
    slots_[i] = {hash, agent};
    ++count_;
  }

  void grow() {
    std::vector<slot> old(2 * slots_.size(), slot{0, nullptr});
    old.swap(slots_);
    for (const slot& s : old) {
      if (s.agent == nullptr) continue;
      std::size_t i = s.hash & mask();
      while (slots_[i].agent != nullptr) i = (i + 1) & mask();
      slots_[i] = s;
    }
  }

  const bool indexed_;  // false: every lookup walks the table
  std::vector<slot> slots_ = std::vector<slot>(first_size, slot{0, nullptr});
  std::size_t count_ = 0;
  const agent_def* head_ = nullptr;
  agent_def* last_ = nullptr;  // the last agent taken in
};

void destroy(agent_index* index) { delete index; }

namespace {

// The agent of the model's table named text, or none.
agent_def* find_agent(process_model& model, const char* text) {
  if (model.agents_by_name == nullptr)
    model.agents_by_name.reset(new agent_index(model.lookup == name_lookup::indexed));
  return model.agents_by_name->find(model.agent_table, text);
}

void append_agent(process_model& model, agent_def* agent) {
  append_record(model.agent_table, model.agent_table_tail, agent);
}

void append_call(agent_def* agent, agent_call* call) {
  append_record(agent->calls, agent->calls_tail, call);
}

void append_callee(process_model& model, agent_def* owner, agent_def* callee) {
  auto* link = model.make<callee_link>();
  link->agent = callee;
  append_record(owner->callees, owner->callees_tail, link);
}

// An input whose objects repeat its channel. The object's entry stands in
// front of the subject's entry of the same text and has captured the
// continuation's uses of the name; it now gets a fresh name of its own.
void rename_received_channel(process_model& model, prefix_node* prefix) {
  if (prefix->action != ACTION_INPUT || prefix->subject == nullptr) return;
  name_entry* channel = prefix->subject->entry;
  for (name_ref* object = prefix->objects; object != nullptr; object = object->next) {
    name_entry* entry = object->entry;
    if (entry != channel && same_text(entry->text, channel->text))
      rename_entry(model, entry, prefix->names, nullptr);
  }
}

// A term node of the given kind; none for a node without its parts.
proc_node* make_node(process_model& model, int kind, proc_node* last) {
  auto* node = model.make<proc_node>();
  node->kind = kind;
  node->last = last;
  return node;
}

// The term of a call, the callee's count left as it is.
proc_node* call_node(process_model& model, agent_call* call) {
  proc_node* node = make_node(model, TERM_CALL, nullptr);
  node->call = call;
  node->names = call->names;
  return node;
}

}  // namespace

agent_call* make_agent_call(process_model& model, char* name_text, name_entry* arguments,
                            source_position where) {
  auto* call = model.make<agent_call>();
  call->line = where.line;
  call->column = where.column;

  agent_def* agent = find_agent(model, name_text);
  if (agent == nullptr) {
    agent = model.make<agent_def>();
    agent->line = no_position.line;
    agent->column = no_position.column;
    agent->name = name_text;
    agent->call_count = 0;
    agent->visited = 0;
    append_agent(model, agent);
  }  // else name_text is released (arena)
  call->agent = agent;

  // One reference per written argument; markers become references to their
  // entries and leave the list.
  name_ref* args_head = nullptr;
  name_ref* args_tail = nullptr;
  name_entry** link = &arguments;
  while (name_entry* entry = *link) {
    name_ref* ref;
    if (entry->text != nullptr) {
      entry->kind = KIND_ARGUMENT;
      ref = make_ref(model, entry);
      link = &entry->next;
    } else {
      ref = make_ref(model, entry->repeated);
      *link = entry->next;  // the marker is taken out (and released: arena)
    }
    append_record(args_head, args_tail, ref);
  }
  call->args = args_head;
  call->names = arguments;

  append_call(agent, call);
  return call;
}

proc_node* make_call_term(process_model& model, agent_call* call) {
  if (call == nullptr) return nullptr;
  call->agent->call_count += 1;
  return call_node(model, call);
}

proc_node* make_prefix_term(process_model& model, prefix_node* prefix, proc_node* continuation) {
  if (prefix == nullptr) return nullptr;
  continuation = unless_ending_branch(continuation);  // a guarded 0 after an action does nothing
  proc_node* node = make_node(model, TERM_PREFIX, continuation);
  node->prefix = prefix;
  if (continuation != nullptr) {
    // The action binds its continuation: received names capture their uses.
    prefix->names = merge_names(model, prefix->names, continuation->names, merge_kind::binding);
    continuation->names = prefix->names;
  }
  rename_received_channel(model, prefix);  // right after the merge
  node->names = prefix->names;
  return node;
}

proc_node* make_composite_term(process_model& model, int kind, proc_node* first, proc_node* last) {
  if (first == nullptr || last == nullptr) return nullptr;
  proc_node* node = make_node(model, kind, last);
  node->first = first;  // compose_summation and compose_parallel set the names
  return node;
}

agent_def* define_agent(process_model& model, agent_call* header, proc_node* body) {
  agent_def* agent = header->agent;
  body = unless_ending_branch(body);  // a body that is a guarded 0 is the null process
  if (agent->body != nullptr) {
    model.messages.at({header->line, header->column}, "Agent Redefinition: %s.\n", agent->name);
    return agent;  // the new body is attached nowhere (released at the end of the run)
  }
  agent->body = body;
  if (body != nullptr) {
    header->names = merge_names(model, header->names, body->names, merge_kind::binding);
    body->names = header->names;
  }
  agent->params = header->args;
  agent->names = header->names;
  agent->line = header->line;
  agent->column = header->column;
  attach_body(model, body, header);
  return agent;
}

void attach_body(process_model& model, proc_node* term, agent_call* owner) {
  if (owner == nullptr) return;
  name_entry* names = owner->names;
  agent_def* agent = owner->agent;

  // Depth-first, left to right, without one native frame per level: prefix
  // chains are followed in a loop, children wait on an explicit stack.
  std::vector<proc_node*>& pending = model.pending_terms;
  pending.clear();
  if (term != nullptr) pending.push_back(term);
  while (!pending.empty()) {
    term = pending.back();
    pending.pop_back();
    while (term != nullptr) {
      term->names = names;
      for (match_node* condition = term->guard; condition != nullptr; condition = condition->next)
        condition->names = names;
      int kind = term_kind(term);
      if (kind == TERM_PREFIX) {
        term->prefix->names = names;
        term = term->last;
      } else if (kind == TERM_SUMMATION || kind == TERM_PARALLEL) {
        // Push the children last to first, so that the first is taken next.
        std::size_t mark = pending.size();
        for (proc_node* child = term->first; child != nullptr; child = child->next) {
          pending.push_back(child);
          if (child == term->last) break;
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
        term = nullptr;
      } else if (kind == TERM_CALL) {
        agent_call* call = term->call;
        call->names = names;
        if (call->agent == agent)
          agent->call_count -= 1;  // a direct recursive call
        else
          append_callee(model, agent, call->agent);
        term = nullptr;  // the called agent's body is not entered
      } else {
        term = nullptr;
      }
    }
  }
}

proc_node* lift_term(process_model& model, proc_node* term) {
  if (term == nullptr) return nullptr;

  // The free names of the term become the new agent's parameters, and
  // call-site entries of the same texts its call's arguments.
  name_ref* params_head = nullptr;
  name_ref* params_tail = nullptr;
  name_ref* args_head = nullptr;
  name_ref* args_tail = nullptr;
  name_entry* call_names = nullptr;
  for (name_entry* e = term->names; e != nullptr; e = e->next) {
    if (scope_class(e) != SCOPE_FREE) continue;
    e->kind = KIND_ARGUMENT;
    append_record(params_head, params_tail, make_ref(model, e));

    // The call-site entry keeps e's position.
    call_names = add_name(model, model.copy_text(e->text), call_names, {e->line, e->column},
                          repeated_name::reported);
    call_names->kind = KIND_FREE;
    call_names->arity = e->arity;
    append_record(args_head, args_tail, make_ref(model, call_names));
  }

  // The first "_tmp_proc_%d" that no agent of the table has.
  constexpr std::string_view prefix = "_tmp_proc_";
  char name[32];
  prefix.copy(name, prefix.size());
  do {
    const uint64_t number = tmp_proc_counter.fetch_add(1, std::memory_order_relaxed);
    char* end = std::to_chars(name + prefix.size(), name + sizeof name - 1, number).ptr;
    *end = '\0';
  } while (find_agent(model, name) != nullptr);

  auto* agent = model.make<agent_def>();
  agent->line = no_position.line;
  agent->column = no_position.column;
  agent->name = model.copy_text(name);
  agent->params = params_head;
  agent->names = term->names;
  agent->body = term;
  agent->call_count = 1;
  agent->visited = 0;

  auto* call = model.make<agent_call>();
  call->line = no_position.line;
  call->column = no_position.column;
  call->agent = agent;
  call->args = args_head;
  call->names = call_names;
  append_call(agent, call);

  attach_body(model, term, call);
  append_agent(model, agent);
  return call_node(model, call);
}
