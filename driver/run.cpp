// One translation run: open the files, parse, check, write, release.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "checks/checks.h"
#include "driver/driver.h"
#include "model/model.h"
#include "parser/parser.h"
#include "promela/promela.h"
#include "scanner/scanner.h"

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;

namespace {

// fopen accepts a directory for reading on this platform; reading it would
// fail at once, so a directory counts as a source that cannot be opened.
bool is_directory(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

// The output file, written through a buffer large enough that a big model
// costs few system calls. The buffer is the stream's from the start, so the
// stream does not ask the system for a size of its own.
char output_buffer[64 * 1024];

std::FILE* open_output(const char* name) {
  std::FILE* stream = std::fopen(name, "w");
  if (stream != nullptr) std::setvbuf(stream, output_buffer, _IOFBF, sizeof output_buffer);
  return stream;
}

// Why a model whose meaning is uncertain is written in the library's form
// even under --loops; none when the loop form can be written.
const char* library_form_reason() {
  if (flaws.syntax_error) return "syntax errors";
  if (flaws.count_mismatch) return "calls with the wrong number of arguments";
  if (flaws.arity_conflict) return "channels used with two arities";
  return nullptr;
}

// Parse, check and write the model of the opened source.
void translate_streams(output_form form) {
  begin_input(input_stream);
  // The later phases run after a syntax error too.
  if (parse_source() != 0) flaws.syntax_error = true;
  std::fclose(input_stream);
  input_stream = nullptr;
  check_model();
  if (form == output_form::loops) {
    if (const char* reason = library_form_reason()) {
      std::fprintf(stderr, "morlune: --loops: the model has %s; written in the library's form\n", reason);
    } else {
      write_loop_model(agent_table);
      return;
    }
  }
  write_model(agent_table);
  write_init(agent_table);
}

}  // namespace

void reset_run_state() {
  output_stream = nullptr;
  free_channels = nullptr;
  init_channels = nullptr;
  agent_table = nullptr;
  agent_table_tail = nullptr;
  flaws = {};
}

run_report translate_path(const char* path, const std::function<void()>& path_copied, output_form form) {
  run_report report;
  auto release_path = [&] {
    if (path_copied) path_copied();
  };

  input_stream = std::fopen(path, "r");
  if (input_stream != nullptr && is_directory(input_stream)) {
    std::fclose(input_stream);
    input_stream = nullptr;
    errno = EISDIR;
  }
  if (input_stream == nullptr) {
    report.error_number = errno;
    release_path();
    report.status = STATUS_NO_SOURCE;
    return report;
  }

  report.output_name = std::string(path) + ".pr";
  output_stream = open_output(report.output_name.c_str());
  int open_error = errno;
  release_path();
  if (output_stream == nullptr) {
    output_stream = open_output("out.pr");
    if (output_stream == nullptr) {
      std::fclose(input_stream);
      input_stream = nullptr;
      report.error_number = open_error;
      report.status = STATUS_NO_OUTPUT;
      return report;
    }
    report.output_name = "out.pr";
  }

  try {
    translate_streams(form);
  } catch (const std::bad_alloc&) {
    std::fputs("morlune: out of memory\n", stderr);
    if (input_stream != nullptr) std::fclose(input_stream);
    input_stream = nullptr;
  }
  free_model();

  // A full disk shows up here: it is no success.
  bool write_error = std::ferror(output_stream) != 0;
  int write_errno = errno;
  if (std::fclose(output_stream) != 0 && !write_error) {
    write_error = true;
    write_errno = errno;
  }
  reset_run_state();
  std::fflush(stdout);  // the host sees each run's diagnostics at once
  if (write_error) {
    report.status = STATUS_NO_OUTPUT;
    report.write_failed = true;
    report.error_number = write_errno;
  }
  return report;
}

int translate_file(const char* path) { return translate_path(path).status; }
