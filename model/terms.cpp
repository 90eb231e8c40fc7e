// Term construction: make_prefix, make_match, compose_summation,
// compose_parallel, restrict_names and add_guard.
#include <cstring>

#include "model/model.h"

namespace {

// An operand that carries a guard counts as neither a summation, a
// parallel node nor a call.
bool is_summation(const proc_node* term) {
  return term_kind(term) == TERM_SUMMATION && term->guard == nullptr;
}
bool is_parallel(const proc_node* term) {
  return term_kind(term) == TERM_PARALLEL && term->guard == nullptr;
}
bool is_call(const proc_node* term) {
  return term_kind(term) == TERM_CALL && term->guard == nullptr;
}

void link_siblings(proc_node* left, proc_node* right) {
  left->next = right;
  right->prev = left;
}

// The sibling merge of the operands; every record involved shares the result.
void share_names(process_model& model, proc_node* left, proc_node* right, proc_node* result) {
  name_entry* merged = merge_names(model, left->names, right->names, merge_kind::siblings);
  left->names = merged;
  right->names = merged;
  result->names = merged;
}

}  // namespace

prefix_node* make_prefix(process_model& model, int action, char* channel_text, name_entry* objects,
                         source_position where, source_position action_at) {
  auto* prefix = model.make<prefix_node>();
  prefix->action = action;
  prefix->at = action_at;
  if (action == ACTION_SILENT) return prefix;  // no subject, objects or names

  int count = 0;
  name_ref* objects_head = nullptr;
  name_ref* objects_tail = nullptr;
  name_ref* subject = nullptr;       // an output object that is its own channel
  name_entry* received = nullptr;    // an input object that repeats the channel
  name_entry** link = &objects;
  while (name_entry* entry = *link) {
    count += 1;
    name_ref* ref;
    if (entry->text != nullptr) {
      entry->kind = action == ACTION_OUTPUT ? KIND_SENT : KIND_RECEIVED;
      ref = make_ref(model, entry);
      if (same_text(entry->text, channel_text)) {
        if (action == ACTION_OUTPUT) {
          // The action sends its own channel: the entry stands for both.
          entry->kind = KIND_FREE;
          entry->line = where.line;
          entry->column = where.column;
          subject = ref;  // channel_text is released (arena)
        } else {
          model.messages.at({entry->line, entry->column}, "Repetition of Channel %s as subject & object.\n",
                            entry->text);
          received = entry;
        }
      }
      link = &entry->next;
    } else {
      name_entry* target = entry->repeated;
      ref = make_ref(model, target);
      if (action == ACTION_INPUT && same_text(target->text, channel_text)) {
        model.messages.at({entry->line, entry->column}, "Repetition of Channel %s as subject & object.\n",
                          target->text);
        received = target;
      }
      *link = entry->next;  // the marker leaves the list (released: arena)
    }
    append_record(objects_head, objects_tail, ref);
  }
  prefix->objects = objects_head;

  if (subject != nullptr) {
    subject->entry->arity = count;
    prefix->subject = subject;
    prefix->names = objects;
    return prefix;
  }

  auto* channel = model.make<name_entry>();
  channel->line = where.line;
  channel->column = where.column;
  channel->text = channel_text;
  channel->kind = KIND_FREE;
  channel->arity = count;
  prefix->subject = make_ref(model, channel);
  if (received != nullptr) {
    // The subject stands directly behind the received object of the same
    // text; make_prefix_term renames the object after its binding merge.
    channel->next = received->next;
    received->next = channel;
    prefix->names = objects;
  } else {
    channel->next = objects;
    prefix->names = channel;
  }
  return prefix;
}

match_node* make_match(process_model& model, char* left_text, source_position left_at, char* right_text,
                       source_position right_at, bool negated) {
  bool same = same_text(left_text, right_text);
  if (same && !negated) return nullptr;  // x = x always holds (texts released: arena)

  name_entry* left = add_name(model, left_text, nullptr, left_at, repeated_name::reported_shared);
  left->kind = KIND_FREE;
  auto* condition = model.make<match_node>();
  condition->left = make_ref(model, left);
  if (same) {
    // x # x never holds and is kept: two references of one entry.
    condition->right = make_ref(model, left);
    condition->names = left;
  } else {
    name_entry* right = add_name(model, right_text, left, right_at, repeated_name::reported_shared);
    right->kind = KIND_FREE;
    condition->right = make_ref(model, right);
    condition->names = right;  // right, left
  }
  condition->negated = negated ? 1 : 0;
  condition->at = left_at;
  return condition;
}

proc_node* compose_summation(process_model& model, proc_node* left, proc_node* right) {
  // A guarded 0 beside another branch is kept as a branch of its own; left
  // alone, it is dropped where the summation stands.
  if (left == nullptr) return right;
  if (right == nullptr) return left;

  proc_node* result;
  bool left_sum = is_summation(left);
  bool right_sum = is_summation(right);
  if (left_sum && !right_sum) {
    link_siblings(left->last, right);
    left->last = right;
    result = left;
  } else if (!left_sum && right_sum) {
    link_siblings(left, right->first);
    right->first = left;
    result = right;
  } else if (left_sum && right_sum) {
    link_siblings(left->last, right->first);
    left->last = right->last;
    result = left;  // the right node is released at the end (arena)
  } else {
    link_siblings(left, right);
    result = make_composite_term(model, TERM_SUMMATION, left, right);
  }
  share_names(model, left, right, result);
  return result;
}

proc_node* compose_parallel(process_model& model, proc_node* left, proc_node* right) {
  // A guarded 0 beside another process does nothing.
  left = unless_ending_branch(left);
  right = unless_ending_branch(right);
  if (left == nullptr) return right;
  if (right == nullptr) return left;

  if (!is_call(left) && !is_call(right) && !is_parallel(left)) left = lift_term(model, left);

  proc_node* result;
  if (is_parallel(left)) {
    if (!is_call(right)) right = lift_term(model, right);
    // right becomes the last but one child.
    proc_node* last = left->last;
    link_siblings(last->prev, right);
    link_siblings(right, last);
    result = left;
  } else if (is_parallel(right)) {
    link_siblings(left, right->first);  // left is a call by now
    right->first = left;
    result = right;
  } else {
    if (!is_call(left)) {
      proc_node* call = right;
      right = left;
      left = call;
    }
    link_siblings(left, right);
    result = make_composite_term(model, TERM_PARALLEL, left, right);
  }
  share_names(model, left, right, result);
  return result;
}

proc_node* restrict_names(process_model& model, proc_node* term, name_entry* names) {
  if (names == nullptr) return term;
  // The restriction of the null process, or of a guarded 0, is the null
  // process; the list is dropped (arena).
  term = unless_ending_branch(term);
  if (term == nullptr) return nullptr;

  // A repeated name is restricted once; its marker is dropped.
  name_entry** link = &names;
  while (name_entry* entry = *link) {
    if (entry->text == nullptr) {
      *link = entry->next;
    } else {
      entry->kind = KIND_RESTRICTED;
      link = &entry->next;
    }
  }
  term->names = merge_names(model, names, term->names, merge_kind::binding);
  term->kind |= TERM_RESTRICTED;
  return term;
}

proc_node* add_guard(process_model& model, proc_node* term, match_node* guard) {
  if (guard == nullptr) return term;
  if (term == nullptr) {
    // A guarded 0: as a branch of a summation, the branch that ends when the
    // guard holds. It gets the guard and names that "[guard]t.0" gets; every
    // place but a summation's branches drops it.
    term = model.make<proc_node>();
    term->kind = TERM_END;
  }

  // The conditions' names, merged among themselves.
  name_entry* merged = nullptr;
  match_node* last = guard;
  for (match_node* condition = guard; condition != nullptr; condition = condition->next) {
    merged = merge_names(model, merged, condition->names, merge_kind::siblings);
    condition->names = merged;
    last = condition;
  }
  // Outer conditions go in front of those the term carries already.
  last->next = term->guard;
  term->guard = guard;
  // The guard is evaluated before the term runs, so it sees none of the
  // term's binders: its names join the term's as a sibling's do. A free name
  // of the term is the same name; a bound one of the same text is renamed,
  // and the guard's name stays free for whatever binds it outside.
  term->names = merge_names(model, term->names, merged, merge_kind::siblings);
  return term;
}
