// The parser's results and its stack limit, on sources fed straight to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "model/model.h"
#include "parser/parser.h"
#include "scanner/scanner.h"
#include "tests/unit/support.h"

namespace {

struct parse_outcome {
  int result;
  std::string printed;
};

// Parses text into a model of its own; printed is what the parse says.
parse_outcome parse_text(const std::string& text) {
  own_model run;
  int result = parse_text_into(run.model, text);
  return {result, run.messages.text()};
}

std::string definitions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "agent A" + std::to_string(i) + " = 0\n";
  return text;
}

TEST(Parser, Results) {
  EXPECT_EQ(parse_text("").result, 0);
  EXPECT_EQ(parse_text("(* only a comment *)").result, 0);
  EXPECT_EQ(parse_text("agent A = 0 agent B = 0").result, 0);
  parse_outcome error = parse_text("P = 0");
  EXPECT_EQ(error.result, 1);
  EXPECT_EQ(error.printed, "1.1 : parse error, unexpected PROCESS_NAME, expecting $.\n");
}

TEST(Parser, EveryDefinitionHoldsAStackEntryUntilTheEnd) {
  parse_outcome fits = parse_text(definitions(9994));
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.printed, "");

  parse_outcome overflow = parse_text(definitions(9995));
  EXPECT_EQ(overflow.result, 2);
  EXPECT_EQ(overflow.printed, "9995.15 : parser stack overflow.\n");  // the last "0" fills the stacks
}

TEST(Parser, EachParseStartsCountingAtLineOne) {
  // One scanner for both sources: attaching the second leaves the span where
  // the first parse ended, and the parse itself starts it again.
  diagnostics messages;
  process_model model(messages);
  scanner lexer(model);
  std::FILE* first = stream_of("\n\n\nagent A = 0\n");
  lexer.begin_input(first);
  EXPECT_EQ(parse_source(lexer, model), 0);
  std::FILE* second = stream_of("P");
  lexer.begin_input(second);
  EXPECT_EQ(parse_source(lexer, model), 1);
  EXPECT_EQ(messages.text(), "1.1 : parse error, unexpected PROCESS_NAME, expecting $.\n");
  std::fclose(first);
  std::fclose(second);
}

}  // namespace
