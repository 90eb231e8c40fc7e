// stub: replaced by the static checks
#include "checks/checks.h"
void check_model() {}
void propagate_arity(agent_def*) {}
void add_global_channel(name_entry*, int) {}
name_ref* add_local_channel(name_entry*, name_ref* l) { return l; }
