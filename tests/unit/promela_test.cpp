// The Promela writers (declarations, agents and init, and the statements of
// terms) on models built by hand: byte-exact output, and deep terms on a
// small native stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>

#include "model/model.h"
#include "promela/promela.h"
#include "tests/unit/pingpong_promela.h"
#include "tests/unit/support.h"

namespace {

// ---------------------------------------------------------------------------
// Building records by hand
// ---------------------------------------------------------------------------

// A model whose records are made by hand, field by field, at no position.
struct hand_model : own_model, hand_records {
  // own_model comes first among the bases, so model is already built when hand_records takes its
  // address. Swapping the two bases would hand over a pointer to an object that does not exist
  // yet.
  hand_model() : hand_records(&model) {}

  // An entry at no position, free and of no arity yet unless told otherwise.
  name_entry* entry(const char* text, int arity = ARITY_UNKNOWN, int kind = KIND_FREE) {
    // The two orders differ: this helper takes arity before kind, new_entry takes kind before
    // arity.
    return new_entry(text, kind, arity);
  }

  // An agent appended to the table.
  agent_def* agent(const char* name, std::initializer_list<name_entry*> params = {}, int call_count = 0) {
    // Agents are written in the order in which they join the table. A call_count of 0 makes init
    // start the agent, anything above 0 leaves that to its callers. The count is whatever the test
    // passes; building calls with call() is no substitute for setting it. The body stays null
    // until the test assigns one.
    agent_def* a = table_agent(name, call_count);
    a->params = refs(params);
    return a;
  }

  // The term of a call of callee at no position.
  proc_node* call(agent_def* callee, std::initializer_list<name_entry*> args = {}) {
    return call_term(new_call(callee, args));
  }

  // The summation of the children, and their parallel composition.
  proc_node* sum(std::initializer_list<proc_node*> children) { return compose(TERM_SUMMATION, children); }
  // Only the last child may be something other than a call, because the children before it are
  // written as run statements inside the atomic block.
  proc_node* par(std::initializer_list<proc_node*> children) { return compose(TERM_PARALLEL, children); }
};

// [guard]term
proc_node* guarded(match_node* guard, proc_node* term) {
  // Changes term in place and returns the same node, so a guard set earlier is replaced rather
  // than extended.
  term->guard = guard;
  return term;
}

// ---------------------------------------------------------------------------
// Capturing what the writers write
// ---------------------------------------------------------------------------

// What write_term writes for term.
std::string term_text(const proc_node* term, int depth = 1, bool indent_first = true) {
  // The defaults match a proctype's body: one tab deep, with the first line indented by the writer
  // itself.
  return written([&](promela_writer& out) { out.write_term(term, depth, indent_first); });
}

// A stream that only counts what is written to it.
std::FILE* counting_stream(unsigned long long* count) {
  // Value initialization leaves the read, seek and close callbacks null. Closing the stream
  // therefore does nothing to the counter behind the cookie.
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    *static_cast<unsigned long long*>(cookie) += size;
    // Reporting the full size tells stdio that every byte was taken; a smaller number would count
    // as a write error.
    return static_cast<ssize_t>(size);
  };
  // The counter has to outlive the stream, and as stdio buffers its output, the count is complete
  // only after a flush or fclose.
  return fopencookie(count, "w", functions);
}

// Every test writes a model of its own.
class Writers : public testing::Test, protected hand_model {
 protected:
  // Covers the init process too, unlike the tests that call write_model alone and whose expected
  // text ends behind the last agent.
  std::string whole_file() { return promela_file_of(model); }
};

// The head of every file, up to its free channels, and the heading behind them.
const char* const frame_head =
    "/* mtype for 0-argument channels */\n"
    "mtype { SYNC };\n"
    "\n"
    "/* --- Definition for Free Channels ---*/\n"
    "\n";
// The leading newline belongs to the heading and not to the channel list, so tests can put
// declarations between frame_head and this text without adding a blank line.
const char* const agents_heading = "\n/* --- Definition for Agents ---*/\n\n";

// The proctype of an agent A without parameters or channels, around body.
std::string proctype_a(const std::string& body) { return "/* Agent A */\nproctype A()\n{\n" + body + "}\n\n"; }

// The init process without channels, around the statements of its atomic block.
std::string init_process(const std::string& statements) {
  // The statements bring their own tabs: a run line has two, while the "skip;" of an empty block
  // has one.
  return "/* init process */\ninit\n{\n\tatomic\t{\n" + statements + "\t\t}\n}\n";
}

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

TEST_F(Writers, EmptyModelIsTheFixedFrame) {
  // With no agent to start, the atomic block still gets one statement, "skip;".
  EXPECT_EQ(whole_file(), std::string(frame_head) + agents_heading + init_process("\tskip;\n"));
}

// Two agents that call themselves, and a Main that starts both in parallel. Main alone has the
// call count 0, which makes it the one for init to start.
TEST_F(Writers, PingPongMainFile) {
  agent_def* pong = agent("Pong", {}, 1);
  agent_def* ping = agent("Ping", {}, 1);
  agent_def* main_agent = agent("Main", {}, 0);

  // Pong and Ping each get an entry of their own for "a". The equal text does not make them one
  // name, since references go by entry.
  name_entry* pong_a = entry("a", 1, KIND_ARGUMENT);
  name_entry* x = entry("x", 0, KIND_RECEIVED);
  pong->params = refs({pong_a});
  pong->local_channels = refs({x});
  // The call back to pong can be built here because the agent record exists before its body does.
  pong->body = input(pong_a, {x}, output(x, {}, call(pong, {pong_a})));

  name_entry* ping_a = entry("a", 1, KIND_ARGUMENT);
  name_entry* b = entry("b", 0, KIND_ARGUMENT);
  ping->params = refs({ping_a, b});
  ping->body = output(ping_a, {b}, input(b, {}, call(ping, {ping_a, b})));

  // The arity decides the declaration and the message form: p carries one channel, q carries none
  // and so exchanges SYNC.
  name_entry* p = entry("p", 1, KIND_RESTRICTED);
  name_entry* q = entry("q", 0, KIND_RESTRICTED);
  main_agent->local_channels = refs({p, q});
  main_agent->body = par({call(pong, {p}), call(ping, {p, q})});

  EXPECT_EQ(whole_file(), pingpong_promela);
}

// The body stays null, which stands for an agent that is called but has no definition. The
// proctype must still exist for its callers, so it holds a comment and a "skip;". The call count
// of 1 keeps it out of init, whose block is then just "skip;".
TEST_F(Writers, UndefinedAgent) {
  agent("A", {}, 1);
  EXPECT_EQ(whole_file(), std::string(frame_head) + agents_heading +
                              proctype_a("/*Agent A is not defined!*/\n"
                                         "\tskip;\n") +
                              init_process("\tskip;\n"));
}

// A missing body does not suppress what comes before it: the parameter list, the local declaration
// and the blank line behind the declarations are still written.
TEST_F(Writers, NullBodyAfterParametersAndLocalChannels) {
  name_entry* x = entry("x", 0, KIND_ARGUMENT);
  agent_def* a = agent("A", {x}, 2);
  a->local_channels = refs({entry("n", 1, KIND_RESTRICTED)});
  std::string text = written([&](promela_writer& out) { out.write_model(model); });
  EXPECT_EQ(text, std::string(frame_head) + agents_heading +
                      "/* Agent A */\n"
                      "proctype A(chan x)\n"
                      "{\n"
                      "\tchan n = [0] of { chan };\n"
                      "\n"
                      "/*Agent A is not defined!*/\n"
                      "\tskip;\n"
                      "}\n"
                      "\n");
}

// c is in no channel list, so it appears in the statement without any declaration. The call count
// of 0 puts the agent into init, with empty parentheses.
TEST_F(Writers, AgentWithoutParameters) {
  name_entry* c = entry("c", 0);
  agent_def* a = agent("A", {}, 0);
  a->body = output(c, {});
  EXPECT_EQ(whole_file(),
            std::string(frame_head) + agents_heading + proctype_a("\tc!SYNC;\n") + init_process("\t\trun A();\n"));
}

// A and C have the call count 0 and are started in table order; B is skipped in init although it
// stands between them in the table.
TEST_F(Writers, ParametersShareOneChanWordAndInitPassesThem) {
  name_entry* x = entry("x", 0, KIND_ARGUMENT);
  name_entry* y = entry("y", 1, KIND_ARGUMENT);
  name_entry* z = entry("z", 2, KIND_ARGUMENT);
  agent_def* a = agent("A", {x, y, z}, 0);
  a->body = output(y, {x});
  agent_def* b = agent("B", {}, 3);  // called: declared, not started
  b->body = input(x, {});
  agent_def* c = agent("C", {x}, 0);
  c->body = call(b);
  // init declares the channels of this list, while the arguments of each run line come from the
  // agent's own params. The entry x is passed to both A and C but declared once, because it is
  // listed once.
  model.init_channels = refs({x, y, z});
  EXPECT_EQ(whole_file(), std::string(frame_head) + agents_heading +
                              "/* Agent A */\n"
                              "proctype A(chan x, y, z)\n"
                              "{\n"
                              "\ty!x;\n"
                              "}\n"
                              "\n"
                              "/* Agent B */\n"
                              "proctype B()\n"
                              "{\n"
                              "\tx?SYNC;\n"
                              "}\n"
                              "\n"
                              "/* Agent C */\n"
                              "proctype C(chan x)\n"
                              "{\n"
                              "\trun B();\n"
                              "}\n"
                              "\n"
                              "/* init process */\n"
                              "init\n"
                              "{\n"
                              "\tchan x = [0] of {  mtype };\n"
                              "\tchan y = [0] of { chan };\n"
                              "\tchan z = [0] of { chan, chan };\n"
                              "\n"
                              "\tatomic\t{\n"
                              "\t\trun A(x, y, z);\n"
                              "\t\trun C(x);\n"
                              "\t\t}\n"
                              "}\n");
}

// Arities -1 (undetermined: declared like 0), 0, 1 and 3 at file level, in init and locally.
TEST_F(Writers, DeclarationForms) {
  // Makes new entries and new references on every call, so the three lists share no nodes.
  auto four = [&] {
    return refs({entry("m", -1), entry("z", 0), entry("o", 1), entry("t", 3)});
  };
  model.free_channels = four();
  // These channels are declared in init even though no agent is started there and the block holds
  // only "skip;".
  model.init_channels = four();
  agent_def* a = agent("A", {}, 1);
  a->local_channels = four();
  a->body = silent();
  // The spacing differs by place: for arities -1 and 0 there are two spaces before mtype at file
  // level and in init, but one in a proctype. The expected text holds the writer to that byte for
  // byte.
  EXPECT_EQ(whole_file(), std::string(frame_head) +
                              "chan m = [0] of {  mtype };\n"
                              "chan z = [0] of {  mtype };\n"
                              "chan o = [0] of { chan };\n"
                              "chan t = [0] of { chan, chan, chan };\n" +
                              agents_heading +
                              "/* Agent A */\n"
                              "proctype A()\n"
                              "{\n"
                              "\tchan m = [0] of { mtype };\n"
                              "\tchan z = [0] of { mtype };\n"
                              "\tchan o = [0] of { chan };\n"
                              "\tchan t = [0] of { chan, chan, chan };\n"
                              "\n"
                              "\t/* silent action */\n"
                              "\tskip;\n"
                              "}\n"
                              "\n"
                              "/* init process */\n"
                              "init\n"
                              "{\n"
                              "\tchan m = [0] of {  mtype };\n"
                              "\tchan z = [0] of {  mtype };\n"
                              "\tchan o = [0] of { chan };\n"
                              "\tchan t = [0] of { chan, chan, chan };\n"
                              "\n"
                              "\tatomic\t{\n"
                              "\tskip;\n"
                              "\t\t}\n"
                              "}\n");
}

// The list is linked before the text changes, so this fails if the writer or the list keeps a copy
// of the old name.
TEST_F(Writers, ChannelsAreWrittenWithTheirEntrysCurrentText) {
  name_entry* e = entry("x", 1);
  model.free_channels = refs({e});
  e->text = model.copy_text("_x_0");  // a renamed entry renames all its occurrences
  std::string text = written([&](promela_writer& out) { out.write_model(model); });
  EXPECT_EQ(text, std::string(frame_head) + "chan _x_0 = [0] of { chan };\n" + agents_heading);
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

// A guarded output and a silent branch in one summation; the silent action is
// a comment with a "skip;" behind it, the internal step SPIN takes for it.
TEST_F(Writers, GuardedSummationFragment) {
  name_entry* a = entry("a", 0);
  name_entry* b = entry("b", -1);
  name_entry* c = entry("c", 1);
  name_entry* y = entry("y", 0);
  agent_def* x_agent = new_agent("X");
  // The depths add up as follows: the summation stands at 1, its branches at 2, and a guard moves
  // its term one further, which gives a!SYNC three tabs. In the silent branch the parallel stays
  // at 2, and its run line, closing brace and last child stand at 3.
  proc_node* term = sum({
      guarded(match(a, b), output(a, {})),
      silent(par({call(x_agent, {c}), input(c, {y})})),
  });
  EXPECT_EQ(term_text(term),
            "\tif\n"
            "\t::\ta == b ->\n"
            "\t\t\ta!SYNC;\n"
            "\t::\t/* silent action */\n"
            "\t\tskip;\n"
            "\t\tatomic\t{\n"
            "\t\t\trun X(c);\n"
            "\t\t\t}\n"
            "\t\t\tc?y;\n"
            "\tfi\n");
}

TEST_F(Writers, GuardOfSeveralConditions) {
  name_entry* a = entry("a");
  name_entry* b = entry("b");
  name_entry* c = entry("c");
  name_entry* d = entry("d");
  name_entry* s = entry("s", 0);
  // The third argument of match negates the condition and the fourth is the next condition, so
  // this reads a == b && c != d. The guard holds for the whole chain, which is why both statements
  // stand at depth 3 and not only the first.
  proc_node* term = guarded(match(a, b, 0, match(c, d, 1)), output(s, {}, input(s, {})));
  EXPECT_EQ(term_text(term, 2),
            "\t\ta == b && c != d ->\n"
            "\t\t\ts!SYNC;\n"
            "\t\t\ts?SYNC;\n");
  // Without the first indentation the guard follows what the caller wrote.
  EXPECT_EQ(term_text(term, 2, false),
            "a == b && c != d ->\n"
            "\t\t\ts!SYNC;\n"
            "\t\t\ts?SYNC;\n");
}

// After a guard the term starts on a new line one level deeper, whatever its kind. For a summation
// this moves "if", the branches and "fi" together.
TEST_F(Writers, GuardedCallAndGuardedSummation) {
  name_entry* a = entry("a");
  name_entry* b = entry("b");
  name_entry* s = entry("s", 0);
  agent_def* p = new_agent("P");
  EXPECT_EQ(term_text(guarded(match(a, b, 1), call(p, {a, b}))),
            "\ta != b ->\n"
            "\t\trun P(a, b);\n");
  proc_node* choice = guarded(match(a, b), sum({output(s, {}), input(s, {})}));
  EXPECT_EQ(term_text(choice),
            "\ta == b ->\n"
            "\t\tif\n"
            "\t\t::\ts!SYNC;\n"
            "\t\t::\ts?SYNC;\n"
            "\t\tfi\n");
}

// The atomic block holds the calls up to a last child that is not a plain call. A guarded last
// call could block, so the brace closes before it, and the guarded term follows at the depth of
// the run lines.
TEST_F(Writers, ParallelWithGuardedLastCall) {
  name_entry* a = entry("a");
  name_entry* b = entry("b");
  agent_def* p = new_agent("P");
  agent_def* q = new_agent("Q");
  agent_def* r = new_agent("R");
  proc_node* term = par({call(p), call(q, {a}), guarded(match(a, b), call(r, {b}))});
  EXPECT_EQ(term_text(term),
            "\tatomic\t{\n"
            "\t\trun P();\n"
            "\t\trun Q(a);\n"
            "\t\t}\n"
            "\t\ta == b ->\n"
            "\t\t\trun R(b);\n");
  // An unguarded last call belongs to the block, so here the brace comes behind all three run
  // lines.
  proc_node* plain = par({call(p), call(q, {a}), call(r, {a, b, a})});
  EXPECT_EQ(term_text(plain),
            "\tatomic\t{\n"
            "\t\trun P();\n"
            "\t\trun Q(a);\n"
            "\t\trun R(a, b, a);\n"
            "\t\t}\n");
}

// Both layouts of the parallel in one term. The outer one closes its block before the summation;
// the inner one, whose last child is a plain call, closes behind it. The inner "atomic" follows
// "::" on the same line, so only the lines after it are indented, with four tabs.
TEST_F(Writers, ParallelInsideSummationAndSummationAsLastChild) {
  name_entry* s = entry("s", 0);
  name_entry* c = entry("c", 2);
  name_entry* u = entry("u");
  name_entry* v = entry("v");
  agent_def* p = new_agent("P");
  proc_node* term = par({call(p), sum({input(c, {u, v}, output(s, {})), par({call(p), call(p)})})});
  EXPECT_EQ(term_text(term),
            "\tatomic\t{\n"
            "\t\trun P();\n"
            "\t\t}\n"
            "\t\tif\n"
            "\t\t::\tc?u, v;\n"
            "\t\t\ts!SYNC;\n"
            "\t\t::\tatomic\t{\n"
            "\t\t\t\trun P();\n"
            "\t\t\t\trun P();\n"
            "\t\t\t\t}\n"
            "\t\tfi\n");
}

// Arity 0 is the only one that selects SYNC. An undetermined arity of -1 writes the object list
// just like a positive arity.
TEST_F(Writers, PrefixForms) {
  name_entry* c = entry("c", 2);
  name_entry* s = entry("s", 0);
  name_entry* u = entry("u", -1);
  name_entry* x = entry("x");
  name_entry* y = entry("y");
  EXPECT_EQ(term_text(input(c, {x, y})), "\tc?x, y;\n");
  EXPECT_EQ(term_text(output(c, {x, y})), "\tc!x, y;\n");
  EXPECT_EQ(term_text(input(s, {x, y})), "\ts?SYNC;\n");  // objects not looked at
  EXPECT_EQ(term_text(output(s, {})), "\ts!SYNC;\n");
  EXPECT_EQ(term_text(output(c, {})), "\tc!\n");  // a non-zero arity and no objects
  EXPECT_EQ(term_text(input(u, {})), "\tu?\n");
  EXPECT_EQ(term_text(output(u, {x, x})), "\tu!x, x;\n");
  EXPECT_EQ(term_text(output(c, {c})), "\tc!c;\n");
  EXPECT_EQ(term_text(input(s, {}), 0), "s?SYNC;\n");
  // A depth below zero writes no tabs, the same as depth 0. The deep tests rely on this to keep
  // their text short.
  EXPECT_EQ(term_text(input(s, {}), -3), "s?SYNC;\n");
}

TEST_F(Writers, WritePrefixAlone) {
  name_entry* c = entry("c", 1);
  name_entry* x = entry("x");
  proc_node* t = output(c, {x});
  // Only the prefix itself is written, without indentation and without the term behind it.
  EXPECT_EQ(written([&](promela_writer& out) { out.write_prefix(t->prefix); }), "c!x;\n");
  EXPECT_EQ(written([](promela_writer& out) { out.write_prefix(nullptr); }), "");
  // The silent action's statement itself is the comment alone; write_term adds "skip;".
  const prefix_node* silent_action = silent()->prefix;
  EXPECT_EQ(written([&](promela_writer& out) { out.write_prefix(silent_action); }), "/* silent action */\n");
}

// A null term is how a chain of prefixes ends, so it must not leave even the tabs that
// indent_first asks for.
TEST_F(Writers, AbsentTermWritesNothing) {
  EXPECT_EQ(written([](promela_writer& out) { out.write_term(nullptr, 1, true); }), "");
}

// The continuation of a prefix stays at the same depth, and each silent action brings its own
// "skip;" line.
TEST_F(Writers, SilentActionsInSequence) {
  name_entry* s = entry("s", 0);
  EXPECT_EQ(term_text(silent(silent(output(s, {}, silent())))),
            "\t/* silent action */\n"
            "\tskip;\n"
            "\t/* silent action */\n"
            "\tskip;\n"
            "\ts!SYNC;\n"
            "\t/* silent action */\n"
            "\tskip;\n");
}

TEST_F(Writers, SilentActionInSummationBranch) {
  name_entry* a = entry("a", 0);
  name_entry* b = entry("b", 0);
  EXPECT_EQ(term_text(sum({silent(), input(a, {}), guarded(match(a, b), silent(output(b, {})))})),
            "\tif\n"
            "\t::\t/* silent action */\n"
            "\t\tskip;\n"
            "\t::\ta?SYNC;\n"
            "\t::\ta == b ->\n"
            "\t\t\t/* silent action */\n"
            "\t\t\tskip;\n"
            "\t\t\tb!SYNC;\n"
            "\tfi\n");
}

// A lone silent action is a body, so the agent must not be reported as undefined.
TEST_F(Writers, SilentActionAsWholeBody) {
  agent_def* a = agent("A", {}, 0);
  a->body = silent();
  EXPECT_EQ(whole_file(), std::string(frame_head) + agents_heading +
                              proctype_a("\t/* silent action */\n"
                                         "\tskip;\n") +
                              init_process("\t\trun A();\n"));
}

// The kind field carries flags beside the term kind. Both the summation and its first branch get
// one here, so a writer that switches on the whole field, instead of on term_kind, goes wrong at
// either level.
TEST_F(Writers, KindBitsBesidesTheTermKindAreIgnored) {
  name_entry* s = entry("s", 0);
  proc_node* t = output(s, {});
  t->kind |= TERM_RESTRICTED;
  proc_node* choice = sum({t, input(s, {})});
  choice->kind |= TERM_RESTRICTED;
  EXPECT_EQ(term_text(choice),
            "\tif\n"
            "\t::\ts!SYNC;\n"
            "\t::\ts?SYNC;\n"
            "\tfi\n");
}

// One tab is written for each level, with no upper limit on the depth.
TEST_F(Writers, LongIndentation) {
  name_entry* s = entry("s", 0);
  EXPECT_EQ(term_text(output(s, {}), 1300), std::string(1300, '\t') + "s!SYNC;\n");
}

// ---------------------------------------------------------------------------
// Deep terms: no native frame per level
// ---------------------------------------------------------------------------

constexpr int deep = 100000;

TEST_F(Writers, DeepPrefixChain) {
  name_entry* s = entry("s", 0);
  name_entry* c = entry("c", 1);
  name_entry* x = entry("x");
  proc_node* term = nullptr;
  std::string expected;
  for (int i = 0; i < deep; ++i) {
    // Each new prefix takes the chain so far as its continuation. The first one made, a silent
    // action at i = 0, therefore ends up innermost.
    term = (i % 3 == 0) ? silent(term) : (i % 3 == 1 ? output(s, {}, term) : input(c, {x}, term));
  }
  // Built from the end: the outermost prefix is the last one made.
  for (int i = deep - 1; i >= 0; --i) {
    // The last index, 99999, is divisible by 3, so the text begins with a silent action.
    expected += (i % 3 == 0) ? "\t/* silent action */\n\tskip;\n" : (i % 3 == 1 ? "\ts!SYNC;\n" : "\tc?x;\n");
  }
  agent_def* a = agent("A", {}, 0);
  a->body = term;
  std::string text;
  // Only the writing runs on the small stack. Building the term and the comparison stay outside,
  // so a failure points at the writer's use of the stack.
  on_small_stack([&] { text = written([&](promela_writer& out) { out.write_model(model); }); });
  EXPECT_EQ(text, std::string(frame_head) + agents_heading + proctype_a(expected));
}

// Summations nested through their first branch: deep levels at once on the
// work stack. Written from a negative depth, so that no line is indented and
// the text stays linear in the depth.
TEST_F(Writers, DeepNestedSummations) {
  name_entry* s = entry("s", 0);
  proc_node* term = output(s, {});
  for (int i = 0; i < deep; ++i) term = sum({term, input(s, {})});
  std::string text;
  // Each summation adds one level, so the innermost term stands at -200000 + 100000 = -100000,
  // still below zero.
  on_small_stack([&] { text = term_text(term, -2 * deep); });
  std::string expected;
  for (int i = 0; i < deep; ++i) expected += "if\n::\t";
  expected += "s!SYNC;\n";
  // The first branch is written out completely before the second one, so all the openings come
  // first, and each level then adds its second branch and its "fi" on the way out.
  for (int i = 0; i < deep; ++i) expected += "::\ts?SYNC;\nfi\n";
  EXPECT_EQ(text, expected);
}

// Parallel nodes nested through their last child, guarded and not, with
// silent steps between them.
TEST_F(Writers, DeepNestedParallelsAndGuards) {
  name_entry* a = entry("a");
  name_entry* b = entry("b");
  agent_def* p = new_agent("P");
  proc_node* term = call(p);
  for (int i = 0; i < deep; ++i) {
    // Neither form is a plain call: even steps put a guard on the term, odd steps put a silent
    // action before it. Each block therefore closes before its last child.
    proc_node* inner = (i % 2 == 0) ? guarded(match(a, b), term) : silent(term);
    term = par({call(p, {a}), inner});
  }
  std::string text;
  // A parallel adds one level and every second step adds another for its guard, together 150000
  // levels. Starting at -300000 leaves all lines without tabs.
  on_small_stack([&] { text = term_text(term, -3 * deep); });
  std::string expected;
  // Runs from the last step made, the outermost, down to the first, since the text begins at the
  // outside.
  for (int i = deep - 1; i >= 0; --i) {
    expected += "atomic\t{\nrun P(a);\n}\n";
    expected += (i % 2 == 0) ? "a == b ->\n" : "/* silent action */\nskip;\n";
  }
  expected += "run P();\n";
  EXPECT_EQ(text, expected);
}

// Through write_model at the proctype's depth the indentation grows with the
// nesting, one tab a level: count what is written.
TEST_F(Writers, DeepNestingThroughTheWholeFile) {
  // The tabs alone come to 3 * (1 + 2 + ... + 30000) = 1350045000 bytes, which is why the output
  // is counted and not kept in a string. Raising the number makes this grow with its square.
  constexpr int levels = 30000;
  name_entry* s = entry("s", 0);
  proc_node* term = output(s, {});
  for (int i = 0; i < levels; ++i) term = sum({term, input(s, {})});
  agent_def* a = agent("A", {}, 0);
  a->body = term;
  unsigned long long count = 0;
  on_small_stack([&] {
    std::FILE* stream = counting_stream(&count);
    {
      // The block ends the writer's life before the stream is closed, so it cannot touch a closed
      // stream.
      promela_writer out(stream);
      out.write_model(model);
      out.write_init(model);
      out.flush();
    }
    // Pushes out what stdio still buffers; before this, count may be too small.
    std::fclose(stream);
  });
  // Level i (0 outermost) stands at depth i + 1: "if\n", "::\t" twice,
  // "s?SYNC;\n" and "fi\n", and i + 1 tabs before each of the three lines
  // "::", "::" and "fi"; the outermost "if" is indented once more.
  unsigned long long expected = std::string(frame_head).size() + std::string(agents_heading).size() +
                                proctype_a("").size() + 1 + std::string("s!SYNC;\n").size() +
                                init_process("\t\trun A();\n").size();
  // Each level has 20 bytes of text and 3 * (i + 1) tabs: 23 bytes for level 0 and 90020 for level
  // 29999.
  for (unsigned long long i = 0; i < levels; ++i) expected += 3 + 2 * 3 + 8 + 3 + 3 * (i + 1);
  EXPECT_EQ(count, expected);
}

// ---------------------------------------------------------------------------
// The loop against a reference writer in the test, on random terms
// ---------------------------------------------------------------------------

// The statement layout written out as plain recursion (with the "skip;"
// behind every silent action), into a string.
struct reference_writer {
  std::string text;

  // The test for a positive depth also protects the cast, which would turn a negative depth into
  // an enormous length.
  void tabs(int d) {
    if (d > 0) text.append(static_cast<std::size_t>(d), '\t');
  }
  static std::string name(const name_ref* r) { return r->entry->text; }

  void prefix(const prefix_node* p) {
    if (p->action == ACTION_SILENT) {
      text += "/* silent action */\n";
      return;
    }
    text += name(p->subject) + (p->action == ACTION_INPUT ? "?" : "!");
    // Decided before the objects are looked at, so objects on a channel of arity 0 are ignored.
    if (p->subject->entry->arity == 0) {
      text += "SYNC;\n";
      return;
    }
    // For an input of x, y, x the first x has a later duplicate and becomes "_", which gives "_,
    // y, x;": the last one received is the one that keeps the name. An output writes each name as
    // it is. Duplicates are found by entry, not by text.
    for (const name_ref* o = p->objects; o != nullptr; o = o->next) {
      bool again = false;  // an input object received again later is a placeholder
      for (const name_ref* later = o->next; later != nullptr && p->action == ACTION_INPUT; later = later->next)
        again = again || later->entry == o->entry;
      text += (again ? std::string("_") : name(o)) + (o->next != nullptr ? ", " : ";");
    }
    text += "\n";
  }

  // d is the depth of the term's own lines. indent_first is false when the caller has already
  // written up to the term's first character, as a branch does with "::".
  void term(const proc_node* t, int d, bool indent_first) {
    if (t == nullptr) return;
    if (indent_first) tabs(d);
    if (t->guard != nullptr) {
      for (const match_node* m = t->guard; m != nullptr; m = m->next)
        text += name(m->left) + (m->negated == 0 ? " == " : " != ") + name(m->right) +
                (m->next != nullptr ? " && " : " ->\n");
      // The guard has ended its line, so the rest of the term moves one level in and is indented
      // even when indent_first is false. As d is a copy, the siblings of the term keep their
      // depth.
      ++d;
      tabs(d);
    }
    switch (term_kind(t)) {
      case TERM_PREFIX:
        prefix(t->prefix);
        if (t->prefix->action == ACTION_SILENT) {
          tabs(d);
          text += "skip;\n";
        }
        // For a prefix, last is the continuation and not the end of a list of children; it is null
        // where the chain ends.
        term(t->last, d, true);
        break;
      case TERM_SUMMATION:
        text += "if\n";
        // The end is tested after the child is written, so that last gets its branch too.
        for (const proc_node* k = t->first;; k = k->next) {
          tabs(d);
          text += "::\t";
          term(k, d + 1, false);
          if (k == t->last) break;
        }
        tabs(d);
        text += "fi\n";
        break;
      case TERM_PARALLEL: {
        text += "atomic\t{\n";
        // The first child is written before the loop, and the brace is written inside it together
        // with the last child. The case therefore needs at least two children.
        term(t->first, d + 1, true);
        // The closing brace is indented like the run lines, not like "atomic".
        int e = d + 1;
        for (const proc_node* k = t->first; k != t->last;) {
          k = k->next;
          bool unguarded_call = term_kind(k) == TERM_CALL && k->guard == nullptr;
          // Before a last child that is not a plain call the block closes first. For P, Q and a
          // guarded R this gives the brace after Q; with an unguarded R the test below writes it
          // after R.
          if (k->next == nullptr && !unguarded_call) {
            tabs(e);
            text += "}\n";
          }
          term(k, e, true);
          if (k->next == nullptr && unguarded_call) {
            tabs(e);
            text += "}\n";
          }
        }
        break;
      }
      case TERM_CALL:
        text += "run " + std::string(t->call->agent->name) + "(";
        for (const name_ref* r = t->call->args; r != nullptr; r = r->next)
          text += name(r) + (r->next != nullptr ? ", " : "");
        text += ");\n";
        break;
    }
  }
};

// Builds random terms from a small stock of names, within the shapes the writers accept. The
// records are made through the hand_model passed in, which has to outlive this object.
struct random_terms {
  hand_model& records;
  std::mt19937 random;
  std::vector<name_entry*> names;
  agent_def* callee;

  random_terms(hand_model& records, unsigned seed) : records(records), random(seed) {
    const char* texts[] = {"a", "b", "c", "d", "e"};
    int arities[] = {0, 1, 2, -1, 3};
    // Pairs each name with an arity, so that a drawn subject may select SYNC, a known object count
    // or an undetermined one.
    for (int i = 0; i < 5; ++i) names.push_back(records.entry(texts[i], arities[i]));
    callee = records.new_agent("Q");
  }

  // The result lies in 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  name_entry* any_name() { return names[static_cast<std::size_t>(pick(5))]; }

  name_ref* some_refs() {
    name_ref* head = nullptr;
    for (int i = pick(4); i > 0; --i) {
      // Each use needs a new reference, because a node's next pointer can place it in one list
      // only. The same entry may be drawn twice, which is how repeated input objects come about.
      name_ref* r = records.ref(any_name());
      r->next = head;
      head = r;
    }
    return head;
  }

  match_node* maybe_guard() {
    // Three draws in four give no guard; the rest give one to three conditions.
    if (pick(4) != 0) return nullptr;
    match_node* head = nullptr;
    // The compiler may evaluate the three draws in any order, so another one may build other terms
    // from the same seed. The comparison is not affected, as both writers get the same term.
    for (int i = 1 + pick(3); i > 0; --i) head = records.match(any_name(), any_name(), pick(2), head);
    return head;
  }

  proc_node* call_term() {
    proc_node* t = records.call(callee);
    t->call->args = some_refs();
    return t;
  }

  proc_node* make(int depth) {
    proc_node* t;
    // At depth 0 only the choices 0 and 1 remain, a call or a prefix without continuation, and
    // this ends the recursion. Above that, 2 is a second chance for a prefix, 3 gives a summation
    // and 4 a parallel.
    int choice = depth <= 0 ? pick(2) : pick(5);
    if (choice == 0) {
      t = call_term();
    } else if (choice == 1 || choice == 2) {
      int action = pick(3);
      t = action == ACTION_SILENT ? records.silent() : records.prefix_term(action, any_name(), {});
      t->prefix->objects = action == ACTION_SILENT ? nullptr : some_refs();
      // Two prefixes in three go on with another term while depth is left.
      t->last = (depth > 0 && pick(3) != 0) ? make(depth - 1) : nullptr;
    } else if (choice == 3) {
      t = records.sum({make(depth - 1), make(depth - 1)});
      // Adds up to two branches to the first two. next, prev and the parent's last must all be
      // kept in step, since the walk over the branches stops at last.
      for (int i = pick(3); i > 0; --i) {
        proc_node* k = make(depth - 1);
        t->last->next = k;
        k->prev = t->last;
        t->last = k;
      }
    } else {
      // Every child but the last is a call.
      t = records.par({call_term(), make(depth - 1)});
      // Extra calls go in at the front, so the random term stays the last child. They may carry
      // guards, which do not close the block unless the call is last.
      for (int i = pick(3); i > 0; --i) {
        proc_node* k = call_term();
        k->guard = maybe_guard();
        k->next = t->first;
        t->first->prev = k;
        t->first = k;
      }
    }
    // Set for every kind at the end, so a guard can appear on each term made here, including the
    // children of summations and the last child of a parallel.
    t->guard = maybe_guard();
    return t;
  }
};

TEST_F(Writers, LoopWritesWhatTheReferenceWriterWrites) {
  // The fixed seed repeats the same terms in every run of one build, so a failing round can be
  // reproduced.
  random_terms terms(*this, 20240601);
  for (int round = 0; round < 400; ++round) {
    // Nesting runs from 1 to 7, the starting depth from 0 to 3, and every fifth round leaves out
    // the first indentation. The cycles of 7, 4 and 5 have no common factor, so 140 rounds go
    // through each combination once.
    proc_node* t = terms.make(1 + round % 7);
    int depth = round % 4;
    bool indent_first = round % 5 != 0;
    reference_writer reference;
    reference.term(t, depth, indent_first);
    // Stops at the first difference, and the round number printed tells which term it was.
    ASSERT_EQ(term_text(t, depth, indent_first), reference.text) << "round " << round;
  }
}

}  // namespace
