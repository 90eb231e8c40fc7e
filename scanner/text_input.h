// Text-mode reading of a source file: a CR LF pair is delivered as a single
// line feed, a lone CR passes unchanged, and the first byte 0x1A ends the
// input. Sources with CR LF line ends thus read exactly like sources with LF.
#pragma once

#include <cstddef>
#include <cstdio>

// Block reads go straight to the stream's file descriptor: a stdio buffer
// would only add a copy and, at the end of a file, a second read. Byte reads
// (a terminal, line by line) go through the stream.
struct text_source {
  std::FILE* stream = nullptr;
  int descriptor = -1;      // the stream's file, or -1: block reads use the stream
  int held = -1;            // a byte read ahead behind a CR, delivered next
  bool ended = false;       // 0x1A seen: nothing more is read
  bool failed = false;      // an injected read fault fired
  bool read_error = false;  // a block read failed
  int error_number = 0;     // errno of the failed read (EIO for an injected fault)
};

// Starts reading stream from its current position (input the stream has
// buffered already is given back to the file first).
void attach_text_source(text_source& source, std::FILE* stream);

// One block read of at most size bytes (a single read of the file, however
// large size is). Returns the number of bytes
// delivered; 0 at the end of the input or after a read error.
std::size_t read_text_block(text_source& source, char* buffer, std::size_t size);

// One byte (0-255), or EOF at the end of the input or after a read error.
int read_text_byte(text_source& source);

// Whether the last read that delivered nothing did so because of an error.
bool text_read_failed(const text_source& source);

// The errno of that error (EIO when no errno was left behind).
int text_read_error(const text_source& source);

// Test seam: after `bytes` more bytes have been delivered, the next read
// fails as if the device had reported an error. A negative value disarms it.
void inject_read_fault(long bytes);
