// The static checks: arities between parameters and arguments, parameter
// counts, free names, and the channel lists that the output declares. They
// work on the model they are handed; the sorts of names (checks/sorts.h)
// complete the arities that only messages carry.
#pragma once

#include <memory>

#include "model/model.h"

// Runs the whole pass over the model's agent table, once per run, after parsing.
void check_model(process_model& model);

// The steps of the pass, for a caller that runs them one by one. The
// indexes beside the channel lists live as long as the object.
class model_checks {
 public:
  explicit model_checks(process_model& model);
  model_checks(const model_checks&) = delete;
  model_checks& operator=(const model_checks&) = delete;
  ~model_checks();

  // Everything check_model does.
  void run();

  // Arity propagation and parameter-count check of agent and, first, of its
  // callees not yet visited.
  void propagate_arity(agent_def* agent);

  // Appends a reference to entry to the model's init_channels (in_init) or
  // free_channels, unless the list already holds a name of the same text.
  void add_global_channel(name_entry* entry, bool in_init);

  // Appends a reference to entry to list unless it holds a name of the same
  // text; returns the list's first element.
  name_ref* add_local_channel(name_entry* entry, name_ref* list);

 private:
  struct state;

  process_model& model_;
  std::unique_ptr<state> state_;
};
