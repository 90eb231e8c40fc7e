// The scanner of the source language: tokens, their spans and the texts of
// the name tokens, read through the text-mode input layer (text_input.h).
#pragma once

#include <cstdio>
#include <memory>

#include "model/diagnostics.h"
#include "model/model.h"

// Why the input ended before the end of its source, if it did: a read
// failed, or the input buffer could not be allocated. The message has gone
// to standard error.
enum class input_stop { none, read_failed, no_memory };

// The value of a name token (CHANNEL_NAME, PROCESS_NAME): its text, in the
// model's arena and converted for Promela, and where it starts.
struct name_token {
  char* text;
  source_position at;
};

// One scanner per run. It reads one stream at a time and makes the texts of
// its name tokens in the model's arena; its messages go to the model's
// diagnostics.
class scanner {
 public:
  // Throws bad_alloc when flex's state cannot be allocated.
  explicit scanner(process_model& model);
  scanner(const scanner&) = delete;
  scanner& operator=(const scanner&) = delete;
  ~scanner();

  // Attaches stream (none: standard input) as the source of the next tokens
  // and discards everything buffered from an earlier stream. Before the
  // first begin_input, and after end_input, there is no token to read.
  void begin_input(std::FILE* stream);

  // The span starts again at 1.1 (a parse starts there).
  void reset_span();

  // Test seam: the next item starts at `at` (a line of 2^31 bytes is too
  // long for a test). Lines and columns stop at 2147483647.
  void move_position(source_position at);

  // The code of the next token (the token codes of the grammar, 257-276), or
  // 0 at the end of the input (or with no input attached), and 0 again on
  // every later call. A name token sets token_value.
  int next_token();

  // The span of the most recently scanned item.
  const source_span& token_span() const;

  // The value of the last name token.
  const name_token& token_value() const;

  // Why the input stopped early since the last begin_input, and the errno
  // of a read that failed.
  input_stop input_stopped() const;
  int input_error_number() const;

  // Releases the input buffer and every other block flex holds; the next
  // begin_input makes a fresh buffer.
  void end_input();

  // The size of the input buffer (grows for long tokens until end_input); 0
  // before the first token and after end_input. For tests.
  long buffer_size() const;

  // Test seam: the next growth of the buffer fails as if the memory were
  // exhausted.
  void inject_growth_fault();

  struct state;

 private:
  std::unique_ptr<state> state_;
};
