// The messages of one run: every diagnostic about the source goes through
// here. Messages for the user of the model (positions, names, arities) are
// kept in the run's own buffer and written to their stream as one block when
// the run ends, so that two runs of one process never mix their lines. A run
// whose messages pass a limit (a megabyte) takes the stream's lock instead
// and streams them from then on, holding the lock until it ends: its memory
// stays bounded, and the other runs write their blocks before or after it.
// The few messages about the run itself (no memory, a failed read) go to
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
  // The messages one run may hold before it streams them.
  static constexpr std::size_t default_block_limit = 1 << 20;

  // Keeps every message (text()), for a caller that reads them itself.
  diagnostics() = default;
  // Messages for stream, written by finish() or streamed past block_limit
  // bytes; with no stream, none is kept.
  explicit diagnostics(std::FILE* stream, std::size_t block_limit = default_block_limit);
  diagnostics(const diagnostics&) = delete;
  diagnostics& operator=(const diagnostics&) = delete;
  // Writes what a streaming run still holds and releases the lock.
  ~diagnostics();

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

  // Writes the messages held to the stream (as one block, unless they are
  // streaming), flushes it and releases its lock.
  void finish();

  // Whether the messages stream under the stream's lock.
  bool streaming() const { return streaming_; }

  // The errno of the first write to the stream that failed, or 0.
  int write_error() const { return write_error_; }

  // The messages not yet written.
  const std::string& text() const { return text_; }

 private:
  enum class mode { keep, write, discard };

  void append(const char* format, va_list arguments);
  // After each piece: past the limit, the held text goes to the stream.
  void appended() {
    if (mode_ == mode::write && text_.size() >= (streaming_ ? stream_piece_ : block_limit_)) spill();
  }
  void spill();
  void write_held();

  static constexpr std::size_t stream_piece_ = 64 * 1024;  // what a streaming run writes at once

  mode mode_ = mode::keep;
  std::FILE* stream_ = nullptr;
  std::size_t block_limit_ = default_block_limit;
  bool streaming_ = false;
  int write_error_ = 0;
  std::string text_;
};
