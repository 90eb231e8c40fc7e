// The scanner: token streams with their codes, texts, spans and printed
// messages; reserved words and name conversions; the end of the input; the
// buffer; comments; fatal errors and read faults; line mode on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "scanner/text_input.h"
#include "grammar.h"
#include "model/model.h"
#include "scanner/scanner.h"
#include "tests/unit/support.h"

namespace {

// ---------------------------------------------------------------------------
// Scanning a source
// ---------------------------------------------------------------------------

constexpr source_span S(int first_line, int first_column, int last_line, int last_column) {
  return {first_line, first_column, last_line, last_column};
}

bool same(const source_span& a, const source_span& b) {
  return a.first_line == b.first_line && a.first_column == b.first_column &&
         a.last_line == b.last_line && a.last_column == b.last_column;
}

std::string show(const source_span& s) {
  return "(" + std::to_string(s.first_line) + ", " + std::to_string(s.first_column) + ", " +
         std::to_string(s.last_line) + ", " + std::to_string(s.last_column) + ")";
}

struct token {
  int code;
  std::string text;  // the value of a name token; empty for the others
  source_span span;

  bool operator==(const token& other) const {
    return code == other.code && text == other.text && same(span, other.span);
  }
};

void PrintTo(const token& t, std::ostream* out) {
  *out << "{" << t.code;
  if (!t.text.empty()) *out << " \"" << t.text << "\"";
  *out << " " << show(t.span) << "}";
}

bool is_name(int code) { return code == CHANNEL_NAME || code == PROCESS_NAME; }

struct scanned {
  std::vector<token> tokens;
  std::string printed;   // the messages of the scan
  std::string errors;    // standard error
  source_span end_span;  // token_span once the end of the input was returned
};

// One scanner for the whole of a test, as for the whole of a run: what it
// keeps from one stream to the next (its buffer) is kept here too.
class Scanner : public testing::Test, protected own_model {
 protected:
  scanner lexer{model};

  ~Scanner() override {
    for (std::FILE* stream : sources_) std::fclose(stream);
  }

  // A stream of text that stays open until the test ends.
  std::FILE* source(const std::string& text) {
    sources_.push_back(stream_of(text));
    return sources_.back();
  }

  // Attaches stream and starts the span at 1.1, as a parse does.
  void start(std::FILE* stream) {
    lexer.begin_input(stream);
    lexer.reset_span();
  }

  // The size of the buffer once an empty stream is attached (the first
  // stream makes the buffer).
  long buffer_size_for_an_empty_stream() {
    lexer.begin_input(source(""));
    return lexer.buffer_size();
  }

  // The tokens up to the end of the input (at most limit of them).
  std::vector<token> tokens_until_end(std::size_t limit = 100000) {
    std::vector<token> tokens;
    while (tokens.size() < limit) {
      int code = lexer.next_token();
      if (code == 0) break;
      tokens.push_back({code, is_name(code) ? std::string(lexer.token_value().text) : std::string(),
                        lexer.token_span()});
    }
    return tokens;
  }

  // Scans text from line 1, column 1, as a parse does, then asks twice more
  // for a token past the end. The scanner's messages are the model's, and
  // nothing goes to standard output itself.
  scanned scan(const std::string& text) {
    std::FILE* stream = stream_of(text);
    start(stream);
    capture();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scanned result;
    result.tokens = tokens_until_end();
    result.end_span = lexer.token_span();
    int again = lexer.next_token();
    int and_again = lexer.next_token();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    result.errors = testing::internal::GetCapturedStderr();
    result.printed = captured();
    std::fclose(stream);
    EXPECT_EQ(again, 0) << "past the end of " << testing::PrintToString(text);
    EXPECT_EQ(and_again, 0) << "past the end of " << testing::PrintToString(text);
    EXPECT_TRUE(same(lexer.token_span(), result.end_span)) << show(lexer.token_span());
    return result;
  }

 private:
  std::vector<std::FILE*> sources_;
};

std::string converted(const std::string& name, const std::string& result) {
  return "Convert name " + name + " to " + result + " because ', _, $ are not admittable in Promela.\n";
}

const std::string unexpected = "Ignore unexpected character.\n";
const std::string no_end = "No end of the comment.\n";

// ---------------------------------------------------------------------------
// The token stream, case by case
// ---------------------------------------------------------------------------

constexpr source_span unchecked = S(0, 0, 0, 0);

struct stream_case {
  std::string source;
  std::vector<token> tokens;
  std::string printed = "";
  source_span end_span = unchecked;  // checked when given
};

const stream_case stream_cases[] = {
    // Empty input and blanks.
    {"", {}, "", S(1, 1, 1, 1)},
    {"   ", {}, "", S(1, 1, 1, 4)},
    {" \t\\ a", {{CHANNEL_NAME, "a", S(1, 5, 1, 6)}}},
    {"a\\b", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(1, 3, 1, 4)}}},
    {"\tP", {{PROCESS_NAME, "P", S(1, 2, 1, 3)}}},
    {"a\n\n  b\n", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(3, 3, 3, 4)}}, "", S(3, 4, 4, 1)},

    // "t", "agent" and the names around them.
    {"t", {{SILENT_ACTION, "", S(1, 1, 1, 2)}}},
    {"tau", {{CHANNEL_NAME, "tau", S(1, 1, 1, 4)}}},
    {"t1", {{CHANNEL_NAME, "t1", S(1, 1, 1, 3)}}},
    {"t'", {{CHANNEL_NAME, "t_p", S(1, 1, 1, 3)}}, converted("t'", "t_p")},
    {"t.t", {{SILENT_ACTION, "", S(1, 1, 1, 2)}, {OP_PREFIX, "", S(1, 2, 1, 3)}, {SILENT_ACTION, "", S(1, 3, 1, 4)}}},
    {"agent", {{AGENT, "", S(1, 1, 1, 6)}}},
    {"agents", {{CHANNEL_NAME, "agents", S(1, 1, 1, 7)}}},
    {"Agent", {{PROCESS_NAME, "Agent", S(1, 1, 1, 6)}}},
    {"T", {{PROCESS_NAME, "T", S(1, 1, 1, 2)}}},

    // Reserved words (Promela's, SPIN's and C's) and their look-alikes.
    {"do", {{CHANNEL_NAME, "DO", S(1, 1, 1, 3)}}},
    {"Do", {{PROCESS_NAME, "Do", S(1, 1, 1, 3)}}},
    {"dox", {{CHANNEL_NAME, "dox", S(1, 1, 1, 4)}}},
    {"d_step", {{CHANNEL_NAME, "D_STEP", S(1, 1, 1, 7)}}},
    {"np", {{CHANNEL_NAME, "NP", S(1, 1, 1, 3)}}},
    {"np_", {{CHANNEL_NAME, "np_u", S(1, 1, 1, 4)}}, converted("np_", "np_u")},
    {"do'", {{CHANNEL_NAME, "do_p", S(1, 1, 1, 4)}}, converted("do'", "do_p")},
    {"switch", {{CHANNEL_NAME, "SWITCH", S(1, 1, 1, 7)}}},
    {"local", {{CHANNEL_NAME, "LOCAL_", S(1, 1, 1, 6)}}},
    {"continue", {{CHANNEL_NAME, "CONTINUE_", S(1, 1, 1, 9)}}},
    {"Switch", {{PROCESS_NAME, "Switch", S(1, 1, 1, 7)}}},

    // "SYNC".
    {"SYNC", {{PROCESS_NAME, "sync", S(1, 1, 1, 5)}}},
    {"SYNCH", {{PROCESS_NAME, "SYNCH", S(1, 1, 1, 6)}}},
    {"Sync", {{PROCESS_NAME, "Sync", S(1, 1, 1, 5)}}},
    {"SYNC_", {{PROCESS_NAME, "SYNC_u", S(1, 1, 1, 6)}}, converted("SYNC_", "SYNC_u")},
    {"sync", {{CHANNEL_NAME, "sync", S(1, 1, 1, 5)}}},

    // Name conversions, at every occurrence.
    {"x$", {{CHANNEL_NAME, "x_d", S(1, 1, 1, 3)}}, converted("x$", "x_d")},
    {"x_", {{CHANNEL_NAME, "x_u", S(1, 1, 1, 3)}}, converted("x_", "x_u")},
    {"x''", {{CHANNEL_NAME, "x_p_p", S(1, 1, 1, 4)}}, converted("x''", "x_p_p")},
    {"a'b", {{CHANNEL_NAME, "a_pb", S(1, 1, 1, 4)}}, converted("a'b", "a_pb")},
    {"a$b", {{CHANNEL_NAME, "a_db", S(1, 1, 1, 4)}}, converted("a$b", "a_db")},
    {"x'_", {{CHANNEL_NAME, "x_p_u", S(1, 1, 1, 4)}}, converted("x'_", "x_p_u")},
    {"a_b", {{CHANNEL_NAME, "a_b", S(1, 1, 1, 4)}}},
    {"P'$_", {{PROCESS_NAME, "P_p_d_u", S(1, 1, 1, 5)}}, converted("P'$_", "P_p_d_u")},
    {"x' x'", {{CHANNEL_NAME, "x_p", S(1, 1, 1, 3)}, {CHANNEL_NAME, "x_p", S(1, 4, 1, 6)}},
     converted("x'", "x_p") + converted("x'", "x_p")},
    {"a_ 1", {{CHANNEL_NAME, "a_u", S(1, 1, 1, 3)}}, converted("a_", "a_u") + "1.4 : " + unexpected},

    // Apostrophes: part of a name behind it, CONAME elsewhere.
    {"'a<b>",
     {{CONAME, "", S(1, 1, 1, 2)},
      {CHANNEL_NAME, "a", S(1, 2, 1, 3)},
      {LESS, "", S(1, 3, 1, 4)},
      {CHANNEL_NAME, "b", S(1, 4, 1, 5)},
      {GREATER, "", S(1, 5, 1, 6)}}},
    {"a'<b>",
     {{CHANNEL_NAME, "a_p", S(1, 1, 1, 3)},
      {LESS, "", S(1, 3, 1, 4)},
      {CHANNEL_NAME, "b", S(1, 4, 1, 5)},
      {GREATER, "", S(1, 5, 1, 6)}},
     converted("a'", "a_p")},
    {"A'", {{PROCESS_NAME, "A_p", S(1, 1, 1, 3)}}, converted("A'", "A_p")},
    {"0'", {{NULL_PROCESS, "", S(1, 1, 1, 2)}, {CONAME, "", S(1, 2, 1, 3)}}},
    {"''", {{CONAME, "", S(1, 1, 1, 2)}, {CONAME, "", S(1, 2, 1, 3)}}},

    // "0" and the digits.
    {"0", {{NULL_PROCESS, "", S(1, 1, 1, 2)}}},
    {"00", {{NULL_PROCESS, "", S(1, 1, 1, 2)}, {NULL_PROCESS, "", S(1, 2, 1, 3)}}},
    {"01", {{NULL_PROCESS, "", S(1, 1, 1, 2)}}, "1.2 : " + unexpected, S(1, 2, 1, 3)},
    {"_a $", {{CHANNEL_NAME, "a", S(1, 2, 1, 3)}}, "1.1 : " + unexpected + "1.4 : " + unexpected},

    // Every operator.
    {"|+.^'()[]<>=#,",
     {{OP_PARALLEL, "", S(1, 1, 1, 2)},
      {OP_SUMMATION, "", S(1, 2, 1, 3)},
      {OP_PREFIX, "", S(1, 3, 1, 4)},
      {OP_RESTRICTION, "", S(1, 4, 1, 5)},
      {CONAME, "", S(1, 5, 1, 6)},
      {LEFT_PARENTNESS, "", S(1, 6, 1, 7)},
      {RIGHT_PARENTNESS, "", S(1, 7, 1, 8)},
      {LEFT_BRACKET, "", S(1, 8, 1, 9)},
      {RIGHT_BRACKET, "", S(1, 9, 1, 10)},
      {LESS, "", S(1, 10, 1, 11)},
      {GREATER, "", S(1, 11, 1, 12)},
      {EQ, "", S(1, 12, 1, 13)},
      {NEQ, "", S(1, 13, 1, 14)},
      {COMMA, "", S(1, 14, 1, 15)}}},

    // A carriage return that reaches the scanner (the text-mode layer folds
    // only the CR right before a LF).
    {"a\r\r\nb", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(2, 1, 2, 2)}}, "1.2 : " + unexpected},
    {"a\rb", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(1, 3, 1, 4)}}, "1.2 : " + unexpected},
    {"a\r\nb", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(2, 1, 2, 2)}}},

    // NUL bytes, bytes from 0x80 and other bytes that start no token.
    {std::string("a\0b", 3), {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "b", S(1, 3, 1, 4)}}, "1.2 : " + unexpected},
    {std::string("\0\0", 2), {}, "1.1 : " + unexpected + "1.2 : " + unexpected, S(1, 2, 1, 3)},
    {"\xc3\xa9x", {{CHANNEL_NAME, "x", S(1, 3, 1, 4)}}, "1.1 : " + unexpected + "1.2 : " + unexpected},
    {"\x80\xff", {}, "1.1 : " + unexpected + "1.2 : " + unexpected, S(1, 2, 1, 3)},
    {"a*-/1?", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}},
     "1.2 : " + unexpected + "1.3 : " + unexpected + "1.4 : " + unexpected + "1.5 : " + unexpected + "1.6 : " + unexpected},
    {"\n b\x01", {{CHANNEL_NAME, "b", S(2, 2, 2, 3)}}, "2.3 : " + unexpected},

    // Comments.
    {"(* x *)P", {{PROCESS_NAME, "P", S(1, 8, 1, 9)}}},
    {"(* x *)", {}, "", S(1, 1, 1, 8)},
    {"(**)", {}, "", S(1, 1, 1, 5)},
    {"(* a **)", {}, "", S(1, 1, 1, 9)},
    {"(* a **)P", {{PROCESS_NAME, "P", S(1, 9, 1, 10)}}},
    {"(*)", {}, "1.1-2 : " + no_end, S(1, 1, 1, 4)},
    {"(*)P*)Q", {{PROCESS_NAME, "Q", S(1, 7, 1, 8)}}},
    {"(* a (* b *) c *)",
     {{CHANNEL_NAME, "c", S(1, 14, 1, 15)}, {RIGHT_PARENTNESS, "", S(1, 17, 1, 18)}},
     "1.16 : " + unexpected},
    {"( *)", {{LEFT_PARENTNESS, "", S(1, 1, 1, 2)}, {RIGHT_PARENTNESS, "", S(1, 4, 1, 5)}}, "1.3 : " + unexpected},
    {"a(*b*)c", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}, {CHANNEL_NAME, "c", S(1, 7, 1, 8)}}},
    {"(* a\nb *)\nP", {{PROCESS_NAME, "P", S(3, 1, 3, 2)}}},
    {"(* a\nb *)P", {{PROCESS_NAME, "P", S(2, 5, 2, 6)}}},
    {"(*\n*)P", {{PROCESS_NAME, "P", S(2, 3, 2, 4)}}},
    {"(* *\n)P", {}, "1.1-2 : " + no_end, S(1, 1, 2, 3)},
    {std::string("(* \0 *)b", 8), {{CHANNEL_NAME, "b", S(1, 8, 1, 9)}}},
    {"(* \xc3\xa9 \r *)b", {{CHANNEL_NAME, "b", S(1, 11, 1, 12)}}},
    {"(* '$_ SYNC agent *)", {}, "", S(1, 1, 1, 21)},

    // Comments open at the end of the input (the span shows the "(*" in
    // front, and the position behind the last byte as its end).
    {"\n\n    (* ab", {}, "3.5-6 : " + no_end, S(3, 5, 3, 10)},
    {"\n\n    (* ab*", {}, "3.5-6 : " + no_end, S(3, 5, 3, 12)},
    {"\n\n    (* ab**", {}, "3.5-6 : " + no_end, S(3, 5, 3, 13)},
    {"(* a\nb", {}, "1.1-2 : " + no_end, S(1, 1, 2, 2)},
    {"(*\n*", {}, "1.1-2 : " + no_end, S(1, 1, 2, 3)},
    {"(* *\n", {}, "1.1-2 : " + no_end, S(1, 1, 2, 1)},
    {"(*", {}, "1.1-2 : " + no_end, S(1, 1, 1, 3)},
    {"P (*", {{PROCESS_NAME, "P", S(1, 1, 1, 2)}}, "1.3-4 : " + no_end, S(1, 3, 1, 5)},

    // The end of the input keeps the span of the last item.
    {"\n\n\nagent A = 0\n",
     {{AGENT, "", S(4, 1, 4, 6)},
      {PROCESS_NAME, "A", S(4, 7, 4, 8)},
      {EQ, "", S(4, 9, 4, 10)},
      {NULL_PROCESS, "", S(4, 11, 4, 12)}},
     "",
     S(4, 12, 5, 1)},
    {"agent A = 0 ", {{AGENT, "", S(1, 1, 1, 6)}, {PROCESS_NAME, "A", S(1, 7, 1, 8)}, {EQ, "", S(1, 9, 1, 10)}, {NULL_PROCESS, "", S(1, 11, 1, 12)}}, "", S(1, 12, 1, 13)},

    // 0x1A ends the input (text-mode layer).
    {"a\x1A" "b", {{CHANNEL_NAME, "a", S(1, 1, 1, 2)}}, "", S(1, 1, 1, 2)},

    // A definition as the parser sees it.
    {"agent Ping(a, b) = 'a<b>.b.Ping(a, b)\n",
     {{AGENT, "", S(1, 1, 1, 6)},
      {PROCESS_NAME, "Ping", S(1, 7, 1, 11)},
      {LEFT_PARENTNESS, "", S(1, 11, 1, 12)},
      {CHANNEL_NAME, "a", S(1, 12, 1, 13)},
      {COMMA, "", S(1, 13, 1, 14)},
      {CHANNEL_NAME, "b", S(1, 15, 1, 16)},
      {RIGHT_PARENTNESS, "", S(1, 16, 1, 17)},
      {EQ, "", S(1, 18, 1, 19)},
      {CONAME, "", S(1, 20, 1, 21)},
      {CHANNEL_NAME, "a", S(1, 21, 1, 22)},
      {LESS, "", S(1, 22, 1, 23)},
      {CHANNEL_NAME, "b", S(1, 23, 1, 24)},
      {GREATER, "", S(1, 24, 1, 25)},
      {OP_PREFIX, "", S(1, 25, 1, 26)},
      {CHANNEL_NAME, "b", S(1, 26, 1, 27)},
      {OP_PREFIX, "", S(1, 27, 1, 28)},
      {PROCESS_NAME, "Ping", S(1, 28, 1, 32)},
      {LEFT_PARENTNESS, "", S(1, 32, 1, 33)},
      {CHANNEL_NAME, "a", S(1, 33, 1, 34)},
      {COMMA, "", S(1, 34, 1, 35)},
      {CHANNEL_NAME, "b", S(1, 36, 1, 37)},
      {RIGHT_PARENTNESS, "", S(1, 37, 1, 38)}},
     "",
     S(1, 38, 2, 1)},
    {"[x = y, u # v](^p)p<x>",
     {{LEFT_BRACKET, "", S(1, 1, 1, 2)},
      {CHANNEL_NAME, "x", S(1, 2, 1, 3)},
      {EQ, "", S(1, 4, 1, 5)},
      {CHANNEL_NAME, "y", S(1, 6, 1, 7)},
      {COMMA, "", S(1, 7, 1, 8)},
      {CHANNEL_NAME, "u", S(1, 9, 1, 10)},
      {NEQ, "", S(1, 11, 1, 12)},
      {CHANNEL_NAME, "v", S(1, 13, 1, 14)},
      {RIGHT_BRACKET, "", S(1, 14, 1, 15)},
      {LEFT_PARENTNESS, "", S(1, 15, 1, 16)},
      {OP_RESTRICTION, "", S(1, 16, 1, 17)},
      {CHANNEL_NAME, "p", S(1, 17, 1, 18)},
      {RIGHT_PARENTNESS, "", S(1, 18, 1, 19)},
      {CHANNEL_NAME, "p", S(1, 19, 1, 20)},
      {LESS, "", S(1, 20, 1, 21)},
      {CHANNEL_NAME, "x", S(1, 21, 1, 22)},
      {GREATER, "", S(1, 22, 1, 23)}}},
};

TEST_F(Scanner, TokenStreams) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(testing::PrintToString(c.source));
    scanned result = scan(c.source);
    EXPECT_EQ(result.tokens, c.tokens);
    EXPECT_EQ(result.printed, c.printed);
    EXPECT_EQ(result.errors, "");
    if (!same(c.end_span, unchecked)) {
      EXPECT_EQ(show(result.end_span), show(c.end_span));
    }
  }
}

// ---------------------------------------------------------------------------
// Reserved words and bytes, exhaustively
// ---------------------------------------------------------------------------

TEST_F(Scanner, ReservedWordsAreHandedOnInUpperCase) {
  const char* const promela_words[] = {
      "active", "assert", "atomic", "bit", "bool", "break", "byte", "chan", "d_step", "do",
      "else", "empty", "enabled", "eval", "false", "fi", "full", "goto", "hidden", "if",
      "init", "int", "len", "mtype", "nempty", "never", "nfull", "np", "od", "of",
      "pc_value", "print", "priority", "proctype", "provided", "run", "short", "show", "skip", "timeout",
      "trace", "true", "typedef", "unless", "xr", "xs"};
  const char* const spin_and_c[] = {  // further words SPIN or C reserve
      "c_code", "c_decl", "c_expr", "c_state", "c_track", "for", "get_priority", "inline", "local",
      "ltl", "notrace", "pid", "printf", "printm", "return", "select", "set_priority", "unsigned",
      "auto", "case", "char", "const", "continue", "default", "double", "enum", "extern",
      "float", "long", "register", "restrict", "signed", "sizeof", "static", "struct", "switch",
      "union", "void", "volatile", "while", "uchar", "ushort", "uint", "ulong"};
  ASSERT_EQ(std::size(promela_words), 46u);
  ASSERT_EQ(std::size(spin_and_c), 44u);

  std::vector<std::string> words(std::begin(promela_words), std::end(promela_words));
  words.insert(words.end(), std::begin(spin_and_c), std::end(spin_and_c));
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "local" || word == "continue") upper += "_";
    int end = static_cast<int>(word.size()) + 1;

    scanned plain = scan(word);
    EXPECT_EQ(plain.tokens, (std::vector<token>{{CHANNEL_NAME, upper, S(1, 1, 1, end)}}));
    EXPECT_EQ(plain.printed, "");

    // Only the exact word: longer names and process names are ordinary.
    scanned longer = scan(word + "x " + word + "'");
    EXPECT_EQ(longer.tokens, (std::vector<token>{{CHANNEL_NAME, word + "x", S(1, 1, 1, end + 1)},
                                                 {CHANNEL_NAME, word + "_p", S(1, end + 2, 1, 2 * end + 2)}}));
    EXPECT_EQ(longer.printed, converted(word + "'", word + "_p"));
    std::string capital = word;
    capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
    EXPECT_EQ(scan(capital).tokens, (std::vector<token>{{PROCESS_NAME, capital, S(1, 1, 1, end)}}));
  }
}

TEST_F(Scanner, EveryByteValue) {
  const std::string operators = "|+.^'()[]<>=#,";
  int unexpected_bytes = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char byte = static_cast<char>(b);
    scanned result = scan(std::string(1, byte) + " z");
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    bool blank = b == ' ' || b == '\t' || b == '\\';
    if (result.printed == "1.1 : " + unexpected) {
      ++unexpected_bytes;
      EXPECT_FALSE(letter || blank || b == '0' || b == '\n' || operators.find(byte) != std::string::npos);
      EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "z", S(1, 3, 1, 4)}}));
    } else {
      EXPECT_EQ(result.printed, "");
      if (b == 0x1A) {
        EXPECT_TRUE(result.tokens.empty());  // the end of the text
      } else if (blank) {
        EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "z", S(1, 3, 1, 4)}}));
      } else if (b == '\n') {
        EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "z", S(2, 2, 2, 3)}}));
      } else {
        EXPECT_TRUE(letter || b == '0' || operators.find(byte) != std::string::npos);
      }
    }
  }
  // The 185 byte values no token begins with, but for 0x1A, which ends the text first.
  EXPECT_EQ(unexpected_bytes, 184);
}

// ---------------------------------------------------------------------------
// Location prefixes
// ---------------------------------------------------------------------------

std::string prefix_of(source_span span) {
  diagnostics messages;
  messages.at_span(span, "%s", "");
  return messages.text();
}

TEST_F(Scanner, PrintSpanPrefix) {
  EXPECT_EQ(prefix_of(S(2, 7, 2, 8)), "2.7 : ");
  EXPECT_EQ(prefix_of(S(2, 7, 2, 7)), "2.7 : ");
  EXPECT_EQ(prefix_of(S(2, 7, 2, 3)), "2.7 : ");
  EXPECT_EQ(prefix_of(S(2, 7, 2, 9)), "2.7-8 : ");
  EXPECT_EQ(prefix_of(S(3, 5, 3, 7)), "3.5-6 : ");
  EXPECT_EQ(prefix_of(S(4, 12, 5, 1)), "4.12-5.0 : ");
  EXPECT_EQ(prefix_of(S(1, 1, 3, 10)), "1.1-3.9 : ");
}

TEST_F(Scanner, PrefixAfterAFinalLineFeed) {
  scanned result = scan("\n\n\nagent A = 0\n");
  EXPECT_EQ(prefix_of(result.end_span), "4.12-5.0 : ");
}

// ---------------------------------------------------------------------------
// The end of the input and begin_input
// ---------------------------------------------------------------------------

TEST_F(Scanner, EmptyInputAnswersZeroOnEveryLaterCall) {
  start(source(""));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lexer.next_token(), 0) << i;
  EXPECT_EQ(show(lexer.token_span()), show(S(1, 1, 1, 1)));
}

TEST_F(Scanner, TheEndIsAnsweredAgainAfterTokens) {
  start(source("a"));
  EXPECT_EQ(lexer.next_token(), CHANNEL_NAME);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lexer.next_token(), 0) << i;
}

TEST_F(Scanner, BeginInputDiscardsBufferedText) {
  start(source("a b c d e f"));
  ASSERT_EQ(lexer.next_token(), CHANNEL_NAME);  // the whole of the first stream is buffered now
  EXPECT_STREQ(lexer.token_value().text, "a");

  lexer.begin_input(source("x y z"));
  start(source("Q(r)"));  // two in a row: nothing of the first or the second is left
  EXPECT_EQ(tokens_until_end(), (std::vector<token>{{PROCESS_NAME, "Q", S(1, 1, 1, 2)},
                                                    {LEFT_PARENTNESS, "", S(1, 2, 1, 3)},
                                                    {CHANNEL_NAME, "r", S(1, 3, 1, 4)},
                                                    {RIGHT_PARENTNESS, "", S(1, 4, 1, 5)}}));
  EXPECT_EQ(lexer.next_token(), 0);
}

TEST_F(Scanner, BeginInputDiscardsAPendingEnd) {
  // "ab" runs into the end of the input while it is matched: the end is
  // pending behind it. The next stream does not inherit it.
  start(source("ab"));
  ASSERT_EQ(lexer.next_token(), CHANNEL_NAME);
  EXPECT_STREQ(lexer.token_value().text, "ab");
  start(source("cd e"));
  EXPECT_EQ(tokens_until_end(), (std::vector<token>{{CHANNEL_NAME, "cd", S(1, 1, 1, 3)},
                                                    {CHANNEL_NAME, "e", S(1, 4, 1, 5)}}));
}

TEST_F(Scanner, BeginInputInsideACommentStartsOutsideIt) {
  start(source("a (* a comment that the next stream must not continue"));
  ASSERT_EQ(lexer.next_token(), CHANNEL_NAME);
  start(source("b *) c"));
  capture();
  std::vector<token> tokens = tokens_until_end();
  EXPECT_EQ(captured(), "1.3 : " + unexpected);
  EXPECT_EQ(tokens, (std::vector<token>{{CHANNEL_NAME, "b", S(1, 1, 1, 2)},
                                        {RIGHT_PARENTNESS, "", S(1, 4, 1, 5)},
                                        {CHANNEL_NAME, "c", S(1, 6, 1, 7)}}));
}

// ---------------------------------------------------------------------------
// The buffer
// ---------------------------------------------------------------------------

// The first block read fills 8192 bytes. A NUL byte or a name at its end
// must be told from the end of the buffered text: the NUL is an unexpected
// byte, the name goes on in the next block.
TEST_F(Scanner, ANulByteOrANameAtTheEndOfABlockIsOrdinaryText) {
  for (int last : {8190, 8191, 8192, 8193}) {
    SCOPED_TRACE(last);
    // A NUL at column last, then a name.
    std::string blanks(static_cast<std::size_t>(last - 1), ' ');
    scanned result = scan(blanks + std::string("\0ab", 3));
    EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "ab", S(1, last + 1, 1, last + 3)}}));
    EXPECT_EQ(result.printed, "1." + std::to_string(last) + " : " + unexpected);

    // A name whose last byte is at column last, then a NUL that ends the file.
    result = scan(std::string(static_cast<std::size_t>(last - 3), ' ') + "xyz" + std::string(1, '\0'));
    EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "xyz", S(1, last - 2, 1, last + 1)}}));
    EXPECT_EQ(result.printed, "1." + std::to_string(last + 1) + " : " + unexpected);
  }
}

TEST_F(Scanner, ALongNameIsReturnedWholeAndTheBufferKeepsItsGrowth) {
  long before = buffer_size_for_an_empty_stream();
  EXPECT_GE(before, 16384);

  std::string name = "n" + std::string(19999, 'a');
  scanned result = scan("P " + name + " Q");
  EXPECT_EQ(result.tokens, (std::vector<token>{{PROCESS_NAME, "P", S(1, 1, 1, 2)},
                                               {CHANNEL_NAME, name, S(1, 3, 1, 20003)},
                                               {PROCESS_NAME, "Q", S(1, 20004, 1, 20005)}}));
  EXPECT_EQ(result.printed, "");
  long grown = std::max(before, 32768L);
  EXPECT_EQ(lexer.buffer_size(), grown);

  // It keeps its size for later streams.
  EXPECT_EQ(scan("a b").tokens.size(), 2u);
  EXPECT_EQ(lexer.buffer_size(), grown);

  // A converted long name.
  result = scan(name + "'");
  ASSERT_EQ(result.tokens.size(), 1u);
  EXPECT_EQ(result.tokens[0].text, name + "_p");
  EXPECT_EQ(result.printed, converted(name + "'", name + "_p"));
  EXPECT_EQ(lexer.buffer_size(), grown);
}

TEST_F(Scanner, ALongCommentDoesNotGrowTheBuffer) {
  long before = buffer_size_for_an_empty_stream();

  std::string body(100000, 'x');
  scanned result = scan("(*" + body + "*)P");
  EXPECT_EQ(result.tokens, (std::vector<token>{{PROCESS_NAME, "P", S(1, 100005, 1, 100006)}}));
  EXPECT_EQ(result.printed, "");
  EXPECT_EQ(lexer.buffer_size(), before);

  // Stars, NUL bytes and lines, and one left open at the end.
  std::string mixed;
  for (int i = 0; i < 20000; ++i) mixed += (i % 7 == 0) ? std::string("**\n", 3) : std::string("a*\0b ", 5);
  result = scan("(*" + mixed + "*) x");
  int lines = 1 + 20000 / 7 + 1;
  EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "x", S(lines, 4, lines, 5)}}));
  EXPECT_EQ(result.printed, "");
  EXPECT_EQ(lexer.buffer_size(), before);

  result = scan("\n(*" + body);
  EXPECT_EQ(result.printed, "2.1-2 : " + no_end);
  EXPECT_EQ(show(result.end_span), show(S(2, 1, 2, 100003)));
  EXPECT_EQ(lexer.buffer_size(), before);
}

TEST_F(Scanner, AFailedGrowthStopsTheInputUntilTheNextBeginInput) {
  long size = buffer_size_for_an_empty_stream();

  std::string name(static_cast<std::size_t>(size) + 100, 'a');
  start(source("P " + name + " Q"));
  lexer.inject_growth_fault();
  testing::internal::CaptureStderr();
  EXPECT_EQ(lexer.next_token(), PROCESS_NAME);
  EXPECT_EQ(lexer.next_token(), 0);
  EXPECT_EQ(lexer.next_token(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fatal error - scanner input buffer overflow\n");

  // The next stream is scanned normally, in a fresh buffer.
  scanned result = scan("agent A = 0");
  EXPECT_EQ(result.tokens.size(), 4u);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(lexer.buffer_size(), 16384);
}

// ---------------------------------------------------------------------------
// Read faults
// ---------------------------------------------------------------------------

TEST_F(Scanner, AReadFaultEndsTheInputUntilTheNextBeginInput) {
  start(source("agent A = 0\nagent B = 0\n"));
  inject_read_fault(12);  // the first line is delivered, the next read fails
  capture();
  testing::internal::CaptureStderr();
  std::vector<token> tokens = tokens_until_end();
  int again = lexer.next_token();
  int and_again = lexer.next_token();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(tokens, (std::vector<token>{{AGENT, "", S(1, 1, 1, 6)},
                                        {PROCESS_NAME, "A", S(1, 7, 1, 8)},
                                        {EQ, "", S(1, 9, 1, 10)},
                                        {NULL_PROCESS, "", S(1, 11, 1, 12)}}));
  EXPECT_EQ(again, 0);
  EXPECT_EQ(and_again, 0);

  scanned result = scan("agent C = 0\n");
  EXPECT_EQ(result.tokens, (std::vector<token>{{AGENT, "", S(1, 1, 1, 6)},
                                               {PROCESS_NAME, "C", S(1, 7, 1, 8)},
                                               {EQ, "", S(1, 9, 1, 10)},
                                               {NULL_PROCESS, "", S(1, 11, 1, 12)}}));
  EXPECT_EQ(result.errors, "");
}

TEST_F(Scanner, AReadFaultInsideACommentEndsTheInputWithoutTheCommentMessage) {
  start(source("a (* a comment"));
  inject_read_fault(6);
  capture();
  testing::internal::CaptureStderr();
  EXPECT_EQ(lexer.next_token(), CHANNEL_NAME);
  EXPECT_EQ(lexer.next_token(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
  EXPECT_EQ(captured(), "");

  scanned result = scan("b");  // outside any comment again
  EXPECT_EQ(result.tokens, (std::vector<token>{{CHANNEL_NAME, "b", S(1, 1, 1, 2)}}));
}

// ---------------------------------------------------------------------------
// Line mode: a terminal is read line by line
// ---------------------------------------------------------------------------

TEST_F(Scanner, ATerminalIsTokenisedLineByLine) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = open(ptsname(master), O_RDONLY | O_NOCTTY);
  if (slave < 0) {
    close(master);
    GTEST_SKIP() << "no pseudo-terminal";
  }
  termios settings;
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
  std::FILE* terminal = fdopen(slave, "r");
  ASSERT_NE(terminal, nullptr);

  auto type = [&](const char* text) {
    ASSERT_EQ(write(master, text, std::char_traits<char>::length(text)),
              static_cast<ssize_t>(std::char_traits<char>::length(text)));
  };

  // A block read would wait for 8192 bytes or the end: the alarm stops a
  // scanner that does not read line by line.
  struct alarm_guard {
    alarm_guard() { alarm(30); }
    ~alarm_guard() { alarm(0); }
  } guard;
  type("agent A\n");
  start(terminal);
  EXPECT_EQ(lexer.next_token(), AGENT);
  EXPECT_EQ(lexer.next_token(), PROCESS_NAME);
  EXPECT_STREQ(lexer.token_value().text, "A");
  EXPECT_EQ(show(lexer.token_span()), show(S(1, 7, 1, 8)));

  type("= 0 (* a\n");
  EXPECT_EQ(lexer.next_token(), EQ);
  EXPECT_EQ(show(lexer.token_span()), show(S(2, 1, 2, 2)));
  EXPECT_EQ(lexer.next_token(), NULL_PROCESS);

  type("comment *) t\n");
  EXPECT_EQ(lexer.next_token(), SILENT_ACTION);
  EXPECT_EQ(show(lexer.token_span()), show(S(3, 12, 3, 13)));

  type("\x04");  // VEOF at the start of a line: the end of the input
  EXPECT_EQ(lexer.next_token(), 0);
  EXPECT_EQ(lexer.next_token(), 0);

  std::fclose(terminal);
  close(master);
}

// ---------------------------------------------------------------------------
// Positions at the end of their range
// ---------------------------------------------------------------------------

// Lines and columns stop at the largest 32-bit value instead of turning
// negative: the scanner is moved to just before it, as a line (or a source)
// of 2^31 bytes would take it there. Every span stays ordered, and comments
// and messages count the same way.
TEST_F(Scanner, PositionsStopAtTheLargestValue) {
  constexpr int max = 2147483647;
  struct clamp_case {
    source_position from;
    std::string source;
    std::vector<token> tokens;
    std::string printed;
    source_span end_span;
  };
  const clamp_case cases[] = {
      {{1, max - 3}, "ab cdef g",
       {{CHANNEL_NAME, "ab", S(1, max - 3, 1, max - 1)}, {CHANNEL_NAME, "cdef", S(1, max, 1, max)},
        {CHANNEL_NAME, "g", S(1, max, 1, max)}},
       "", S(1, max, 1, max)},
      {{1, max - 1}, "a\x01" "b\nc",
       {{CHANNEL_NAME, "a", S(1, max - 1, 1, max)}, {CHANNEL_NAME, "b", S(1, max, 1, max)},
        {CHANNEL_NAME, "c", S(2, 1, 2, 2)}},
       "1." + std::to_string(max) + " : " + unexpected, S(2, 1, 2, 2)},
      {{1, max - 2}, "(* a long comment *) x",
       {{CHANNEL_NAME, "x", S(1, max, 1, max)}}, "", S(1, max, 1, max)},
      {{1, max - 2}, "(* never closed",
       {}, "1." + std::to_string(max - 2) + "-" + std::to_string(max - 1) + " : " + no_end, S(1, max - 2, 1, max)},
      {{max - 1, 5}, "a\n\nb\nc",
       {{CHANNEL_NAME, "a", S(max - 1, 5, max - 1, 6)}, {CHANNEL_NAME, "b", S(max, 1, max, 2)},
        {CHANNEL_NAME, "c", S(max, 1, max, 2)}},
       "", S(max, 1, max, 2)},
  };
  for (const clamp_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.source));
    std::FILE* stream = source(c.source);
    lexer.begin_input(stream);
    lexer.move_position(c.from);
    capture();
    EXPECT_EQ(tokens_until_end(), c.tokens);
    EXPECT_EQ(captured(), c.printed);
    EXPECT_EQ(show(lexer.token_span()), show(c.end_span));
  }
}

// ---------------------------------------------------------------------------
// A fresh scanner: the buffer is made by its first input; no stream stands
// for standard input. In a process of its own, whose standard input can be
// replaced.
// ---------------------------------------------------------------------------

void first_use_in_a_fresh_process() {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
  };
  diagnostics messages;
  process_model model(messages);
  scanner lexer(model);
  if (lexer.buffer_size() != 0) fail("a buffer before the first use");
  std::FILE* source = stream_of("agent Main = 0");
  if (dup2(fileno(source), STDIN_FILENO) < 0) fail("dup2");
  lexer.begin_input(nullptr);
  int codes[] = {AGENT, PROCESS_NAME, EQ, NULL_PROCESS, 0, 0};
  for (int code : codes)
    if (lexer.next_token() != code) fail("not the tokens of standard input");
  if (lexer.buffer_size() != 16384) fail("not a buffer of 16384 bytes");
  std::fprintf(stderr, "fresh scanner read standard input\n");
  std::exit(0);
}

TEST(ScannerDeathTest, FirstUseReadsStandardInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a fork of this one
  EXPECT_EXIT(first_use_in_a_fresh_process(), testing::ExitedWithCode(0), "fresh scanner read standard input");
}

}  // namespace
