// Name lists and scoping: add_name, make_ref, merge_names and rename_entry.
// Every record and text comes from the run's arena, so an entry or text that
// is dropped here needs no release.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/model.h"

namespace {

// Byte-wise equality of two names; a repetition marker (no text) equals nothing.
bool same_text(const char* a, const char* b) {
  // Most names that differ differ in their first byte: no call for those.
  return a != nullptr && b != nullptr && a[0] == b[0] && std::strcmp(a, b) == 0;
}

// The first entry of list up to and including stop whose text is text, and
// the entry in front of it (none for the head).
name_entry* find_with_prev(name_entry* list, name_entry* stop, const char* text,
                           name_entry*& prev) {
  prev = nullptr;
  for (name_entry* entry = list; entry != nullptr; prev = entry, entry = entry->next) {
    if (same_text(entry->text, text)) return entry;
    if (entry == stop) break;
  }
  return nullptr;
}

// The first entry from list up to and including stop (to the end when stop is
// none) whose text is text; none when there is none.
name_entry* find_entry(name_entry* list, name_entry* stop, const char* text) {
  name_entry* prev;
  return find_with_prev(list, stop, text, prev);
}

// The places of the entries of an index: an open-addressing hash table by
// entry (linear probing, deletion by shifting back), in which a place is
// found in place, without a node of its own, and which goes with one release.
template <class Value>
class entry_table {
 public:
  entry_table() { clear(); }

  Value* find(const name_entry* key) {
    slot& found = slots_[slot_of(key)];
    return found.key == key ? &found.value : nullptr;
  }
  const Value* find(const name_entry* key) const {
    const slot& found = slots_[slot_of(key)];
    return found.key == key ? &found.value : nullptr;
  }
  bool contains(const name_entry* key) const { return find(key) != nullptr; }

  // The value of key; a new key starts with Value{}.
  Value& operator[](const name_entry* key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    slot& found = slots_[slot_of(key)];
    if (found.key != key) {
      found = {key, Value{}};
      ++count_;
    }
    return found.value;
  }

  void erase(const name_entry* key) {
    std::size_t i = slot_of(key);
    if (slots_[i].key != key) return;
    // Slots behind the hole whose home is not between the hole and them move up.
    for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = home_of(slots_[j].key);
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = slot{};
    --count_;
  }

  // Empty, and small again after a long list.
  void clear() {
    slots_.assign(first_size, slot{});
    mask_ = first_size - 1;
    count_ = 0;
  }

 private:
  static constexpr std::size_t first_size = 64;  // a power of two

  struct slot {
    const name_entry* key = nullptr;  // none: the slot is free
    Value value{};
  };

  std::size_t home_of(const name_entry* key) const {
    // Records are 8-byte aligned: the low bits of an address say nothing.
    const auto address = reinterpret_cast<std::uintptr_t>(key) >> 3;
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }

  // The slot of key, or the free slot where it would go.
  std::size_t slot_of(const name_entry* key) const {
    std::size_t i = home_of(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }

  void grow() {
    std::vector<slot> old(2 * slots_.size());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const slot& s : old)
      if (s.key != nullptr) slots_[slot_of(s.key)] = s;
  }

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Indexes over long name lists. The operands of a wide choice or parallel
// composition all merge into one list, one after the other, as the first
// list of each merge; the actions of a long sequence, a restriction or a
// header merge into the list of what follows them, as the first and short
// list of each merge with a long second one. An index over such a list finds
// in constant time the first entry of a text that a walk over the list would
// find, and where each entry stands: a number that grows along the list, and
// the entry in front of it. It describes its list until that list is taken
// apart (merged into another one that it does not follow), the arena is
// released, or a change it cannot follow exactly; a search it cannot answer
// walks the list instead.
class list_index {
 public:
  bool current() const { return valid_ && generation_ == arena_generation(); }
  void drop() { valid_ = false; }

  name_entry* head() const { return head_; }
  name_entry* tail() const { return tail_; }
  std::size_t size() const { return size_; }

  // Whether searches of list up to and including stop (none: to its end) can
  // be answered by the index.
  bool covers(const name_entry* list, const name_entry* stop) const {
    return list == head_ && list != nullptr && current() &&
           (stop == tail_ || (stop == nullptr && tail_->next == nullptr));
  }

  // The first entry of the list whose text is text, or none.
  name_entry* find(const char* text) const {
    if (text == nullptr) return nullptr;  // a repetition marker matches nothing
    auto found = texts_.find(text);
    return found == texts_.end() ? nullptr : found->second.first;
  }

  // How many entries of the list hold text.
  int holders(const char* text) const {
    if (text == nullptr) return 0;
    auto found = texts_.find(text);
    return found == texts_.end() ? 0 : found->second.count;
  }

  // Where entries stand is kept from the first merge that needs it on: a list
  // that only grows at its end, like a choice's, is described by its texts.
  void order() {
    if (ordered_) return;
    places_.clear();
    name_entry* prev = nullptr;
    first_ordinal_ = next_ordinal_ = 0;
    for (name_entry* entry = head_; entry != nullptr; prev = entry, entry = entry->next)
      places_[entry] = {next_ordinal_++, prev};
    ordered_ = true;
  }

  // For an ordered index: the entry's place.
  int64_t ordinal(const name_entry* entry) const { return places_.find(entry)->ordinal; }

  // Describes the whole of list from now on.
  void build(name_entry* list) {
    texts_.clear();
    places_.clear();
    taken_below_.clear();
    ordered_ = false;
    size_ = 0;
    valid_ = true;
    generation_ = arena_generation();
    head_ = list;
    tail_ = nullptr;
    first_ordinal_ = next_ordinal_ = 0;
    for (name_entry* entry = list; entry != nullptr; entry = entry->next) append(entry);
  }

  // Takes in the entries that now stand behind the described list.
  void extend() {
    while (tail_->next != nullptr) append(tail_->next);
  }

  // entries, in this order, now stand in front of the described list (which
  // is ordered).
  void prepend(const std::vector<name_entry*>& entries) {
    if (entries.empty()) return;
    if (head_ != nullptr)
      places_[head_].prev = entries.back();
    else
      tail_ = entries.back();
    for (std::size_t i = entries.size(); i-- > 0;) {
      const int64_t ordinal = --first_ordinal_;
      places_[entries[i]] = {ordinal, i > 0 ? entries[i - 1] : nullptr};
      add_text(entries[i], ordinal, false);
    }
    size_ += entries.size();
    head_ = entries.front();
  }

  name_entry* prev_of(const name_entry* entry) const { return places_.find(entry)->prev; }

  // Takes entry out of the list and out of the (ordered) index. False when the index
  // no longer describes the list: entry was the first of several holders of
  // its text, and the next one is not known here.
  bool remove(name_entry* entry) {
    name_entry* prev = places_.find(entry)->prev;
    name_entry* next = entry->next;
    if (prev != nullptr)
      prev->next = next;
    else
      head_ = next;
    if (next != nullptr) places_[next].prev = prev;
    if (tail_ == entry) tail_ = prev;
    places_.erase(entry);
    size_ -= 1;
    text_left(entry->text);
    if (remove_text(entry, entry->text)) return true;
    drop();
    return false;
  }

  // entry, formerly named old_text, has a new text.
  void renamed(name_entry* entry, const char* old_text) {
    if (!current()) return;
    if (ordered_) {
      if (!places_.contains(entry)) return;  // an entry of another list
    } else {
      auto found = texts_.find(old_text);
      if (found == texts_.end()) return;  // an entry of another list
      if (found->second.first != entry) {
        // Of another list, unless it was a later holder of a text held twice.
        if (found->second.count > 1) drop();
        return;
      }
    }
    text_left(old_text);
    if (!remove_text(entry, old_text)) {
      drop();
      return;
    }
    if (ordered_) {
      add_text(entry, ordinal(entry), false);
    } else if (!texts_.try_emplace(entry->text, holders_of{entry, 1}).second) {
      drop();  // which holder comes first is not known here
    }
  }

  // Fresh names "_%s_%d" for one text are tried from 0 up, and the list
  // holds every one below the first that was free, as long as no text leaves
  // it. A choice of thousands of branches that each receive into the same
  // name renames each branch's name: starting where the last search ended
  // keeps that linear. The first candidate worth trying for text:
  int first_candidate(const char* text) const {
    auto found = taken_below_.find(text);
    return found == taken_below_.end() ? 0 : found->second;
  }

  // Every candidate for text below free is held within the list.
  void candidates_taken(const char* text, int free) { taken_below_[text] = free; }

  // text may be leaving the list: if it has the form of a fresh name
  // "_%s_%d", the searches for its base text can no longer skip it.
  void text_left(const char* text) {
    if (taken_below_.empty() || text == nullptr || text[0] != '_') return;
    const std::string_view name(text);
    const std::size_t cut = name.rfind('_');
    if (cut == 0 || cut + 1 == name.size()) return;
    for (char digit : name.substr(cut + 1))
      if (digit < '0' || digit > '9') return;
    taken_below_.erase(name.substr(1, cut - 1));
  }

  uint64_t last_use = 0;  // when a merge last used the index (for reuse)

 private:
  struct holders_of {
    name_entry* first = nullptr;  // the holder nearest to the head
    int count = 0;
  };
  struct place {
    int64_t ordinal = 0;          // grows along the list
    name_entry* prev = nullptr;   // the entry in front; none for the head
  };

  void append(name_entry* entry) {
    if (ordered_) places_[entry] = {next_ordinal_++, tail_};
    add_text(entry, 0, true);
    size_ += 1;
    tail_ = entry;
  }

  // entry holds its text; at the end of the list, or at ordinal.
  void add_text(name_entry* entry, int64_t ordinal, bool at_end) {
    if (entry->text == nullptr) return;
    auto [found, added] = texts_.try_emplace(entry->text, holders_of{entry, 1});
    if (added) return;
    found->second.count += 1;
    if (!at_end && ordinal < this->ordinal(found->second.first)) found->second.first = entry;
  }

  // False when entry was the first of several holders of text.
  bool remove_text(const name_entry* entry, const char* text) {
    if (text == nullptr) return true;
    auto found = texts_.find(text);
    if (found->second.count == 1) {
      texts_.erase(found);
      return true;
    }
    found->second.count -= 1;
    return found->second.first != entry;
  }

  bool valid_ = false;
  bool ordered_ = false;  // places_ is kept
  std::size_t size_ = 0;
  uint64_t generation_ = 0;
  name_entry* head_ = nullptr;
  name_entry* tail_ = nullptr;
  int64_t first_ordinal_ = 0;  // the ordinal of the head
  int64_t next_ordinal_ = 0;   // the ordinal behind the tail
  std::unordered_map<std::string_view, holders_of> texts_;
  entry_table<place> places_;
  std::unordered_map<std::string_view, int> taken_below_;  // text -> first candidate worth trying
};

// The indexes of the lists being built at one time: a choice of long
// sequences grows the choice's list and one sequence's list by turns.
class list_indexes {
 public:
  // The index that can answer searches of list up to stop, or none.
  list_index* covering(const name_entry* list, const name_entry* stop) {
    if (!any()) return nullptr;
    for (list_index& index : slots_)
      if (index.covers(list, stop)) return &index;
    return nullptr;
  }

  // The index whose list starts at list, or none.
  list_index* starting_at(const name_entry* list) {
    if (!any()) return nullptr;
    for (list_index& index : slots_)
      if (index.head() == list && list != nullptr && index.current()) return &index;
    return nullptr;
  }

  // A fresh index over list, in place of the one unused for longest.
  list_index& build(name_entry* list) {
    list_index* oldest = &slots_[0];
    for (list_index& index : slots_) {
      if (!index.current()) {
        oldest = &index;
        break;
      }
      if (index.last_use < oldest->last_use) oldest = &index;
    }
    oldest->build(list);
    used(*oldest);
    built_in_ = arena_generation();
    return *oldest;
  }

  void used(list_index& index) { index.last_use = ++uses_; }

  // list is taken apart by a merge into another list.
  void consumed(const name_entry* list) {
    if (list_index* index = starting_at(list)) index->drop();
  }

  void renamed(name_entry* entry, const char* old_text) {
    if (!any()) return;
    for (list_index& index : slots_) index.renamed(entry, old_text);
  }

 private:
  // Whether an index has been built in this run: most models have no list
  // long enough.
  bool any() const { return built_in_ == arena_generation(); }

  list_index slots_[4];
  uint64_t uses_ = 0;
  uint64_t built_in_ = UINT64_MAX;  // the run of the latest build
};

list_indexes long_lists;

// A list of at least this many entries gets an index.
constexpr std::size_t long_list = 32;

// The first entry of list up to and including stop with text text. An index
// answers while it covers exactly that range; a change it cannot follow ends
// that, also in the middle of a merge, and the walk answers from then on.
name_entry* search(name_entry* list, name_entry* stop, const char* text) {
  list_index* index = long_lists.covering(list, stop);
  return index != nullptr ? index->find(text) : find_entry(list, stop, text);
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
  const name_entry* head_ = nullptr;
  uint64_t generation_ = 0;
  std::unordered_map<std::string_view, name_entry*> by_text_;
};

growing_list growing;

// What a merge does with an entry n of the second list whose text the entry e
// of the first list holds.
enum class clash {
  unify,          // one name: n is unified into e
  rename_second,  // n gets a fresh name
  rename_first,   // e gets a fresh name
};

clash resolve(const name_entry* n, const name_entry* e, int binding) {
  if (binding != 0)  // the binder captures a free n; any other n is renamed
    return scope_class(n) == SCOPE_FREE ? clash::unify : clash::rename_second;
  if (scope_class(n) == SCOPE_FREE && scope_class(e) == SCOPE_FREE) return clash::unify;
  if (scope_class(n) == SCOPE_BOUND) return clash::rename_second;
  return clash::rename_first;
}

// The first half of unifying n into e: the message of a conflict, and e's
// arity and position.
void join_fields(const name_entry* n, name_entry* e) {
  // A conflict needs two plain free entries with determined arities.
  if (n->kind == KIND_FREE && e->kind == KIND_FREE && n->arity != ARITY_UNKNOWN &&
      e->arity != ARITY_UNKNOWN && n->arity != e->arity) {
    flaws.arity_conflict = true;
    std::printf("Type of name %s confused -> \n\tLine %d(No. %d) : %d\n\tLine %d(No. %d) : %d.\n",
                e->text, n->line, n->column, n->arity, e->line, e->column, e->arity);
  }
  if (n->arity > e->arity) e->arity = n->arity;
  if (n->line <= e->line) {
    e->line = n->line;
    if (n->column < e->column) e->column = n->column;
  }
}

// Unifies n into e: e stays, n is dropped.
void unify(name_entry* n, name_entry* e) {
  join_fields(n, e);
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

// The same unification, with n's record staying in e's place in the list and
// e's record dropped: e's references are the ones that move. Everything but
// the address of the entry is as unify leaves it. The caller puts n where e
// stood.
void unify_keeping_second(name_entry* n, name_entry* e) {
  join_fields(n, e);
  if (e->occurrences != nullptr) {
    for (ref_link* link = e->occurrences; link != nullptr; link = link->next) link->ref->entry = n;
    e->occurrences_tail->next = n->occurrences;  // e's occurrences come first
    if (n->occurrences == nullptr) n->occurrences_tail = e->occurrences_tail;
    n->occurrences = e->occurrences;
  }
  n->line = e->line;
  n->column = e->column;
  n->text = e->text;
  n->kind = e->kind;
  n->arity = e->arity;
  e->occurrences = nullptr;
  e->occurrences_tail = nullptr;
  spares.put(e);
}

// Whether unifying n into e should keep n's record: n has many more
// occurrences than e. A long sequence of actions on one channel unifies the
// channel of each action with that of everything after it; moving the uses
// of the short side keeps that linear. A name of few uses is unified the
// plain way.
bool keep_second(const name_entry* n, const name_entry* e) {
  constexpr std::size_t many = 16;
  const ref_link* a = n->occurrences;
  for (std::size_t count = 0; count < many; ++count, a = a->next)
    if (a == nullptr) return false;  // few: the plain way (unify walks them anyway)
  // n has many; does e have fewer?
  const ref_link* b = e->occurrences;
  for (a = n->occurrences; a != nullptr && b != nullptr; a = a->next, b = b->next) {
  }
  return a != nullptr;
}

// The first fresh name "_%s_%d" of text, with k counting up from its value,
// that taken does not hold; k is left at the number of that name.
template <class Taken>
char* fresh_text(const char* text, int& k, Taken taken) {
  const std::size_t size = std::strlen(text) + 16;
  auto* candidate = static_cast<char*>(arena_allocate(size));
  for (;; ++k) {
    std::snprintf(candidate, size, "_%s_%d", text, k);
    if (!taken(candidate)) return candidate;
  }
}

// The texts of the entries that a merge has appended to its first list or
// has still to come from its second: an entry of the second list that is
// renamed must take none of them, or two names would become one. A merge of
// a short second list walks them; a long one counts them by text, built at
// the first renaming and kept up to date by the merge from then on.
class texts_behind {
 public:
  // The two chains are read through the merge's own variables, which it
  // moves along as it goes.
  texts_behind(const name_entry* const& appended, const name_entry* const& coming)
      : appended_(appended), coming_(coming) {}

  bool holds(const char* text) {
    if (!counted_) {
      for (const name_entry* chain : {appended_, coming_})
        for (const name_entry* e = chain; e != nullptr; e = e->next)
          if (same_text(e->text, text)) return true;
      return false;
    }
    return counts_.contains(text);
  }

  // Whether the entries are many: then they are counted from now on.
  void count_if_many() {
    if (counted_) return;
    std::size_t length = 0;
    for (const name_entry* chain : {appended_, coming_})
      for (const name_entry* e = chain; e != nullptr && length < long_list; e = e->next) ++length;
    if (length < long_list) return;
    for (const name_entry* chain : {appended_, coming_})
      for (const name_entry* e = chain; e != nullptr; e = e->next)
        if (e->text != nullptr) ++counts_[e->text];
    counted_ = true;
  }

  // n, an entry of the second list, leaves the merge (unified into another).
  void dropped(const name_entry* n) {
    if (counted_) lose(n->text);
  }
  // n, an entry of the second list, was renamed from old_text.
  void renamed(const name_entry* n, const char* old_text) {
    if (!counted_) return;
    lose(old_text);
    ++counts_[n->text];
  }


 private:
  void lose(const char* text) {
    if (text == nullptr) return;
    auto found = counts_.find(text);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  }

  const name_entry* const& appended_;  // the entries behind the first list's searched range
  const name_entry* const& coming_;    // the entries of the second list not yet taken
  bool counted_ = false;
  std::unordered_map<std::string_view, int> counts_;
};

// Renames n, an entry of a merge's second list, apart from every entry of the
// first list (those appended by the merge included) and of the second list
// still to come. Fresh names are tried from where the last search for the
// same text in the indexed range ended; that search's result is kept only
// when nothing behind the range stood in the way.
void rename_apart(name_entry* n, name_entry* first, name_entry* end, texts_behind& behind) {
  growing.forget();
  behind.count_if_many();
  list_index* index = long_lists.covering(first, end);
  int k = index != nullptr ? index->first_candidate(n->text) : 0;
  bool held_behind = false;
  char* candidate = fresh_text(n->text, k, [&](const char* text) {
    if (search(first, end, text) != nullptr) return true;
    if (!behind.holds(text)) return false;
    held_behind = true;
    return true;
  });
  if (index != nullptr && index->current() && !held_behind) index->candidates_taken(n->text, k);
  const char* old_text = n->text;
  n->text = candidate;
  long_lists.renamed(n, old_text);
  behind.renamed(n, old_text);
}

// The walk of a merge over the entries of second from n on: each is searched
// in first up to end and appended behind tail, unified or renamed. Returns
// the head of the merged list. With swap, first has no index and is short
// enough to be walked for the entry in front of a match, and an entry of many
// occurrences may keep its record in place of the first list's one.
name_entry* merge_walk(name_entry* first, name_entry* end, name_entry* tail, name_entry* n,
                       int binding, bool swap, std::size_t& appended) {
  auto append = [&tail, &appended](name_entry* entry) {
    tail->next = entry;
    entry->next = nullptr;
    tail = entry;
    ++appended;
  };

  const name_entry* appended_chain = end->next;  // behind end: what this walk appends
  const name_entry* coming_chain = n;
  texts_behind behind(appended_chain, coming_chain);
  while (n != nullptr) {
    name_entry* following = n->next;  // read before n changes
    appended_chain = end->next;
    coming_chain = following;
    name_entry* prev = nullptr;
    name_entry* e = swap ? find_with_prev(first, end, n->text, prev) : search(first, end, n->text);
    if (e == nullptr) {
      append(n);  // a text the first list lacks
      n = following;
      continue;
    }
    switch (resolve(n, e, binding)) {
      case clash::unify:
        if (swap && keep_second(n, e)) {
          n->next = e->next;
          if (prev != nullptr)
            prev->next = n;
          else
            first = n;
          if (end == e) end = n;
          if (tail == e) tail = n;
          unify_keeping_second(n, e);
        } else {
          unify(n, e);
        }
        behind.dropped(n);
        break;
      case clash::rename_second:
        rename_apart(n, first, end, behind);
        append(n);
        break;
      case clash::rename_first:
        rename_entry(e, first, nullptr);
        append(n);
        break;
    }
    n = following;
  }
  return first;
}

// Looks entries of a merge's first list up by text: the first of them that
// holds a text, by its position. A short list is looked through.
class front_lookup {
 public:
  void reset(const std::vector<name_entry*>& entries) {
    entries_ = &entries;
    hashed_ = entries.size() > few;
    if (!hashed_) return;
    by_text_.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i]->text != nullptr) by_text_.try_emplace(entries[i]->text, i);
  }

  // The position of the first entry holding text, or none (-1).
  std::ptrdiff_t find(const char* text) const {
    if (text == nullptr) return -1;
    if (hashed_) {
      auto found = by_text_.find(text);
      return found == by_text_.end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
    }
    for (std::size_t i = 0; i < entries_->size(); ++i)
      if (same_text((*entries_)[i]->text, text)) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }

  // The entry at position i, formerly named old_text, has a new text.
  void renamed(std::size_t i, const char* old_text) {
    if (!hashed_) return;
    auto found = by_text_.find(old_text);
    if (found != by_text_.end() && found->second == i) {
      by_text_.erase(found);
      for (std::size_t j = i + 1; j < entries_->size(); ++j)  // a later holder of old_text
        if (same_text((*entries_)[j]->text, old_text)) {
          by_text_.emplace(old_text, j);
          break;
        }
    }
    auto [held, added] = by_text_.try_emplace((*entries_)[i]->text, i);
    if (!added && held->second > i) held->second = i;
  }

 private:
  static constexpr std::size_t few = 16;

  const std::vector<name_entry*>* entries_ = nullptr;
  bool hashed_ = false;
  std::unordered_map<std::string_view, std::size_t> by_text_;
};

// Scratch of merge_indexed, kept from merge to merge.
std::vector<name_entry*> front;
front_lookup front_texts;
std::vector<std::pair<int64_t, name_entry*>> pending;  // a heap, nearest to the head first

// The merge of first into a merge with a second list that index describes,
// for a first list no longer than second: only the entries of second whose
// texts first holds are visited, in the order of the list, and everything
// else of second stays linked as it is. Returns the merged list, or none,
// having changed nothing, when the index cannot name every such entry.
name_entry* merge_indexed(list_index& index, name_entry* first, int binding) {
  front.clear();
  for (name_entry* e = first; e != nullptr; e = e->next) {
    front.push_back(e);
    if (front.size() > index.size()) return nullptr;
    if (index.holders(e->text) > 1) return nullptr;  // only the first holder is known
  }
  // first is not searched through an index of its own from now on.
  if (list_index* own = long_lists.starting_at(first)) own->drop();
  index.order();
  front_texts.reset(front);

  auto later = std::greater<std::pair<int64_t, name_entry*>>();
  pending.clear();
  auto push = [&](name_entry* n) {
    pending.emplace_back(index.ordinal(n), n);
    std::push_heap(pending.begin(), pending.end(), later);
  };
  for (name_entry* e : front)
    if (name_entry* n = index.find(e->text)) push(n);

  auto relink = [&]() {
    for (std::size_t i = 0; i + 1 < front.size(); ++i) front[i]->next = front[i + 1];
    front.back()->next = index.head();
  };
  // When the index can no longer follow, the merge goes on as a walk over
  // the entries from rest on, appending them behind tail.
  auto walk_on = [&](name_entry* tail, name_entry* rest) {
    relink();
    index.drop();
    tail->next = nullptr;
    std::size_t appended = 0;
    return merge_walk(front.front(), front.back(), tail, rest, binding, true, appended);
  };

  int64_t done = INT64_MIN;  // the ordinal of the entry dealt with last
  while (!pending.empty()) {
    std::pop_heap(pending.begin(), pending.end(), later);
    const int64_t ordinal = pending.back().first;
    name_entry* n = pending.back().second;
    pending.pop_back();
    if (ordinal <= done) continue;  // found twice
    done = ordinal;
    const std::ptrdiff_t at = front_texts.find(n->text);
    if (at < 0) continue;  // the entry of first that held the text has been renamed
    const auto i = static_cast<std::size_t>(at);
    name_entry* e = front[i];
    switch (resolve(n, e, binding)) {
      case clash::unify: {
        if (index.holders(n->text) != 1) {
          // Not known who holds the text after n: n and what follows are walked.
          name_entry* tail = index.prev_of(n);
          return walk_on(tail != nullptr ? tail : front.back(), n);
        }
        const bool keep = keep_second(n, e);
        index.remove(n);
        if (keep) {
          unify_keeping_second(n, e);
          front[i] = n;
        } else {
          unify(n, e);
        }
        break;
      }
      case clash::rename_second: {
        // Fresh against first's entries and every other entry of second: those
        // in front of n stand in the merged list already, those behind it are
        // still to come.
        // The merged list is first's entries and second's, so what one search
        // skipped is skipped again by the next one for the same text, and n
        // holds the candidate it takes.
        const char* old_text = n->text;
        int k = index.first_candidate(old_text);
        char* candidate = fresh_text(old_text, k, [&](const char* text) {
          return front_texts.find(text) >= 0 || index.find(text) != nullptr;
        });
        n->text = candidate;
        index.renamed(n, old_text);
        if (!index.current()) return walk_on(n, n->next);
        index.candidates_taken(old_text, k + 1);
        break;
      }
      case clash::rename_first: {
        // Fresh against first's entries and the entries of second in front of n.
        int k = 0;
        char* candidate = fresh_text(e->text, k, [&](const char* text) {
          if (front_texts.find(text) >= 0) return true;
          name_entry* holder = index.find(text);
          return holder != nullptr && index.ordinal(holder) <= ordinal;
        });
        const char* old_text = e->text;
        e->text = candidate;
        front_texts.renamed(i, old_text);
        index.text_left(old_text);
        // Entries of second behind n that hold the new text now meet e.
        const int held = index.holders(candidate);
        if (held > 1) return walk_on(n, n->next);
        if (held == 1) push(index.find(candidate));
        break;
      }
    }
  }
  relink();
  index.prepend(front);
  return front.front();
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

void redirect_ref(name_ref* ref, name_entry* entry) {
  name_entry* old = ref->entry;
  if (old == entry || entry == nullptr) return;
  ref_link* prev = nullptr;
  ref_link* link = old != nullptr ? old->occurrences : nullptr;
  while (link != nullptr && link->ref != ref) {
    prev = link;
    link = link->next;
  }
  if (link != nullptr) {
    if (prev != nullptr)
      prev->next = link->next;
    else
      old->occurrences = link->next;
    if (old->occurrences_tail == link) old->occurrences_tail = prev;
    append_record(entry->occurrences, entry->occurrences_tail, link);
  }
  ref->entry = entry;
}

name_entry* merge_names(name_entry* first, name_entry* second, int binding) {
  growing.forget();  // entries may leave lists or change texts from here on
  if (first == nullptr) return second;
  if (second == nullptr) return first;

  if (list_index* second_index = long_lists.covering(second, nullptr)) {
    long_lists.used(*second_index);
    if (name_entry* merged = merge_indexed(*second_index, first, binding)) return merged;
  }
  long_lists.consumed(second);  // second is taken apart by the walk

  // Only the entries up to end (the last one now) are searched; entries
  // appended by this merge are not.
  list_index* first_index = long_lists.starting_at(first);
  name_entry* end;
  std::size_t length = 0;
  if (first_index != nullptr) {
    first_index->extend();  // entries appended since it was last used
    end = first_index->tail();
  } else {
    end = first;
    for (length = 1; end->next != nullptr; end = end->next) ++length;
    if (length >= long_list) first_index = &long_lists.build(first);
  }
  if (first_index != nullptr) long_lists.used(*first_index);

  std::size_t appended = 0;
  first = merge_walk(first, end, end, second, binding, first_index == nullptr, appended);
  if (first_index != nullptr && first_index->current()) {
    first_index->extend();  // the appended entries are searched from now on
  } else if (first_index == nullptr && length + appended >= long_list) {
    long_lists.build(first);  // the next action in front of this list merges into it
  }
  return first;
}

void rename_entry(name_entry* entry, name_entry* list, name_entry* stop) {
  growing.forget();
  list_index* index = long_lists.covering(list, stop);
  int k = index != nullptr ? index->first_candidate(entry->text) : 0;
  char* candidate = fresh_text(entry->text, k, [&](const char* text) {
    return search(list, stop, text) != nullptr;
  });
  if (index != nullptr && index->current()) index->candidates_taken(entry->text, k);
  // The old text is released (arena); every reference now writes the new one.
  const char* old_text = entry->text;
  entry->text = candidate;
  long_lists.renamed(entry, old_text);
}
