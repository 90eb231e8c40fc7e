// stub: replaced by the model builders
#include "model/model.h"
prefix_node* make_prefix(int, char*, name_entry*, int, int) { return nullptr; }
match_node* make_match(char*, char*, int, int, int, int, int) { return nullptr; }
proc_node* compose_summation(proc_node* l, proc_node*) { return l; }
proc_node* compose_parallel(proc_node* l, proc_node*) { return l; }
proc_node* restrict_names(proc_node* t, name_entry*) { return t; }
proc_node* add_guard(proc_node* t, match_node*) { return t; }
