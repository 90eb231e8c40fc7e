// Agents and calls: make_agent_call, make_call_term,
// make_proc_node, define_agent, attach_body and lift_term.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "model/model.h"

namespace {

// An index by name over the agent table. The table only grows at its tail
// during a run, so the index takes in the agents behind the last one it has
// seen before each lookup, and starts afresh when the table or the arena it
// was built on is gone. It answers exactly what a walk from the head would:
// the first agent of that name. Every header and every call looks its agent
// up, so the index is an open-addressing table of hashes and agents, probed
// in place.
class agent_index {
 public:
  agent_def* find(const char* text) {
    if (head_ != agent_table || generation_ != arena_generation()) reset();
    for (agent_def* agent = last_ == nullptr ? agent_table : last_->next; agent != nullptr;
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

  void reset() {
    slots_.assign(first_size, slot{0, nullptr});  // small again after a large model
    count_ = 0;
    head_ = agent_table;
    last_ = nullptr;
    generation_ = arena_generation();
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

  std::vector<slot> slots_ = std::vector<slot>(first_size, slot{0, nullptr});
  std::size_t count_ = 0;
  const agent_def* head_ = nullptr;
  agent_def* last_ = nullptr;  // the last agent taken in
  uint64_t generation_ = 0;
};

agent_index agents_by_name;

// The agent of the table named text, or none.
agent_def* find_agent(const char* text) { return agents_by_name.find(text); }

void append_agent(agent_def* agent) { append_record(agent_table, agent_table_tail, agent); }

void append_call(agent_def* agent, agent_call* call) {
  append_record(agent->calls, agent->calls_tail, call);
}

void append_callee(agent_def* owner, agent_def* callee) {
  auto* link = new_record<callee_link>();
  link->agent = callee;
  append_record(owner->callees, owner->callees_tail, link);
}

// An input whose objects repeat its channel. The object's entry stands in
// front of the subject's entry of the same text and has captured the
// continuation's uses of the name; it now gets a fresh name of its own.
void rename_received_channel(prefix_node* prefix) {
  if (prefix->action != ACTION_INPUT || prefix->subject == nullptr) return;
  name_entry* channel = prefix->subject->entry;
  for (name_ref* object = prefix->objects; object != nullptr; object = object->next) {
    name_entry* entry = object->entry;
    if (entry != channel && entry->text != nullptr && channel->text != nullptr &&
        std::strcmp(entry->text, channel->text) == 0)
      rename_entry(entry, prefix->names, nullptr);
  }
}

}  // namespace

agent_call* make_agent_call(char* name_text, name_entry* arguments, int line, int column) {
  auto* call = new_record<agent_call>();
  call->line = line;
  call->column = column;

  agent_def* agent = find_agent(name_text);
  if (agent == nullptr) {
    agent = new_record<agent_def>();
    agent->line = NO_POSITION;
    agent->column = NO_POSITION;
    agent->name = name_text;
    agent->call_count = 0;
    agent->visited = 0;
    append_agent(agent);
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
      ref = make_ref(entry);
      link = &entry->next;
    } else {
      ref = make_ref(entry->repeated);
      ref->line = entry->line;
      ref->column = entry->column;
      *link = entry->next;  // the marker is taken out (and released: arena)
    }
    append_record(args_head, args_tail, ref);
  }
  call->args = args_head;
  call->names = arguments;

  append_call(agent, call);
  return call;
}

proc_node* make_call_term(agent_call* call) {
  proc_node* term = make_proc_node(TERM_CALL, call, nullptr);
  if (term != nullptr) call->agent->call_count += 1;
  return term;
}

proc_node* make_proc_node(int kind, void* first, proc_node* last) {
  int term = kind & TERM_KIND_MASK;
  if (first == nullptr) return nullptr;
  if (term != TERM_PREFIX && term != TERM_CALL && last == nullptr) return nullptr;

  auto* node = new_record<proc_node>();
  node->kind = kind;
  node->last = last;

  switch (term) {
    case TERM_PREFIX: {
      auto* prefix = static_cast<prefix_node*>(first);
      node->prefix = prefix;
      if (last != nullptr) {
        // The action binds its continuation: received names capture their uses.
        prefix->names = merge_names(prefix->names, last->names, 1);
        last->names = prefix->names;
      }
      rename_received_channel(prefix);  // right after the merge
      node->names = prefix->names;
      break;
    }
    case TERM_CALL: {
      auto* call = static_cast<agent_call*>(first);
      node->call = call;
      node->names = call->names;
      break;
    }
    default:  // summation and parallel: compose_summation and compose_parallel set the names
      node->first = static_cast<proc_node*>(first);
      break;
  }
  return node;
}

agent_def* define_agent(agent_call* header, proc_node* body) {
  agent_def* agent = header->agent;
  if (agent->body != nullptr) {
    report_at(header->line, header->column, "Agent Redefinition: %s.\n", agent->name);
    return agent;  // the new body is attached nowhere (released at the end of the run)
  }
  agent->body = body;
  if (body != nullptr) {
    header->names = merge_names(header->names, body->names, 1);
    body->names = header->names;
  }
  agent->params = header->args;
  agent->names = header->names;
  agent->line = header->line;
  agent->column = header->column;
  attach_body(body, header);
  return agent;
}

void attach_body(proc_node* term, agent_call* owner) {
  if (owner == nullptr) return;
  name_entry* names = owner->names;
  agent_def* agent = owner->agent;

  // Depth-first, left to right, without one native frame per level: prefix
  // chains are followed in a loop, children wait on an explicit stack.
  static std::vector<proc_node*> pending;  // kept from call to call: no allocation each time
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
          append_callee(agent, call->agent);
        term = nullptr;  // the called agent's body is not entered
      } else {
        term = nullptr;
      }
    }
  }
}

proc_node* lift_term(proc_node* term) {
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
    append_record(params_head, params_tail, make_ref(e));

    // The call-site entry keeps e's position.
    call_names = add_name(new_text(e->text), call_names, 0, e->line, e->column, 0);
    call_names->kind = KIND_FREE;
    call_names->arity = e->arity;
    append_record(args_head, args_tail, make_ref(call_names));
  }

  // The first "_tmp_proc_%d" that no agent of the table has.
  char name[32];
  do {
    int number = tmp_proc_counter;
    tmp_proc_counter += 1;
    std::snprintf(name, sizeof name, "_tmp_proc_%d", number);
  } while (find_agent(name) != nullptr);

  auto* agent = new_record<agent_def>();
  agent->line = NO_POSITION;
  agent->column = NO_POSITION;
  agent->name = new_text(name);
  agent->params = params_head;
  agent->names = term->names;
  agent->body = term;
  agent->call_count = 1;
  agent->visited = 0;

  auto* call = new_record<agent_call>();
  call->line = NO_POSITION;
  call->column = NO_POSITION;
  call->agent = agent;
  call->args = args_head;
  call->names = call_names;
  append_call(agent, call);

  attach_body(term, call);
  append_agent(agent);
  return make_proc_node(TERM_CALL, call, nullptr);
}
