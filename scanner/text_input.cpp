// Text-mode conversion of the source bytes (CR LF to LF, 0x1A as the end).
#include "scanner/text_input.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int end_of_text = 0x1A;

// Bytes left before an injected fault fires; negative when none is armed.
// The one test seam that is process-wide: only a test arms it, for the next
// run (atomic, so that runs on other threads read it safely).
std::atomic<long> fault_budget{-1};

// Shrinks a request so that an armed fault fires at its byte; true when the
// fault fires now.
bool fault_due(text_source& source, std::size_t& size) {
  const long budget = fault_budget.load(std::memory_order_relaxed);
  if (budget < 0) return false;
  if (budget == 0) {
    fault_budget.store(-1, std::memory_order_relaxed);
    source.failed = true;
    source.error_number = EIO;
    return true;
  }
  if (size > static_cast<std::size_t>(budget)) size = static_cast<std::size_t>(budget);
  return false;
}

void count_delivered(std::size_t n) {
  if (fault_budget.load(std::memory_order_relaxed) > 0)
    fault_budget.fetch_sub(static_cast<long>(n), std::memory_order_relaxed);
}

// One read of at most size bytes: the number delivered, 0 at the end of the
// input or after an error (then read_error is set).
std::size_t read_raw(text_source& source, char* buffer, std::size_t size) {
  if (source.descriptor < 0) {
    std::size_t n = std::fread(buffer, 1, size, source.stream);
    if (n == 0 && std::ferror(source.stream)) {
      source.read_error = true;
      source.error_number = errno;
    }
    return n;
  }
  for (;;) {
    ssize_t n = read(source.descriptor, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      source.read_error = true;
      source.error_number = errno;
      return 0;
    }
  }
}

}  // namespace

void attach_text_source(text_source& source, std::FILE* stream) {
  source.stream = stream;
  source.descriptor = -1;
  if (stream != nullptr) {
    // Hands back what the stream has read ahead, so that the file's own
    // position is the stream's.
    std::fflush(stream);
    source.descriptor = fileno(stream);
  }
  source.held = -1;
  source.ended = false;
  source.failed = false;
  source.read_error = false;
  source.error_number = 0;
}

void inject_read_fault(long bytes) { fault_budget.store(bytes, std::memory_order_relaxed); }

bool text_read_failed(const text_source& source) {
  return source.failed || source.read_error || (source.stream != nullptr && std::ferror(source.stream));
}

int text_read_error(const text_source& source) {
  return source.error_number != 0 ? source.error_number : EIO;
}

std::size_t read_text_block(text_source& source, char* buffer, std::size_t size) {
  if (source.ended || source.failed || source.read_error || size == 0) return 0;
  if (fault_due(source, size)) return 0;
  std::size_t n = 0;
  if (source.held >= 0) {
    buffer[n++] = static_cast<char>(source.held);
    source.held = -1;
  }
  if (n < size) n += read_raw(source, buffer + n, size - n);
  if (n == 0) return 0;

  if (void* stop = std::memchr(buffer, end_of_text, n)) {
    n = static_cast<std::size_t>(static_cast<char*>(stop) - buffer);
    source.ended = true;
    if (n == 0) return 0;
  }

  // Fold each CR LF into LF, in place.
  char* out = static_cast<char*>(std::memchr(buffer, '\r', n));
  if (out != nullptr) {
    const char* in = out;
    const char* end = buffer + n;
    while (in < end) {
      if (in[0] == '\r' && in + 1 < end && in[1] == '\n') ++in;
      *out++ = *in++;
    }
    n = static_cast<std::size_t>(out - buffer);
  }

  // A CR at the end of the block: the next byte decides whether it is half
  // of a CR LF pair.
  if (!source.ended && buffer[n - 1] == '\r') {
    char c;
    if (read_raw(source, &c, 1) == 1) {
      if (c == '\n')
        buffer[n - 1] = '\n';
      else
        source.held = static_cast<unsigned char>(c);
    }
  }
  count_delivered(n);
  return n;
}

int read_text_byte(text_source& source) {
  if (source.ended || source.failed) return EOF;
  std::size_t one = 1;
  if (fault_due(source, one)) return EOF;
  int c = std::getc(source.stream);
  if (c == EOF) {
    if (std::ferror(source.stream)) source.error_number = errno;
    return EOF;
  }
  if (c == end_of_text) {
    source.ended = true;
    return EOF;
  }
  if (c == '\r') {
    int after = std::getc(source.stream);
    if (after == '\n')
      c = '\n';
    else if (after != EOF)
      std::ungetc(after, source.stream);
  }
  count_delivered(1);
  return c;
}
