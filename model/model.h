// The process model: the in-memory form of one source file, and the builders
// that are the only code allowed to create or link its records.
//
// One translation run owns one process_model: the parser builds it, the
// static checks complete it, the writers read it, and its destruction
// releases it. Every record and every text of the model comes from the
// model's arena (see "Memory" below), so releasing the model releases
// everything, whatever state a parse stopped in.
//
// The rooms of the model: the records and builders here; the scoping rules
// of name lists in model/names.cpp, with the indexes that spare long lists
// their walks in model/name_index.h; the funnel of a run's messages in
// model/diagnostics.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "model/diagnostics.h"

struct agent_def;
struct agent_call;
struct name_entry;
struct name_ref;
struct callee_link;
struct proc_node;
struct prefix_node;
struct match_node;

// ---------------------------------------------------------------------------
// Named constants
// ---------------------------------------------------------------------------

// Term kinds: the low four bits of proc_node::kind.
constexpr int TERM_SUMMATION = 1;
constexpr int TERM_PARALLEL = 2;
constexpr int TERM_PREFIX = 3;
constexpr int TERM_CALL = 4;
// A guarded 0 kept as a branch of a summation: the branch that ends when its
// guard holds. It carries a guard and nothing else, and stands nowhere but
// among a summation's children (every other place drops it).
constexpr int TERM_END = 5;
constexpr int TERM_KIND_MASK = 15;
constexpr int TERM_RESTRICTED = 0x20;  // a restriction was applied to the term

inline int term_kind(const proc_node* term);

// Actions of a prefix_node.
constexpr int ACTION_INPUT = 0;
constexpr int ACTION_OUTPUT = 1;
constexpr int ACTION_SILENT = 2;

// Kind bits of a name_entry. The low four bits are the scope class.
constexpr int SCOPE_MASK = 15;
constexpr int SCOPE_BOUND = 0;         // restricted or received inside its term
constexpr int SCOPE_FREE = 1;          // an enclosing binder, parameter or free channel supplies it
constexpr int SCOPE_UNCLASSIFIED = 15;
constexpr int NAME_RESTRICTED = 0x10;  // named by a restriction list
constexpr int NAME_RECEIVED = 0x20;    // object of an input action
constexpr int NAME_ARGUMENT = 0x40;    // argument of a call or header, parameter of a lifted agent
constexpr int NAME_SENT = 0x80;        // object of an output action

// The whole kind values that occur.
constexpr int KIND_NEW = 255;                          // made by add_name
constexpr int KIND_FREE = SCOPE_FREE;                  // 1: subject, match operand, lifted call argument
constexpr int KIND_ARGUMENT = NAME_ARGUMENT | SCOPE_FREE;  // 65
constexpr int KIND_SENT = NAME_SENT | SCOPE_FREE;      // 129: output object
constexpr int KIND_RECEIVED = NAME_RECEIVED;           // 32: input object
constexpr int KIND_RESTRICTED = NAME_RESTRICTED;       // 16

inline int scope_class(const name_entry* entry);

// The lengths from which a list is worth an index by text or by record: a
// name list of at least long_list entries gets one; a shorter list (merge
// fronts, occurrence counts, parameter sets, channel lists, the objects of an
// action) is looked through while it has at most few entries.
namespace name_thresholds {
constexpr std::size_t long_list = 32;
constexpr std::size_t few = 16;
}  // namespace name_thresholds

// An arity not yet determined.
constexpr int ARITY_UNKNOWN = -1;

// ---------------------------------------------------------------------------
// Records. Integer fields are signed 32-bit; a pointer of none ends a list or
// stands for an absent part (the null process, an empty list, no guard).
// ---------------------------------------------------------------------------

// One agent name of the source, or a lifted term ("_tmp_proc_%d").
struct agent_def {
  int32_t line;                 // line of the defining header; -1 while undefined and for lifted agents
  int32_t column;               // column of that header's PROCESS_NAME; -1 likewise
  char* name;                   // the agent's name
  name_ref* params;             // formal parameters in written order: the defining header's args chain
  name_ref* local_channels;     // bound channels of the body (filled by the checks)
  name_entry* names;            // one entry per distinct name of header and body
  proc_node* body;              // the defining term; none while undefined or when the body is "0"
  int32_t call_count;           // call terms naming the agent, less its direct self-calls
  agent_call* calls;            // every call and header that names the agent, in order of creation
  agent_call* calls_tail;       // last element of calls
  int32_t visited;              // mark of the arity propagation
  callee_link* callees;         // one cell per call term of the body that names another agent
  callee_link* callees_tail;    // last element of callees
  agent_def* next;              // next agent of the table
};

// One call of an agent, or one declaration header (the grammar reads both alike).
struct agent_call {
  int32_t line;                 // line of the PROCESS_NAME; -1 for the call of a lifted agent
  int32_t column;               // its column; -1 likewise
  agent_def* agent;             // the agent named
  name_ref* args;               // argument references in written order, repetitions included
  name_entry* names;            // entries of the arguments; overwritten by attach_body
  agent_call* next;             // next element of the agent's calls
};

// One distinct name within a name list.
struct name_entry {
  int32_t line;                 // position kept for the name (merges move it towards the earliest)
  int32_t column;
  char* text;                   // the name; none for a repetition marker
  int32_t kind;                 // kind bits (above)
  int32_t arity;                // names the channel carries; -1 while undetermined
  name_ref* occurrences;        // every name_ref that refers to this entry, chained by next_use
  union {
    name_ref* occurrences_tail; // last element of occurrences
    name_entry* repeated;       // for a repetition marker: the entry of the same text already listed
  };
  name_entry* next;             // next entry of the name list
  uint32_t mark;                // scratch of a pass over the finished model (the sorts' node)
};

// One occurrence of a name. Its position is its entry's: no message names
// the place of a single occurrence.
struct name_ref {
  name_entry* entry;            // the entry it denotes; its text is the text written
  name_ref* next;               // next element of the list this reference stands in
  name_ref* next_use;           // next occurrence of the same entry
};

// A cell of an agent's callee list.
struct callee_link {
  agent_def* agent;
  callee_link* next;
};

// One process term.
struct proc_node {
  int32_t kind;                 // term kind in the low four bits, TERM_RESTRICTED besides
  name_entry* names;            // the term's name list while it is built; then its owner's list
  union {
    proc_node* first;           // summation, parallel: the first child
    prefix_node* prefix;        // prefix: the action
    agent_call* call;           // call: the call
  };
  proc_node* last;              // summation, parallel: the last child; prefix: the continuation
  match_node* guard;            // conditions that must hold before the term runs
  proc_node* next;              // next sibling among the children of a summation or parallel node
  proc_node* prev;              // previous sibling
};

// One action.
struct prefix_node {
  int32_t action;               // ACTION_INPUT, ACTION_OUTPUT or ACTION_SILENT
  name_ref* subject;            // the channel acted on; none for the silent action
  name_ref* objects;            // the objects in written order, repetitions included
  name_entry* names;            // the action's name list; overwritten by attach_body
  source_position at;           // the action's first character: the "'" of an output, the "t"
};

// One condition of a guard.
struct match_node {
  name_ref* left;
  name_ref* right;
  name_entry* names;            // the condition's (later the whole guard's) name list
  int32_t negated;              // 0 for "=", 1 for "#"
  match_node* next;             // next condition of the same guard, in written order
  source_position at;           // the left operand's position
};

inline int term_kind(const proc_node* term) { return term->kind & TERM_KIND_MASK; }

// Byte-wise equality of two names; a repetition marker (no text) equals nothing.
inline bool same_text(const char* a, const char* b) {
  // Most names that differ differ in their first byte: no call for those.
  return a != nullptr && b != nullptr && a[0] == b[0] && std::strcmp(a, b) == 0;
}
inline int scope_class(const name_entry* entry) { return entry->kind & SCOPE_MASK; }

// ---------------------------------------------------------------------------
// Memory. Records and texts are allocated from the arena of their model,
// which releases all of it at once. "Releasing" a single record or text is
// therefore nothing to do: what the model no longer reaches simply waits for
// the end of the run.
// ---------------------------------------------------------------------------

// Records hold pointers and 32-bit integers only, so pointer alignment
// serves every one of them; texts need none.
constexpr std::size_t arena_alignment = alignof(void*);

class arena {
 public:
  arena() = default;
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;
  ~arena() { release(); }

  // size bytes, zero-filled and aligned to arena_alignment. Throws bad_alloc.
  void* allocate(std::size_t size) {
    size = (size + arena_alignment - 1) & ~(arena_alignment - 1);
    if (size != 0 && size <= static_cast<std::size_t>(zeroed_end_ - cursor_)) {
      void* piece = cursor_;
      cursor_ += size;
      return piece;
    }
    return allocate_slowly(size);
  }

  // Releases every block; the arena can be used again.
  void release();

 private:
  struct block;

  void* allocate_slowly(std::size_t size);
  block* add_block(std::size_t total);
  void zero_ahead(block* b);

  block* newest_ = nullptr;
  char* cursor_ = nullptr;      // the next free byte of the newest block
  char* zeroed_end_ = nullptr;  // the end of its bytes known to be zero
  std::size_t next_block_size_ = 0;
};

// The indexes of the builders; each file that keeps one makes it on first
// use and says how it is released.
struct agent_index;
struct name_indexes;
void destroy(agent_index* index);
void destroy(name_indexes* indexes);
template <class Part>
struct destroy_part {
  void operator()(Part* part) const { destroy(part); }
};

// What the diagnostics of a run found that makes the model's meaning
// uncertain: the translation for verification (the loop form) then falls
// back to the library's form.
struct model_flaws {
  bool syntax_error = false;    // the parser stopped before the end of the source
  bool count_mismatch = false;  // a call with too few or too many arguments
  bool arity_conflict = false;  // a channel used with two arities
};

// How names are looked up while the model is built.
enum class name_lookup {
  indexed,  // long lists get indexes by text
  walks,    // every search walks its list: the indexes' oracle in the tests
};

// The model of one source file and everything that building it takes.
class process_model {
 public:
  explicit process_model(diagnostics& messages, name_lookup lookup = name_lookup::indexed);
  process_model(const process_model&) = delete;
  process_model& operator=(const process_model&) = delete;
  ~process_model();

  // A zeroed record of the model.
  template <class Record>
  Record* make() {
    static_assert(alignof(Record) <= arena_alignment);
    return static_cast<Record*>(memory.allocate(sizeof(Record)));
  }

  // A zero-terminated copy of text.
  char* copy_text(std::string_view text);

  arena memory;
  diagnostics& messages;
  const name_lookup lookup;

  agent_def* agent_table = nullptr;       // first agent of the table
  agent_def* agent_table_tail = nullptr;  // last agent of the table
  name_ref* free_channels = nullptr;      // channels declared at file level
  name_ref* init_channels = nullptr;      // channels declared in the init process
  model_flaws flaws;

  // The indexes of the builders, kept beside the lists they describe.
  std::unique_ptr<agent_index, destroy_part<agent_index>> agents_by_name;
  std::unique_ptr<name_indexes, destroy_part<name_indexes>> name_index;
  std::vector<proc_node*> pending_terms;  // the work stack of attach_body
};

// The next number tried for a lifted agent: the one state that outlives a
// run. A later run in the same process numbers its lifted agents after those
// of an earlier one (two runs at once draw numbers from it by turns). It is
// unsigned and 64 bits wide, so a name made from it is always a valid
// Promela name, and no process lifts the 2^64 agents it would take to wrap.
extern std::atomic<uint64_t> tmp_proc_counter;

// Appends record to the list that runs from head to tail (none: empty).
template <class Record>
void append_record(Record*& head, Record*& tail, Record* record) {
  record->next = nullptr;
  if (head == nullptr)
    head = record;
  else
    tail->next = record;
  tail = record;
}

// ---------------------------------------------------------------------------
// Name lists and scoping
// ---------------------------------------------------------------------------

// What add_name does with a text that the list holds already.
enum class repeated_name {
  marked,           // a repetition marker goes in front, which the builders resolve
  reported,         // "Ignore the Repetition" is reported; the list stays as it was
  reported_shared,  // reported likewise; the result is the entry already listed
};

// Puts a new entry for text in front of list and returns it (for a text
// already listed, what repetition says).
name_entry* add_name(process_model& model, char* text, name_entry* list, source_position where,
                     repeated_name repetition);

// A new reference to entry, registered in its occurrence list; none for none.
name_ref* make_ref(process_model& model, name_entry* entry);

// Makes ref denote entry instead of the entry it denoted, moving it to
// entry's occurrence list.
void redirect_ref(name_ref* ref, name_entry* entry);

// How the two lists of a merge stand to each other.
enum class merge_kind {
  siblings,  // operands of one composition: free names of one text are one name
  binding,   // the first list binds the second: its names capture the second's free ones
};

// Joins second into first and returns the joined list; clashing names are
// unified or renamed apart as the scoping rules say.
name_entry* merge_names(process_model& model, name_entry* first, name_entry* second, merge_kind kind);

// The fresh name number k of base, "_base_k", written into buffer, which
// holds at least fresh_name_room(base) bytes; returns its length.
inline std::size_t fresh_name_room(std::string_view base) { return base.size() + 16; }
std::size_t write_fresh_name(char* buffer, std::string_view base, int k);

// Gives entry the first fresh text "_%s_%d" that no entry of list up to stop holds.
void rename_entry(process_model& model, name_entry* entry, name_entry* list, name_entry* stop);

// ---------------------------------------------------------------------------
// Agents and calls
// ---------------------------------------------------------------------------

// A call of (or header for) the agent named name_text, which the table
// gets if it has no agent of that name; the arguments become references.
agent_call* make_agent_call(process_model& model, char* name_text, name_entry* arguments,
                            source_position where);

// The term of a call; the callee counts one more call.
proc_node* make_call_term(process_model& model, agent_call* call);

// The term "prefix.continuation": the action binds its continuation's names.
proc_node* make_prefix_term(process_model& model, prefix_node* prefix, proc_node* continuation);

// A summation or parallel node (kind) over the children from first to last,
// which the caller has linked as siblings; none without both.
proc_node* make_composite_term(process_model& model, int kind, proc_node* first, proc_node* last);

// Gives the header's agent its body, unless it has one ("Agent Redefinition").
agent_def* define_agent(process_model& model, agent_call* header, proc_node* body);

// Gives every record of term the owner's name list, and counts the calls
// that term makes of other agents and of the owner.
void attach_body(process_model& model, proc_node* term, agent_call* owner);

// Makes term the body of a new agent "_tmp_proc_%d" over its free names and
// returns the term that calls it.
proc_node* lift_term(process_model& model, proc_node* term);

// ---------------------------------------------------------------------------
// Term construction
// ---------------------------------------------------------------------------

// An action on the channel named channel_text (none for the silent action)
// with its objects; where is the channel name's position, action_at that of
// the action's first character.
prefix_node* make_prefix(process_model& model, int action, char* channel_text, name_entry* objects,
                         source_position where, source_position action_at);

// The condition "left = right" (negated: "left # right"); none for "x = x",
// which always holds.
match_node* make_match(process_model& model, char* left_text, source_position left_at, char* right_text,
                       source_position right_at, bool negated);

// "left + right": a summation is extended rather than nested.
proc_node* compose_summation(process_model& model, proc_node* left, proc_node* right);

// "left | right": every operand but a call is lifted into an agent of its own.
proc_node* compose_parallel(process_model& model, proc_node* left, proc_node* right);

// "(^names) term": the names bind their uses in term.
proc_node* restrict_names(process_model& model, proc_node* term, name_entry* names);

// "[guard] term": the conditions go in front of those the term carries. A
// guard of the null process is a TERM_END term, which only a summation keeps.
proc_node* add_guard(process_model& model, proc_node* term, match_node* guard);

// Whether term is a guarded 0 (TERM_END).
inline bool is_ending_branch(const proc_node* term) {
  return term != nullptr && term_kind(term) == TERM_END;
}

// term, or none for a guarded 0: what stands anywhere but as a branch of a
// summation, where a guarded 0 does nothing.
inline proc_node* unless_ending_branch(proc_node* term) { return is_ending_branch(term) ? nullptr : term; }
