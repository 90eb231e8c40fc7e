// The parser's results and its stack limit, on sources fed straight to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "model/model.h"
#include "parser/parser.h"
#include "scanner/scanner.h"

namespace {

struct parse_outcome {
  int result;
  std::string printed;
};

parse_outcome parse_text(const std::string& text) {
  std::FILE* source = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), source);
  std::rewind(source);
  begin_input(source);
  testing::internal::CaptureStdout();
  int result = parse_source();
  std::string printed = testing::internal::GetCapturedStdout();
  std::fclose(source);
  free_model();
  agent_table = agent_table_tail = nullptr;
  return {result, printed};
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
  parse_text("\n\n\nagent A = 0\n");
  EXPECT_EQ(parse_text("P").printed, "1.1 : parse error, unexpected PROCESS_NAME, expecting $.\n");
}

}  // namespace
