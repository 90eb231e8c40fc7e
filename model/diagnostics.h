// The messages of one run: every diagnostic about the source goes through
// here. Messages for the user of the model (positions, names, arities) are
// kept in the run's own buffer and written to standard output as one block
// when the run ends, so that two runs of one process never mix their lines;
// the few messages about the run itself (no memory, a failed read) go to
// standard error at once.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// A place in the source: lines and columns count from 1, one column per byte.
struct source_position {
  int32_t line;
  int32_t column;
};

// The position of a record that stands for no token of the source.
constexpr source_position no_position{-1, -1};

// The source span of a scanned item. (last_line, last_column) is the
// scanner's running position: the next item starts there.
struct source_span {
  int32_t first_line;
  int32_t first_column;
  int32_t last_line;
  int32_t last_column;
};

class diagnostics {
 public:
  diagnostics() = default;
  diagnostics(const diagnostics&) = delete;
  diagnostics& operator=(const diagnostics&) = delete;

  // "Line %d(No. %d) : " and the message.
  void at(source_position where, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // "%d.%d : ", "%d.%d-%d : " or "%d.%d-%d.%d : " for span, and the message.
  void at_span(const source_span& span, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // The message as it stands.
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "Line %d(No. %d)" inside a message that names several places.
  void place(source_position where);

  // A line about the run itself, on standard error at once. Allocates
  // nothing, so that a run out of memory can still say so.
  static void error(const char* message);

  // Hands the run's messages to stream as one block and empties the buffer.
  void flush(std::FILE* stream);

  // The messages not yet flushed.
  const std::string& text() const { return text_; }

 private:
  void append(const char* format, va_list arguments);

  std::string text_;
};
