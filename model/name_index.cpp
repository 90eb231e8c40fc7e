// The making and release of a model's name indexes.
#include "model/name_index.h"

name_indexes& indexes_of(process_model& model) {
  if (model.name_index == nullptr) model.name_index.reset(new name_indexes(model.lookup == name_lookup::indexed));
  return *model.name_index;
}

void destroy(name_indexes* indexes) { delete indexes; }
