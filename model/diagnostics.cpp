// The funnel of a run's messages.
#include "model/diagnostics.h"

#include <cstdarg>
#include <cstdio>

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
  char prefix[48];
  const int length = std::snprintf(prefix, sizeof prefix, "Line %d(No. %d)", where.line, where.column);
  text_.append(prefix, static_cast<std::size_t>(length));
}

void diagnostics::at(source_position where, const char* format, ...) {
  place(where);
  text_ += " : ";
  va_list arguments;
  va_start(arguments, format);
  append(format, arguments);
  va_end(arguments);
}

void diagnostics::at_span(const source_span& span, const char* format, ...) {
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
}

void diagnostics::say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  append(format, arguments);
  va_end(arguments);
}

void diagnostics::error(const char* message) {
  // One call, so that the line is whole whatever else the process writes.
  std::fprintf(stderr, "%s\n", message);
}

void diagnostics::flush(std::FILE* stream) {
  if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stream);
  std::fflush(stream);
  text_.clear();
}
