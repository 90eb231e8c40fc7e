// The indexes of the name lists: the tables that let the builders find a
// name in a long list, or a list's place for it, without walking the list.
// Each answers exactly what the walk it replaces would answer; where it
// cannot follow a change, it stops describing its list and the walk answers
// again. A model built with name_lookup::walks builds none of them, which is
// the oracle the tests compare the indexes against.
//
// Only model/names.cpp uses these; every record they point to belongs to the
// model whose name_indexes they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/entry_table.h"
#include "model/model.h"

// The first entry of list up to and including stop (to the end when stop is
// none) whose text is text, and the entry in front of it (none for the head).
inline name_entry* find_with_prev(name_entry* list, name_entry* stop, const char* text, name_entry*& prev) {
  prev = nullptr;
  for (name_entry* entry = list; entry != nullptr; prev = entry, entry = entry->next) {
    if (same_text(entry->text, text)) return entry;
    if (entry == stop) break;
  }
  return nullptr;
}

inline name_entry* find_entry(name_entry* list, name_entry* stop, const char* text) {
  name_entry* prev;
  return find_with_prev(list, stop, text, prev);
}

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
  bool current() const { return valid_; }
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
  explicit list_indexes(bool enabled) : enabled_(enabled) {}

  // Whether lists get indexes at all.
  bool enabled() const { return enabled_; }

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
    built_any_ = true;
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
  bool any() const { return built_any_; }

  const bool enabled_;
  list_index slots_[4];
  uint64_t uses_ = 0;
  bool built_any_ = false;
};

// Entries that a merge has unified into another one, kept for add_name to
// give out again. Nothing reads a dropped entry: its references now denote
// the entry that stays, it is in no list, and the records that named it as
// the head of their list are updated or overwritten before their list is read
// again. A model of many agents drops about two entries of three, and as many
// new ones need no memory of their own.
class spare_entries {
 public:
  void put(name_entry* entry) {
    entry->next = head_;
    head_ = entry;
  }

  // A zeroed entry: a spare one, else a new one from the arena.
  name_entry* take(process_model& model) {
    name_entry* entry = head_;
    if (entry == nullptr) return model.make<name_entry>();
    head_ = entry->next;
    *entry = name_entry{};
    return entry;
  }

 private:
  name_entry* head_ = nullptr;
};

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
  explicit growing_list(bool enabled) : enabled_(enabled) {}

  // Whether the first holder of a text in list can be looked up here.
  bool describes(const name_entry* list) const {
    return list != nullptr && list == head_;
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
    } else if (enabled_ && walked >= name_thresholds::long_list) {
      by_text_.clear();
      for (name_entry* e = entry; e != nullptr; e = e->next)
        if (e->text != nullptr) by_text_.emplace(e->text, e);  // the first holder stays
      head_ = entry;
    }
  }

  void forget() { head_ = nullptr; }

 private:
  const bool enabled_;
  const name_entry* head_ = nullptr;
  std::unordered_map<std::string_view, name_entry*> by_text_;
};

// The texts of the entries that a merge has appended to its first list or
// has still to come from its second: an entry of the second list that is
// renamed must take none of them, or two names would become one. A merge of
// a short second list walks them; a long one counts them by text, built at
// the first renaming and kept up to date by the merge from then on.
class texts_behind {
 public:
  // The two chains are read through the merge's own variables, which it
  // moves along as it goes.
  // Without may_count, they are always walked.
  texts_behind(const name_entry* const& appended, const name_entry* const& coming, bool may_count)
      : appended_(appended), coming_(coming), may_count_(may_count) {}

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
    if (counted_ || !may_count_) return;
    std::size_t length = 0;
    for (const name_entry* chain : {appended_, coming_})
      for (const name_entry* e = chain; e != nullptr && length < name_thresholds::long_list; e = e->next) ++length;
    if (length < name_thresholds::long_list) return;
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
  const bool may_count_;
  bool counted_ = false;
  std::unordered_map<std::string_view, int> counts_;
};

// Looks entries of a merge's first list up by text: the first of them that
// holds a text, by its position. A short list is looked through.
class front_lookup {
 public:
  explicit front_lookup(bool hashing) : hashing_(hashing) {}

  void reset(const std::vector<name_entry*>& entries) {
    entries_ = &entries;
    hashed_ = hashing_ && entries.size() > name_thresholds::few;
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
  const bool hashing_;
  const std::vector<name_entry*>* entries_ = nullptr;
  bool hashed_ = false;
  std::unordered_map<std::string_view, std::size_t> by_text_;
};

// Every index of one model's name lists, and the scratch of the indexed merge.
struct name_indexes {
  explicit name_indexes(bool indexed)
      : long_lists(indexed), growing(indexed), indexed(indexed), front_texts(indexed) {}

  list_indexes long_lists;
  spare_entries spares;
  growing_list growing;
  const bool indexed;  // false: every search walks

  // Scratch of the indexed merge, kept from merge to merge.
  std::vector<name_entry*> front;
  front_lookup front_texts;
  std::vector<std::pair<int64_t, name_entry*>> pending;  // a heap, nearest to the head first
};

// The indexes of model, made on first use.
name_indexes& indexes_of(process_model& model);
