// The model builders (name lists and scoping, agents and calls, term
// construction, and their edge cases), called directly the way the grammar
// actions call them, and checked on the records they make.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/model.h"
#include "tests/unit/support.h"

namespace {

using texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Reading the records
// ---------------------------------------------------------------------------

texts list_texts(const name_entry* list) {
  // A null text is what tells a repetition marker from a real name. Markers keep their place in
  // the result, so the list built for x, y, x reads "<marker>", "y", "x". An empty list gives an
  // empty vector.
  texts result;
  for (; list != nullptr; list = list->next) result.push_back(list->text ? list->text : "<marker>");
  return result;
}

// Reads the text through the entry, so a reference shows its name as it stands now: after a rename
// it gives the new text. There is no fallback for a null text as in list_texts, so the references
// must lead to real entries and not to markers.
texts ref_texts(const name_ref* refs) {
  texts result;
  for (; refs != nullptr; refs = refs->next) result.push_back(refs->entry->text);
  return result;
}

// Follows next_use, the chain through the uses of one entry, and not next, which links the
// references of one argument or object list. A reference can sit in both chains at once. Pointers
// are returned so that a test can compare identity and order, not just texts.
std::vector<const name_ref*> occurrences(const name_entry* e) {
  std::vector<const name_ref*> result;
  for (const name_ref* use = e->occurrences; use != nullptr; use = use->next_use) result.push_back(use);
  return result;
}

// The children of a summation or parallel node; checks the sibling links.
std::vector<proc_node*> children(proc_node* node) {
  // Meant for summation and parallel nodes only, because last has another use elsewhere: in a
  // prefix term it holds the continuation, and the closing check would then compare unrelated
  // things.
  std::vector<proc_node*> result;
  proc_node* previous = nullptr;
  for (proc_node* child = node->first; child != nullptr; child = child->next) {
    EXPECT_EQ(child->prev, previous);
    result.push_back(child);
    previous = child;
  }
  // With no child at all previous is still null, so last is expected to be null too. These are
  // EXPECT checks: a broken link is recorded and the walk goes on.
  EXPECT_EQ(previous, node->last);
  return result;
}

// What a term is, in a word: the called agent, the acted channel, or the kind.
std::string label(const proc_node* term) {
  // A null pointer is how the builders represent the null process.
  if (term == nullptr) return "0";
  // The kind field of a restricted term also carries TERM_RESTRICTED, so a restricted prefix holds
  // TERM_PREFIX | TERM_RESTRICTED and would match no case if the field were read directly.
  // term_kind gives the bare kind.
  switch (term_kind(term)) {
    case TERM_CALL: return term->call->agent->name;
    case TERM_PREFIX:
      // A silent action has no subject, which is what selects "t" here.
      return term->prefix->subject ? term->prefix->subject->entry->text : "t";
    case TERM_SUMMATION: return "+";
    case TERM_PARALLEL: return "|";
  }
  // TERM_END has no case above and comes out as "?". Guards are not looked at either: a guarded
  // call still reads as the name of its agent.
  return "?";
}

// Goes through children, so a test that compares labels checks the sibling links and the last
// pointer along the way.
texts child_labels(proc_node* node) {
  texts result;
  for (proc_node* child : children(node)) result.push_back(label(child));
  return result;
}

// Repeats are kept, one for each link: a body that calls B at two places gives "B" twice.
texts callees(const agent_def* a) {
  texts result;
  for (const callee_link* link = a->callees; link != nullptr; link = link->next)
    result.push_back(link->agent->name);
  return result;
}

// The result holds definition headers as well as calls from bodies, since both are made by
// make_agent_call and entered with the agent. The order is the order in which they were made.
std::vector<agent_call*> calls(const agent_def* a) {
  std::vector<agent_call*> result;
  for (agent_call* call = a->calls; call != nullptr; call = call->next) result.push_back(call);
  // The tail has to name the last call of the chain, and has to be null for an agent that has no
  // calls.
  EXPECT_EQ(result.empty() ? nullptr : result.back(), a->calls_tail);
  return result;
}

// The name lift_term is expected to give for a counter value: 7 makes "_tmp_proc_7". Tests read
// tmp_proc_counter before they lift and work from that number, because its start value depends on
// what ran earlier.
std::string lifted_name(int number) { return "_tmp_proc_" + std::to_string(number); }

// A name with its place in the imagined source text. The text is copied into the model by
// name_list, so a string literal is enough here.
struct name_at {
  const char* text;
  int line;
  int column;
};

// Every test builds in a model of its own (tmp_proc_counter carries on from
// test to test).
class ModelBuilders : public testing::Test, protected own_model {
 protected:
  // -------------------------------------------------------------------------
  // Building like the parser does
  // -------------------------------------------------------------------------

  // As the grammar builds a name list: the names are put in front one by one,
  // from the last to the first, repetitions marked.
  name_entry* name_list(std::initializer_list<name_at> names) {
    // The vector supplies the reverse iterators that an initializer_list does not have as members.
    std::vector<name_at> given(names);
    name_entry* list = nullptr;
    // The order decides which copy stays real. For x at 3, y at 6 and x at 9, the x at 9 goes in
    // first and becomes the entry; the x at 3 comes last, finds it and turns into a marker.
    for (auto it = given.rbegin(); it != given.rend(); ++it)
      list = add_name(model, model.copy_text(it->text), list, {it->line, it->column}, repeated_name::marked);
    return list;
  }

  // The same with positions that do not matter: line 1, columns 30, 32, ...
  name_entry* name_list(std::initializer_list<const char*> names) {
    std::vector<const char*> given(names);
    name_entry* list = nullptr;
    // The test i-- > 0 compares before it decrements, so the unsigned index runs from size - 1
    // down to 0 without wrapping, and an empty list returns null. For "y", "x" the columns are 30
    // and 32.
    for (std::size_t i = given.size(); i-- > 0;)
      list = add_name(model, model.copy_text(given[i]), list, {1, 30 + 2 * static_cast<int>(i)},
                      repeated_name::marked);
    return list;
  }

  // Enters the agent in the table if it is not there yet and adds a call record to it, but leaves
  // call_count alone. That makes it right for the header of a definition; a call inside a body
  // needs call_term.
  agent_call* decl(const char* name, name_entry* args = nullptr, int line = 1, int column = 1) {
    return make_agent_call(model, model.copy_text(name), args, {line, column});
  }

  // The step through make_call_term is what raises the agent's call_count. It happens when the
  // term is made, whether or not the term ever becomes part of a definition.
  proc_node* call_term(const char* name, name_entry* args = nullptr, int line = 1, int column = 20) {
    return make_call_term(model, decl(name, args, line, column));
  }

  // Both positions are the same, as nothing stands in front of the channel of an input. Without
  // objects this is a plain x, whose channel gets arity 0.
  prefix_node* input(const char* channel, name_entry* objects = nullptr, int line = 1, int column = 20) {
    return make_prefix(model, ACTION_INPUT, model.copy_text(channel), objects, {line, column}, {line, column});
  }

  // The first position is the channel's; the second lies one column to its left, where the quote
  // mark of an output stands. In 'x<y> with x at column 2 it is column 1.
  prefix_node* output(const char* channel, name_entry* objects = nullptr, int line = 1, int column = 20) {
    return make_prefix(model, ACTION_OUTPUT, model.copy_text(channel), objects, {line, column}, {line, column - 1});
  }

  // No channel, no objects and so no place for either: the prefix starts out with an empty name
  // list.
  prefix_node* silent() { return make_prefix(model, ACTION_SILENT, nullptr, nullptr, no_position, no_position); }

  // A prefixed term: prefix.continuation
  proc_node* then(prefix_node* prefix, proc_node* continuation = nullptr) {
    // A null continuation is the null process, so then(input("x")) builds x.0. The continuation's
    // names are merged into those of the prefix, which may rename entries or replace the ones a
    // test fetched before.
    return make_prefix_term(model, prefix, continuation);
  }

  // Can return null: an equality of a name with itself is dropped. The default columns fit "[x =
  // y]", with the bracket at 1, x at 2 and y at 6.
  match_node* cond(const char* left, const char* right, bool negated = false, int line = 1,
                   int left_column = 2, int right_column = 6) {
    return make_match(model, model.copy_text(left), {line, left_column}, model.copy_text(right),
                      {line, right_column}, negated);
  }

  // A manual entry of the given kind and arity (as the builders leave them).
  name_entry* entry(const char* text, int kind, int arity = ARITY_UNKNOWN, int line = 1, int column = 1,
                    name_entry* next = nullptr) {
    // Starts from an empty list, so add_name has nothing to find repeated, and links next by hand
    // afterwards. That allows lists add_name would not build, such as one with two separate
    // entries named b.
    name_entry* made = add_name(model, model.copy_text(text), nullptr, {line, column}, repeated_name::reported);
    made->kind = kind;
    made->arity = arity;
    made->next = next;
    return made;
  }

  // -------------------------------------------------------------------------
  // Reading the agent table
  // -------------------------------------------------------------------------

  texts table() const {
    // Gives the names in the order of the chain, which is the order of first mention and not of
    // definition.
    texts result;
    for (agent_def* a = model.agent_table; a != nullptr; a = a->next) result.push_back(a->name);
    return result;
  }

  // Callers use the result without a null check, so ask for agents that a call, a header or a lift
  // has already put in the table.
  agent_def* agent(const char* name) const { return find_agent(model.agent_table, name); }
};

using ModelNames = ModelBuilders;
using ModelAgents = ModelBuilders;
using ModelTerms = ModelBuilders;
using ModelEdgeCases = ModelBuilders;

// ---------------------------------------------------------------------------
// Name lists and scoping
// ---------------------------------------------------------------------------

TEST_F(ModelNames, AddNameMakesAFreshEntryInFront) {
  name_entry* x = add_name(model, model.copy_text("x"), nullptr, {3, 4}, repeated_name::marked);
  EXPECT_STREQ(x->text, "x");
  EXPECT_EQ(x->line, 3);
  EXPECT_EQ(x->column, 4);
  // KIND_NEW and ARITY_UNKNOWN are a starting state. The builder that takes over the list gives
  // the entry its role, such as argument, received, sent or restricted.
  EXPECT_EQ(x->kind, KIND_NEW);
  EXPECT_EQ(x->arity, ARITY_UNKNOWN);
  EXPECT_EQ(x->occurrences, nullptr);
  EXPECT_EQ(x->occurrences_tail, nullptr);
  EXPECT_EQ(x->next, nullptr);
  name_entry* y = add_name(model, model.copy_text("y"), x, {3, 1}, repeated_name::marked);
  EXPECT_EQ(y->next, x);
  EXPECT_EQ(list_texts(y), (texts{"y", "x"}));
}

// A marker holds the place of a repeated argument. Its repeated pointer leads to the real entry,
// so that make_agent_call can later turn the list into three references x, y, x over just two
// entries.
TEST_F(ModelNames, RepetitionMarkersOfAnArgumentList) {
  capture();
  // A(x, y, x): x at 1.3, y at 1.6, x at 1.9
  name_entry* list = name_list({{"x", 1, 3}, {"y", 1, 6}, {"x", 1, 9}});
  // In the marked mode a repetition is legal and prints nothing, in contrast to the reporting
  // modes.
  EXPECT_EQ(captured(), "");
  ASSERT_EQ(list_texts(list), (texts{"<marker>", "y", "x"}));
  name_entry* marker = list;
  name_entry* y = marker->next;
  name_entry* x = y->next;
  EXPECT_EQ(marker->text, nullptr);
  EXPECT_EQ(marker->repeated, x);  // the entry of the third x
  EXPECT_EQ(marker->line, 1);
  EXPECT_EQ(marker->column, 3);  // the first x's place
  EXPECT_EQ(marker->kind, KIND_NEW);
  EXPECT_EQ(marker->arity, ARITY_UNKNOWN);
  EXPECT_EQ(marker->occurrences, nullptr);
  EXPECT_EQ(x->line, 1);
  EXPECT_EQ(x->column, 9);  // the third x's position
  EXPECT_EQ(y->column, 6);
}

// Both markers point straight at the real entry, not at each other, so resolving one takes a
// single step however often the name is repeated.
TEST_F(ModelNames, ThreeRepetitionsPointAtTheLastOccurrence) {
  name_entry* list = name_list({{"x", 1, 1}, {"x", 1, 3}, {"x", 1, 5}});
  ASSERT_EQ(list_texts(list), (texts{"<marker>", "<marker>", "x"}));
  EXPECT_EQ(list->repeated, list->next->next);
  EXPECT_EQ(list->next->repeated, list->next->next);
}

// The two reporting modes print the same message and differ in what they return: reported gives
// back the unchanged list head, here y, and reported_shared gives the entry that was already
// there, here x. The message names the place of that old entry, 2.4, and not the new 7.9.
TEST_F(ModelNames, IgnoredRepetitionReportsTheEntryAlreadyThere) {
  name_entry* x = add_name(model, model.copy_text("x"), nullptr, {2, 4}, repeated_name::reported);
  name_entry* list = add_name(model, model.copy_text("y"), x, {2, 1}, repeated_name::reported);
  capture();
  EXPECT_EQ(add_name(model, model.copy_text("x"), list, {7, 9}, repeated_name::reported), list);
  EXPECT_EQ(add_name(model, model.copy_text("x"), list, {7, 9}, repeated_name::reported_shared), x);
  EXPECT_EQ(captured(),
            "Line 2(No. 4) : Ignore the Repetition of Channel x.\n"
            "Line 2(No. 4) : Ignore the Repetition of Channel x.\n");
  // Neither call may have added an entry or moved the old one.
  EXPECT_EQ(list_texts(list), (texts{"y", "x"}));
  EXPECT_EQ(x->line, 2);
  EXPECT_EQ(x->column, 4);
}

// A null entry gives a null reference and registers nothing. Otherwise the new reference goes to
// the end of the entry's occurrences; its next stays null, because that link belongs to argument
// and object lists.
TEST_F(ModelNames, MakeRefRegistersInOrder) {
  EXPECT_EQ(make_ref(model, nullptr), nullptr);
  name_entry* x = entry("x", KIND_FREE, 0, 4, 8);
  name_ref* first = make_ref(model, x);
  name_ref* second = make_ref(model, x);
  EXPECT_EQ(first->entry, x);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(occurrences(x), (std::vector<const name_ref*>{first, second}));
  EXPECT_EQ(x->occurrences_tail, second);
}

// With one side empty there is nothing to unify or rename, and the other list comes back as it is,
// for either merge kind.
TEST_F(ModelNames, MergeWithAnEmptyList) {
  name_entry* x = entry("x", KIND_FREE);
  EXPECT_EQ(merge_names(model, nullptr, x, merge_kind::siblings), x);
  EXPECT_EQ(merge_names(model, x, nullptr, merge_kind::binding), x);
  EXPECT_EQ(merge_names(model, nullptr, nullptr, merge_kind::binding), nullptr);
}

TEST_F(ModelNames, BindingMergeCapturesAndReportsTheTypeConfusion) {
  // An action's free x (arity 1, at 1.5) around its continuation's x (arity 2, at 2.3).
  name_entry* outer = entry("x", KIND_FREE, 1, 1, 5);
  name_ref* outer_ref = make_ref(model, outer);
  name_entry* inner = entry("x", KIND_FREE, 2, 2, 3);
  name_ref* inner_ref = make_ref(model, inner);
  capture();
  // Both x's are free with known but different arities, 1 and 2, so they become one name and the
  // mismatch is reported, the inner use first. The outer entry survives, which keeps pointers to
  // it valid.
  name_entry* merged = merge_names(model, outer, inner, merge_kind::binding);
  EXPECT_EQ(captured(),
            "Type of name x confused -> \n\tLine 2(No. 3) : 2\n\tLine 1(No. 5) : 1.\n");
  EXPECT_EQ(merged, outer);
  EXPECT_EQ(outer->next, nullptr);
  // The larger of the two arities stays. TypeConfusionOnlyForTwoDeterminedArities shows the same
  // for 1 against 0, where 1 stays.
  EXPECT_EQ(outer->arity, 2);
  EXPECT_EQ(outer->kind, KIND_FREE);
  EXPECT_EQ(outer->line, 1);  // n's line is greater: e keeps its position
  EXPECT_EQ(outer->column, 5);
  // References of the absorbed entry are redirected and queued behind those of the surviving one.
  EXPECT_EQ(inner_ref->entry, outer);
  EXPECT_EQ(occurrences(outer), (std::vector<const name_ref*>{outer_ref, inner_ref}));
  EXPECT_EQ(outer->occurrences_tail, inner_ref);
}

TEST_F(ModelNames, UnifyingANameOfManyUsesGivesTheSameEntryAsThePlainWay) {
  // A binder's x (one use, at 1.5, arity 1) captures a continuation's x of
  // twenty uses (at 2.3, arity 2), behind a and in front of b.
  name_entry* b = entry("b", KIND_FREE);
  name_entry* outer = entry("x", KIND_RESTRICTED, 1, 1, 5, b);
  name_entry* first = entry("a", KIND_FREE, ARITY_UNKNOWN, 1, 1, outer);
  // Collects the references in the order in which the merged entry should list them: the binder's
  // own use, then the twenty inner ones, 21 in all.
  std::vector<const name_ref*> uses{make_ref(model, outer)};
  name_entry* inner = entry("x", KIND_FREE, 2, 2, 3);
  for (int i = 0; i < 20; ++i) uses.push_back(make_ref(model, inner));
  name_entry* merged = merge_names(model, first, inner, merge_kind::binding);
  EXPECT_EQ(list_texts(merged), (texts{"a", "x", "b"}));
  const name_entry* x = merged->next;
  EXPECT_EQ(x->kind, KIND_RESTRICTED);
  EXPECT_EQ(x->arity, 2);
  EXPECT_EQ(x->line, 1);
  EXPECT_EQ(x->column, 5);
  EXPECT_EQ(occurrences(x), uses);  // the binder's use first
  EXPECT_EQ(x->occurrences_tail, uses.back());
  // A reference missed here would still lead to the absorbed entry, which is no longer in the
  // list, and would not follow later renames.
  for (const name_ref* use : uses) EXPECT_EQ(use->entry, x);
}

TEST_F(ModelNames, UnificationMovesThePositionTowardsTheEarliest) {
  struct {
    int e_line, e_column, n_line, n_column, line, column;
  } cases[] = {
      {5, 3, 2, 10, 2, 3},  // n's earlier line, e's smaller column
      {5, 3, 2, 1, 2, 1},
      {3, 8, 3, 4, 3, 4},
      {3, 4, 3, 8, 3, 4},
      {2, 9, 4, 1, 2, 9},
  };
  for (const auto& c : cases) {
    // Both entries get arity 0, so no type confusion comes in between.
    name_entry* e = entry("x", KIND_FREE, 0, c.e_line, c.e_column);
    name_entry* n = entry("x", KIND_FREE, 0, c.n_line, c.n_column);
    merge_names(model, e, n, merge_kind::binding);
    EXPECT_EQ(e->line, c.line);
    EXPECT_EQ(e->column, c.column);
  }
}

TEST_F(ModelNames, TypeConfusionOnlyForTwoDeterminedArities) {
  capture();
  // Zero is a known arity, that of a channel that carries nothing. It must not be treated as
  // ARITY_UNKNOWN, and merging with an unknown one leaves it at 0.
  name_entry* e = entry("x", KIND_FREE, 0);
  merge_names(model, e, entry("x", KIND_FREE, ARITY_UNKNOWN), merge_kind::binding);
  EXPECT_EQ(e->arity, 0);
  name_entry* f = entry("y", KIND_FREE, ARITY_UNKNOWN);
  merge_names(model, f, entry("y", KIND_FREE, 2), merge_kind::siblings);
  // The known arity wins from either side: here it comes from the second list.
  EXPECT_EQ(f->arity, 2);
  // An argument-marked or sent entry never takes part.
  name_entry* g = entry("z", KIND_ARGUMENT, 1);
  merge_names(model, g, entry("z", KIND_FREE, 2), merge_kind::binding);
  EXPECT_EQ(g->arity, 2);
  EXPECT_EQ(g->kind, KIND_ARGUMENT);
  name_entry* h = entry("w", KIND_FREE, 3);
  merge_names(model, h, entry("w", KIND_SENT, 1), merge_kind::siblings);
  EXPECT_EQ(h->arity, 3);
  EXPECT_EQ(captured(), "");
  // Sibling merges of two plain free uses do report.
  capture();
  name_entry* k = entry("k", KIND_FREE, 1, 1, 2);
  merge_names(model, k, entry("k", KIND_FREE, 0, 3, 4), merge_kind::siblings);
  EXPECT_EQ(captured(), "Type of name k confused -> \n\tLine 3(No. 4) : 0\n\tLine 1(No. 2) : 1.\n");
  EXPECT_EQ(k->arity, 1);
}

TEST_F(ModelNames, SiblingMergeRenamesTheBoundName) {
  // [x free, a] with [x restricted, b]
  name_entry* first = entry("x", KIND_FREE, ARITY_UNKNOWN, 1, 1, entry("a", KIND_FREE));
  name_entry* second = entry("x", KIND_RESTRICTED, ARITY_UNKNOWN, 1, 1, entry("b", KIND_FREE));
  name_entry* merged = merge_names(model, first, second, merge_kind::siblings);
  EXPECT_EQ(merged, first);
  EXPECT_EQ(list_texts(merged), (texts{"x", "a", "_x_0", "b"}));
  // The second list's own entry is linked in, not a copy, so references to it stay good and only
  // its text changes.
  EXPECT_EQ(merged->next->next, second);
  EXPECT_EQ(second->kind, KIND_RESTRICTED);

  // [x restricted] with [x free]: the first list's x moves away.
  name_entry* bound = entry("x", KIND_RESTRICTED);
  name_entry* free_x = entry("x", KIND_FREE);
  // The bound name gives way whichever list it is in, since the free one is known outside the
  // term. A renamed entry keeps its place, so the fresh name comes first here.
  EXPECT_EQ(list_texts(merge_names(model, bound, free_x, merge_kind::siblings)), (texts{"_x_0", "x"}));
  EXPECT_EQ(bound->kind, KIND_RESTRICTED);
}

TEST_F(ModelNames, RenameSkipsACandidateTakenAnywhereInTheRange) {
  // _x_0 as the last entry of the range (the end of the search)...
  name_entry* first = entry("x", KIND_FREE, ARITY_UNKNOWN, 1, 1, entry("_x_0", KIND_RECEIVED));
  // Candidates are "_x_0", "_x_1" and so on, built from the old text and a counter. With _x_0
  // already in the first list, the second x has to go on to _x_1.
  EXPECT_EQ(list_texts(merge_names(model, first, entry("x", KIND_RECEIVED), merge_kind::siblings)),
            (texts{"x", "_x_0", "_x_1"}));
  // ...and as its first.
  name_entry* other = entry("_x_0", KIND_RESTRICTED, ARITY_UNKNOWN, 1, 1, entry("x", KIND_FREE));
  // The taken name now stands at the other end. Missing either end of the range would give two
  // different names the same text.
  EXPECT_EQ(list_texts(merge_names(model, other, entry("x", KIND_RESTRICTED), merge_kind::siblings)),
            (texts{"_x_0", "x", "_x_1"}));
}

// The last two arguments are the first entry to search and the last one, which is itself included.
// A null stop means up to the end of the list, and a null start means that no name counts as
// taken.
TEST_F(ModelNames, RenameEntryLooksUpToStopOnly) {
  name_entry* b = entry("_x_1", KIND_FREE);
  name_entry* a = entry("_x_0", KIND_FREE, ARITY_UNKNOWN, 1, 1, b);
  name_entry* c = entry("c", KIND_FREE, ARITY_UNKNOWN, 1, 1, a);  // c, _x_0, _x_1
  name_entry* x = entry("x", KIND_RESTRICTED);
  name_ref* ref = make_ref(model, x);
  // The range is c alone, so _x_0 further down the list does not count and the candidate is
  // accepted.
  rename_entry(model, x, c, c);
  EXPECT_STREQ(x->text, "_x_0");
  // The reference holds the entry and not a text, so one change in the entry renames all its uses.
  EXPECT_STREQ(ref->entry->text, "_x_0");
  name_entry* y = entry("x", KIND_RESTRICTED);
  // The range is now c and _x_0: the first candidate is taken, and _x_1 lies behind the stop.
  rename_entry(model, y, c, a);
  EXPECT_STREQ(y->text, "_x_1");
  name_entry* z = entry("x", KIND_RESTRICTED);
  rename_entry(model, z, c, nullptr);
  EXPECT_STREQ(z->text, "_x_2");
  // The counter starts from 0 at every call.
  name_entry* w = entry("x", KIND_RESTRICTED);
  rename_entry(model, w, nullptr, nullptr);
  EXPECT_STREQ(w->text, "_x_0");
}

TEST_F(ModelNames, FreshNamesInALongListAreTheSmallestFreeOnes) {
  // A list long enough to be searched through an index: a0 ... a39.
  name_entry* first = nullptr;
  // Counts down because entry links each new name in front, which leaves a0 at the head.
  for (int i = 39; i >= 0; --i)
    first = entry(("a" + std::to_string(i)).c_str(), KIND_FREE, ARITY_UNKNOWN, 1, 1, first);
  // Bound x's of one branch after another: x, _x_0, _x_1, _x_2.
  for (int i = 0; i < 4; ++i) merge_names(model, first, entry("x", KIND_RECEIVED), merge_kind::siblings);
  // _x_1 leaves the list's texts, so the next x takes it again; the one
  // after that gets the first name above the taken ones.
  name_entry* taken = first;
  while (std::strcmp(taken->text, "_x_1") != 0) taken = taken->next;
  // The fresh name is built from the present text, so "_x_1" becomes "__x_1_0". The empty range
  // means no other name is looked at. The list changes between two merges here, so whatever an
  // earlier merge found out about free numbers no longer holds.
  rename_entry(model, taken, nullptr, nullptr);
  merge_names(model, first, entry("x", KIND_RECEIVED), merge_kind::siblings);
  merge_names(model, first, entry("x", KIND_RECEIVED), merge_kind::siblings);
  texts expected;
  for (int i = 0; i < 40; ++i) expected.push_back("a" + std::to_string(i));
  // After the four merges the list ends in x, _x_0, _x_1, _x_2. The rename replaces the third of
  // these, the next x takes the freed _x_1, and the last one finds 0, 1 and 2 taken and gets _x_3.
  expected.insert(expected.end(), {"x", "_x_0", "__x_1_0", "_x_2", "_x_1", "_x_3"});
  EXPECT_EQ(list_texts(first), expected);
}

TEST_F(ModelNames, SearchEndsAtTheLastEntryOfTheFirstList) {
  // Entries appended by the merge are not searched: two b's stay apart.
  name_entry* first = entry("a", KIND_FREE);
  name_entry* second = entry("b", KIND_FREE, ARITY_UNKNOWN, 1, 1, entry("b", KIND_FREE));
  // If the second b were compared with the b just appended, the two free entries would become one.
  // The merge therefore does not clear up repeats within its second list.
  EXPECT_EQ(list_texts(merge_names(model, first, second, merge_kind::siblings)), (texts{"a", "b", "b"}));
}

TEST_F(ModelNames, RenamingTheFirstListsEntryLooksAtTheWholeList) {
  // An entry of the first list that makes room for a free one is renamed
  // against the whole first list, the appended part included.
  name_entry* first = entry("x", KIND_RESTRICTED);
  name_entry* second = entry("_x_0", KIND_FREE, ARITY_UNKNOWN, 1, 1, entry("x", KIND_FREE));
  // The free _x_0 has no match and is appended first. Then the free x meets the bound x, which has
  // to move; _x_0 is taken by now, so it gets _x_1. A search over the original first list alone
  // would have produced a second _x_0.
  EXPECT_EQ(list_texts(merge_names(model, first, second, merge_kind::siblings)), (texts{"_x_1", "_x_0", "x"}));
}

// The same pair, a restricted x and a free x, that a sibling merge keeps apart by renaming is
// unified in a binding merge: the use lies within the scope of the binder. The binder also learns
// the arity 0 from that use.
TEST_F(ModelNames, BindingMergeCaptureKeepsTheBindersKind) {
  name_entry* restricted = entry("x", KIND_RESTRICTED);
  name_entry* used = entry("x", KIND_FREE, 0, 2, 2);
  name_ref* use = make_ref(model, used);
  EXPECT_EQ(list_texts(merge_names(model, restricted, used, merge_kind::binding)), (texts{"x"}));
  EXPECT_EQ(restricted->kind, KIND_RESTRICTED);
  EXPECT_EQ(restricted->arity, 0);
  EXPECT_EQ(use->entry, restricted);
}

// Binding works inwards only. A received x inside is a different name from the free x outside, so
// it is renamed here just as in a sibling merge.
TEST_F(ModelNames, BindingMergeRenamesAnInnerBoundName) {
  name_entry* outer = entry("x", KIND_FREE);
  name_entry* inner = entry("x", KIND_RECEIVED);
  EXPECT_EQ(list_texts(merge_names(model, outer, inner, merge_kind::binding)), (texts{"x", "_x_0"}));
  EXPECT_EQ(inner->kind, KIND_RECEIVED);
}

// ---------------------------------------------------------------------------
// Agents and calls
// ---------------------------------------------------------------------------

TEST_F(ModelAgents, CallWithRepeatedArguments) {
  // The entries are fetched before the call is made, because make_agent_call takes the marker out
  // of the list.
  name_entry* list = name_list({{"x", 1, 3}, {"y", 1, 6}, {"x", 1, 9}});
  name_entry* y = list->next;
  name_entry* x = y->next;
  agent_call* call = make_agent_call(model, model.copy_text("A"), list, {1, 1});
  EXPECT_EQ(call->line, 1);
  EXPECT_EQ(call->column, 1);
  ASSERT_EQ(ref_texts(call->args), (texts{"x", "y", "x"}));
  name_ref* r1 = call->args;
  name_ref* r2 = r1->next;
  name_ref* r3 = r2->next;
  // The first reference comes from the marker, resolved to the same entry that the third one uses.
  // Argument order is kept by the references; the name list holds each name once.
  EXPECT_EQ(r1->entry, x);
  EXPECT_EQ(r3->entry, x);
  EXPECT_EQ(r2->entry, y);
  EXPECT_EQ(call->names, y);  // the marker is gone
  EXPECT_EQ(list_texts(call->names), (texts{"y", "x"}));
  EXPECT_EQ(x->kind, KIND_ARGUMENT);
  EXPECT_EQ(y->kind, KIND_ARGUMENT);
  EXPECT_EQ(occurrences(x), (std::vector<const name_ref*>{r1, r3}));
  ASSERT_EQ(table(), (texts{"A"}));
  agent_def* a = agent("A");
  EXPECT_EQ(call->agent, a);
  EXPECT_EQ(calls(a), (std::vector<agent_call*>{call}));
  // The agent has only been mentioned, so it has no position, parameters or body. Its call_count
  // is 0, since just the call record was made and no call term.
  EXPECT_EQ(a->line, no_position.line);
  EXPECT_EQ(a->column, no_position.column);
  EXPECT_EQ(a->params, nullptr);
  EXPECT_EQ(a->names, nullptr);
  EXPECT_EQ(a->body, nullptr);
  EXPECT_EQ(a->call_count, 0);
}

// A missing record or a missing second child makes no node. compose_summation and compose_parallel
// treat a null operand differently: they return the operand that is there.
TEST_F(ModelAgents, MakeProcNodeOfNothing) {
  EXPECT_EQ(make_prefix_term(model, nullptr, nullptr), nullptr);
  EXPECT_EQ(make_call_term(model, nullptr), nullptr);
  proc_node* b = call_term("B");
  EXPECT_EQ(make_composite_term(model, TERM_SUMMATION, b, nullptr), nullptr);
  EXPECT_EQ(make_composite_term(model, TERM_PARALLEL, b, nullptr), nullptr);
}

TEST_F(ModelAgents, CallTermCountsTheCall) {
  agent_call* k = decl("B", name_list({"x"}), 2, 5);
  proc_node* term = make_call_term(model, k);
  EXPECT_EQ(term_kind(term), TERM_CALL);
  EXPECT_EQ(term->call, k);
  EXPECT_EQ(term->last, nullptr);
  // The term shares the name list of its call and does not copy it.
  EXPECT_EQ(term->names, k->names);
  EXPECT_EQ(k->agent->call_count, 1);
  // A second call record for B leads to the same agent, so its count is seen through k as well.
  make_call_term(model, decl("B"));
  EXPECT_EQ(k->agent->call_count, 2);
}

// The header is made before the body, as the parser meets them. A, B and D enter the table in that
// order, and defining B later fills in its record without moving it.
TEST_F(ModelAgents, TableOrderFollowsFirstMention) {
  // agent A = B | D
  // agent B = 0
  agent_call* ha = decl("A", nullptr, 1, 7);
  proc_node* b = call_term("B", nullptr, 1, 11);
  proc_node* d = call_term("D", nullptr, 1, 15);
  agent_def* a = define_agent(model, ha, compose_parallel(model, b, d));
  agent_call* hb = decl("B", nullptr, 2, 7);
  define_agent(model, hb, nullptr);
  EXPECT_EQ(table(), (texts{"A", "B", "D"}));
  EXPECT_EQ(model.agent_table_tail, agent("D"));
  EXPECT_EQ(a->line, 1);
  EXPECT_EQ(a->column, 7);
  // The header made by decl is not counted, while B and D each get 1 from their call terms.
  EXPECT_EQ(a->call_count, 0);
  EXPECT_EQ(agent("B")->call_count, 1);
  EXPECT_EQ(agent("D")->call_count, 1);
  EXPECT_EQ(callees(a), (texts{"B", "D"}));
  EXPECT_EQ(agent("B")->line, 2);
  EXPECT_EQ(agent("B")->body, nullptr);
  EXPECT_EQ(agent("D")->line, no_position.line);
  // The call in A's body comes first and B's own header second, as they were made.
  EXPECT_EQ(calls(agent("B")), (std::vector<agent_call*>{b->call, hb}));
}

TEST_F(ModelAgents, DefinitionCapturesTheBodysFreeNames) {
  // agent A(x) = x(y).'y<x>.0
  agent_call* h = decl("A", name_list({{"x", 1, 9}}), 1, 7);
  prefix_node* in = input("x", name_list({{"y", 1, 16}}), 1, 14);
  prefix_node* out = output("y", name_list({{"x", 1, 22}}), 1, 20);
  // Terms are built from the inside out: the output 'y<x> must be a term before it can be the
  // continuation of x(y).
  proc_node* inner = then(out);
  proc_node* body = then(in, inner);
  agent_def* a = define_agent(model, h, body);
  EXPECT_EQ(a->params, h->args);  // the very chain
  EXPECT_EQ(a->names, h->names);
  ASSERT_EQ(list_texts(a->names), (texts{"x", "y"}));
  name_entry* x = a->names;
  name_entry* y = x->next;
  EXPECT_EQ(x->kind, KIND_ARGUMENT);
  // The header's x came with an unknown arity. It is 1 because the input x(y) receives one name;
  // likewise y gets 1 from the output 'y<x>.
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(x->line, 1);
  EXPECT_EQ(x->column, 9);
  EXPECT_EQ(y->kind, KIND_RECEIVED);
  EXPECT_EQ(y->arity, 1);
  EXPECT_EQ(in->subject->entry, x);
  EXPECT_EQ(out->objects->entry, x);
  EXPECT_EQ(out->subject->entry, y);
  // The three uses are the parameter, the subject of x(y) and the object of 'y<x>.
  EXPECT_EQ(occurrences(x).size(), 3u);
  // attach_body: every record of the body carries the agent's list.
  EXPECT_EQ(body->names, a->names);
  EXPECT_EQ(inner->names, a->names);
  EXPECT_EQ(in->names, a->names);
  EXPECT_EQ(out->names, a->names);
  EXPECT_EQ(h->names, a->names);
  EXPECT_EQ(a->body, body);
}

TEST_F(ModelAgents, CallBeforeDeclaration) {
  // agent A = B
  // agent B(x) = x.0
  agent_call* ha = decl("A", nullptr, 1, 7);
  define_agent(model, ha, call_term("B", nullptr, 1, 11));
  agent_def* b = agent("B");
  // The call alone has created B. The definition below fills in this same record, so the pointer
  // fetched here stays good.
  EXPECT_EQ(b->line, no_position.line);
  agent_call* hb = decl("B", name_list({"x"}), 2, 7);
  define_agent(model, hb, then(input("x")));
  EXPECT_EQ(table(), (texts{"A", "B"}));
  auto b_calls = calls(b);
  ASSERT_EQ(b_calls.size(), 2u);
  EXPECT_EQ(b_calls[0]->line, 1);
  EXPECT_EQ(b_calls[0]->column, 11);
  EXPECT_EQ(b_calls[1], hb);
  EXPECT_EQ(b->line, 2);
  EXPECT_EQ(b->column, 7);
  EXPECT_EQ(ref_texts(b->params), (texts{"x"}));
  EXPECT_NE(b->body, nullptr);
}

// Whether an agent counts as defined depends on its having a body. The null process leaves the
// body null, so the second definition is accepted in silence and brings its own position and
// parameters.
TEST_F(ModelAgents, NullBodyThenDefinitionIsNoRedefinition) {
  // agent A = 0
  // agent A(x) = x.0
  capture();
  agent_call* h1 = decl("A", nullptr, 1, 7);
  define_agent(model, h1, nullptr);
  agent_call* h2 = decl("A", name_list({"x"}), 2, 7);
  proc_node* body = then(input("x"));
  agent_def* a = define_agent(model, h2, body);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(a->body, body);
  EXPECT_EQ(a->line, 2);
  EXPECT_EQ(ref_texts(a->params), (texts{"x"}));
  // The header of the first definition stays among the calls.
  EXPECT_EQ(calls(a), (std::vector<agent_call*>{h1, h2}));
}

// A refused definition still has side effects, because the header and the body were built before
// define_agent could refuse them: h2 stays in the call chain of A, and B stays in the table with
// its count.
TEST_F(ModelAgents, RedefinitionIsReportedAndIgnored) {
  // agent A = x.0
  // agent A = y.0
  agent_call* h1 = decl("A", nullptr, 1, 7);
  proc_node* first = then(input("x", nullptr, 1, 11));
  agent_def* a = define_agent(model, h1, first);
  agent_call* h2 = decl("A", nullptr, 2, 7);
  proc_node* second = call_term("B", nullptr, 2, 11);
  capture();
  EXPECT_EQ(define_agent(model, h2, second), a);
  EXPECT_EQ(captured(), "Line 2(No. 7) : Agent Redefinition: A.\n");
  EXPECT_EQ(a->body, first);
  EXPECT_EQ(a->line, 1);
  EXPECT_EQ(list_texts(a->names), (texts{"x"}));
  EXPECT_EQ(calls(a), (std::vector<agent_call*>{h1, h2}));
  // The second body was never attached, so it leaves no callee links.
  EXPECT_EQ(callees(a), texts{});
  EXPECT_EQ(agent("B")->call_count, 1);  // the discarded body keeps its count
}

TEST_F(ModelAgents, SelfCallIsNotCounted) {
  // agent A = x.A
  agent_call* h = decl("A", nullptr, 1, 7);
  proc_node* self = call_term("A", nullptr, 1, 13);
  // The count goes up as soon as the term is made, when it is not yet known whose body it will be
  // in. Attaching the body to A itself takes it back to 0.
  EXPECT_EQ(agent("A")->call_count, 1);
  agent_def* a = define_agent(model, h, then(input("x", nullptr, 1, 11), self));
  EXPECT_EQ(a->call_count, 0);
  EXPECT_EQ(a->callees, nullptr);
  EXPECT_EQ(self->call->names, a->names);
}

TEST_F(ModelAgents, CalleesInDepthFirstOrder) {
  // agent M = B + c.(E | F) + B
  agent_call* h = decl("M", nullptr, 1, 7);
  // C++ leaves open which of the two call_term arguments is evaluated first, so the table order of
  // E and F is not fixed. The callees follow the tree and do not depend on it.
  proc_node* ef = compose_parallel(model, call_term("E"), call_term("F"));
  proc_node* sum =
      compose_summation(model, compose_summation(model, call_term("B"), then(input("c"), ef)), call_term("B"));
  agent_def* m = define_agent(model, h, sum);
  // The walk goes into the continuation of c before it moves on to the next branch, so E and F
  // come before the second B. Both links to B are kept.
  EXPECT_EQ(callees(m), (texts{"B", "E", "F", "B"}));
  EXPECT_EQ(agent("B")->call_count, 2);
}

// A null body or a null call is accepted and leaves no callee link behind.
TEST_F(ModelAgents, AttachBodyOfNothing) {
  attach_body(model, nullptr, decl("A"));
  attach_body(model, call_term("B"), nullptr);
  EXPECT_EQ(agent("A")->callees, nullptr);
}

TEST_F(ModelAgents, LiftingAnOutput) {
  // 'x<y>.0: x at 1.2, y at 1.4
  proc_node* term = then(output("x", name_list({{"y", 1, 4}}), 1, 2));
  // Both entries are fetched now, because lifting replaces term->names by the list of the new
  // call.
  name_entry* x = term->names;
  name_entry* y = x->next;
  ASSERT_EQ(list_texts(term->names), (texts{"x", "y"}));
  // Read before lifting, since the new agent's name uses the value the counter has at that moment.
  int number = tmp_proc_counter.load();
  proc_node* lifted = lift_term(model, term);
  EXPECT_EQ(tmp_proc_counter.load(), number + 1);
  ASSERT_EQ(term_kind(lifted), TERM_CALL);
  agent_call* call = lifted->call;
  agent_def* a = call->agent;
  EXPECT_EQ(a->name, lifted_name(number));
  EXPECT_EQ(table(), (texts{lifted_name(number)}));
  EXPECT_EQ(model.agent_table_tail, a);
  EXPECT_EQ(a->line, no_position.line);
  EXPECT_EQ(a->column, no_position.column);
  EXPECT_EQ(a->body, term);
  // The agent keeps the term's old list as its own, so parameters and body entries are the same
  // records.
  EXPECT_EQ(a->names, x);
  // The one call is the term that lift_term returns in place of the lifted one.
  EXPECT_EQ(a->call_count, 1);
  EXPECT_EQ(a->visited, 0);
  EXPECT_EQ(a->local_channels, nullptr);
  EXPECT_EQ(a->callees, nullptr);
  // Parameters: the term's own entries x, y, now argument-marked.
  ASSERT_EQ(ref_texts(a->params), (texts{"x", "y"}));
  EXPECT_EQ(a->params->entry, x);
  EXPECT_EQ(a->params->next->entry, y);
  EXPECT_EQ(x->kind, KIND_ARGUMENT);
  EXPECT_EQ(y->kind, KIND_ARGUMENT);
  // The call: new entries of kind 1 with the arities and the positions of x and y.
  EXPECT_EQ(calls(a), (std::vector<agent_call*>{call}));
  EXPECT_EQ(call->line, no_position.line);
  EXPECT_EQ(call->column, no_position.column);
  ASSERT_EQ(ref_texts(call->args), (texts{"x", "y"}));
  name_entry* cx = call->args->entry;
  name_entry* cy = call->args->next->entry;
  // Inside the agent x is now a parameter, while outside it is still a free name that the
  // surrounding term may bind or rename. Separate entries keep a change on one side from reaching
  // the other.
  EXPECT_NE(cx, x);
  // Compares the pointers, not the characters: the two texts read the same but are stored apart.
  EXPECT_NE(cx->text, x->text);  // a copy
  EXPECT_EQ(cx->kind, KIND_FREE);
  EXPECT_EQ(cy->kind, KIND_FREE);
  EXPECT_EQ(cx->arity, 1);
  // The output 'x<y> uses x as a channel with one object, giving it arity 1. The name y is only
  // sent, so its arity is still unknown.
  EXPECT_EQ(cy->arity, ARITY_UNKNOWN);
  EXPECT_EQ(cx->line, 1);
  EXPECT_EQ(cx->column, 2);
  EXPECT_EQ(cy->line, 1);
  EXPECT_EQ(cy->column, 4);
  // The argument references are in parameter order, but the call's name list is the other way
  // round.
  EXPECT_EQ(list_texts(call->names), (texts{"y", "x"}));
  EXPECT_EQ(lifted->names, call->names);
  EXPECT_EQ(term->names, call->names);  // attach_body with the call
  EXPECT_EQ(term->prefix->names, call->names);
}

// The mention by decl takes the next name. lift_term tries it, finds it in the table and goes on
// to the one after; both numbers are used up, so the counter has moved by two.
TEST_F(ModelAgents, LiftingSkipsANameInUse) {
  int number = tmp_proc_counter.load();
  decl(lifted_name(number).c_str());
  proc_node* lifted = lift_term(model, then(input("x")));
  EXPECT_EQ(lifted->call->agent->name, lifted_name(number + 1));
  EXPECT_EQ(tmp_proc_counter.load(), number + 2);
  EXPECT_EQ(table(), (texts{lifted_name(number), lifted_name(number + 1)}));
  EXPECT_EQ(lift_term(model, nullptr), nullptr);
}

TEST_F(ModelAgents, LiftedNumbersGoOnAcrossRuns) {
  int number = tmp_proc_counter.load();
  {
    // An earlier run, with a model of its own, which ends here.
    diagnostics earlier_messages;
    // The counter is not part of a model, so the number used here is not given out again once this
    // model is gone.
    process_model earlier(earlier_messages);
    // Built without the helper functions, because those put everything into the fixture's model.
    prefix_node* in = make_prefix(earlier, ACTION_INPUT, earlier.copy_text("x"), nullptr, {1, 20}, {1, 20});
    proc_node* lifted = lift_term(earlier, make_prefix_term(earlier, in, nullptr));
    EXPECT_EQ(lifted->call->agent->name, lifted_name(number));
  }
  EXPECT_EQ(lift_term(model, then(input("x")))->call->agent->name, lifted_name(number + 1));
}

TEST_F(ModelAgents, RecursionInsideALiftedOperand) {
  // agent A = x.A | y.A
  int number = tmp_proc_counter.load();
  agent_call* h = decl("A", nullptr, 1, 7);
  proc_node* left = then(input("x", nullptr, 1, 11), call_term("A", nullptr, 1, 13));
  proc_node* right = then(input("y", nullptr, 1, 17), call_term("A", nullptr, 1, 19));
  // Neither operand is a call, so the left one, x.A, moves into an agent of its own and the
  // parallel term becomes _tmp_proc_n | y.A.
  proc_node* par = compose_parallel(model, left, right);
  agent_def* a = define_agent(model, h, par);
  ASSERT_EQ(table(), (texts{"A", lifted_name(number)}));
  agent_def* l = agent(lifted_name(number).c_str());
  // The two call terms raised A to 2. The one in y.A lies in A's own body and is taken back; the
  // one in x.A now belongs to the lifted agent and still counts, which leaves 1.
  EXPECT_EQ(a->call_count, 1);
  EXPECT_EQ(l->call_count, 1);
  EXPECT_EQ(callees(a), (texts{lifted_name(number)}));
  EXPECT_EQ(callees(l), (texts{"A"}));
  EXPECT_EQ(l->body, left);
  EXPECT_EQ(child_labels(par), (texts{lifted_name(number), "y"}));
  // The free x of A is the lifted call's argument, at x's position.
  ASSERT_EQ(list_texts(a->names), (texts{"x", "y"}));
  EXPECT_EQ(a->names->kind, KIND_FREE);
  EXPECT_EQ(a->names->line, 1);
  EXPECT_EQ(a->names->column, 11);
  EXPECT_EQ(a->names->arity, 0);
}

// ---------------------------------------------------------------------------
// Term construction
// ---------------------------------------------------------------------------

TEST_F(ModelTerms, OutputOfItsOwnChannel) {
  // 'x<x>.0: channel at 1.2, object at 1.4
  prefix_node* p = output("x", name_list({{"x", 1, 4}}), 1, 2);
  EXPECT_EQ(p->action, ACTION_OUTPUT);
  ASSERT_NE(p->subject, nullptr);
  // One reference serves as both subject and object, which is why the entry has one use and not
  // two. Code that visits the subject and then the objects meets the same record twice.
  EXPECT_EQ(p->subject, p->objects);
  EXPECT_EQ(p->objects->next, nullptr);
  name_entry* x = p->subject->entry;
  EXPECT_EQ(p->names, x);
  EXPECT_EQ(x->next, nullptr);
  EXPECT_EQ(x->kind, KIND_FREE);
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(x->line, 1);
  // The channel's place, 1.2, and not that of the object at 1.4. The kind is free and not sent,
  // since the name is also acted on.
  EXPECT_EQ(x->column, 2);
  EXPECT_EQ(occurrences(x).size(), 1u);
}

TEST_F(ModelTerms, OutputWithARepeatedObject) {
  // 'x<y, y>
  prefix_node* p = output("x", name_list({{"y", 1, 4}, {"y", 1, 7}}), 1, 2);
  ASSERT_EQ(ref_texts(p->objects), (texts{"y", "y"}));
  name_entry* y = p->objects->entry;
  EXPECT_EQ(p->objects->next->entry, y);
  EXPECT_EQ(y->kind, KIND_SENT);
  // Arity counts the objects as written, so y, y makes 2 although there is a single entry for y.
  EXPECT_EQ(p->subject->entry->arity, 2);
  EXPECT_EQ(p->subject->entry->kind, KIND_FREE);
  EXPECT_EQ(list_texts(p->names), (texts{"x", "y"}));
  EXPECT_EQ(p->names, p->subject->entry);
}

TEST_F(ModelTerms, InputActions) {
  // x(y)
  prefix_node* p = input("x", name_list({{"y", 1, 3}}), 1, 1);
  EXPECT_EQ(p->action, ACTION_INPUT);
  EXPECT_EQ(list_texts(p->names), (texts{"x", "y"}));
  name_entry* x = p->names;
  EXPECT_EQ(p->subject->entry, x);
  EXPECT_EQ(x->kind, KIND_FREE);
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(x->line, 1);
  EXPECT_EQ(x->column, 1);
  // The channel's entry stands in front of the objects' entries, so the object is the next one in
  // the list.
  EXPECT_EQ(p->objects->entry, x->next);
  EXPECT_EQ(x->next->kind, KIND_RECEIVED);
  // x.P: no objects, arity 0
  prefix_node* q = input("x");
  EXPECT_EQ(q->objects, nullptr);
  // An input without objects settles the arity at 0; it does not leave it unknown.
  EXPECT_EQ(q->subject->entry->arity, 0);
  EXPECT_EQ(list_texts(q->names), (texts{"x"}));
  // x(y, y): no message, two references of y
  capture();
  prefix_node* r = input("x", name_list({"y", "y"}));
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(ref_texts(r->objects), (texts{"y", "y"}));
  // The repeated y was a marker in the list and became a reference of its own, so it counts.
  EXPECT_EQ(r->subject->entry->arity, 2);
}

TEST_F(ModelTerms, SilentAction) {
  prefix_node* t = silent();
  EXPECT_EQ(t->action, ACTION_SILENT);
  EXPECT_EQ(t->subject, nullptr);
  EXPECT_EQ(t->objects, nullptr);
  EXPECT_EQ(t->names, nullptr);
  proc_node* p = then(input("a"));
  name_entry* p_names = p->names;
  proc_node* tp = then(t, p);
  EXPECT_EQ(tp->prefix, t);
  EXPECT_EQ(tp->last, p);
  // With no names of its own, the silent prefix takes over its continuation's list, and the prefix
  // record gets the same list as the term.
  EXPECT_EQ(tp->names, p_names);
  EXPECT_EQ(t->names, p_names);
  // t.0
  proc_node* t0 = then(silent());
  // t.0 still performs an action, so it needs a node even though its name list is null; only the
  // null process itself is a null pointer.
  ASSERT_NE(t0, nullptr);
  EXPECT_EQ(t0->names, nullptr);
}

TEST_F(ModelTerms, PrefixBindsItsContinuation) {
  // x(y).'y.0: the received y binds the continuation's y.
  prefix_node* in = input("x", name_list({"y"}));
  prefix_node* out = output("y");
  // Fetched before the terms are joined, to show below that the reference has moved from this
  // entry to the received one.
  name_entry* used = out->subject->entry;
  proc_node* term = then(in, then(out));
  EXPECT_EQ(list_texts(term->names), (texts{"x", "y"}));
  EXPECT_EQ(out->subject->entry, in->objects->entry);
  EXPECT_NE(out->subject->entry, used);
  EXPECT_EQ(in->objects->entry->kind, KIND_RECEIVED);
  // The received y comes in with no known arity and learns 0 from its use as a channel in 'y.
  EXPECT_EQ(in->objects->entry->arity, 0);
  EXPECT_EQ(term->last->names, term->names);
}

TEST_F(ModelTerms, EqualityOfANameWithItselfIsDropped) {
  capture();
  // x = x holds for any x, so no condition is needed. add_guard accepts the resulting null and
  // returns the term unchanged.
  EXPECT_EQ(cond("x", "x"), nullptr);
  EXPECT_EQ(captured(), "");
  proc_node* p = then(input("a"));
  EXPECT_EQ(add_guard(model, p, nullptr), p);
  EXPECT_EQ(p->guard, nullptr);
}

TEST_F(ModelTerms, ConditionListsRightThenLeft) {
  // [x = y] with x at 1.2 and y at 1.6
  match_node* m = cond("x", "y");
  ASSERT_NE(m, nullptr);
  // The left name goes into the list first and the right one in front of it, so the list reads in
  // the opposite order to the condition.
  EXPECT_EQ(list_texts(m->names), (texts{"y", "x"}));
  EXPECT_EQ(m->right->entry, m->names);
  EXPECT_EQ(m->left->entry, m->names->next);
  EXPECT_EQ(m->names->kind, KIND_FREE);
  EXPECT_EQ(m->names->next->kind, KIND_FREE);
  EXPECT_EQ(m->left->entry->column, 2);
  EXPECT_EQ(m->right->entry->column, 6);
  EXPECT_EQ(m->negated, 0);
  EXPECT_EQ(m->next, nullptr);
  EXPECT_EQ(cond("x", "y", true)->negated, 1);
}

// With no process there is nothing to restrict, and the result is null. With no names the term
// comes back without the TERM_RESTRICTED flag.
TEST_F(ModelTerms, RestrictionOfTheNullProcess) {
  EXPECT_EQ(restrict_names(model, nullptr, name_list({"x"})), nullptr);
  proc_node* p = then(input("a"));
  EXPECT_EQ(restrict_names(model, p, nullptr), p);
  EXPECT_EQ(p->kind, TERM_PREFIX);
  EXPECT_EQ(restrict_names(model, nullptr, nullptr), nullptr);
}

TEST_F(ModelTerms, RestrictionBindsAndRenames) {
  // (^x) 'x.0: the restriction captures the free x.
  proc_node* a = then(output("x"));
  name_entry* r = name_list({"x"});
  EXPECT_EQ(restrict_names(model, a, r), a);
  // The restricted names come first: their list is the outer side of a binding merge and takes
  // over the term's free names.
  EXPECT_EQ(a->names, r);
  EXPECT_EQ(list_texts(a->names), (texts{"x"}));
  EXPECT_EQ(r->kind, KIND_RESTRICTED);
  EXPECT_EQ(r->arity, 0);
  EXPECT_EQ(a->prefix->subject->entry, r);
  EXPECT_EQ(a->kind, TERM_PREFIX | TERM_RESTRICTED);
  EXPECT_EQ(term_kind(a), TERM_PREFIX);
  // (^x) y(x).0: the received x gets a fresh name.
  proc_node* b = then(input("y", name_list({"x"})));
  restrict_names(model, b, name_list({"x"}));
  // The received x is bound further in and is a different name, so it is the one renamed, and the
  // restriction's x keeps its text.
  EXPECT_EQ(list_texts(b->names), (texts{"x", "y", "_x_0"}));
  EXPECT_EQ(b->prefix->objects->entry->kind, KIND_RECEIVED);
  // (^z) 'x.0: an unused restricted name stays as a bound entry.
  proc_node* c = then(output("x"));
  restrict_names(model, c, name_list({"z"}));
  EXPECT_EQ(list_texts(c->names), (texts{"z", "x"}));
}

TEST_F(ModelTerms, GuardNameStaysFreeBesideTheReceivedName) {
  // [y = z] x(y).0: the guard is evaluated before x(y) receives, so its y is
  // not the received one; the received y makes way, and the guard's y stays
  // free for whatever binds it outside.
  proc_node* term = then(input("x", name_list({"y"})));
  // This entry is renamed by add_guard but not replaced, so the pointer can be compared
  // afterwards.
  name_entry* received = term->prefix->objects->entry;
  match_node* g = cond("y", "z");
  EXPECT_EQ(add_guard(model, term, g), term);
  EXPECT_EQ(term->guard, g);
  EXPECT_EQ(list_texts(term->names), (texts{"x", "_y_0", "z", "y"}));
  // One y for both would make the guard test a value that has not yet arrived. Two entries with
  // different texts keep the two names apart.
  EXPECT_NE(g->left->entry, received);
  EXPECT_EQ(g->left->entry->kind, KIND_FREE);
  EXPECT_EQ(received->kind, KIND_RECEIVED);
  EXPECT_STREQ(received->text, "_y_0");
  // A free name of the term is the guard's name: one entry.
  proc_node* send = then(output("y"));
  match_node* h = cond("y", "z");
  add_guard(model, send, h);
  // In 'y.0 the name y is free, so the guard and the output mean the same y and share one entry.
  EXPECT_EQ(h->left->entry, send->prefix->subject->entry);
}

TEST_F(ModelTerms, ConditionsOfOneGuardShareTheirNames) {
  // [x = y, y = z] a.0
  match_node* first = cond("x", "y");
  match_node* second = cond("y", "z");
  // The chain has to be complete before add_guard runs, as that call brings the names of the
  // chained conditions together in one list.
  first->next = second;  // chained as the grammar chains a guard's conditions
  name_entry* head = first->names;
  proc_node* term = add_guard(model, then(input("a")), first);
  EXPECT_EQ(first->names, head);
  EXPECT_EQ(second->names, head);
  // The first condition gives y, x. The second one gives z, y: z is new and goes to the end, and y
  // joins the entry at the head.
  EXPECT_EQ(list_texts(head), (texts{"y", "x", "z"}));
  EXPECT_EQ(second->left->entry, head);  // the two y's are one entry
  EXPECT_EQ(list_texts(term->names), (texts{"a", "y", "x", "z"}));
  // [u = v]0: a branch that ends, with the guard's names as its own.
  match_node* ends = cond("u", "v");
  // Without a guard the null process is a null pointer, which could not hold the conditions. The
  // guard makes it a TERM_END node.
  proc_node* end = add_guard(model, nullptr, ends);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(term_kind(end), TERM_END);
  EXPECT_EQ(end->guard, ends);
  EXPECT_EQ(list_texts(end->names), (texts{"v", "u"}));
}

TEST_F(ModelTerms, ParallelPutsTheCallFirst) {
  // x.0 | B
  proc_node* x0 = then(input("x"));
  proc_node* b = call_term("B");
  proc_node* par = compose_parallel(model, x0, b);
  EXPECT_EQ(term_kind(par), TERM_PARALLEL);
  // The call is moved to the front although it was written second. In the parallel terms tested
  // here, a child that is no plain call stands last.
  EXPECT_EQ(child_labels(par), (texts{"B", "x"}));
  EXPECT_EQ(par->names, x0->names);
  // Both children carry the merged list of the whole term, so each also sees the names of the
  // other.
  EXPECT_EQ(par->names, b->names);
  EXPECT_EQ(compose_parallel(model, nullptr, b), b);
  EXPECT_EQ(compose_parallel(model, b, nullptr), b);
  EXPECT_EQ(compose_parallel(model, nullptr, nullptr), nullptr);
}

TEST_F(ModelTerms, ParallelOfTwoNonCallsLiftsTheLeft) {
  // x.0 | y.0
  int number = tmp_proc_counter.load();
  proc_node* x0 = then(input("x"));
  proc_node* par = compose_parallel(model, x0, then(input("y")));
  // Lifting turns x.0 into a call, which can stand first, and y.0 remains as the last child.
  EXPECT_EQ(child_labels(par), (texts{lifted_name(number), "y"}));
  EXPECT_EQ(agent(lifted_name(number).c_str())->body, x0);
  // The lifted x.0 still contributes x, now as the argument of the call that replaced it.
  EXPECT_EQ(list_texts(par->names), (texts{"x", "y"}));
}

TEST_F(ModelTerms, ParallelChainKeepsItsLastChild) {
  // A | B | E
  proc_node* par =
      compose_parallel(model, compose_parallel(model, call_term("A"), call_term("B")), call_term("E"));
  // A further operand goes in front of the last child, so E lands between A and B.
  EXPECT_EQ(child_labels(par), (texts{"A", "E", "B"}));
}

TEST_F(ModelTerms, ParallelOnTheRightIsLiftedWhole) {
  // (A | B) | (E | F)
  int number = tmp_proc_counter.load();
  proc_node* left = compose_parallel(model, call_term("A"), call_term("B"));
  proc_node* right = compose_parallel(model, call_term("E"), call_term("F"));
  proc_node* par = compose_parallel(model, left, right);
  // The left parallel node is reused as the result. The right one becomes the body of a single new
  // agent, and the call to it goes in front of B.
  EXPECT_EQ(par, left);
  EXPECT_EQ(child_labels(par), (texts{"A", lifted_name(number), "B"}));
  agent_def* l = agent(lifted_name(number).c_str());
  EXPECT_EQ(l->body, right);
  EXPECT_EQ(callees(l), (texts{"E", "F"}));
}

TEST_F(ModelTerms, ParallelOnTheRightTakesTheCallInFront) {
  // A | (B | x.0)
  proc_node* right = compose_parallel(model, call_term("B"), then(input("x")));
  proc_node* par = compose_parallel(model, call_term("A"), right);
  // With a plain call on the left, the node on the right is reused and gets A as its new first
  // child; nothing is lifted.
  EXPECT_EQ(par, right);
  EXPECT_EQ(child_labels(par), (texts{"A", "B", "x"}));
}

TEST_F(ModelTerms, SummationsFlatten) {
  // (A + B) + (E + F)
  proc_node* left = compose_summation(model, call_term("A"), call_term("B"));
  proc_node* right = compose_summation(model, call_term("E"), call_term("F"));
  proc_node* sum = compose_summation(model, left, right);
  // The left node takes over the children of the right one, so pointers to the left sum stay good
  // and the branches keep their written order.
  EXPECT_EQ(sum, left);
  EXPECT_EQ(term_kind(sum), TERM_SUMMATION);
  EXPECT_EQ(child_labels(sum), (texts{"A", "B", "E", "F"}));
  // P + Q + R, either way round
  proc_node* chain =
      compose_summation(model, compose_summation(model, then(input("p")), then(input("q"))), then(input("r")));
  EXPECT_EQ(child_labels(chain), (texts{"p", "q", "r"}));
  proc_node* tail = compose_summation(model, then(input("q")), then(input("r")));
  proc_node* other = compose_summation(model, then(input("p")), tail);
  // Here the left operand is a single term, so the sum on the right is the node that is reused,
  // with p put in front of its children.
  EXPECT_EQ(other, tail);
  EXPECT_EQ(child_labels(other), (texts{"p", "q", "r"}));
  EXPECT_EQ(list_texts(other->names), (texts{"p", "q", "r"}));
  proc_node* a = call_term("A");
  EXPECT_EQ(compose_summation(model, a, nullptr), a);
  EXPECT_EQ(compose_summation(model, nullptr, a), a);
}

TEST_F(ModelTerms, SummationMergesItsOperandsNames) {
  // x.0 + (^x)'x.0: the restricted x of the right operand moves away.
  proc_node* left = then(input("x"));
  proc_node* right = restrict_names(model, then(output("x")), name_list({"x"}));
  proc_node* sum = compose_summation(model, left, right);
  // The operands are siblings: the right x is bound by its restriction and must not be taken for
  // the free x on the left.
  EXPECT_EQ(list_texts(sum->names), (texts{"x", "_x_0"}));
  EXPECT_EQ(left->names, sum->names);
  EXPECT_EQ(right->names, sum->names);
  EXPECT_STREQ(right->prefix->subject->entry->text, "_x_0");
}

// ---------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------

TEST_F(ModelEdgeCases, InequalityOfANameWithItselfIsKept) {
  capture();
  // Unlike x = x, this condition does not hold for any x, so dropping it would let a blocked
  // branch run.
  match_node* m = make_match(model, model.copy_text("x"), {1, 2}, model.copy_text("x"), {1, 6}, true);
  EXPECT_EQ(captured(), "");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->negated, 1);
  EXPECT_NE(m->left, m->right);
  // Left and right are two references to one entry, which therefore has two uses and keeps the
  // left column, 2.
  EXPECT_EQ(m->left->entry, m->right->entry);
  name_entry* x = m->left->entry;
  EXPECT_EQ(m->names, x);
  EXPECT_EQ(x->next, nullptr);
  EXPECT_EQ(x->kind, KIND_FREE);
  EXPECT_STREQ(x->text, "x");
  EXPECT_EQ(x->column, 2);
  EXPECT_EQ(occurrences(x).size(), 2u);
  proc_node* term = add_guard(model, then(input("a")), m);
  EXPECT_EQ(term->guard, m);
  EXPECT_EQ(list_texts(term->names), (texts{"a", "x"}));
}

TEST_F(ModelEdgeCases, InputOfItsOwnChannel) {
  // agent A(x) = x(x).'x.0
  capture();
  agent_call* h = decl("A", name_list({{"x", 1, 9}}), 1, 7);
  prefix_node* in = input("x", name_list({{"x", 1, 16}}), 1, 14);
  // The place is that of the object, 1.16, not of the channel at 1.14.
  EXPECT_EQ(captured(), "Line 1(No. 16) : Repetition of Channel x as subject & object.\n");
  // The subject's entry stands directly behind the object's.
  ASSERT_EQ(list_texts(in->names), (texts{"x", "x"}));
  // For now the list holds two entries with the same text. The received one stands first, so an x
  // in the continuation meets it before the channel's x.
  EXPECT_EQ(in->names->kind, KIND_RECEIVED);
  EXPECT_EQ(in->names->next, in->subject->entry);
  EXPECT_EQ(in->subject->entry->kind, KIND_FREE);
  EXPECT_EQ(in->subject->entry->arity, 1);
  EXPECT_EQ(in->subject->entry->column, 14);
  prefix_node* out = output("x", nullptr, 1, 20);
  proc_node* body = then(in, then(out));
  capture();
  agent_def* a = define_agent(model, h, body);
  EXPECT_EQ(captured(), "");
  // The header's x takes over the channel's x, and the received x, being bound, makes way as _x_0.
  ASSERT_EQ(list_texts(a->names), (texts{"x", "_x_0"}));
  name_entry* x = a->names;
  name_entry* received = x->next;
  // The parameter has arity 1 from x(x), and the received name has arity 0 from its use in 'x. The
  // two uses stay apart, so no type confusion is reported.
  EXPECT_EQ(x->kind, KIND_ARGUMENT);
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(received->kind, KIND_RECEIVED);
  EXPECT_EQ(received->arity, 0);
  EXPECT_EQ(in->subject->entry, x);          // x?_x_0;
  EXPECT_EQ(in->objects->entry, received);
  EXPECT_EQ(out->subject->entry, received);  // _x_0!SYNC;
}

TEST_F(ModelEdgeCases, EveryRepeatingObjectIsReported) {
  capture();
  // Each object that equals the channel is reported at its own place, including the first x, which
  // the name list holds as a marker only.
  prefix_node* in = input("x", name_list({{"x", 1, 3}, {"x", 1, 6}}), 1, 1);
  EXPECT_EQ(captured(),
            "Line 1(No. 3) : Repetition of Channel x as subject & object.\n"
            "Line 1(No. 6) : Repetition of Channel x as subject & object.\n");
  EXPECT_EQ(in->subject->entry->arity, 2);
  // With the null process as continuation the object is renamed at once.
  proc_node* term = then(in);
  // There is no continuation left that could still refer to the received x, so the clash is
  // settled here. Both object references share one entry and change together.
  EXPECT_EQ(list_texts(term->names), (texts{"_x_0", "x"}));
  EXPECT_EQ(ref_texts(in->objects), (texts{"_x_0", "_x_0"}));
  EXPECT_STREQ(in->subject->entry->text, "x");
  // x(y, x).'y.0: only the repeating object is renamed.
  capture();
  prefix_node* other = input("x", name_list({"y", "x"}));
  // Column 32 is the default place of the second name, 30 + 2 * 1. The object y at column 30 does
  // not clash and is not mentioned.
  EXPECT_EQ(captured(), "Line 1(No. 32) : Repetition of Channel x as subject & object.\n");
  proc_node* t = then(other, then(output("y")));
  EXPECT_EQ(list_texts(t->names), (texts{"y", "_x_0", "x"}));
}

TEST_F(ModelEdgeCases, RepeatedRestrictionIsDropped) {
  // (^x, x) 'x.0
  capture();
  name_entry* r = name_list({"x", "x"});
  // The marker for the first x is removed without a message, and the remaining entry binds the x
  // of the output.
  proc_node* term = restrict_names(model, then(output("x")), r);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(list_texts(term->names), (texts{"x"}));
  EXPECT_EQ(term->names->kind, KIND_RESTRICTED);
  EXPECT_EQ(term->prefix->subject->entry, term->names);
}

TEST_F(ModelEdgeCases, GuardsCombineOuterFirst) {
  // [x = y][u = v] a.0
  proc_node* term = then(input("a"));
  match_node* inner = cond("u", "v");
  // The inner guard is added first, because terms are built from the inside out.
  add_guard(model, term, inner);
  match_node* outer = cond("x", "y");
  EXPECT_EQ(add_guard(model, term, outer), term);
  ASSERT_EQ(term->guard, outer);
  // A later guard goes in front of the existing one, so the conditions read in source order.
  EXPECT_EQ(outer->next, inner);
  EXPECT_EQ(inner->next, nullptr);
  // Names go the other way from the conditions: each guard appends its own at the end, right name
  // before left, so those of the outer guard come last.
  EXPECT_EQ(list_texts(term->names), (texts{"a", "v", "u", "y", "x"}));
  // Several outer conditions stay in order in front.
  proc_node* t2 = add_guard(model, then(input("a")), cond("p", "q"));
  match_node* c1 = cond("x", "y");
  match_node* c2 = cond("u", "v");
  c1->next = c2;
  add_guard(model, t2, c1);
  EXPECT_EQ(t2->guard, c1);
  EXPECT_EQ(c2->next->left->entry->text, std::string("p"));
}

TEST_F(ModelEdgeCases, GuardedSummationIsKeptWhole) {
  // [x = y](p.0 + q.0) + r.0
  proc_node* inner = compose_summation(model, then(input("p")), then(input("q")));
  match_node* g = cond("x", "y");
  proc_node* guarded = add_guard(model, inner, g);
  // Adding r to the guarded node would put r under the guard as well, and lifting p and q out
  // would free them from it. A new node is made, with the guarded sum as one branch.
  proc_node* sum = compose_summation(model, guarded, then(input("r")));
  EXPECT_NE(sum, guarded);
  EXPECT_EQ(child_labels(sum), (texts{"+", "r"}));
  EXPECT_EQ(sum->guard, nullptr);
  EXPECT_EQ(guarded->guard, g);
  EXPECT_EQ(child_labels(guarded), (texts{"p", "q"}));
  // r.0 + [x = y](p.0 + q.0)
  proc_node* choice = compose_summation(model, then(input("p")), then(input("q")));
  proc_node* other = compose_summation(model, then(input("r")), add_guard(model, choice, cond("x", "y")));
  // The guard also prevents reuse of the sum when it is the right operand.
  EXPECT_EQ(child_labels(other), (texts{"r", "+"}));
}

TEST_F(ModelEdgeCases, GuardedCallIsNoCall) {
  // [x = y]B | C
  proc_node* b = add_guard(model, call_term("B"), cond("x", "y"));
  proc_node* par = compose_parallel(model, b, call_term("C"));
  // C is the only plain call and goes first. The second label reads "B" because label does not
  // show the guard.
  EXPECT_EQ(child_labels(par), (texts{"C", "B"}));
  EXPECT_EQ(par->last, b);
  EXPECT_NE(b->guard, nullptr);
  // [x = y]B | z.0: the guarded call is lifted.
  int number = tmp_proc_counter.load();
  proc_node* gb = add_guard(model, call_term("B"), cond("x", "y"));
  proc_node* p2 = compose_parallel(model, gb, then(input("z")));
  EXPECT_EQ(child_labels(p2), (texts{lifted_name(number), "z"}));
  // The guard moves into the new agent along with its term, and the call that stands in its place
  // has none.
  EXPECT_EQ(agent(lifted_name(number).c_str())->body, gb);
  EXPECT_EQ(p2->first->guard, nullptr);
  // A | [x = y]B: the guarded call is lifted before it stands first.
  number = tmp_proc_counter.load();
  proc_node* gb2 = add_guard(model, call_term("B"), cond("x", "y"));
  proc_node* p3 = compose_parallel(model, compose_parallel(model, call_term("A"), call_term("E")), gb2);
  // The new operand has to go in front of the last child E, where these terms have plain calls, so
  // the guarded one is lifted first.
  EXPECT_EQ(child_labels(p3), (texts{"A", lifted_name(number), "E"}));
}

TEST_F(ModelEdgeCases, GuardedParallelIsKeptWhole) {
  // [x = y](P | Q) | R
  proc_node* pq = add_guard(model, compose_parallel(model, call_term("P"), call_term("Q")), cond("x", "y"));
  proc_node* par = compose_parallel(model, pq, call_term("R"));
  // The guarded node cannot become the result, as R would then fall under its guard. It is kept as
  // the last child of a new node, with R in front.
  EXPECT_NE(par, pq);
  EXPECT_EQ(child_labels(par), (texts{"R", "|"}));
  EXPECT_EQ(par->last, pq);
  EXPECT_EQ(child_labels(pq), (texts{"P", "Q"}));
  // R | [x = y](P | Q): kept whole as the last child, not flattened.
  proc_node* pq2 = add_guard(model, compose_parallel(model, call_term("P"), call_term("Q")), cond("x", "y"));
  proc_node* par2 = compose_parallel(model, call_term("R"), pq2);
  EXPECT_EQ(child_labels(par2), (texts{"R", "|"}));
}

TEST_F(ModelEdgeCases, GuardOnAnActedChannelIsNoConfusion) {
  // [x = y]'x.0
  capture();
  // Comparing x says nothing about how many names it carries, so the guard's x must not bring in
  // an arity that clashes with the 0 from the output.
  proc_node* term = add_guard(model, then(output("x")), cond("x", "y"));
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(list_texts(term->names), (texts{"x", "y"}));
  EXPECT_EQ(term->names->arity, 0);
}

// ---------------------------------------------------------------------------
// Deep inputs inside a 512 KB native stack
// ---------------------------------------------------------------------------

agent_def* define_on_a_small_stack(process_model& model, agent_call* header, proc_node* body) {
  // Only define_agent runs on the small stack; the body has been built before. The lambda writes
  // to a local of this frame, so on_small_stack must have finished it by the time it returns.
  agent_def* result = nullptr;
  on_small_stack([&] { result = define_agent(model, header, body); });
  return result;
}

TEST_F(ModelBuilders, DeepPrefixChainAttachesOnASmallStack) {
  constexpr int depth = 20000;  // more than the parser can build (about 5000)
  proc_node* body = call_term("B");
  for (int i = 0; i < depth; ++i) body = then(output("a", nullptr, 1 + i, 1), body);
  agent_def* a = define_on_a_small_stack(model, decl("A"), body);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(list_texts(a->names), (texts{"a"}));
  // The earliest place of the 20000 unified uses, which is that of the innermost output.
  EXPECT_EQ(a->names->line, 1);
  int count = 0;
  proc_node* term = a->body;
  // A loop down the continuations, so the check itself needs no deep stack. ASSERT ends the test
  // at the first wrong node.
  for (; term_kind(term) == TERM_PREFIX; term = term->last, ++count) {
    ASSERT_EQ(term->names, a->names);
    ASSERT_EQ(term->prefix->names, a->names);
  }
  // Makes sure that the walk reached the call at the bottom and did not end early.
  EXPECT_EQ(count, depth);
  EXPECT_EQ(term->call->names, a->names);
  EXPECT_EQ(callees(a), (texts{"B"}));
}

TEST_F(ModelBuilders, DeepNestedChoicesAttachOnASmallStack) {
  // c.(c.( ... (B + d.0) ... + d.0) + d.0)
  constexpr int depth = 10000;
  proc_node* body = call_term("B");
  // Each round makes a new sum of the body so far and d.0 and puts c in front, so prefix and
  // choice alternate all the way down.
  for (int i = 0; i < depth; ++i)
    body = then(input("c"), compose_summation(model, body, then(input("d"))));
  agent_def* a = define_on_a_small_stack(model, decl("A"), body);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(list_texts(a->names), (texts{"c", "d"}));
  int levels = 0;
  proc_node* term = a->body;
  while (term_kind(term) == TERM_PREFIX) {
    ASSERT_EQ(term->names, a->names);
    proc_node* sum = term->last;
    ASSERT_EQ(term_kind(sum), TERM_SUMMATION);
    ASSERT_EQ(sum->names, a->names);
    ASSERT_EQ(sum->last->names, a->names);
    // The deeper nesting is in the first branch; the last one is the short d.0. At the bottom the
    // first branch is the call B, which ends the loop.
    term = sum->first;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  // B lies below all 10000 levels, so finding its link shows that attaching went down to the very
  // end.
  EXPECT_EQ(callees(a), (texts{"B"}));
}

}  // namespace
