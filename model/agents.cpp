// stub: replaced by the model builders
#include "model/model.h"
agent_call* make_agent_call(char*, name_entry*, int, int) { return nullptr; }
proc_node* make_call_term(agent_call*) { return nullptr; }
proc_node* make_proc_node(int, void*, proc_node*) { return nullptr; }
agent_def* define_agent(agent_call*, proc_node*) { return nullptr; }
void attach_body(proc_node*, agent_call*) {}
proc_node* lift_term(proc_node* t) { return t; }
