// The funnel of a run's messages.
#include "model/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

diagnostics::diagnostics(std::FILE* stream, std::size_t block_limit)
    : mode_(stream != nullptr ? mode::write : mode::discard), stream_(stream), block_limit_(block_limit) {}

diagnostics::~diagnostics() {
  if (streaming_) finish();
}

void diagnostics::append(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    text_.append(small, static_cast<std::size_t>(length));
  } else {
    const std::size_t start = text_.size();
    text_.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text_.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    text_.resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
}

void diagnostics::place(source_position where) {
  if (mode_ == mode::discard) return;
  char prefix[48];
  const int length = std::snprintf(prefix, sizeof prefix, "Line %d(No. %d)", where.line, where.column);
  text_.append(prefix, static_cast<std::size_t>(length));
  appended();
}

void diagnostics::at(source_position where, const char* format, ...) {
  if (mode_ == mode::discard) return;
  place(where);
  text_ += " : ";
  va_list arguments;
  va_start(arguments, format);
  append(format, arguments);
  va_end(arguments);
  appended();
}

void diagnostics::at_span(const source_span& span, const char* format, ...) {
  if (mode_ == mode::discard) return;
  char prefix[64];
  int length;
  if (span.first_line == span.last_line) {
    if (span.first_column < span.last_column - 1)
      length = std::snprintf(prefix, sizeof prefix, "%d.%d-%d : ", span.first_line, span.first_column,
                             span.last_column - 1);
    else
      length = std::snprintf(prefix, sizeof prefix, "%d.%d : ", span.first_line, span.first_column);
  } else {
    length = std::snprintf(prefix, sizeof prefix, "%d.%d-%d.%d : ", span.first_line, span.first_column,
                           span.last_line, span.last_column - 1);
  }
  text_.append(prefix, static_cast<std::size_t>(length));
  va_list arguments;
  va_start(arguments, format);
  append(format, arguments);
  va_end(arguments);
  appended();
}

void diagnostics::say(const char* format, ...) {
  if (mode_ == mode::discard) return;
  va_list arguments;
  va_start(arguments, format);
  append(format, arguments);
  va_end(arguments);
  appended();
}

void diagnostics::error(const char* message) {
  // One call, so that the line is whole whatever else the process writes.
  std::fprintf(stderr, "%s\n", message);
}

// The held text to the stream; the first failure is kept (the text is
// dropped all the same, so that a lost stream costs no memory).
void diagnostics::write_held() {
  errno = 0;
  if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), stream_) != text_.size() &&
      write_error_ == 0)
    write_error_ = errno != 0 ? errno : EIO;
  text_.clear();
}

// The limit is passed: from now on the run owns the stream. The lock is the
// stream's own (the one every write to it takes), held until finish.
void diagnostics::spill() {
  if (!streaming_) {
    flockfile(stream_);
    streaming_ = true;
  }
  write_held();
}

void diagnostics::finish() {
  if (mode_ != mode::write) return;
  if (!streaming_) {
    if (text_.empty()) return;
    flockfile(stream_);
    streaming_ = true;
  }
  write_held();
  errno = 0;
  if (std::fflush(stream_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  streaming_ = false;
  funlockfile(stream_);
}
