// One translation run: open the files, parse, check, write, release.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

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

// The file that name stands for: name itself, or the end of its chain of
// symbolic links (a link's text is taken from the link's folder). exists
// tells whether that file exists, and info is its status then. False, with
// the problem, when the chain cannot be followed.
bool end_of_links(const char* name, std::string& target, struct stat& info, bool& exists, file_problem& problem) {
  target = name;
  for (int links = 0;; ++links) {
    if (lstat(target.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        problem = file_problem{errno, nullptr};
        return false;
      }
      exists = false;  // a new file (or its folder is missing: creating it will say so)
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return true;
    }
    if (links == 40) {
      problem = file_problem{ELOOP, nullptr};
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), text, sizeof text);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof text) {
      problem = file_problem{length < 0 ? errno : ENAMETOOLONG, nullptr};
      return false;
    }
    const std::string_view link(text, static_cast<std::size_t>(length));
    const std::size_t slash = target.rfind('/');
    if (link.empty() || link[0] == '/' || slash == std::string::npos)
      target.assign(link);
    else
      target.replace(slash + 1, std::string::npos, link);
  }
}

// Twelve letters that no other temporary name of this process has had, and
// that another process is unlikely to pick (the file is created only if no
// file has its name, whatever the letters).
std::string unique_letters() {
  static std::atomic<uint64_t> sequence{0};
  uint64_t mix = sequence.fetch_add(1, std::memory_order_relaxed);
  mix = (mix << 32) ^ static_cast<uint64_t>(getpid()) ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  mix ^= mix >> 31;
  mix *= 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 29;
  constexpr const char* letters = "abcdefghijklmnopqrstuvwxyz012345";
  std::string text(12, ' ');
  for (char& c : text) {
    c = letters[mix & 31];
    mix >>= 5;
  }
  return text;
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
    const std::string output_name = std::string(path) + ".pr";
    if (!open_output(output_name.c_str(), report_.fallback_reason)) {
      file_problem fallback;
      if (!open_output("out.pr", fallback)) {
        fail(run_failure::output_not_created, report_.fallback_reason);
        return;
      }
      report_.fell_back = true;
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

  // Opens name as the output. A regular file (or a name that names none
  // yet) is never written in place: the model goes to a new temporary file
  // in the folder of the file that name stands for (the end of its chain of
  // symbolic links), which replaces that file only once the run has
  // completed it. Nothing is opened or emptied before the name is known to
  // be usable: a directory, a FIFO and the source itself (through a link)
  // count as outputs that cannot be created, and so does a file that the
  // run may not write. A device such as /dev/full is written as it is,
  // waiting as writes to it do.
  bool open_output(const char* name, file_problem& problem) {
    std::string target;
    struct stat info;
    bool exists = false;
    if (!end_of_links(name, target, info, exists, problem)) return false;
    int descriptor = -1;
    if (exists && !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) {
        problem = file_problem{EISDIR, nullptr};
        return false;
      }
      if (S_ISFIFO(info.st_mode)) {
        problem = file_problem{0, a_named_pipe};
        return false;
      }
      descriptor = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (descriptor < 0) {
        problem = file_problem{errno, nullptr};
        return false;
      }
      // What was opened is what was looked at (not a FIFO put there since).
      struct stat opened;
      bool usable = false;
      if (fstat(descriptor, &opened) != 0)
        problem = file_problem{errno, nullptr};
      else if (S_ISFIFO(opened.st_mode))
        problem = file_problem{0, a_named_pipe};
      else if (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode))
        problem = file_problem{EAGAIN, nullptr};  // it changed under the run
      else if (fcntl(descriptor, F_SETFL, 0) != 0)
        problem = file_problem{errno, nullptr};
      else
        usable = true;
      if (!usable) {
        close(descriptor);
        return false;
      }
      info = opened;
    } else {
      if (exists && same_file(info, source_info_)) {
        problem = file_problem{0, the_source};
        return false;
      }
      // The file is replaced, not written: one that the run may not write
      // is left as it is, as writing it would have failed.
      if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        problem = file_problem{errno, nullptr};
        return false;
      }
      descriptor = create_temporary(target, exists ? &info : nullptr, problem);
      if (descriptor < 0) return false;
      if (fstat(descriptor, &info) != 0) {
        problem = file_problem{errno, nullptr};
        close(descriptor);
        remove_temporary();
        return false;
      }
    }
    output_ = fdopen(descriptor, "w");
    if (output_ == nullptr) {
      close(descriptor);
      remove_temporary();
      throw std::bad_alloc();
    }
    // The writer buffers the text in large pieces: the stream hands each
    // piece straight to the system, with no buffer or copy of its own.
    std::setvbuf(output_, nullptr, _IONBF, 0);
    output_info_ = info;
    output_name_ = std::move(target);
    return true;
  }

  // Creates the temporary file for target, in target's folder and only if
  // no file has its name: with the permissions of the file it replaces (and
  // its owner, where the process may give it), or those a new file gets.
  // While it exists, its name is in the options' temporary slot, for a
  // handler of signals that removes it.
  int create_temporary(const std::string& target, const struct stat* replaced, file_problem& problem) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // "." NAME "." and 12 letters must be a name the system takes.
    constexpr std::size_t longest_base = NAME_MAX - 14;
    if (base.size() > longest_base) base.resize(longest_base);
    const mode_t mode = replaced != nullptr ? (replaced->st_mode & 0777) : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporary_name_ = folder + "." + base + "." + unique_letters();
      if (!note_temporary()) {
        problem = file_problem{ENAMETOOLONG, nullptr};
        temporary_name_.clear();
        return -1;
      }
      int descriptor = open(temporary_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      if (descriptor >= 0) {
        if (replaced != nullptr) {
          // The file mode creation mask of the process narrows a new file's
          // permissions, not those of the file the output replaces.
          if (fchmod(descriptor, mode) != 0) {
            // Left as created: no wider than the replaced file's.
          }
          if ((replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
              fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0) {
            // Only a privileged process gives a file away.
          }
        }
        return descriptor;
      }
      const int error_number = errno;
      forget_temporary();
      if (error_number != EEXIST) {
        problem = file_problem{error_number, nullptr};
        temporary_name_.clear();
        return -1;
      }
    }
    problem = file_problem{EEXIST, nullptr};
    temporary_name_.clear();
    return -1;
  }

  // The temporary name in the slot of the options, before the file is
  // made: a signal between the two finds a name that names no file yet.
  // False when the slot cannot hold the name.
  bool note_temporary() {
    temporary_output* slot = options_.temporary;
    if (slot == nullptr) return true;
    if (temporary_name_.size() >= sizeof slot->path) return false;
    slot->active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(slot->path, temporary_name_.c_str(), temporary_name_.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot->active = 1;
    return true;
  }

  // After the file has been renamed or removed.
  void forget_temporary() {
    if (options_.temporary != nullptr) options_.temporary->active = 0;
  }

  void remove_temporary() {
    if (temporary_name_.empty()) return;
    unlink(temporary_name_.c_str());
    forget_temporary();
    temporary_name_.clear();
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
        report_.channels_needed = write_loop_model(writer, model_, options_.sizes, options_.map, options_.observe);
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

  // A full disk shows up here: it is no success. A completed temporary
  // file replaces the output in one step.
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
      remove_temporary();
      return;
    }
    if (temporary_name_.empty()) return;  // a device
    if (rename(temporary_name_.c_str(), output_name_.c_str()) != 0) {
      fail(run_failure::output_not_written, file_problem{errno, nullptr});
      remove_temporary();
      return;
    }
    forget_temporary();
    temporary_name_.clear();
  }

  // An output that the run did not complete is never seen: its temporary
  // file is removed, and the file it would have replaced is as it was. A
  // device is left as it is.
  void discard_output() {
    __fpurge(output_);  // its buffered text is not written
    std::fclose(output_);
    output_ = nullptr;
    remove_temporary();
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
  std::string output_name_;     // the file the output replaces (or the device it is)
  std::string temporary_name_;  // the file the model is written to, until it replaces the output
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
  // The messages go to standard output as one block, or stream there past
  // the limit, under the stream's lock; a second run of a model keeps none.
  diagnostics messages(options.print_messages ? stdout : nullptr);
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
  messages.finish();
  report.messages_error = messages.write_error();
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
