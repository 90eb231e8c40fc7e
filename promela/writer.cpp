// The writers of the Promela model: the file layout, the channel
// declarations and the statements of the agent bodies.
//
// The text goes to the writer's stream through a buffer of the writer's own,
// handed on in large pieces and by flush; the stream belongs to the run
// alone, so the writes skip the stream's lock. write_term writes a
// term as a recursive walk would, but runs as a loop: a chain of prefixes is
// followed in place, and the summation and parallel nodes whose children are
// being written wait on an explicit work stack. Inputs may nest thousands of
// levels deep while the library runs on a small native stack (a JVM thread),
// so no writer takes a native frame per level of the term.
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "promela/promela.h"

namespace {

// Text not yet handed to its stream. The buffer starts small, so that a
// small model's run takes little of the heap (a host that translates one
// small model after another then keeps reusing the same memory), and grows
// once the text fills it, so that a large model costs few system calls.
class output_buffer {
 public:
  explicit output_buffer(std::FILE* stream)
      : data_(std::make_unique_for_overwrite<char[]>(first_size)), capacity_(first_size), stream_(stream) {}

  // Most pieces are a name or a keyword, short enough to be copied in one
  // move of 16 bytes where the buffer has the room behind them.
  [[gnu::always_inline]] void put(const char* text, std::size_t length) {
    if (length <= short_piece && capacity_ - used_ >= 2 * short_piece) {
      char* at = data_.get() + used_;
      // Two moves that overlap cover every length from n to 2n.
      if (length >= 8) {
        std::memcpy(at, text, 8);
        std::memcpy(at + length - 8, text + length - 8, 8);
      } else if (length >= 4) {
        std::memcpy(at, text, 4);
        std::memcpy(at + length - 4, text + length - 4, 4);
      } else {
        for (std::size_t i = 0; i < length; ++i) at[i] = text[i];
      }
      used_ += length;
      return;
    }
    put_long(text, length);
  }

  void flush() {
    if (used_ != 0) fwrite_unlocked(data_.get(), 1, used_, stream_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t short_piece = 16;
  static constexpr std::size_t first_size = 16 * 1024;
  static constexpr std::size_t full_size = 64 * 1024;

  [[gnu::noinline]] void put_long(const char* text, std::size_t length) {
    if (length == 0) return;
    if (length > capacity_ - used_) {
      flush();
      if (capacity_ < full_size) {
        data_ = std::make_unique_for_overwrite<char[]>(full_size);
        capacity_ = full_size;
      }
      if (length > capacity_) {
        fwrite_unlocked(text, 1, length, stream_);
        return;
      }
    }
    std::memcpy(data_.get() + used_, text, length);
    used_ += length;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::FILE* stream_;
};

// A fixed text: its length is known without counting.
template <std::size_t N>
void put(const char (&text)[N], output_buffer& out) {
  out.put(text, N - 1);
}
// A name or another text made at run time.
void put_text(const char* text, output_buffer& out) { out.put(text, std::strlen(text)); }
void put_char(char c, output_buffer& out) { out.put(&c, 1); }

// Tabs to copy from: indentation is written in runs, not one byte at a time.
constexpr int tab_run_length = 512;
struct tab_run_text {
  char tabs[tab_run_length];
  constexpr tab_run_text() : tabs() {
    for (char& c : tabs) c = '\t';
  }
};
constexpr tab_run_text tab_run;

// depth tabs; nothing for a depth of 0 or below.
void write_tabs(output_buffer& out, int depth) {
  if (depth <= 0) return;
  if (depth == 1) {
    put_char('\t', out);
    return;
  }
  while (depth > 0) {
    int n = depth < tab_run_length ? depth : tab_run_length;
    out.put(tab_run.tabs, static_cast<std::size_t>(n));
    depth -= n;
  }
}

// The text written for an occurrence: its entry's current text.
const char* name_of(const name_ref* ref) {
  if (ref == nullptr || ref->entry == nullptr || ref->entry->text == nullptr) return "";
  return ref->entry->text;
}

int arity_of(const name_ref* ref) {
  return ref == nullptr || ref->entry == nullptr ? ARITY_UNKNOWN : ref->entry->arity;
}

// The names of a list, joined by ", ".
void write_name_list(output_buffer& out, const name_ref* ref) {
  for (; ref != nullptr; ref = ref->next) {
    put_text(name_of(ref), out);
    if (ref->next != nullptr) put(", ", out);
  }
}

// A channel declaration. The file-level form (free channels and init) has two
// blanks before "mtype", the local form one. A channel of undetermined arity
// is declared like one of arity 0, so that it is a real, fresh channel rather
// than an uninitialised variable equal to every other such one.
void write_declaration(output_buffer& out, const name_ref* ref, bool file_level) {
  int arity = arity_of(ref);
  put("chan ", out);
  put_text(name_of(ref), out);
  put(" = [0] of { ", out);
  if (arity <= 0) {
    put_text(file_level ? " mtype };\n" : "mtype };\n", out);
    return;
  }
  for (int i = 1; i < arity; ++i) put("chan, ", out);
  put("chan };\n", out);
}

// "run NAME(ARGS);\n" for an agent call.
void write_call(output_buffer& out, const agent_call* call) {
  if (call == nullptr) return;
  put("run ", out);
  if (call->agent != nullptr && call->agent->name != nullptr) put_text(call->agent->name, out);
  put_char('(', out);
  write_name_list(out, call->args);
  put(");\n", out);
}

// The conditions of a guard on one line: "a == b && c != d ->\n". All of
// them must hold, and SPIN takes no comma between expressions.
void write_guard(output_buffer& out, const match_node* match) {
  for (; match != nullptr; match = match->next) {
    put_text(name_of(match->left), out);
    put(match->negated == 0 ? " == " : " != ", out);
    put_text(name_of(match->right), out);
    put(match->next != nullptr ? " && " : " ->\n", out);
  }
}

bool is_unguarded_call(const proc_node* term) {
  return term_kind(term) == TERM_CALL && term->guard == nullptr;
}

// A summation or parallel node whose children are being written.
struct open_node {
  const proc_node* node;
  const proc_node* child;  // the child written last
  int depth;         // the node's own depth (after its guard)
  bool summation;
  bool brace_after;  // parallel: the child being written is the last, an unguarded call
};

// For each object of a list, whether a later object denotes the same entry;
// empty when none does. The objects of one action are few and are compared
// pairwise; a long list is looked at once, backwards.
const std::vector<bool> no_repetitions;

// The work space of received_again, kept from call to call: no allocation each time.
struct repetition_scratch {
  std::vector<bool> again;
  std::vector<const name_entry*> entries;
  std::unordered_set<const name_entry*> seen;
};

const std::vector<bool>& received_again(repetition_scratch& scratch, const name_ref* objects) {
  std::vector<bool>& again = scratch.again;
  std::vector<const name_entry*>& entries = scratch.entries;
  std::unordered_set<const name_entry*>& seen = scratch.seen;
  constexpr std::size_t few = name_thresholds::few;
  if (objects == nullptr || objects->next == nullptr) return no_repetitions;
  entries.clear();
  for (const name_ref* object = objects; object != nullptr; object = object->next)
    entries.push_back(object->entry);
  again.assign(entries.size(), false);
  bool any = false;
  if (entries.size() <= few) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (std::size_t j = i + 1; j < entries.size() && !again[i]; ++j)
        if (entries[j] == entries[i]) again[i] = any = true;
  } else {
    seen.clear();
    for (std::size_t i = entries.size(); i-- > 0;)
      if (!seen.insert(entries[i]).second) again[i] = any = true;
  }
  if (!any) again.clear();
  return again;
}

}  // namespace

// The writer's buffer and work stacks.
struct promela_writer::state {
  explicit state(std::FILE* stream) : out(stream) {}

  output_buffer out;
  repetition_scratch repetitions;
  std::vector<open_node> open;
};

promela_writer::promela_writer(std::FILE* stream) : state_(std::make_unique<state>(stream)) {}

promela_writer::~promela_writer() = default;

void promela_writer::write_text(std::string_view text) { state_->out.put(text.data(), text.size()); }

void promela_writer::flush() { state_->out.flush(); }

void promela_writer::write_prefix(const prefix_node* prefix) {
  if (prefix == nullptr) return;
  output_buffer& out = state_->out;
  if (prefix->action == ACTION_SILENT) {
    put("/* silent action */\n", out);
    return;
  }
  put_text(name_of(prefix->subject), out);
  put_char(prefix->action == ACTION_INPUT ? '?' : '!', out);
  if (arity_of(prefix->subject) == 0) {
    put("SYNC;\n", out);  // the objects are not looked at
    return;
  }
  // SPIN takes a variable in one field of a receive only: an object that a
  // later object of the same input receives again is written as Promela's
  // placeholder, so that the last occurrence binds the name.
  const std::vector<bool>& again = prefix->action == ACTION_INPUT ? received_again(state_->repetitions, prefix->objects)
                                                                  : no_repetitions;
  std::size_t position = 0;
  for (const name_ref* object = prefix->objects; object != nullptr; object = object->next, ++position) {
    if (position < again.size() && again[position])
      put_char('_', out);
    else
      put_text(name_of(object), out);
    put_text(object->next != nullptr ? ", " : ";", out);
  }
  put_char('\n', out);
}

void promela_writer::write_term(const proc_node* term, int depth, bool indent_first) {
  if (term == nullptr) return;
  output_buffer& out = state_->out;
  std::vector<open_node>& open = state_->open;
  open.clear();

  const proc_node* t = term;  // the term to write next (none: nothing to write)
  int d = depth;
  bool indent = indent_first;
  for (;;) {
    // Write t as far as it goes without waiting for a child.
    while (t != nullptr) {
      if (indent) write_tabs(out, d);
      if (t->guard != nullptr) {
        write_guard(out, t->guard);
        ++d;
        write_tabs(out, d);
      }
      const proc_node* next = nullptr;
      switch (term_kind(t)) {
        case TERM_PREFIX:
          write_prefix(t->prefix);
          if (t->prefix != nullptr && t->prefix->action == ACTION_SILENT) {
            // The silent action is a step of its own: a comment alone is no
            // statement, and the option of a choice must not wait for the next action.
            write_tabs(out, d);
            put("skip;\n", out);
          }
          next = t->last;  // the continuation, at the same depth
          indent = true;
          break;
        case TERM_SUMMATION:
          put("if\n", out);
          if (t->first == nullptr) {
            write_tabs(out, d);
            put("fi\n", out);
            break;
          }
          open.push_back({t, t->first, d, true, false});
          write_tabs(out, d);
          put("::\t", out);
          next = t->first;
          ++d;
          indent = false;
          break;
        case TERM_PARALLEL:
          put("atomic\t{\n", out);
          open.push_back({t, t->first, d, false, false});
          next = t->first;
          ++d;
          indent = true;
          break;
        case TERM_CALL:
          write_call(out, t->call);
          break;
        case TERM_END:
          // A branch that ends once its guard holds: the guard's option
          // needs a statement of its own.
          put("skip;\n", out);
          break;
        default:
          break;
      }
      t = next;
    }

    // The term just written is complete: go on in the innermost open node.
    for (;;) {
      if (open.empty()) return;
      open_node& node = open.back();
      const proc_node* child = node.child;
      if (node.summation) {
        if (child == node.node->last || child->next == nullptr) {
          write_tabs(out, node.depth);
          put("fi\n", out);
          open.pop_back();
          continue;
        }
        child = child->next;
        node.child = child;
        write_tabs(out, node.depth);
        put("::\t", out);
        t = child;
        d = node.depth + 1;
        indent = false;
        break;
      }
      int e = node.depth + 1;
      if (node.brace_after) {
        write_tabs(out, e);
        put("}\n", out);
        node.brace_after = false;
      }
      if (child == nullptr || child == node.node->last || child->next == nullptr) {
        open.pop_back();
        continue;
      }
      child = child->next;
      node.child = child;
      if (child->next == nullptr) {
        // The block closes before a last child that is not an unguarded
        // call, behind one that is.
        if (is_unguarded_call(child)) {
          node.brace_after = true;
        } else {
          write_tabs(out, e);
          put("}\n", out);
        }
      }
      t = child;
      d = e;
      indent = true;
      break;
    }
  }
}

void promela_writer::write_model_head(const process_model& model, std::string_view before_free_channels) {
  output_buffer& out = state_->out;
  put("/* mtype for 0-argument channels */\nmtype { SYNC };\n\n", out);
  out.put(before_free_channels.data(), before_free_channels.size());
  put("/* --- Definition for Free Channels ---*/\n\n", out);
  for (const name_ref* ref = model.free_channels; ref != nullptr; ref = ref->next)
    write_declaration(out, ref, true);
  put("\n/* --- Definition for Agents ---*/\n\n", out);
}

void promela_writer::write_model(const process_model& model) {
  output_buffer& out = state_->out;
  write_model_head(model);

  for (const agent_def* agent = model.agent_table; agent != nullptr; agent = agent->next) {
    const char* name = agent->name != nullptr ? agent->name : "";
    put("/* Agent ", out);
    put_text(name, out);
    put(" */\nproctype ", out);
    put_text(name, out);
    put_char('(', out);
    for (const name_ref* param = agent->params; param != nullptr; param = param->next) {
      put_text(param == agent->params ? "chan " : ", ", out);
      put_text(name_of(param), out);
    }
    put(")\n{\n", out);
    for (const name_ref* local = agent->local_channels; local != nullptr; local = local->next) {
      put_char('\t', out);
      write_declaration(out, local, false);
    }
    if (agent->local_channels != nullptr) put_char('\n', out);
    if (agent->body != nullptr) {
      write_term(agent->body, 1, true);
    } else {
      put("/*Agent ", out);
      put_text(name, out);
      put(" is not defined!*/\n\tskip;\n", out);
    }
    put("}\n\n", out);
  }
}

void promela_writer::write_init(const process_model& model, std::string_view locals, const std::string* runs) {
  output_buffer& out = state_->out;
  put("/* init process */\ninit\n{\n", out);
  for (const name_ref* ref = model.init_channels; ref != nullptr; ref = ref->next) {
    put_char('\t', out);
    write_declaration(out, ref, true);
  }
  out.put(locals.data(), locals.size());
  if (model.init_channels != nullptr || !locals.empty()) put_char('\n', out);
  put("\tatomic\t{\n", out);
  bool started = runs != nullptr && !runs->empty();
  if (started) out.put(runs->data(), runs->size());
  for (const agent_def* agent = model.agent_table; agent != nullptr && runs == nullptr; agent = agent->next) {
    if (agent->call_count != 0) continue;
    put("\t\trun ", out);
    if (agent->name != nullptr) put_text(agent->name, out);
    put_char('(', out);
    write_name_list(out, agent->params);
    put(");\n", out);
    started = true;
  }
  if (!started) put("\tskip;\n", out);
  put("\t\t}\n}\n", out);
}
