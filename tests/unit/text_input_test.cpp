// The text-mode input layer: CR LF as LF, a lone CR unchanged, 0x1A as the end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "scanner/text_input.h"
#include "tests/unit/support.h"

namespace {

// The text that read takes from a source attached to a stream of bytes.
std::string read_through(const std::string& bytes, const std::function<void(text_source&, std::string&)>& read) {
  std::FILE* stream = stream_of(bytes);
  text_source source;
  attach_text_source(source, stream);
  std::string text;
  read(source, text);
  std::fclose(stream);
  return text;
}

// Reads everything with block reads of at most block bytes.
std::string read_in_blocks(const std::string& bytes, std::size_t block) {
  return read_through(bytes, [block](text_source& source, std::string& text) {
    char buffer[64];
    while (std::size_t n = read_text_block(source, buffer, block)) text.append(buffer, n);
  });
}

std::string read_bytewise(const std::string& bytes) {
  return read_through(bytes, [](text_source& source, std::string& text) {
    for (int c; (c = read_text_byte(source)) != EOF;) text.push_back(static_cast<char>(c));
  });
}

struct conversion {
  std::string raw;
  std::string text;
};

const conversion conversions[] = {
    {"agent A = 0\r\nagent B = 0\r\n", "agent A = 0\nagent B = 0\n"},
    {"a\rb\r", "a\rb\r"},                 // lone CRs pass unchanged
    {"a\r\r\nb", "a\r\nb"},               // only the CR next to the LF goes
    {"a\nb\x1A" "c\nd", "a\nb"},          // 0x1A ends the input
    {"\x1A" "agent", ""},
    {"x\r\x1A\n", "x\r"},                 // the end comes before a pairing LF
    {std::string("a\0b", 3), std::string("a\0b", 3)},
    {"", ""},
};

TEST(TextInput, ConvertsInBlocksOfEverySize) {
  for (const conversion& c : conversions)
    for (std::size_t block : {1, 2, 3, 5, 64}) EXPECT_EQ(read_in_blocks(c.raw, block), c.text) << block;
}

TEST(TextInput, ConvertsByteByByte) {
  for (const conversion& c : conversions) EXPECT_EQ(read_bytewise(c.raw), c.text);
}

TEST(TextInput, CrAtTheEndOfABlockPairsWithTheNextBlock) {
  // "ab\r" fills the first block of three; the LF behind it is taken along.
  EXPECT_EQ(read_in_blocks("ab\r\ncd", 3), "ab\ncd");
  EXPECT_EQ(read_in_blocks("ab\rcd", 3), "ab\rcd");
}

TEST(TextInput, InjectedFaultFailsTheReadMidFile) {
  std::FILE* stream = stream_of("agent A = 0\n");
  text_source source;
  attach_text_source(source, stream);
  inject_read_fault(4);
  char buffer[64];
  EXPECT_EQ(read_text_block(source, buffer, sizeof buffer), 4u);
  EXPECT_EQ(read_text_block(source, buffer, sizeof buffer), 0u);
  EXPECT_TRUE(text_read_failed(source));
  attach_text_source(source, stream);  // a new attachment starts clean; the fault fired once
  EXPECT_FALSE(text_read_failed(source));
  EXPECT_GT(read_text_block(source, buffer, sizeof buffer), 0u);
  std::fclose(stream);
}

TEST(TextInput, BlockReadsStartWhereTheStreamStands) {
  // The stream has read ahead into its own buffer; the block reads, which go
  // to the file itself, must not skip what it holds.
  std::FILE* stream = stream_of("xagent A = 0\r\n");
  ASSERT_EQ(std::getc(stream), 'x');
  text_source source;
  attach_text_source(source, stream);
  char buffer[64];
  std::string text;
  while (std::size_t n = read_text_block(source, buffer, 4)) text.append(buffer, n);
  EXPECT_EQ(text, "agent A = 0\n");
  EXPECT_FALSE(text_read_failed(source));
  std::fclose(stream);
}

TEST(TextInput, AFailedBlockReadIsReported) {
  // A stream open for writing only: the read itself fails.
  std::FILE* write_only = std::fopen("/dev/null", "w");
  ASSERT_NE(write_only, nullptr);
  text_source source;
  attach_text_source(source, write_only);
  char buffer[64];
  EXPECT_EQ(read_text_block(source, buffer, sizeof buffer), 0u);
  EXPECT_TRUE(text_read_failed(source));
  EXPECT_EQ(text_read_error(source), EBADF);
  EXPECT_EQ(read_text_block(source, buffer, sizeof buffer), 0u);  // and stays failed
  std::fclose(write_only);
}

TEST(TextInput, ABlockReadDeliversAllItIsAskedFor) {
  // One read of a large block: the scanner hands over all the room of its
  // buffer, and a file delivers it at once, converted as ever.
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw += "ab\r\n";
  std::FILE* stream = stream_of(raw);
  text_source source;
  attach_text_source(source, stream);
  std::string buffer(raw.size(), '\0');
  std::size_t n = read_text_block(source, buffer.data(), buffer.size());
  buffer.resize(n);
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "ab\n";
  EXPECT_EQ(buffer, text);
  EXPECT_EQ(read_text_block(source, buffer.data(), 1), 0u);
  EXPECT_FALSE(text_read_failed(source));
  std::fclose(stream);
}

}  // namespace
