// The sorts of names: which names of the model may denote the same channel
// when the model runs.
//
// Two names have one sort when a channel can flow from one into the other:
// an argument into the parameter it is passed for, a sent name into the
// object that receives it (the objects carried by the channels of one sort
// have, position by position, one sort of their own), and a name that stands
// for the same channel in several processes (a free name of one text, which
// is one file-level channel; a parameter of one text of the agents that init
// starts, which is one channel of init). The union is symmetric, so a sort
// may hold more names than can really meet: what it says of a sort holds of
// every channel that any of its names can denote.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/model.h"

class name_sorts {
 public:
  // The sorts of every name of the agents from head on: parameters and
  // arguments of every call (headers and calls of discarded bodies too),
  // the names of every action and guard of every body.
  explicit name_sorts(agent_def* head);

  // Gives every name whose arity is still undetermined the arity of its
  // sort, where the sort holds at least one determined arity and all of
  // them are equal. No determined arity changes.
  void complete_arities();

  // Whether no channel that entry can denote is ever acted on (the subject
  // of an action) or compared (an operand of a guard). Such a name only
  // travels: which channel it is makes no difference to any run.
  bool inert(const name_entry* entry) const;

  // The sort of entry: equal for two names exactly when they have one sort;
  // no_sort for a name that no body, header or call of the model mentions.
  static constexpr uint32_t no_sort = UINT32_MAX;
  uint32_t sort_of(const name_entry* entry) const;

 private:
  static constexpr uint32_t none = UINT32_MAX;
  static constexpr uint8_t acted_on = 1;
  static constexpr uint8_t compared = 2;

  uint32_t node_of(name_entry* entry);
  const uint32_t* known(const name_entry* entry) const;  // the entry's node, or none
  uint32_t find(uint32_t node) const;
  void unite(uint32_t a, uint32_t b);
  uint32_t object_sort(uint32_t sort, std::size_t position);
  void add_body(const proc_node* body);

  std::vector<name_entry*> entries_;  // the entry of each node (none: an object sort)
  mutable std::vector<uint32_t> parent_;
  std::vector<uint32_t> size_;
  std::vector<uint8_t> uses_;
  // The arity of each node's entry, copied when the node is made (the entry
  // is at hand then), so that completing the arities reads this table in
  // order instead of every entry again; ARITY_UNKNOWN for an object sort.
  std::vector<int32_t> arities_;
  // Of a root: the list of the sorts of the names its channels carry,
  // position by position (no_list: none yet, as for most names).
  static constexpr uint32_t no_list = UINT32_MAX;
  std::vector<uint32_t> carried_;
  std::vector<std::vector<uint32_t>> object_lists_;
  std::vector<std::pair<uint32_t, uint32_t>> pending_;
};

// The arity completion of the checks: the sorts of the names of the agents
// from table on, and every undetermined arity that its sort determines.
void complete_arities(agent_def* table);
