// Name lists and scoping: add_name, make_ref, merge_names and rename_entry.
// Every record and text comes from the model's arena, so an entry or text
// that is dropped here needs no release. The indexes that spare the long
// lists their walks are in model/name_index.h.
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
#include "model/name_index.h"

namespace {

// Appends ref to entry's occurrences.
void add_use(name_entry* entry, name_ref* ref) {
  ref->next_use = nullptr;
  if (entry->occurrences == nullptr)
    entry->occurrences = ref;
  else
    entry->occurrences_tail->next_use = ref;
  entry->occurrences_tail = ref;
}

// The scoping operations on the name lists of one model, with the model's
// indexes at hand.
class name_work {
 public:
  explicit name_work(process_model& model) : model_(model), ix_(indexes_of(model)) {}

  // Rule: a name list holds a text once. A text written again in the same
  // list is a repetition: marked for the builder that resolves it, or
  // reported and dropped.
  name_entry* add_name(char* text, name_entry* list, source_position where, repeated_name repetition) {
    name_entry* existing = nullptr;
    std::size_t walked = 0;  // entries looked at
    if (ix_.growing.describes(list)) {
      existing = text != nullptr ? ix_.growing.find(text) : nullptr;
    } else {
      for (name_entry* e = list; e != nullptr && existing == nullptr; e = e->next, ++walked)
        if (same_text(e->text, text)) existing = e;
    }
    if (existing != nullptr) {
      // text is released (arena).
      if (repetition != repeated_name::marked) {
        model_.messages.at({existing->line, existing->column}, "Ignore the Repetition of Channel %s.\n",
                           existing->text);
        return repetition == repeated_name::reported_shared ? existing : list;
      }
    }
    name_entry* entry = ix_.spares.take(model_);
    entry->line = where.line;
    entry->column = where.column;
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
    ix_.growing.put_in_front(entry, walked);
    return entry;
  }

  // Rule: every occurrence denotes one entry, and an entry knows all its
  // occurrences, so that renaming or unifying it changes all of them.
  name_ref* make_ref(name_entry* entry) {
    if (entry == nullptr) return nullptr;
    auto* ref = model_.make<name_ref>();
    ref->entry = entry;
    add_use(entry, ref);
    return ref;
  }

  // Rule: where both lists hold a text, the two entries are one name when
  // both are free (siblings) or when the first list binds a free one of the
  // second (binding); otherwise the bound one is renamed apart, so that two
  // names never become one (see resolve).
  name_entry* merge_names(name_entry* first, name_entry* second, merge_kind kind) {
    ix_.growing.forget();  // entries may leave lists or change texts from here on
    if (first == nullptr) return second;
    if (second == nullptr) return first;

    if (list_index* second_index = ix_.long_lists.covering(second, nullptr)) {
      ix_.long_lists.used(*second_index);
      if (name_entry* merged = merge_indexed(*second_index, first, kind)) return merged;
    }
    ix_.long_lists.consumed(second);  // second is taken apart by the walk

    // Only the entries up to end (the last one now) are searched; entries
    // appended by this merge are not.
    list_index* first_index = ix_.long_lists.starting_at(first);
    name_entry* end;
    std::size_t length = 0;
    if (first_index != nullptr) {
      first_index->extend();  // entries appended since it was last used
      end = first_index->tail();
    } else {
      end = first;
      for (length = 1; end->next != nullptr; end = end->next) ++length;
      if (length >= name_thresholds::long_list && ix_.long_lists.enabled())
        first_index = &ix_.long_lists.build(first);
    }
    if (first_index != nullptr) ix_.long_lists.used(*first_index);

    std::size_t appended = 0;
    first = merge_walk(first, end, end, second, kind, first_index == nullptr, appended);
    if (first_index != nullptr && first_index->current()) {
      first_index->extend();  // the appended entries are searched from now on
    } else if (first_index == nullptr && length + appended >= name_thresholds::long_list &&
               ix_.long_lists.enabled()) {
      ix_.long_lists.build(first);  // the next action in front of this list merges into it
    }
    return first;
  }

  // Rule: a renamed entry takes "_%s_%d" with the smallest k that no entry
  // of the list up to stop holds.
  void rename_entry(name_entry* entry, name_entry* list, name_entry* stop) {
    ix_.growing.forget();
    list_index* index = ix_.long_lists.covering(list, stop);
    int k = index != nullptr ? index->first_candidate(entry->text) : 0;
    char* candidate = fresh_text(entry->text, k, [&](const char* text) {
      return search(list, stop, text) != nullptr;
    });
    if (index != nullptr && index->current()) index->candidates_taken(entry->text, k);
    // The old text is released (arena); every reference now writes the new one.
    const char* old_text = entry->text;
    entry->text = candidate;
    ix_.long_lists.renamed(entry, old_text);
  }

 private:
  // The first entry of list up to and including stop with text text. An index
  // answers while it covers exactly that range; a change it cannot follow ends
  // that, also in the middle of a merge, and the walk answers from then on.
  name_entry* search(name_entry* list, name_entry* stop, const char* text) {
    list_index* index = ix_.long_lists.covering(list, stop);
    return index != nullptr ? index->find(text) : find_entry(list, stop, text);
  }


  // What a merge does with an entry n of the second list whose text the entry e
  // of the first list holds.
  enum class clash {
    unify,          // one name: n is unified into e
    rename_second,  // n gets a fresh name
    rename_first,   // e gets a fresh name
  };

  static clash resolve(const name_entry* n, const name_entry* e, merge_kind kind) {
    if (kind == merge_kind::binding)  // the binder captures a free n; any other n is renamed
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
      model_.flaws.arity_conflict = true;
      diagnostics& messages = model_.messages;
      messages.say("Type of name %s confused -> \n\t", e->text);
      messages.place({n->line, n->column});
      messages.say(" : %d\n\t", n->arity);
      messages.place({e->line, e->column});
      messages.say(" : %d.\n", e->arity);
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
      for (name_ref* use = n->occurrences; use != nullptr; use = use->next_use) use->entry = e;
      if (e->occurrences == nullptr)
        e->occurrences = n->occurrences;
      else
        e->occurrences_tail->next_use = n->occurrences;
      e->occurrences_tail = n->occurrences_tail;
    }
    n->occurrences = nullptr;
    n->occurrences_tail = nullptr;
    // n's text waits for the end of the run (arena); n itself serves again.
    if (n != e) ix_.spares.put(n);
  }

  // The same unification, with n's record staying in e's place in the list and
  // e's record dropped: e's references are the ones that move. Everything but
  // the address of the entry is as unify leaves it. The caller puts n where e
  // stood.
  void unify_keeping_second(name_entry* n, name_entry* e) {
    join_fields(n, e);
    if (e->occurrences != nullptr) {
      for (name_ref* use = e->occurrences; use != nullptr; use = use->next_use) use->entry = n;
      e->occurrences_tail->next_use = n->occurrences;  // e's occurrences come first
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
    ix_.spares.put(e);
  }

  // Whether unifying n into e should keep n's record: n has many more
  // occurrences than e. A long sequence of actions on one channel unifies the
  // channel of each action with that of everything after it; moving the uses
  // of the short side keeps that linear. A name of few uses is unified the
  // plain way.
  static bool keep_second(const name_entry* n, const name_entry* e) {
    constexpr std::size_t many = name_thresholds::few;
    const name_ref* a = n->occurrences;
    for (std::size_t count = 0; count < many; ++count, a = a->next_use)
      if (a == nullptr) return false;  // few: the plain way (unify walks them anyway)
    // n has many; does e have fewer?
    const name_ref* b = e->occurrences;
    for (a = n->occurrences; a != nullptr && b != nullptr; a = a->next_use, b = b->next_use) {
    }
    return a != nullptr;
  }

  // The first fresh name "_%s_%d" of text, with k counting up from its value,
  // that taken does not hold; k is left at the number of that name.
  template <class Taken>
  char* fresh_text(const char* text, int& k, Taken taken) {
    const std::string_view base(text);
    auto* candidate = static_cast<char*>(model_.memory.allocate(fresh_name_room(base)));
    for (;; ++k) {
      write_fresh_name(candidate, base, k);
      if (!taken(candidate)) return candidate;
    }
  }

  // Renames n, an entry of a merge's second list, apart from every entry of the
  // first list (those appended by the merge included) and of the second list
  // still to come. Fresh names are tried from where the last search for the
  // same text in the indexed range ended; that search's result is kept only
  // when nothing behind the range stood in the way.
  void rename_apart(name_entry* n, name_entry* first, name_entry* end, texts_behind& behind) {
    ix_.growing.forget();
    behind.count_if_many();
    list_index* index = ix_.long_lists.covering(first, end);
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
    ix_.long_lists.renamed(n, old_text);
    behind.renamed(n, old_text);
  }

  // The walk of a merge over the entries of second from n on: each is searched
  // in first up to end and appended behind tail, unified or renamed. Returns
  // the head of the merged list. With swap, first has no index and is short
  // enough to be walked for the entry in front of a match, and an entry of many
  // occurrences may keep its record in place of the first list's one.
  name_entry* merge_walk(name_entry* first, name_entry* end, name_entry* tail, name_entry* n,
                         merge_kind kind, bool swap, std::size_t& appended) {
    auto append = [&tail, &appended](name_entry* entry) {
      tail->next = entry;
      entry->next = nullptr;
      tail = entry;
      ++appended;
    };

    const name_entry* appended_chain = end->next;  // behind end: what this walk appends
    const name_entry* coming_chain = n;
    texts_behind behind(appended_chain, coming_chain, ix_.indexed);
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
      switch (resolve(n, e, kind)) {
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

  // The merge of first into a merge with a second list that index describes,
  // for a first list no longer than second: only the entries of second whose
  // texts first holds are visited, in the order of the list, and everything
  // else of second stays linked as it is. Returns the merged list, or none,
  // having changed nothing, when the index cannot name every such entry.
  name_entry* merge_indexed(list_index& index, name_entry* first, merge_kind kind) {
    std::vector<name_entry*>& front = ix_.front;
    front_lookup& front_texts = ix_.front_texts;
    auto& pending = ix_.pending;
    front.clear();
    for (name_entry* e = first; e != nullptr; e = e->next) {
      front.push_back(e);
      if (front.size() > index.size()) return nullptr;
      if (index.holders(e->text) > 1) return nullptr;  // only the first holder is known
    }
    // first is not searched through an index of its own from now on.
    if (list_index* own = ix_.long_lists.starting_at(first)) own->drop();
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
      return merge_walk(front.front(), front.back(), tail, rest, kind, true, appended);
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
      switch (resolve(n, e, kind)) {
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

  process_model& model_;
  name_indexes& ix_;
};

}  // namespace

name_entry* add_name(process_model& model, char* text, name_entry* list, source_position where,
                     repeated_name repetition) {
  return name_work(model).add_name(text, list, where, repetition);
}

name_ref* make_ref(process_model& model, name_entry* entry) { return name_work(model).make_ref(entry); }

name_entry* merge_names(process_model& model, name_entry* first, name_entry* second, merge_kind kind) {
  return name_work(model).merge_names(first, second, kind);
}

void rename_entry(process_model& model, name_entry* entry, name_entry* list, name_entry* stop) {
  name_work(model).rename_entry(entry, list, stop);
}

std::size_t write_fresh_name(char* buffer, std::string_view base, int k) {
  const int length = std::snprintf(buffer, fresh_name_room(base), "_%.*s_%d", static_cast<int>(base.size()),
                                   base.data(), k);
  return static_cast<std::size_t>(length);
}

void redirect_ref(name_ref* ref, name_entry* entry) {
  name_entry* old = ref->entry;
  if (old == entry || entry == nullptr) return;
  name_ref* prev = nullptr;
  name_ref* use = old != nullptr ? old->occurrences : nullptr;
  while (use != nullptr && use != ref) {
    prev = use;
    use = use->next_use;
  }
  if (use != nullptr) {
    if (prev != nullptr)
      prev->next_use = use->next_use;
    else
      old->occurrences = use->next_use;
    if (old->occurrences_tail == use) old->occurrences_tail = prev;
    add_use(entry, ref);
  }
  ref->entry = entry;
}
