// The process model: the in-memory form of one source file, and the builders
// that are the only code allowed to create or link its records.
//
// One translation run builds the model while parsing, the static checks
// complete it, the writers read it, and free_model releases it. Every record
// and every text of a run comes from the run's arena (see "Memory" below), so
// releasing the run releases everything, whatever state a parse stopped in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct agent_def;
struct agent_call;
struct name_entry;
struct name_ref;
struct ref_link;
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

// An arity not yet determined.
constexpr int ARITY_UNKNOWN = -1;

// The position of a record that stands for no token of the source.
constexpr int NO_POSITION = -1;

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
  ref_link* occurrences;        // every name_ref that refers to this entry
  union {
    ref_link* occurrences_tail; // last element of occurrences
    name_entry* repeated;       // for a repetition marker: the entry of the same text already listed
  };
  name_entry* next;             // next entry of the name list
};

// One occurrence of a name.
struct name_ref {
  int32_t line;                 // position of this occurrence
  int32_t column;
  name_entry* entry;            // the entry it denotes; its text is the text written
  name_ref* next;               // next element of the list this reference stands in
};

// A cell of an entry's occurrence list.
struct ref_link {
  name_ref* ref;
  ref_link* next;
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
};

// One condition of a guard.
struct match_node {
  name_ref* left;
  name_ref* right;
  name_entry* names;            // the condition's (later the whole guard's) name list
  int32_t negated;              // 0 for "=", 1 for "#"
  match_node* next;             // next condition of the same guard, in written order
};

inline int term_kind(const proc_node* term) { return term->kind & TERM_KIND_MASK; }
inline int scope_class(const name_entry* entry) { return entry->kind & SCOPE_MASK; }

// ---------------------------------------------------------------------------
// Global state of the model: one set for the process, used by one run at a time.
// ---------------------------------------------------------------------------

extern agent_def* agent_table;       // first agent of the table
extern agent_def* agent_table_tail;  // last agent of the table
extern name_ref* free_channels;      // channels declared at file level
extern name_ref* init_channels;      // channels declared in the init process

// What the diagnostics of a run found that makes the model's meaning
// uncertain: the translation for verification (the loop form) then falls
// back to the library's form. Cleared with the rest of the run's state.
struct model_flaws {
  bool syntax_error;    // the parser stopped before the end of the source
  bool count_mismatch;  // a call with too few or too many arguments
  bool arity_conflict;  // a channel used with two arities
};
extern model_flaws flaws;

// The next number tried for a lifted agent. It outlives every run: a later run
// in the same process numbers its lifted agents after those of an earlier one.
extern int32_t tmp_proc_counter;

// ---------------------------------------------------------------------------
// Memory. Records and texts are allocated from the arena of the current run;
// free_model releases all of it at once. "Releasing" a single record or text
// inside a run is therefore nothing to do: what the model no longer reaches
// simply waits for the end of the run.
// ---------------------------------------------------------------------------

// Records hold pointers and 32-bit integers only, so pointer alignment
// serves every one of them; texts need none.
constexpr std::size_t arena_alignment = alignof(void*);

void* arena_allocate(std::size_t size);  // zero-filled, aligned to arena_alignment

template <class Record>
Record* new_record() {
  static_assert(alignof(Record) <= arena_alignment);
  return static_cast<Record*>(arena_allocate(sizeof(Record)));
}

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

char* new_text(std::string_view text);  // a zero-terminated copy in the arena

// Releases the whole model of the run (the agent table, everything reachable
// from it, and every record or text the run allocated besides).
void free_model();

// Counts the releases of the arena. An index kept beside the model's lists
// remembers the value it was built under and is rebuilt once it changes, so
// that it never describes records of an earlier run.
uint64_t arena_generation();

// Prints "Line %d(No. %d) : " and then the formatted message on standard output.
void report_at(int line, int column, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------
// Name lists and scoping
// ---------------------------------------------------------------------------

// Puts text in front of list (or, for a text already listed, a repetition
// marker / nothing, as the flags say). Returns the new first entry.
name_entry* add_name(char* text, name_entry* list, int return_existing, int line, int column,
                     int mark_repetition);

// A new reference to entry, registered in its occurrence list; none for none.
name_ref* make_ref(name_entry* entry);

// Makes ref denote entry instead of the entry it denoted, moving it to
// entry's occurrence list.
void redirect_ref(name_ref* ref, name_entry* entry);

// Joins second into first (binding != 0: first binds second) and returns the result.
name_entry* merge_names(name_entry* first, name_entry* second, int binding);

// Gives entry the first fresh text "_%s_%d" that no entry of list up to stop holds.
void rename_entry(name_entry* entry, name_entry* list, name_entry* stop);

// ---------------------------------------------------------------------------
// Agents and calls
// ---------------------------------------------------------------------------

agent_call* make_agent_call(char* name_text, name_entry* arguments, int line, int column);
proc_node* make_call_term(agent_call* call);
// first is a proc_node (summation, parallel), a prefix_node (prefix) or an agent_call (call).
proc_node* make_proc_node(int kind, void* first, proc_node* last);
agent_def* define_agent(agent_call* header, proc_node* body);
void attach_body(proc_node* term, agent_call* owner);
proc_node* lift_term(proc_node* term);

// ---------------------------------------------------------------------------
// Term construction
// ---------------------------------------------------------------------------

prefix_node* make_prefix(int action, char* channel_text, name_entry* objects, int line, int column);
match_node* make_match(char* left_text, char* right_text, int negated, int left_line,
                       int left_column, int right_line, int right_column);
proc_node* compose_summation(proc_node* left, proc_node* right);
proc_node* compose_parallel(proc_node* left, proc_node* right);
proc_node* restrict_names(proc_node* term, name_entry* names);
proc_node* add_guard(proc_node* term, match_node* guard);
