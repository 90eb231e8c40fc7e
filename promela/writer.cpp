// stub: replaced by the writers
#include "promela/promela.h"
int write_model(agent_def*) { return 1; }
int write_init(agent_def*) { return 1; }
int write_term(proc_node*, int, int) { return 1; }
int write_prefix(prefix_node*, int) { return 1; }
