// stub: replaced by the model builders
#include "model/model.h"
name_entry* add_name(char*, name_entry* l, int, int, int, int) { return l; }
name_ref* make_ref(name_entry*) { return nullptr; }
name_entry* merge_names(name_entry* a, name_entry*, int) { return a; }
void rename_entry(name_entry*, name_entry*, name_entry*) {}
