// One translation run: open the files, parse, check, write, release.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "checks/checks.h"
#include "driver/driver.h"
#include "model/model.h"
#include "parser/parser.h"
#include "promela/promela.h"
#include "scanner/scanner.h"

namespace {


// From a source of this size on, the end of the run hands the heap's free
// memory back to the system: such a run may have taken many megabytes, and
// the host keeps running. Smaller runs skip it, since the walk over the heap
// would cost more than the run.
constexpr off_t large_source = 256 * 1024;

constexpr const char* not_a_file = "it is not a regular file";
constexpr const char* a_named_pipe = "it is a named pipe";
constexpr const char* the_source = "it is the source file";

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One run: everything it uses is here, and every stage is handed what it
// works on. The destructor releases all of it, whatever ended the run: the
// files are closed, an output that was not completed is removed, the
// scanner's buffers and the model are released. The run's messages are the
// caller's, who writes them out once the run has ended.
class translation {
 public:
  translation(run_report& report, const run_options& options, diagnostics& messages)
      : report_(report), options_(options), model_(messages, options.lookup), lexer_(model_) {}
  translation(const translation&) = delete;
  translation& operator=(const translation&) = delete;
  ~translation() { release(); }

  void run(const char* path) {
    if (!open_source(path)) return;
    std::string output_name = std::string(path) + ".pr";
    if (!open_output(output_name.c_str(), report_.fallback_reason)) {
      file_problem fallback;
      if (!open_output("out.pr", fallback)) {
        fail(run_failure::output_not_created, report_.fallback_reason);
        return;
      }
      output_name_ = "out.pr";
      report_.fell_back = true;
    } else {
      output_name_ = std::move(output_name);
    }
    translate();
  }

  // Whether the end of the run should hand the heap's free memory back.
  bool large() const { return source_info_.st_size >= large_source; }

  // The run ran out of memory; the destructor releases what it took.
  void out_of_memory() { fail(run_failure::no_memory, file_problem{ENOMEM, nullptr}); }

 private:
  void fail(run_failure failure, const file_problem& problem) {
    report_.failure = failure;
    report_.problem = problem;
    report_.status = failure == run_failure::source_not_opened || failure == run_failure::source_not_read
                         ? STATUS_NO_SOURCE
                         : STATUS_NO_OUTPUT;
  }

  // The source is opened without waiting (a FIFO without a writer would
  // block the open for ever) and must be a regular file or a terminal: a
  // directory, a FIFO or a device such as /dev/zero is no source.
  bool open_source(const char* path) {
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      fail(run_failure::source_not_opened, file_problem{errno, nullptr});
      return false;
    }
    source_descriptor_ = descriptor;
    if (fstat(descriptor, &source_info_) != 0) {
      fail(run_failure::source_not_opened, file_problem{errno, nullptr});
      return false;
    }
    if (S_ISDIR(source_info_.st_mode)) {
      fail(run_failure::source_not_opened, file_problem{EISDIR, nullptr});
      return false;
    }
    if (!S_ISREG(source_info_.st_mode) && !(S_ISCHR(source_info_.st_mode) && isatty(descriptor))) {
      fail(run_failure::source_not_opened, file_problem{0, not_a_file});
      return false;
    }
    // A terminal is read waiting for each line. The flag does nothing to a
    // regular file, whose reads are spared the system call.
    if (!S_ISREG(source_info_.st_mode)) fcntl(descriptor, F_SETFL, 0);
    input_ = fdopen(descriptor, "r");
    if (input_ == nullptr) throw std::bad_alloc();
    source_descriptor_ = -1;
    return true;
  }

  // Opens name as the output. It is opened without waiting and without
  // emptying it: a FIFO and the source itself (through a link) count as
  // outputs that cannot be created, and the source must be intact when that
  // is found out. A regular file is emptied once it is known to be none of
  // them; a device such as /dev/full is written as it is, waiting as writes
  // to it do.
  bool open_output(const char* name, file_problem& problem) {
    int descriptor = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      problem = file_problem{errno, nullptr};
      struct stat info;
      if (errno == ENXIO && stat(name, &info) == 0 && S_ISFIFO(info.st_mode)) problem.words = a_named_pipe;
      return false;
    }
    struct stat info;
    bool usable = false;
    if (fstat(descriptor, &info) != 0)
      problem = file_problem{errno, nullptr};
    else if (S_ISFIFO(info.st_mode))
      problem = file_problem{0, a_named_pipe};
    else if (same_file(info, source_info_))
      problem = file_problem{0, the_source};
    else if (S_ISREG(info.st_mode) ? ftruncate(descriptor, 0) != 0 : fcntl(descriptor, F_SETFL, 0) != 0)
      problem = file_problem{errno, nullptr};
    else
      usable = true;
    if (!usable) {
      close(descriptor);
      return false;
    }
    output_ = fdopen(descriptor, "w");
    if (output_ == nullptr) {
      close(descriptor);
      throw std::bad_alloc();
    }
    // The writer buffers the text in large pieces: the stream hands each
    // piece straight to the system, with no buffer or copy of its own.
    std::setvbuf(output_, nullptr, _IONBF, 0);
    output_info_ = info;
    return true;
  }

  // Parse, check and write the model of the opened source. An input that
  // stopped early (a failed read, no memory for the scanner's buffer) ends
  // the run: its model is not written.
  void translate() {
    report_.stage = run_stage::parsing;
    lexer_.begin_input(input_);
    // The later phases run after a syntax error too.
    if (parse_source(lexer_, model_) != 0) model_.flaws.syntax_error = true;
    std::fclose(input_);
    input_ = nullptr;
    switch (lexer_.input_stopped()) {
      case input_stop::read_failed:
        fail(run_failure::source_not_read, file_problem{lexer_.input_error_number(), nullptr});
        return;
      case input_stop::no_memory:
        fail(run_failure::no_memory, file_problem{ENOMEM, nullptr});
        return;
      case input_stop::none:
        break;
    }
    lexer_.end_input();  // the scanner's buffers are not needed any more
    report_.stage = run_stage::checking;
    check_model(model_);
    note_meaning();
    report_.stage = run_stage::writing;
    if (write_output()) finish_output();
    if (report_.status == STATUS_OK) report_.stage = run_stage::finished;
  }

  // What a verdict on the model must know of it besides its diagnostics.
  void note_meaning() {
    report_.flaws = model_.flaws;
    bool starts = false;
    for (const agent_def* agent = model_.agent_table; agent != nullptr; agent = agent->next) {
      if (agent->call_count == 0) starts = true;
      if (agent->body == nullptr && agent->line == no_position.line) report_.undefined_calls = true;
    }
    // A model without agents has no behaviour to start.
    report_.starts_nothing = model_.agent_table != nullptr && !starts;
  }

  // The form asked for; a model whose meaning is uncertain is written in the
  // library's form even under --loops, with a note that says why. False when
  // the loop form's sizes need more channels than SPIN has: nothing is
  // written then.
  bool write_output() {
    promela_writer writer(output_);
    if (options_.form == output_form::loops) {
      const model_flaws& flaws = model_.flaws;
      const char* reason = flaws.syntax_error ? "syntax errors"
                           : flaws.count_mismatch ? "calls with the wrong number of arguments"
                           : flaws.arity_conflict ? "channels used with two arities"
                                                  : nullptr;
      if (reason == nullptr) {
        report_.channels_needed = write_loop_model(writer, model_, options_.sizes);
        if (report_.channels_needed != 0) {
          fail(run_failure::too_many_channels, file_problem{});
          return false;
        }
        writer.flush();
        return true;
      }
      char note[128];
      std::snprintf(note, sizeof note, "morlune: --loops: the model has %s; written in the library's form", reason);
      diagnostics::error(note);
    }
    writer.write_model(model_);
    writer.write_init(model_);
    writer.flush();
    return true;
  }

  // A full disk shows up here: it is no success.
  void finish_output() {
    bool write_error = std::ferror(output_) != 0;
    int write_errno = errno;
    if (!write_error && std::fflush(output_) != 0) {
      write_error = true;
      write_errno = errno;
    }
    if (write_error) {
      fail(run_failure::output_not_written, file_problem{write_errno, nullptr});
      return;
    }
    std::FILE* stream = output_;
    output_ = nullptr;
    if (std::fclose(stream) != 0) {
      fail(run_failure::output_not_written, file_problem{errno, nullptr});
      if (S_ISREG(output_info_.st_mode)) remove_output();
    }
  }

  // Removes the output file if its name names it (and not a link to it).
  bool remove_output() {
    struct stat named;
    return lstat(output_name_.c_str(), &named) == 0 && same_file(named, output_info_) &&
           unlink(output_name_.c_str()) == 0;
  }

  // An output that the run did not complete is removed, so that no part of
  // a model passes for a whole one. A device is left as it is; a link to a
  // file elsewhere is left, and the file emptied.
  void discard_output() {
    __fpurge(output_);  // its buffered text is not written
    if (S_ISREG(output_info_.st_mode) && !remove_output() && ftruncate(fileno(output_), 0) != 0) {
      // Nothing more to do: the status says that the output is no model.
    }
    std::fclose(output_);
    output_ = nullptr;
  }

  // The files; the scanner and the model release themselves after this.
  void release() {
    if (source_descriptor_ >= 0) close(source_descriptor_);
    if (input_ != nullptr) std::fclose(input_);
    input_ = nullptr;
    if (output_ != nullptr) discard_output();  // the run did not complete it
  }

  run_report& report_;
  const run_options& options_;
  process_model model_;
  scanner lexer_;
  std::FILE* input_ = nullptr;   // the source, once opened as a stream
  std::FILE* output_ = nullptr;  // the output file while the run writes it
  int source_descriptor_ = -1;  // the source before it becomes input_
  struct stat source_info_ {};
  struct stat output_info_ {};
  std::string output_name_;
};

}  // namespace

const char* file_problem::text() const { return words != nullptr ? words : std::strerror(error_number); }

run_report translate_path(const char* path, const run_options& options) {
  run_report report;
  if (path == nullptr) {
    report.status = STATUS_NO_SOURCE;
    report.failure = run_failure::source_not_opened;
    report.problem = file_problem{EFAULT, nullptr};
    return report;
  }
  diagnostics messages;
  bool large = false;
  try {
    translation run(report, options, messages);
    try {
      run.run(path);
    } catch (const std::bad_alloc&) {
      diagnostics::error("morlune: out of memory");
      run.out_of_memory();
    }
    large = run.large();
  } catch (const std::bad_alloc&) {
    // No memory for the run's own state: it has taken nothing.
    diagnostics::error("morlune: out of memory");
    report.status = STATUS_NO_OUTPUT;
    report.failure = run_failure::no_memory;
    report.problem = file_problem{ENOMEM, nullptr};
  }
  // One block, so that the lines of runs on other threads do not come in
  // between; the host sees each run's messages at once.
  if (options.print_messages) messages.flush(stdout);
#ifdef __GLIBC__
  // Such a run may have taken many megabytes, and the host keeps running.
  if (large) malloc_trim(0);
#endif
  return report;
}

int translate_file(const char* path) { return translate_path(path).status; }

bool path_from_utf16(const char16_t* units, std::size_t count, std::string& path) {
  path.clear();
  path.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || i + 1 == count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      path += static_cast<char>(c);
    } else if (c < 0x800) {
      path += static_cast<char>(0xC0 | (c >> 6));
      path += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      path += static_cast<char>(0xE0 | (c >> 12));
      path += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      path += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      path += static_cast<char>(0xF0 | (c >> 18));
      path += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      path += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      path += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}
