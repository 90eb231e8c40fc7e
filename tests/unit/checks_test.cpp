// The static checks on models built by hand: arities between parameters and
// arguments, count messages, free names (free call arguments included), the
// channel lists, and the order of the messages.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "model/model.h"
#include "tests/unit/pingpong_promela.h"
#include "tests/unit/support.h"

namespace {

std::vector<name_entry*> entries_of(const name_ref* list) {
  std::vector<name_entry*> entries;
  for (; list != nullptr; list = list->next) entries.push_back(list->entry);
  return entries;
}

using entry_list = std::vector<name_entry*>;

// Is ref registered in its entry's occurrence list?
bool made_by_make_ref(const name_ref* r) {
  if (r == nullptr || r->entry == nullptr) return false;
  for (const name_ref* use = r->entry->occurrences; use != nullptr; use = use->next_use)
    if (use == r) return true;
  return false;
}

// Every test builds its records by hand in a model of its own; reset starts
// a new model, as a new run would.
class Checks : public testing::Test, protected hand_records {
 protected:
  Checks() { reset(); }

  void reset() {
    run_.reset();
    run_.emplace();
    build_in(run_->model);
  }

  process_model& model() { return run_->model; }

  // What the checks say while work runs.
  std::string said(const std::function<void()>& work) {
    const std::size_t before = run_->messages.text().size();
    work();
    return run_->messages.text().substr(before);
  }

  // What the whole pass says.
  std::string checked() {
    return said([this] { check_model(model()); });
  }

  // -------------------------------------------------------------------------
  // Building records by hand
  // -------------------------------------------------------------------------

  // An agent appended to the table.
  agent_def* agent(const char* name, int line = no_position.line, int column = no_position.column,
                   int call_count = 0) {
    return table_agent(name, call_count, line, column);
  }

  // An entry appended to the agent's name list.
  name_entry* name(agent_def* a, const char* text, int kind, int arity, int line = no_position.line,
                   int column = no_position.column) {
    name_entry* e = new_entry(text, kind, arity, line, column);
    name_entry** tail = &a->names;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = e;
    return e;
  }

  // A call of callee (appended to its calls) passing the entries.
  agent_call* call(agent_def* callee, int line, int column, std::initializer_list<name_entry*> args) {
    agent_call* c = new_call(callee, args, line, column);
    append_record(callee->calls, callee->calls_tail, c);
    return c;
  }

  // The defining header of a: its args are the very params list.
  void header(agent_def* a, std::initializer_list<name_entry*> params) {
    a->params = refs(params);
    agent_call* h = call(a, a->line, a->column, {});
    h->args = a->params;
  }

  // called, appended to caller's callees.
  void callee(agent_def* caller, agent_def* called) {
    auto* link = model().make<callee_link>();
    link->agent = called;
    append_record(caller->callees, caller->callees_tail, link);
  }

  // agent A(x) = B(x, x) with the header B(y), y of arity 0 and x of none
  // yet: A (line 1, called a_calls times) passes B one argument too many.
  struct a_and_b {
    agent_def* a;
    agent_def* b;
    name_entry* x;
    name_entry* y;
  };
  a_and_b a_calling_b_with_x_twice(int a_calls) {
    agent_def* a = agent("A", 1, 7, a_calls);
    agent_def* b = agent("B", 2, 7, 1);
    name_entry* x = name(a, "x", KIND_ARGUMENT, ARITY_UNKNOWN, 1, 9);
    header(a, {x});
    call(b, 1, 14, {x, x});
    callee(a, b);
    name_entry* y = name(b, "y", KIND_ARGUMENT, 0, 2, 9);
    header(b, {y});
    return {a, b, x, y};
  }

 private:
  std::optional<own_model> run_;
};

// ---------------------------------------------------------------------------
// A small model: too many arguments and a free name
// ---------------------------------------------------------------------------

//   agent A(x) = B(x, x)
//   agent B(y) = 'y.0 + 'z.0
TEST_F(Checks, TooManyArgumentsAndAFreeName) {
  auto [a, b, x, y] = a_calling_b_with_x_twice(0);
  name_entry* z = name(b, "z", KIND_FREE, 0, 2, 22);

  EXPECT_EQ(checked(),
            "Line 1(No. 14) : Too much parameters to agent B.\n"
            "Line 2(No. 22) : Name z is free in agent B.\n");
  EXPECT_EQ(x->arity, 0);
  EXPECT_EQ(y->arity, 0);
  EXPECT_EQ(entries_of(model().free_channels), entry_list{z});
  EXPECT_EQ(entries_of(model().init_channels), entry_list{x});
  EXPECT_TRUE(made_by_make_ref(model().free_channels));
  EXPECT_TRUE(made_by_make_ref(model().init_channels));
  EXPECT_EQ(a->local_channels, nullptr);
  EXPECT_EQ(b->local_channels, nullptr);
  EXPECT_EQ(a->visited, 1);
  EXPECT_EQ(b->visited, 1);

  std::string file = promela_file_of(model());
  EXPECT_NE(file.find("\n\nchan z = [0] of {  mtype };\n\n/* --- Definition for Agents"), std::string::npos) << file;
  EXPECT_NE(file.find("{\n\tchan x = [0] of {  mtype };\n\n\tatomic\t{\n\t\trun A(x);\n\t\t}\n}\n"), std::string::npos)
      << file;
}

// Ping and pong: the arities reach Main's restricted names through the
// calls, and the whole Promela file is compared byte for byte.
//   agent Pong(a) = a(x).'x.Pong(a)
//   agent Ping(a, b) = 'a<b>.b.Ping(a, b)
//   agent Main = (^p, q)(Pong(p) | Ping(p, q))
TEST_F(Checks, PingPongMainEndToEndFromTheModel) {
  agent_def* pong = agent("Pong", 1, 7, 1);
  agent_def* ping = agent("Ping", 2, 7, 1);
  agent_def* main_agent = agent("Main", 3, 7, 0);

  name_entry* pong_a = name(pong, "a", KIND_ARGUMENT, 1, 1, 12);
  name_entry* x = name(pong, "x", KIND_RECEIVED, 0, 1, 19);
  header(pong, {pong_a});
  call(pong, 1, 26, {pong_a});  // the self-call

  name_entry* ping_a = name(ping, "a", KIND_ARGUMENT, 1, 2, 12);
  name_entry* b = name(ping, "b", KIND_ARGUMENT, 0, 2, 15);
  header(ping, {ping_a, b});
  call(ping, 2, 30, {ping_a, b});

  name_entry* p = name(main_agent, "p", KIND_RESTRICTED, ARITY_UNKNOWN, 3, 16);
  name_entry* q = name(main_agent, "q", KIND_RESTRICTED, ARITY_UNKNOWN, 3, 19);
  header(main_agent, {});
  agent_call* to_pong = call(pong, 3, 22, {p});
  agent_call* to_ping = call(ping, 3, 32, {p, q});
  callee(main_agent, pong);
  callee(main_agent, ping);

  pong->body = input(pong_a, {x}, output(x, {}, call_term(pong->calls->next)));
  ping->body = output(ping_a, {b}, input(b, {}, call_term(ping->calls->next)));
  main_agent->body = compose(TERM_PARALLEL | TERM_RESTRICTED, {call_term(to_pong), call_term(to_ping)});

  EXPECT_EQ(checked(), "");
  EXPECT_EQ(p->arity, 1);
  EXPECT_EQ(q->arity, 0);
  EXPECT_EQ(entries_of(pong->local_channels), entry_list{x});
  EXPECT_EQ(entries_of(main_agent->local_channels), (entry_list{p, q}));
  EXPECT_EQ(ping->local_channels, nullptr);
  EXPECT_EQ(model().free_channels, nullptr);
  EXPECT_EQ(model().init_channels, nullptr);

  EXPECT_EQ(promela_file_of(model()), pingpong_promela);
}

// ---------------------------------------------------------------------------
// Parameter counts and arities
// ---------------------------------------------------------------------------

TEST_F(Checks, TooFewAndTooManyArgumentsStillExchangeArities) {
  agent_def* p = agent("P", 1, 7, 2);
  name_entry* a = name(p, "a", KIND_ARGUMENT, ARITY_UNKNOWN);
  name_entry* b = name(p, "b", KIND_ARGUMENT, 1);
  name_entry* c = name(p, "c", KIND_ARGUMENT, ARITY_UNKNOWN);
  header(p, {a, b, c});
  agent_def* q = agent("Q", 2, 7, 0);
  name_entry* u = name(q, "u", KIND_ARGUMENT, 2);
  name_entry* v = name(q, "v", KIND_ARGUMENT, ARITY_UNKNOWN);
  name_entry* w = name(q, "w", KIND_ARGUMENT, 0);
  name_entry* s = name(q, "s", KIND_ARGUMENT, 3);
  name_entry* k = name(q, "k", KIND_ARGUMENT, 5);
  call(p, 2, 10, {u});
  call(p, 3, 4, {v, w, s, k});

  model_checks checks(model());
  EXPECT_EQ(said([&] { checks.propagate_arity(p); }),
            "Line 2(No. 10) : Too few parameters to agent P.\n"
            "Line 3(No. 4) : Too much parameters to agent P.\n");
  EXPECT_EQ(a->arity, 2);  // from u, whose call has too few arguments
  EXPECT_EQ(b->arity, 1);  // w's 0 is not greater
  EXPECT_EQ(c->arity, 3);  // from s, whose call has too many
  EXPECT_EQ(u->arity, 2);
  EXPECT_EQ(v->arity, 2);
  EXPECT_EQ(w->arity, 1);
  EXPECT_EQ(s->arity, 3);
  EXPECT_EQ(k->arity, 5);  // passed for no parameter: unchanged
  EXPECT_EQ(p->visited, 1);
  EXPECT_EQ(q->visited, 0);

  // Each agent is processed once.
  EXPECT_EQ(said([&] { checks.propagate_arity(p); }), "");
  EXPECT_EQ(said([&] { checks.propagate_arity(nullptr); }), "");
}

TEST_F(Checks, CallsOfAnUndefinedAgent) {
  agent_def* caller = agent("A", 1, 7, 0);
  header(caller, {});
  agent_def* u = agent("U", no_position.line, no_position.column, 3);
  name_entry* a = name(caller, "a", KIND_ARGUMENT, 1, 1, 13);
  name_entry* b = name(caller, "b", KIND_ARGUMENT, ARITY_UNKNOWN, 3, 15);
  call(u, 1, 11, {a});
  call(u, 2, 11, {});
  call(u, 3, 11, {a, b});
  callee(caller, u);

  EXPECT_EQ(checked(),
            "Line 1(No. 11) : Too much parameters to agent U.\n"
            "Line 3(No. 11) : Too much parameters to agent U.\n"
            "Line 1(No. 13) : Name a is free in agent A.\n"
            "Line 3(No. 15) : Name b is free in agent A.\n");
  EXPECT_EQ(a->arity, 1);
  EXPECT_EQ(b->arity, ARITY_UNKNOWN);
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{a, b}));
  EXPECT_EQ(model().init_channels, nullptr);
}

TEST_F(Checks, RedefinitionWithAnotherNumberOfNames) {
  agent_def* a = agent("A", 1, 7, 0);
  name_entry* x = name(a, "x", KIND_ARGUMENT, 0, 1, 9);
  header(a, {x});
  name_entry* y = new_entry("y", KIND_ARGUMENT, 1, 2, 9);
  name_entry* z = new_entry("z", KIND_ARGUMENT, ARITY_UNKNOWN, 2, 12);
  call(a, 2, 7, {y, z});  // the second header
  model_checks checks(model());
  EXPECT_EQ(said([&] { checks.propagate_arity(a); }), "Line 2(No. 7) : Too much parameters to agent A.\n");
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(y->arity, 1);
  EXPECT_EQ(z->arity, ARITY_UNKNOWN);
}

TEST_F(Checks, ArgumentsOfArities1And2ForOneParameter) {
  for (bool larger_first : {false, true}) {
    reset();
    agent_def* p = agent("P", 1, 7, 2);
    name_entry* x = name(p, "x", KIND_ARGUMENT, ARITY_UNKNOWN);
    header(p, {x});
    agent_def* m = agent("M", 2, 7, 0);
    name_entry* one = name(m, "one", KIND_RESTRICTED, 1);
    name_entry* two = name(m, "two", KIND_RESTRICTED, 2);
    call(p, 2, 20, {larger_first ? two : one});
    call(p, 2, 30, {larger_first ? one : two});
    callee(m, p);
    EXPECT_EQ(checked(), "");
    EXPECT_EQ(x->arity, 2);
    EXPECT_EQ(one->arity, 2);
    EXPECT_EQ(two->arity, 2);
    EXPECT_EQ(entries_of(m->local_channels), (entry_list{one, two}));
  }
}

TEST_F(Checks, UndeterminedArgument) {
  agent_def* p = agent("P", 1, 7, 1);
  name_entry* x = name(p, "x", KIND_ARGUMENT, 1);
  name_entry* y = name(p, "y", KIND_ARGUMENT, ARITY_UNKNOWN);
  header(p, {x, y});
  name_entry* u = new_entry("u", KIND_RESTRICTED, ARITY_UNKNOWN, 2, 5);
  name_entry* v = new_entry("v", KIND_RESTRICTED, ARITY_UNKNOWN, 2, 8);
  call(p, 2, 3, {u, v});
  model_checks checks(model());
  EXPECT_EQ(said([&] { checks.propagate_arity(p); }), "");
  EXPECT_EQ(x->arity, 1);  // -1 never changes a parameter
  EXPECT_EQ(u->arity, 1);  // and receives the parameter's arity
  EXPECT_EQ(y->arity, ARITY_UNKNOWN);
  EXPECT_EQ(v->arity, ARITY_UNKNOWN);
}

//   agent A(x) = B(x, x)
//   agent B(y) = 'y.A()
TEST_F(Checks, MutualRecursion) {
  auto [a, b, x, y] = a_calling_b_with_x_twice(1);
  call(a, 2, 17, {});
  callee(b, a);

  // B is processed first (post-order); A's walk into B does not come back to A.
  EXPECT_EQ(checked(),
            "Line 1(No. 14) : Too much parameters to agent B.\n"
            "Line 2(No. 17) : Too few parameters to agent A.\n");
  EXPECT_EQ(x->arity, 0);
  EXPECT_EQ(a->visited, 1);
  EXPECT_EQ(b->visited, 1);
  EXPECT_EQ(model().free_channels, nullptr);
  EXPECT_EQ(model().init_channels, nullptr);  // both are called
}

// A -> B, C; B -> D; C -> D, A: the agents are processed D, B, C, A.
TEST_F(Checks, PostOrderOverTheCalleeGraph) {
  agent_def* a = agent("A", 1, 7, 1);
  agent_def* b = agent("B", 2, 7, 1);
  agent_def* c = agent("C", 3, 7, 1);
  agent_def* d = agent("D", 4, 7, 2);
  name_entry* n = new_entry("n", KIND_FREE, 0, 9, 9);
  for (agent_def* each : {a, b, c, d}) {
    header(each, {});
    call(each, each->line, 20, {n});  // one count message per agent
  }
  callee(a, b);
  callee(a, c);
  callee(b, d);
  callee(c, d);
  callee(c, a);
  EXPECT_EQ(checked(),
            "Line 4(No. 20) : Too much parameters to agent D.\n"
            "Line 2(No. 20) : Too much parameters to agent B.\n"
            "Line 3(No. 20) : Too much parameters to agent C.\n"
            "Line 1(No. 20) : Too much parameters to agent A.\n");
}

// A callee's parameter gets its arity before the caller passes its own
// parameter on: the arity climbs a chain of callers in one pass.
TEST_F(Checks, ArityClimbsAChainOfCallers) {
  constexpr int length = 5;
  std::vector<agent_def*> agents;
  std::vector<name_entry*> params;
  for (int i = 0; i < length; ++i) {
    agents.push_back(agent(("A" + std::to_string(i)).c_str(), i + 1, 7, i == 0 ? 0 : 1));
    params.push_back(name(agents.back(), "x", KIND_ARGUMENT, i == length - 1 ? 2 : ARITY_UNKNOWN));
    header(agents.back(), {params.back()});
  }
  for (int i = 0; i + 1 < length; ++i) {
    call(agents[i + 1], i + 1, 20, {params[i]});
    callee(agents[i], agents[i + 1]);
  }
  EXPECT_EQ(checked(), "");
  for (name_entry* x : params) EXPECT_EQ(x->arity, 2);
  EXPECT_EQ(entries_of(model().init_channels), entry_list{params[0]});
}

// A chain of agents each calling the next, far deeper than a native stack
// allows for a frame per agent.
TEST_F(Checks, DeepChainOfCallees) {
  constexpr int length = 100000;
  std::vector<agent_def*> agents;
  std::vector<name_entry*> params;
  for (int i = 0; i < length; ++i) {
    agents.push_back(agent("A", 1, 7, i == 0 ? 0 : 1));
    params.push_back(name(agents.back(), "x", KIND_ARGUMENT, i == length - 1 ? 1 : ARITY_UNKNOWN));
    header(agents.back(), {params.back()});
  }
  for (int i = 0; i + 1 < length; ++i) {
    call(agents[i + 1], i + 1, 20, {params[i]});
    callee(agents[i], agents[i + 1]);
  }
  // The last agent's call gets a message too, to see that it comes first.
  call(agents[length - 1], 7, 7, {});
  call(agents[0], 8, 8, {params[0], params[0]});
  std::string text;
  model_checks checks(model());
  on_small_stack([&] { text = said([&] { checks.propagate_arity(agents[0]); }); });
  EXPECT_EQ(text,
            "Line 7(No. 7) : Too few parameters to agent A.\n"
            "Line 8(No. 8) : Too much parameters to agent A.\n");
  EXPECT_EQ(params[0]->arity, 1);
  for (agent_def* each : agents) ASSERT_EQ(each->visited, 1);
}

// ---------------------------------------------------------------------------
// Free names and the channel lists
// ---------------------------------------------------------------------------

TEST_F(Checks, NameFreeInTwoAgentsWithEqualArities) {
  agent_def* a = agent("A", 1, 7, 0);
  header(a, {});
  name_entry* z1 = name(a, "z", KIND_FREE, 0, 1, 20);
  agent_def* b = agent("B", 2, 7, 0);
  header(b, {});
  name_entry* z2 = name(b, "z", KIND_FREE, 0, 2, 21);
  EXPECT_EQ(checked(),
            "Line 1(No. 20) : Name z is free in agent A.\n"
            "Line 2(No. 21) : Name z is free in agent B.\n");
  EXPECT_EQ(entries_of(model().free_channels), entry_list{z1});
  (void)z2;
}

TEST_F(Checks, NameFreeInTwoAgentsWithDifferentArities) {
  agent_def* a = agent("A", 1, 7, 0);
  header(a, {});
  name_entry* z1 = name(a, "z", KIND_FREE, 0, 1, 20);
  name_entry* w = name(a, "w", KIND_SENT, 1, 1, 24);
  agent_def* b = agent("B", 2, 7, 0);
  header(b, {});
  name(b, "z", KIND_FREE, 2, 2, 21);
  name(b, "w", KIND_FREE, 1, 2, 30);
  EXPECT_EQ(checked(),
            "Line 1(No. 20) : Name z is free in agent A.\n"
            "Line 1(No. 24) : Name w is free in agent A.\n"
            "Line 2(No. 21) : Name z is free in agent B.\n"
            "Not consistent on the type of free name z -> \n"
            "\tLine 2(No. 21) : 2.\n"
            "\tLine 1(No. 20) : 0.\n"
            "Line 2(No. 30) : Name w is free in agent B.\n");
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{z1, w}));
}

TEST_F(Checks, UndeterminedArityIsNoInconsistency) {
  // z undetermined in A and B, 0 in C, 1 in D: the declaration takes C's
  // entry at the place of A's, and only D's genuine conflict is reported,
  // against C's entry.
  agent_def* a = agent("A", 1, 7, 0);
  header(a, {});
  name_entry* w = name(a, "w", KIND_FREE, 1, 1, 18);
  name(a, "z", KIND_FREE, ARITY_UNKNOWN, 1, 20);
  agent_def* b = agent("B", 2, 7, 0);
  header(b, {});
  name(b, "z", KIND_FREE, ARITY_UNKNOWN, 2, 21);
  agent_def* c = agent("C", 3, 7, 0);
  header(c, {});
  name_entry* z3 = name(c, "z", KIND_FREE, 0, 3, 22);
  name_entry* v = name(c, "v", KIND_FREE, 0, 3, 30);
  agent_def* d = agent("D", 4, 7, 0);
  header(d, {});
  name(d, "z", KIND_FREE, 1, 4, 23);
  EXPECT_EQ(checked(),
            "Line 1(No. 18) : Name w is free in agent A.\n"
            "Line 1(No. 20) : Name z is free in agent A.\n"
            "Line 2(No. 21) : Name z is free in agent B.\n"
            "Line 3(No. 22) : Name z is free in agent C.\n"
            "Line 3(No. 30) : Name v is free in agent C.\n"
            "Line 4(No. 23) : Name z is free in agent D.\n"
            "Not consistent on the type of free name z -> \n"
            "\tLine 4(No. 23) : 1.\n"
            "\tLine 3(No. 22) : 0.\n");
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{w, z3, v}));
}

TEST_F(Checks, TwoUncalledAgentsSharingAParameterName) {
  agent_def* a = agent("A", 1, 7, 0);
  name_entry* x1 = name(a, "x", KIND_ARGUMENT, 1, 1, 9);
  header(a, {x1});
  agent_def* b = agent("B", 2, 7, 0);
  name_entry* y = name(b, "y", KIND_ARGUMENT, 0, 2, 9);
  name_entry* x2 = name(b, "x", KIND_ARGUMENT, 1, 2, 12);
  header(b, {y, x2});
  agent_def* c = agent("C", 3, 7, 0);
  name_entry* x3 = name(c, "x", KIND_ARGUMENT, 3, 3, 9);
  header(c, {x3});
  EXPECT_EQ(checked(),
            "Not consistent on the type of free name x -> \n"
            "\tLine 3(No. 9) : 3.\n"
            "\tLine 1(No. 9) : 1.\n");
  EXPECT_EQ(entries_of(model().init_channels), (entry_list{x1, y}));
  EXPECT_EQ(model().free_channels, nullptr);
  ASSERT_TRUE(made_by_make_ref(model().init_channels));
  EXPECT_TRUE(made_by_make_ref(model().init_channels->next));
}

// In agent Ring = Starter(d, a) | Station(a, b), the call arguments are
// free in Ring and declared at file level; only parameters go into init.
TEST_F(Checks, FreeCallArgumentsAreReportedAndDeclared) {
  agent_def* ring = agent("Ring", 1, 7, 0);
  header(ring, {});
  name_entry* d = name(ring, "d", KIND_ARGUMENT, 1, 1, 22);
  name_entry* a = name(ring, "a", KIND_ARGUMENT, 0, 1, 25);
  name_entry* b = name(ring, "b", KIND_ARGUMENT, 0, 1, 41);
  EXPECT_EQ(checked(),
            "Line 1(No. 22) : Name d is free in agent Ring.\n"
            "Line 1(No. 25) : Name a is free in agent Ring.\n"
            "Line 1(No. 41) : Name b is free in agent Ring.\n");
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{d, a, b}));
  EXPECT_EQ(model().init_channels, nullptr);
}

TEST_F(Checks, FreeCallArgumentsOfCalledAndUncalledAgents) {
  // A called agent: its parameter is neither reported nor collected, a free
  // call argument that is no parameter is both.
  agent_def* c = agent("C", 1, 7, 1);
  name_entry* p = name(c, "p", KIND_ARGUMENT, 1, 1, 9);
  name_entry* f = name(c, "f", KIND_ARGUMENT, 0, 1, 20);
  name_entry* g = name(c, "g", KIND_FREE, 0, 1, 30);
  header(c, {p});
  // An uncalled agent: the parameter goes into init, the argument to file level.
  agent_def* u = agent("U", 2, 7, 0);
  name_entry* q = name(u, "q", KIND_ARGUMENT, 0, 2, 9);
  name_entry* h = name(u, "h", KIND_ARGUMENT, 0, 2, 20);
  header(u, {q});
  EXPECT_EQ(checked(),
            "Line 1(No. 20) : Name f is free in agent C.\n"
            "Line 1(No. 30) : Name g is free in agent C.\n"
            "Line 2(No. 20) : Name h is free in agent U.\n");
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{f, g, h}));
  EXPECT_EQ(entries_of(model().init_channels), entry_list{q});
}

TEST_F(Checks, ParameterOfALiftedAgentIsNotReported) {
  // A lifted agent's parameters are references to entries of its free names.
  agent_def* lifted = agent("_tmp_proc_0", no_position.line, no_position.column, 1);
  name_entry* a = name(lifted, "a", KIND_ARGUMENT, 0, 4, 5);
  name_entry* b = name(lifted, "b", KIND_FREE, 0, 4, 8);
  lifted->params = refs({a});
  call(lifted, no_position.line, no_position.column, {new_entry("a", KIND_FREE, 0, 4, 5)});
  EXPECT_EQ(checked(), "Line 4(No. 8) : Name b is free in agent _tmp_proc_0.\n");
  EXPECT_EQ(entries_of(model().free_channels), entry_list{b});
  EXPECT_EQ(model().init_channels, nullptr);
}

TEST_F(Checks, LocalChannels) {
  agent_def* a = agent("A", 1, 7, 1);
  header(a, {});
  name_entry* x = name(a, "x", KIND_RECEIVED, 0, 1, 12);
  name(a, "n", KIND_NEW, ARITY_UNKNOWN, 1, 14);  // unclassified: skipped
  name_entry* r = name(a, "r", KIND_RESTRICTED, 1, 1, 16);
  name(a, "x", KIND_RESTRICTED, 2, 1, 20);  // the text already stands in the list
  name_entry* s = name(a, "s", KIND_RECEIVED | NAME_RESTRICTED, ARITY_UNKNOWN, 1, 22);
  EXPECT_EQ(checked(), "");
  EXPECT_EQ(entries_of(a->local_channels), (entry_list{x, r, s}));
  for (name_ref* local = a->local_channels; local != nullptr; local = local->next)
    EXPECT_TRUE(made_by_make_ref(local));
  EXPECT_EQ(model().free_channels, nullptr);
  EXPECT_EQ(model().init_channels, nullptr);
}

TEST_F(Checks, AddLocalChannel) {
  name_entry* x = new_entry("x", KIND_RESTRICTED, 0, 1, 1);
  name_entry* y = new_entry("y", KIND_RESTRICTED, 0, 1, 3);
  name_entry* other_x = new_entry("x", KIND_RECEIVED, 1, 2, 1);
  model_checks checks(model());
  name_ref* list = checks.add_local_channel(x, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entry, x);
  EXPECT_TRUE(made_by_make_ref(list));
  EXPECT_EQ(checks.add_local_channel(y, list), list);
  EXPECT_EQ(checks.add_local_channel(other_x, list), list);
  EXPECT_EQ(entries_of(list), (entry_list{x, y}));
  // A list that does not start with a reference made here.
  name_ref* given = ref(new_entry("y", KIND_FREE, 0, 5, 5));
  EXPECT_EQ(checks.add_local_channel(y, given), given);
  EXPECT_EQ(given->next, nullptr);
}

TEST_F(Checks, AddGlobalChannel) {
  name_entry* x = new_entry("x", KIND_FREE, 1, 1, 1);
  name_entry* y = new_entry("y", KIND_FREE, 0, 1, 3);
  name_entry* same_x = new_entry("x", KIND_FREE, 1, 2, 1);
  name_entry* other_x = new_entry("x", KIND_FREE, 2, 3, 1);
  model_checks checks(model());
  EXPECT_EQ(said([&] {
              checks.add_global_channel(x, false);
              checks.add_global_channel(y, true);
              checks.add_global_channel(x, true);
              checks.add_global_channel(same_x, false);
              checks.add_global_channel(other_x, false);
              checks.add_global_channel(other_x, true);
            }),
            "Not consistent on the type of free name x -> \n\tLine 3(No. 1) : 2.\n\tLine 1(No. 1) : 1.\n"
            "Not consistent on the type of free name x -> \n\tLine 3(No. 1) : 2.\n\tLine 1(No. 1) : 1.\n");
  EXPECT_EQ(entries_of(model().free_channels), entry_list{x});
  EXPECT_EQ(entries_of(model().init_channels), (entry_list{y, x}));
}

// The order of all messages of the pass: per agent in table order the count
// messages (callees first, depth first), then the free-name and consistency
// messages in the order of the agent's names.
TEST_F(Checks, OrderOfTheMessages) {
  agent_def* a = agent("A", 1, 7, 0);
  agent_def* b = agent("B", 2, 7, 1);
  agent_def* c = agent("C", 3, 7, 1);

  name_entry* x = name(a, "x", KIND_ARGUMENT, 1, 1, 9);
  name_entry* f = name(a, "f", KIND_FREE, 0, 1, 30);
  header(a, {x});
  callee(a, b);
  call(b, 1, 20, {x, x});

  name_entry* y = name(b, "y", KIND_ARGUMENT, ARITY_UNKNOWN, 2, 9);
  name_entry* g = name(b, "g", KIND_FREE, 0, 2, 25);
  header(b, {y});
  callee(b, c);
  call(c, 2, 15, {y});

  name_entry* u = name(c, "u", KIND_ARGUMENT, 1, 3, 9);
  name_entry* v = name(c, "v", KIND_ARGUMENT, 0, 3, 12);
  name_entry* f2 = name(c, "f", KIND_FREE, 2, 3, 30);
  name_entry* l = name(c, "l", KIND_RESTRICTED, 0, 3, 33);
  header(c, {u, v});

  EXPECT_EQ(checked(),
            "Line 2(No. 15) : Too few parameters to agent C.\n"
            "Line 1(No. 20) : Too much parameters to agent B.\n"
            "Line 1(No. 30) : Name f is free in agent A.\n"
            "Line 2(No. 25) : Name g is free in agent B.\n"
            "Line 3(No. 30) : Name f is free in agent C.\n"
            "Not consistent on the type of free name f -> \n"
            "\tLine 3(No. 30) : 2.\n"
            "\tLine 1(No. 30) : 0.\n");
  EXPECT_EQ(y->arity, 1);  // from C's u, in time for B's turn
  EXPECT_EQ(x->arity, 1);
  EXPECT_EQ(entries_of(model().init_channels), entry_list{x});
  EXPECT_EQ(entries_of(model().free_channels), (entry_list{f, g}));
  EXPECT_EQ(entries_of(c->local_channels), entry_list{l});
  (void)f2;
}

TEST_F(Checks, EmptyModel) {
  EXPECT_EQ(checked(), "");
  EXPECT_EQ(model().free_channels, nullptr);
  EXPECT_EQ(model().init_channels, nullptr);
}

}  // namespace
