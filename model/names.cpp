// Name lists and scoping: add_name, make_ref, merge_names and rename_entry.
// Every record and text comes from the run's arena, so an entry or text that
// is dropped here needs no release.
#include <cstdio>
#include <cstring>

#include "model/model.h"

namespace {

// Byte-wise equality of two names; a repetition marker (no text) equals nothing.
bool same_text(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The first entry from list up to and including stop (to the end when stop is
// none) whose text is text; none when there is none.
name_entry* find_entry(name_entry* list, name_entry* stop, const char* text) {
  for (name_entry* entry = list; entry != nullptr; entry = entry->next) {
    if (same_text(entry->text, text)) return entry;
    if (entry == stop) break;
  }
  return nullptr;
}

// Unifies n into e: e stays, n is dropped.
void unify(name_entry* n, name_entry* e) {
  // A conflict needs two plain free entries with determined arities.
  if (n->kind == KIND_FREE && e->kind == KIND_FREE && n->arity != ARITY_UNKNOWN &&
      e->arity != ARITY_UNKNOWN && n->arity != e->arity) {
    std::printf("Type of name %s confused -> \n\tLine %d(No. %d) : %d\n\tLine %d(No. %d) : %d.\n",
                e->text, n->line, n->column, n->arity, e->line, e->column, e->arity);
  }
  if (n->arity > e->arity) e->arity = n->arity;
  if (n->line <= e->line) {
    e->line = n->line;
    if (n->column < e->column) e->column = n->column;
  }
  // e keeps its kind. n's occurrences move to e and now denote e.
  if (n->occurrences != nullptr) {
    for (ref_link* link = n->occurrences; link != nullptr; link = link->next) link->ref->entry = e;
    if (e->occurrences == nullptr)
      e->occurrences = n->occurrences;
    else
      e->occurrences_tail->next = n->occurrences;
    e->occurrences_tail = n->occurrences_tail;
  }
  n->occurrences = nullptr;
  n->occurrences_tail = nullptr;
  // Release n's text and n: nothing to do (arena).
}

}  // namespace

name_entry* add_name(char* text, name_entry* list, int return_existing, int line, int column,
                     int mark_repetition) {
  name_entry* existing = find_entry(list, nullptr, text);
  if (existing != nullptr) {
    // text is released (arena).
    if (mark_repetition == 0) {
      report_at(existing->line, existing->column, "Ignore the Repetition of Channel %s.\n",
                existing->text);
      return return_existing != 0 ? existing : list;
    }
  }
  auto* entry = new_record<name_entry>();
  entry->line = line;
  entry->column = column;
  entry->kind = KIND_NEW;
  entry->arity = ARITY_UNKNOWN;
  entry->occurrences = nullptr;
  if (existing != nullptr) {
    entry->text = nullptr;  // a repetition marker
    entry->repeated = existing;
  } else {
    entry->text = text;
    entry->occurrences_tail = nullptr;
  }
  entry->next = list;
  return entry;
}

name_ref* make_ref(name_entry* entry) {
  if (entry == nullptr) return nullptr;
  auto* ref = new_record<name_ref>();
  ref->line = entry->line;
  ref->column = entry->column;
  ref->entry = entry;
  ref->next = nullptr;
  auto* link = new_record<ref_link>();
  link->ref = ref;
  link->next = nullptr;
  if (entry->occurrences == nullptr)
    entry->occurrences = link;
  else
    entry->occurrences_tail->next = link;
  entry->occurrences_tail = link;
  return ref;
}

name_entry* merge_names(name_entry* first, name_entry* second, int binding) {
  if (first == nullptr) return second;
  if (second == nullptr) return first;

  // Only the entries up to end (the last one now) are searched; entries
  // appended by this merge are not.
  name_entry* end = first;
  while (end->next != nullptr) end = end->next;
  name_entry* tail = end;

  auto append = [&tail](name_entry* n) {
    tail->next = n;
    n->next = nullptr;
    tail = n;
  };

  name_entry* n = second;
  while (n != nullptr) {
    name_entry* following = n->next;  // read before n changes
    name_entry* e = find_entry(first, end, n->text);
    if (e == nullptr) {
      append(n);                                    // a text the first list lacks
    } else if (binding != 0) {
      if (scope_class(n) == SCOPE_FREE) {
        unify(n, e);                                // the binder captures n
      } else {
        rename_entry(n, first, end);                // n is not free: it gets a fresh name
        append(n);
      }
    } else if (scope_class(n) == SCOPE_FREE && scope_class(e) == SCOPE_FREE) {
      unify(n, e);                                  // two free uses: one name
    } else if (scope_class(n) == SCOPE_BOUND) {
      rename_entry(n, first, end);                  // n is bound: it gets a fresh name
      append(n);
    } else {
      rename_entry(e, first, nullptr);              // otherwise e gets a fresh name
      append(n);
    }
    n = following;
  }
  return first;
}

void rename_entry(name_entry* entry, name_entry* list, name_entry* stop) {
  std::size_t size = std::strlen(entry->text) + 16;
  auto* candidate = static_cast<char*>(arena_allocate(size));
  for (int k = 0;; ++k) {
    std::snprintf(candidate, size, "_%s_%d", entry->text, k);
    if (find_entry(list, stop, candidate) == nullptr) break;
  }
  // The old text is released (arena); every reference now writes the new one.
  entry->text = candidate;
}
