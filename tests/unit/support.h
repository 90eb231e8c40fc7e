// What several unit test files need alike: streams of given text, the text
// that the writers write, a thread with a small stack, a parse of a text, a
// model of a test's own with a mark on its diagnostics, and records built by
// hand, field by field. Every test file is compiled into the one unit_tests
// binary, so everything here is inline or a class.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "model/model.h"
#include "parser/parser.h"
#include "promela/promela.h"
#include "scanner/scanner.h"

// ---------------------------------------------------------------------------
// Streams, threads and runs
// ---------------------------------------------------------------------------

// A temporary file that holds bytes, read from its start; the caller closes it.
inline std::FILE* stream_of(const std::string& bytes) {
  std::FILE* stream = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  return stream;
}

// What write writes through a writer of its own, once the writer has handed
// its text on.
inline std::string written(const std::function<void(promela_writer&)>& write) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  {
    promela_writer out(stream);
    write(out);
    out.flush();
  }
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// The whole Promela file of model, as write_model and write_init write it.
inline std::string promela_file_of(const process_model& model) {
  return written([&](promela_writer& out) {
    out.write_model(model);
    out.write_init(model);
  });
}

// Runs work on a thread whose stack is as small as the JVM thread's.
inline void on_small_stack(const std::function<void()>& work, std::size_t stack_size = 512 * 1024) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Parses text into model with a scanner of its own; returns what the parse returns.
inline int parse_text_into(process_model& model, const std::string& text) {
  std::FILE* source = stream_of(text);
  scanner lexer(model);
  lexer.begin_input(source);
  int result = parse_source(lexer, model);
  std::fclose(source);
  return result;
}

// The agent named name in the table that starts at table; none if there is none.
inline agent_def* find_agent(agent_def* table, const char* name) {
  for (agent_def* a = table; a != nullptr; a = a->next)
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a;
  return nullptr;
}

// ---------------------------------------------------------------------------
// A model of a test's own
// ---------------------------------------------------------------------------

// A model and its diagnostics, as a run has them, and a mark from which on
// what the diagnostics say is read.
class own_model {
 public:
  diagnostics messages;
  process_model model{messages};

  // Sets the mark at the end of what has been said so far.
  void capture() { captured_from_ = messages.text().size(); }

  // What has been said since the mark (from the start, before any).
  std::string captured() const { return messages.text().substr(captured_from_); }

 private:
  std::size_t captured_from_ = 0;
};

// ---------------------------------------------------------------------------
// Records built by hand
// ---------------------------------------------------------------------------

// Makes records in a model field by field, linking only what each maker
// says it links: no builder of the library runs, no name is merged.
class hand_records {
 public:
  explicit hand_records(process_model* target = nullptr) : target_(target) {}

  // From now on the records are made in target.
  void build_in(process_model& target) { target_ = &target; }

  // An entry of no list.
  name_entry* new_entry(const char* text, int kind, int arity, int line = no_position.line,
                        int column = no_position.column) {
    auto* e = target_->make<name_entry>();
    e->line = line;
    e->column = column;
    e->text = target_->copy_text(text);
    e->kind = kind;
    e->arity = arity;
    return e;
  }

  // A reference to e, in no occurrence list.
  name_ref* ref(name_entry* e) {
    auto* r = target_->make<name_ref>();
    r->entry = e;
    return r;
  }

  // A fresh chain of references to the entries, in order.
  name_ref* refs(std::initializer_list<name_entry*> entries) {
    name_ref* head = nullptr;
    name_ref** tail = &head;
    for (name_entry* e : entries) {
      *tail = ref(e);
      tail = &(*tail)->next;
    }
    return head;
  }

  // An agent that stands in no table.
  agent_def* new_agent(const char* name, int line = no_position.line, int column = no_position.column) {
    auto* a = target_->make<agent_def>();
    a->line = line;
    a->column = column;
    a->name = target_->copy_text(name);
    return a;
  }

  // An agent appended to the table, called call_count times.
  agent_def* table_agent(const char* name, int call_count, int line = no_position.line,
                         int column = no_position.column) {
    agent_def* a = new_agent(name, line, column);
    a->call_count = call_count;
    append_record(target_->agent_table, target_->agent_table_tail, a);
    return a;
  }

  // A call of callee passing the entries, in none of callee's lists.
  agent_call* new_call(agent_def* callee, std::initializer_list<name_entry*> args, int line = no_position.line,
                       int column = no_position.column) {
    auto* c = target_->make<agent_call>();
    c->line = line;
    c->column = column;
    c->agent = callee;
    c->args = refs(args);
    return c;
  }

  // The term of the call c.
  proc_node* call_term(agent_call* c) {
    auto* t = target_->make<proc_node>();
    t->kind = TERM_CALL;
    t->call = c;
    return t;
  }

  // action subject<objects>.continuation (no subject for the silent action).
  proc_node* prefix_term(int action, name_entry* subject, std::initializer_list<name_entry*> objects,
                         proc_node* continuation = nullptr) {
    auto* p = target_->make<prefix_node>();
    p->action = action;
    p->subject = subject != nullptr ? ref(subject) : nullptr;
    p->objects = refs(objects);
    auto* t = target_->make<proc_node>();
    t->kind = TERM_PREFIX;
    t->prefix = p;
    t->last = continuation;
    return t;
  }

  // subject(objects).continuation
  proc_node* input(name_entry* subject, std::initializer_list<name_entry*> objects,
                   proc_node* continuation = nullptr) {
    return prefix_term(ACTION_INPUT, subject, objects, continuation);
  }

  // 'subject<objects>.continuation
  proc_node* output(name_entry* subject, std::initializer_list<name_entry*> objects,
                    proc_node* continuation = nullptr) {
    return prefix_term(ACTION_OUTPUT, subject, objects, continuation);
  }

  // t.continuation
  proc_node* silent(proc_node* continuation = nullptr) {
    return prefix_term(ACTION_SILENT, nullptr, {}, continuation);
  }

  // A node of the kind (summation or parallel, and its flags) over the children, linked as siblings.
  proc_node* compose(int kind, std::initializer_list<proc_node*> children) {
    auto* t = target_->make<proc_node>();
    t->kind = kind;
    proc_node* previous = nullptr;
    for (proc_node* child : children) {
      if (previous == nullptr) {
        t->first = child;
      } else {
        previous->next = child;
        child->prev = previous;
      }
      previous = child;
    }
    t->last = previous;
    return t;
  }

  // The condition left = right (left # right when negated) in front of next.
  match_node* match(name_entry* left, name_entry* right, int negated = 0, match_node* next = nullptr) {
    auto* m = target_->make<match_node>();
    m->left = ref(left);
    m->right = ref(right);
    m->negated = negated;
    m->next = next;
    return m;
  }

 private:
  process_model* target_;
};
