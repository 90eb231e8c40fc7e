// The sorts of names on small models read from source: the arities that
// travel through calls, through messages and around cycles of calls, the
// conflicts that leave an arity undetermined, and which names are inert.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "checks/sorts.h"
#include "model/model.h"
#include "tests/unit/support.h"

namespace {

// Parses text and runs the checks; the model stays until the next load or
// the end of the fixture.
class Sorts : public testing::Test {
 protected:
  void load(const std::string& text) {
    TearDown();
    run_ = std::make_unique<own_model>();
    parse_text_into(run_->model, text);
    check_model(run_->model);
  }

  void TearDown() override { run_.reset(); }

  agent_def* table() const { return run_->model.agent_table; }

  agent_def* agent(const char* name) const {
    agent_def* a = find_agent(table(), name);
    if (a == nullptr) ADD_FAILURE() << "no agent " << name;
    return a;
  }

  // The entry of text in the agent's names.
  name_entry* entry(const char* agent_name, const char* text) {
    agent_def* a = agent(agent_name);
    if (a == nullptr) return nullptr;
    for (name_entry* e = a->names; e != nullptr; e = e->next)
      if (e->text != nullptr && std::strcmp(e->text, text) == 0) return e;
    ADD_FAILURE() << "no name " << text << " in " << agent_name;
    return nullptr;
  }

  int arity(const char* agent_name, const char* text) {
    name_entry* e = entry(agent_name, text);
    return e != nullptr ? e->arity : -100;
  }

 private:
  std::unique_ptr<own_model> run_;
};

struct arity_case {
  const char* what;
  const char* source;
  const char* agent;
  const char* name;
  int arity;
};

TEST_F(Sorts, CompletedArities) {
  const arity_case cases[] = {
      {"through a call: the argument is only restricted, the parameter only sent on",
       "agent A(x) = 'c<x>.0\nagent B = c(y).'y<y>.0\nagent Main = (^n)A(n)\n", "Main", "n", 1},
      {"through a message: d reaches Rcv as x, which carries two names",
       "agent Rcv(c) = c(x).('x<c, c>.0 | x(p, q).0)\nagent Main = (^c, d)(Rcv(c) | 'c<d>.0)\n", "Main",
       "d", 2},
      {"through a message, the other way: the receiver learns from the sender's name",
       "agent S(c) = (^m)('c<m>.m(a, b, e).0)\nagent R(c) = c(x).0\nagent Main = (^k)(S(k) | R(k))\n",
       "R", "x", 3},
      {"around a cycle of calls A, E, D, A that the one sweep leaves open",
       "agent A(x) = x(u).E(x)\nagent E(x) = D(x)\nagent D(x) = A(x)\nagent Main = (^n)D(n)\n", "Main",
       "n", 1},
      {"free names of one text across agents are one channel",
       "agent A = 'f<g>.0\nagent B = g(u, v).0\n", "A", "g", 2},
      {"the parameters of one text of the agents init starts are one channel",
       "agent A(p) = 'q<p>.0\nagent B(p) = p(u).0\nagent C = q(w).0\n", "A", "p", 1},
      {"a channel that carries itself",
       "agent A(c) = c(x).x(y).'y<y>.0\nagent Main = (^c)(A(c) | (^n)'c<n>.0)\n", "Main", "n", 1},
      {"a conflict leaves the arity undetermined",
       "agent A(c) = c(x).'x<c>.0 + c(y).'y.0\nagent Main = (^k, n)(A(k) | 'k<n>.0)\n", "Main", "n",
       ARITY_UNKNOWN},
      {"a name that nothing acts on stays undetermined",
       "agent A(c) = c(x).0\nagent Main = (^k, n)(A(k) | 'k<n>.0)\n", "Main", "n", ARITY_UNKNOWN},
  };
  for (const arity_case& c : cases) {
    load(c.source);
    EXPECT_EQ(arity(c.agent, c.name), c.arity) << c.what;
    TearDown();
  }
}

TEST_F(Sorts, DeterminedAritiesNeverChange) {
  // y is used with arity 1 in B and sent where arity 2 is expected: each
  // keeps its own, and n, which could be either, stays undetermined.
  load("agent A(c) = c(x).x(u, v).0\nagent B(c) = (^y)('c<y>.'y<y>.0)\nagent Main = (^k)(A(k) | B(k))\n");
  EXPECT_EQ(arity("A", "x"), 2);
  EXPECT_EQ(arity("B", "y"), 1);
}

TEST_F(Sorts, InertNames) {
  // n is only passed on and sent; m is sent and then compared by the
  // receiver; c and k are channels.
  load("agent A(c) = c(x).'c<x>.0\n"
       "agent B(c) = c(z).([z = c]'c<c>.0 + t.0)\n"
       "agent Main = (^k, n, m)(A(k) | B(k) | 'k<n>.0 | 'k<m>.0)\n");
  name_sorts sorts(table());
  // Everything sent on k meets every other name sent on k, and B compares
  // what it receives: nothing sent on k is inert, and k is acted on.
  EXPECT_FALSE(sorts.inert(entry("Main", "n")));
  EXPECT_FALSE(sorts.inert(entry("Main", "k")));
  TearDown();

  load("agent Gen(c) = (^n)'c<n>.Gen(c)\nagent Sink(c) = c(x).Sink(c)\nagent Main = (^k)(Gen(k) | Sink(k))\n");
  name_sorts inert_sorts(table());
  EXPECT_TRUE(inert_sorts.inert(entry("Gen", "n")));
  EXPECT_TRUE(inert_sorts.inert(entry("Sink", "x")));
  EXPECT_FALSE(inert_sorts.inert(entry("Gen", "c")));
  TearDown();

  load("agent Gen(c) = (^n)'c<n>.Gen(c)\nagent Cmp(c) = c(x).c(y).([x # y]'alarm.0 + [x = y]Cmp(c))\n"
       "agent Main = (^k)(Gen(k) | Cmp(k))\n");
  name_sorts compared_sorts(table());
  EXPECT_FALSE(compared_sorts.inert(entry("Gen", "n")));
}

}  // namespace
