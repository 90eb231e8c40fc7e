// The scanner of the source language: tokens, their spans and the location
// prefix of positioned diagnostics.
#pragma once

#include <cstdint>
#include <cstdio>

// The source span of the most recently scanned item. Lines and columns count
// from 1, one column per byte. (last_line, last_column) is the scanner's
// running position: the next item starts there.
struct source_span {
  int32_t first_line;
  int32_t first_column;
  int32_t last_line;
  int32_t last_column;
};

extern source_span token_span;

// The value of the current name token (CHANNEL_NAME, PROCESS_NAME): a text of
// the run's arena that the receiver owns. Other tokens leave it as it was.
extern char* token_text;

// Attaches stream as the source of the next tokens and discards everything
// buffered from an earlier stream. Until a stream is attached, standard input
// is read.
void begin_input(std::FILE* stream);

// Why the input ended before the end of its source since the last
// begin_input, if it did: a read failed, or the input buffer could not be
// allocated. The message has gone to standard error.
enum class input_stop { none, read_failed, no_memory };
input_stop input_stopped();

// The errno of the read that failed, after input_stop::read_failed.
int input_error_number();

// Releases the input buffer and every other block the scanner holds; the
// next begin_input makes a fresh buffer.
void end_input();

// The code of the next token (the token codes of the grammar, 257-276), or 0
// at the end of the input, and 0 again on every later call.
int next_token();

// Prints "%d.%d : ", "%d.%d-%d : " or "%d.%d-%d.%d : " for span on standard output.
void print_span_prefix(const source_span& span);

// The size of the input buffer (grows for long tokens until end_input); 0
// before the scanner's first use and after end_input. For tests.
long scanner_buffer_size();
