// The sorts of names, by union-find over the name entries of the model.
// Merging two sorts merges the sorts of what their channels carry, position
// by position; the merges wait on a work list, so that a channel that
// carries itself, or a long chain of such sorts, needs no native recursion.
#include "checks/sorts.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "model/entry_table.h"

name_sorts::name_sorts(agent_def* head) {
  // No walk ahead to count the entries: on a large model every walk over its
  // records waits for memory, and the tables' growth costs less than that.
  std::unordered_map<std::string_view, uint32_t> free_names;    // one file-level channel a text
  std::unordered_map<std::string_view, uint32_t> init_params;   // one channel of init a text
  // The parameters of the agent at hand: few, and looked through.
  std::vector<const name_entry*> params;
  entry_table<bool> many_params;
  auto is_param = [&](const name_entry* entry) {
    if (params.size() > name_thresholds::few) return many_params.contains(entry);
    return std::find(params.begin(), params.end(), entry) != params.end();
  };
  for (agent_def* agent = head; agent != nullptr; agent = agent->next) {
    // Arguments flow into the parameters they are passed for.
    for (const agent_call* call = agent->calls; call != nullptr; call = call->next) {
      const name_ref* param = agent->params;
      const name_ref* arg = call->args;
      for (; param != nullptr && arg != nullptr; param = param->next, arg = arg->next)
        if (param->entry != nullptr && arg->entry != nullptr) unite(node_of(param->entry), node_of(arg->entry));
    }
    params.clear();
    for (const name_ref* param = agent->params; param != nullptr; param = param->next) {
      if (param->entry == nullptr || param->entry->text == nullptr) continue;
      params.push_back(param->entry);
      if (agent->call_count == 0) {
        auto [same, added] = init_params.try_emplace(param->entry->text, 0);
        if (added)
          same->second = node_of(param->entry);
        else
          unite(same->second, node_of(param->entry));
      }
    }
    if (params.size() > name_thresholds::few) {
      many_params.clear();
      for (const name_entry* param : params) many_params[param] = true;
    }
    for (name_entry* entry = agent->names; entry != nullptr; entry = entry->next) {
      if (entry->text == nullptr || scope_class(entry) != SCOPE_FREE || is_param(entry)) continue;
      auto [same, added] = free_names.try_emplace(entry->text, 0);
      if (added)
        same->second = node_of(entry);
      else
        unite(same->second, node_of(entry));
    }
    add_body(agent->body);
  }
}

// An entry's node is kept in its mark. A mark that this object did not give
// (another pass's, or an earlier sorts object's) is told by the entry its
// node stands for; sorts built over one model number its entries alike.
uint32_t name_sorts::node_of(name_entry* entry) {
  if (const uint32_t* node = known(entry)) return *node;
  const auto node = static_cast<uint32_t>(entries_.size());
  entry->mark = node;
  entries_.push_back(entry);
  parent_.push_back(node);
  size_.push_back(1);
  uses_.push_back(0);
  arities_.push_back(entry->arity);
  carried_.push_back(no_list);
  return node;
}

uint32_t name_sorts::find(uint32_t node) const {
  uint32_t root = node;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[node] != root) {
    const uint32_t up = parent_[node];
    parent_[node] = root;
    node = up;
  }
  return root;
}

void name_sorts::unite(uint32_t a, uint32_t b) {
  // Most unions join sorts of which one carries nothing: no work list then.
  a = find(a);
  b = find(b);
  if (a == b) return;
  if (carried_[a] == no_list || carried_[b] == no_list) {
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    uses_[a] |= uses_[b];
    if (carried_[a] == no_list) carried_[a] = carried_[b];
    carried_[b] = no_list;
    return;
  }
  pending_.emplace_back(a, b);
  while (!pending_.empty()) {
    auto [x, y] = pending_.back();
    pending_.pop_back();
    x = find(x);
    y = find(y);
    if (x == y) continue;
    if (size_[x] < size_[y]) std::swap(x, y);
    parent_[y] = x;
    size_[x] += size_[y];
    uses_[x] |= uses_[y];
    const uint32_t taken = carried_[y];
    carried_[y] = no_list;
    if (taken == no_list) continue;
    if (carried_[x] == no_list) {
      carried_[x] = taken;  // x carries what y carried
      continue;
    }
    std::vector<uint32_t> carried = std::move(object_lists_[taken]);
    object_lists_[taken] = {};
    std::vector<uint32_t>& kept = object_lists_[carried_[x]];
    for (std::size_t i = 0; i < carried.size(); ++i) {
      if (i < kept.size())
        pending_.emplace_back(kept[i], carried[i]);
      else
        kept.push_back(carried[i]);
    }
  }
}

// The sort of the name at position that the channels of sort carry.
uint32_t name_sorts::object_sort(uint32_t sort, std::size_t position) {
  sort = find(sort);
  if (carried_[sort] == no_list) {
    carried_[sort] = static_cast<uint32_t>(object_lists_.size());
    object_lists_.emplace_back();
  }
  const uint32_t list = carried_[sort];
  while (object_lists_[list].size() <= position) {
    const auto node = static_cast<uint32_t>(entries_.size());
    entries_.push_back(nullptr);
    parent_.push_back(node);
    size_.push_back(1);
    uses_.push_back(0);
    arities_.push_back(ARITY_UNKNOWN);
    carried_.push_back(no_list);
    object_lists_[list].push_back(node);
  }
  return object_lists_[list][position];
}

void name_sorts::add_body(const proc_node* body) {
  std::vector<const proc_node*> terms;
  if (body != nullptr) terms.push_back(body);
  while (!terms.empty()) {
    const proc_node* term = terms.back();
    terms.pop_back();
    for (const match_node* condition = term->guard; condition != nullptr; condition = condition->next) {
      for (const name_ref* operand : {condition->left, condition->right})
        if (operand != nullptr && operand->entry != nullptr) uses_[find(node_of(operand->entry))] |= compared;
    }
    switch (term_kind(term)) {
      case TERM_PREFIX: {
        const prefix_node* prefix = term->prefix;
        if (prefix != nullptr && prefix->subject != nullptr && prefix->subject->entry != nullptr) {
          const uint32_t channel = node_of(prefix->subject->entry);
          uses_[find(channel)] |= acted_on;
          std::size_t position = 0;
          for (const name_ref* object = prefix->objects; object != nullptr; object = object->next, ++position)
            if (object->entry != nullptr) unite(object_sort(channel, position), node_of(object->entry));
        }
        if (term->last != nullptr) terms.push_back(term->last);
        break;
      }
      case TERM_SUMMATION:
      case TERM_PARALLEL:
        for (const proc_node* child = term->first; child != nullptr; child = child->next) terms.push_back(child);
        break;
      default:  // a call: its arguments meet the callee's parameters through the callee's calls
        break;
    }
  }
}

void name_sorts::complete_arities() {
  constexpr int conflict = -2;
  std::vector<int> arity(entries_.size(), ARITY_UNKNOWN);  // of a root: its determined arity
  for (uint32_t node = 0; node < entries_.size(); ++node) {
    const int known = arities_[node];
    if (known == ARITY_UNKNOWN) continue;
    int& sort = arity[find(node)];
    if (sort == ARITY_UNKNOWN)
      sort = known;
    else if (sort != known)
      sort = conflict;
  }
  for (uint32_t node = 0; node < entries_.size(); ++node) {
    if (arities_[node] != ARITY_UNKNOWN || entries_[node] == nullptr) continue;
    const int sort = arity[find(node)];
    if (sort >= 0) entries_[node]->arity = arities_[node] = sort;
  }
}

const uint32_t* name_sorts::known(const name_entry* entry) const {
  const uint32_t& node = entry->mark;
  return node < entries_.size() && entries_[node] == entry ? &node : nullptr;
}

bool name_sorts::inert(const name_entry* entry) const {
  const uint32_t* node = known(entry);
  return node == nullptr || uses_[find(*node)] == 0;
}

uint32_t name_sorts::sort_of(const name_entry* entry) const {
  const uint32_t* node = known(entry);
  return node == nullptr ? no_sort : find(*node);
}

void complete_arities(agent_def* table) {
  // Most models determine every arity on the way: no sorts are needed then.
  bool undetermined = false;
  for (const agent_def* agent = table; agent != nullptr && !undetermined; agent = agent->next)
    for (const name_entry* entry = agent->names; entry != nullptr && !undetermined; entry = entry->next)
      undetermined = entry->text != nullptr && entry->arity == ARITY_UNKNOWN;
  if (!undetermined) return;
  name_sorts sorts(table);
  sorts.complete_arities();
}
