// Name lists and scoping: add_name, make_ref, merge_names and rename_entry.
// Every record and text comes from the run's arena, so an entry or text that
// is dropped here needs no release.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "model/model.h"

namespace {

// Byte-wise equality of two names; a repetition marker (no text) equals nothing.
bool same_text(const char* a, const char* b) {
  // Most names that differ differ in their first byte: no call for those.
  return a != nullptr && b != nullptr && a[0] == b[0] && std::strcmp(a, b) == 0;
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

// An index by text over one long name list, from its head up to a last entry.
// The operands of a wide choice or parallel composition all merge into one
// list, one after the other; the index finds, in constant time, the same first
// entry of a text that a walk over that range would find. It describes the
// list it was built on until that list is taken apart (merged into another
// one), the arena is released, or a rename it cannot follow exactly.
class list_index {
 public:
  // Whether searches of list up to and including stop (none: to its end) can
  // be answered by the index.
  bool covers(const name_entry* list, const name_entry* stop) const {
    return current() && list == head_ &&
           (stop == tail_ || (stop == nullptr && tail_->next == nullptr));
  }

  // The first entry of the covered range whose text is text, or none.
  name_entry* find(const char* text) const {
    if (text == nullptr) return nullptr;  // a repetition marker matches nothing
    auto found = first_by_text_.find(text);
    return found == first_by_text_.end() ? nullptr : found->second;
  }

  // The last entry of list; the index covers list up to it from now on if
  // the list is long.
  name_entry* cover(name_entry* list) {
    if (current() && list == head_) {
      extend(list);  // entries appended since it was last used
      return tail_;
    }
    std::size_t length = 1;
    name_entry* end = list;
    for (; end->next != nullptr; end = end->next) ++length;
    if (length >= long_list) build(list);
    return end;
  }

  // Takes in the entries that now stand behind the covered range of list.
  void extend(const name_entry* list) {
    if (!current() || list != head_) return;
    while (tail_->next != nullptr) {
      tail_ = tail_->next;
      add(tail_);
    }
  }

  // list is about to be taken apart by a merge into another list.
  void consumed(const name_entry* list) {
    if (list == head_) head_ = nullptr;
  }

  // entry, formerly named old_text, has a new text.
  void renamed(name_entry* entry, const char* old_text) {
    if (!current()) return;
    auto found = first_by_text_.find(old_text);
    if (found == first_by_text_.end()) return;  // a text outside the range
    if (found->second != entry) {
      // Outside the range, unless it was a later holder of a text held twice.
      if (repeated_texts_) head_ = nullptr;
      return;
    }
    taken_below_.clear();  // old_text may have been one of the fresh names counted there
    first_by_text_.erase(found);
    // With a text held twice, the next holder is not known here.
    if (repeated_texts_ || !first_by_text_.emplace(entry->text, entry).second) head_ = nullptr;
  }

  // Fresh names "_%s_%d" for one text are tried from 0 up, and the range
  // holds every one below the first that was free, as long as it only grows.
  // A choice of thousands of branches that each receive into the same name
  // renames each branch's name: starting where the last search ended keeps
  // that linear. The first candidate worth trying for text:
  int first_candidate(const char* text) const {
    auto found = taken_below_.find(text);
    return found == taken_below_.end() ? 0 : found->second;
  }

  // Every candidate for text below free is held within the range.
  void candidates_taken(const char* text, int free) { taken_below_[text] = free; }

 private:
  static constexpr std::size_t long_list = 32;

  bool current() const { return head_ != nullptr && generation_ == arena_generation(); }

  void build(name_entry* list) {
    first_by_text_.clear();
    taken_below_.clear();
    repeated_texts_ = false;
    head_ = tail_ = list;
    generation_ = arena_generation();
    add(list);
    extend(list);
  }

  void add(name_entry* entry) {
    if (entry->text != nullptr && !first_by_text_.emplace(entry->text, entry).second)
      repeated_texts_ = true;  // the first holder stays the answer
  }

  name_entry* head_ = nullptr;
  name_entry* tail_ = nullptr;
  uint64_t generation_ = 0;
  bool repeated_texts_ = false;
  std::unordered_map<std::string_view, name_entry*> first_by_text_;
  std::unordered_map<std::string_view, int> taken_below_;  // text -> first candidate worth trying
};

list_index long_lists;

// The first entry of list up to and including stop with text text. The index
// answers while it covers exactly that range; a rename it cannot follow ends
// that, also in the middle of a merge, and the walk answers from then on.
name_entry* search(name_entry* list, name_entry* stop, const char* text) {
  return long_lists.covers(list, stop) ? long_lists.find(text) : find_entry(list, stop, text);
}

// Entries that a merge has unified into another one, kept for add_name to
// give out again. Nothing reads a dropped entry: its references now denote
// the entry that stays, it is in no list, and the records that named it as
// the head of their list are updated or overwritten before their list is read
// again. A model of many agents drops about two entries of three, and as many
// new ones need no memory of their own.
class spare_entries {
 public:
  void put(name_entry* entry) {
    if (generation_ != arena_generation()) reset();
    entry->next = head_;
    head_ = entry;
  }

  // A zeroed entry: a spare one, else a new one from the arena.
  name_entry* take() {
    if (generation_ != arena_generation()) reset();
    name_entry* entry = head_;
    if (entry == nullptr) return new_record<name_entry>();
    head_ = entry->next;
    *entry = name_entry{};
    return entry;
  }

 private:
  void reset() {
    head_ = nullptr;  // the entries of an earlier run are gone with its arena
    generation_ = arena_generation();
  }

  name_entry* head_ = nullptr;
  uint64_t generation_ = 0;
};

spare_entries spares;

// An index by text over the name list that add_name is building. The grammar
// builds a list of names from its last name to its first, each call putting
// one entry in front of the list the call before returned; the free names of
// a lifted term become its call's list the same way. A header, a call or an
// action with thousands of names would otherwise walk the whole list once for
// each of them. The index describes the list headed by the entry add_name
// returned last, for as long as nothing but add_name works on name lists: a
// merge or a rename may take entries out or change texts, so it ends there.
// What the builders do to a finished list (markers taken out, a subject put
// behind its object of the same text) leaves its set of texts and the first
// holder of each as they were.
class growing_list {
 public:
  // Whether the first holder of a text in list can be looked up here.
  bool describes(const name_entry* list) const {
    return list != nullptr && list == head_ && generation_ == arena_generation();
  }

  name_entry* find(const char* text) const {
    auto found = by_text_.find(text);
    return found == by_text_.end() ? nullptr : found->second;
  }

  // entry has been put in front of the list described, or, after a walk of
  // walked entries, in front of an undescribed one.
  void put_in_front(name_entry* entry, std::size_t walked) {
    if (describes(entry->next)) {
      if (entry->text != nullptr) by_text_.emplace(entry->text, entry);
      head_ = entry;
    } else if (walked >= long_list) {
      by_text_.clear();
      for (name_entry* e = entry; e != nullptr; e = e->next)
        if (e->text != nullptr) by_text_.emplace(e->text, e);  // the first holder stays
      head_ = entry;
      generation_ = arena_generation();
    }
  }

  void forget() { head_ = nullptr; }

 private:
  static constexpr std::size_t long_list = 32;

  const name_entry* head_ = nullptr;
  uint64_t generation_ = 0;
  std::unordered_map<std::string_view, name_entry*> by_text_;
};

growing_list growing;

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
  // n's text waits for the end of the run (arena); n itself serves again.
  if (n != e) spares.put(n);
}

}  // namespace

name_entry* add_name(char* text, name_entry* list, int return_existing, int line, int column,
                     int mark_repetition) {
  name_entry* existing = nullptr;
  std::size_t walked = 0;  // entries looked at
  if (growing.describes(list)) {
    existing = text != nullptr ? growing.find(text) : nullptr;
  } else {
    for (name_entry* e = list; e != nullptr && existing == nullptr; e = e->next, ++walked)
      if (same_text(e->text, text)) existing = e;
  }
  if (existing != nullptr) {
    // text is released (arena).
    if (mark_repetition == 0) {
      report_at(existing->line, existing->column, "Ignore the Repetition of Channel %s.\n",
                existing->text);
      return return_existing != 0 ? existing : list;
    }
  }
  name_entry* entry = spares.take();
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
  growing.put_in_front(entry, walked);
  return entry;
}

name_ref* make_ref(name_entry* entry) {
  if (entry == nullptr) return nullptr;
  // The reference and its occurrence link are made together: one piece of
  // the arena for both.
  struct ref_and_link {
    name_ref ref;
    ref_link link;
  };
  auto* both = new_record<ref_and_link>();
  name_ref* ref = &both->ref;
  ref->line = entry->line;
  ref->column = entry->column;
  ref->entry = entry;
  ref_link* link = &both->link;
  link->ref = ref;
  append_record(entry->occurrences, entry->occurrences_tail, link);
  return ref;
}

name_entry* merge_names(name_entry* first, name_entry* second, int binding) {
  growing.forget();  // entries may leave lists or change texts from here on
  if (first == nullptr) return second;
  if (second == nullptr) return first;

  // Only the entries up to end (the last one now) are searched; entries
  // appended by this merge are not.
  long_lists.consumed(second);
  name_entry* end = long_lists.cover(first);
  name_entry* tail = end;

  auto append = [&tail](name_entry* n) {
    tail->next = n;
    n->next = nullptr;
    tail = n;
  };

  name_entry* n = second;
  while (n != nullptr) {
    name_entry* following = n->next;  // read before n changes
    name_entry* e = search(first, end, n->text);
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
  long_lists.extend(first);  // the appended entries are searched from now on
  return first;
}

void rename_entry(name_entry* entry, name_entry* list, name_entry* stop) {
  growing.forget();
  std::size_t size = std::strlen(entry->text) + 16;
  auto* candidate = static_cast<char*>(arena_allocate(size));
  const bool indexed = long_lists.covers(list, stop);
  int k = indexed ? long_lists.first_candidate(entry->text) : 0;
  for (;; ++k) {
    std::snprintf(candidate, size, "_%s_%d", entry->text, k);
    if (search(list, stop, candidate) == nullptr) break;
  }
  if (indexed) long_lists.candidates_taken(entry->text, k);
  // The old text is released (arena); every reference now writes the new one.
  const char* old_text = entry->text;
  entry->text = candidate;
  long_lists.renamed(entry, old_text);
}
