// The translation driver: one run turns a source file into a Promela file.
//
// A run is one object (translation, in driver/run.cpp) that owns everything
// the run uses: its files, its messages, the model with its arena and
// indexes (model/model.h), the scanner (scanner/scanner.h) and the writer
// (promela/promela.h). It hands each stage what that stage works on, and its
// end releases all of it; only the numbering of lifted agents outlives it.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>

#include "promela/promela.h"

// The statuses of a run: they say only whether the run could use its files
// (and had the memory to); everything found wrong in the source is reported
// on standard output.
constexpr int STATUS_OK = 0;
constexpr int STATUS_NO_SOURCE = 4096;  // the source cannot be opened or read, or is no file
constexpr int STATUS_NO_OUTPUT = 8192;  // no output could be created or written, or no memory

// What stopped a run, for callers that explain a failure.
enum class run_failure {
  none,
  source_not_opened,   // 4096: it cannot be opened, or is neither a regular file nor a terminal
  source_not_read,     // 4096: a read failed in mid-file
  output_not_created,  // 8192: neither FILE.pr nor out.pr can be created
  output_not_written,  // 8192: writing or closing the output failed
  no_memory,           // 8192: the run ran out of memory
  too_many_channels,   // 8192: the loop form's sizes need more channels than SPIN has
};

// Why a file could not be used: an errno, or the run's own words where no
// errno says it.
struct file_problem {
  int error_number = 0;
  const char* words = nullptr;

  const char* text() const;
};

// The stages of a run, in order.
enum class run_stage { opening, parsing, checking, writing, finished };

// What a run did with its files. Filling it in allocates nothing, so that a
// run that ran out of memory can still say so.
struct run_report {
  int status = STATUS_OK;
  run_stage stage = run_stage::opening;  // the stage the run ended in
  run_failure failure = run_failure::none;
  file_problem problem;          // behind the failure
  bool fell_back = false;        // FILE.pr could not be created: the output went to out.pr
  file_problem fallback_reason;  // why FILE.pr could not be created
  int channels_needed = 0;       // with too_many_channels: how many the sizes asked for need
  // What the diagnostics found that changes the model's meaning, and what
  // init starts: a verdict on such a model would be a verdict on another.
  model_flaws flaws;
  bool undefined_calls = false;  // an agent is called but never defined
  bool starts_nothing = false;   // every agent is called by another: init starts no process
  // The errno of a write of the run's messages to standard output that
  // failed (0: all written, or none to write). The model file is not
  // affected by it.
  int messages_error = 0;
};

// Where a run keeps the name of its temporary output file while that file
// exists, for a signal handler that removes it (a handler may read it at any
// moment: path is whole whenever active is set, and keeping it allocates
// nothing). The run fills it; the library installs no handler of its own.
struct temporary_output {
  volatile std::sig_atomic_t active = 0;
  char path[4096];
};

// The two forms of the output: the library's (the JNI entry always writes
// it), and the loop form for verification, in which calls in tail position
// continue the calling process.
enum class output_form { library, loops };

// How a run translates.
struct run_options {
  output_form form = output_form::library;
  loop_sizes sizes;
  name_lookup lookup = name_lookup::indexed;  // walks: the indexes' oracle in the tests
  bool print_messages = true;  // false: the model's diagnostics are not written (a second run of one model)
  temporary_output* temporary = nullptr;  // none: the run's temporary file is named nowhere
  source_map* map = nullptr;  // the loop form: its source map is recorded here
  const loop_observation* observe = nullptr;  // the loop form: what properties look at
};

// One whole run on the path (UTF-8 or any bytes but NUL). A run owns all it
// uses, so runs on several threads go on at once. Its messages reach
// standard output as one block that no other run's lines break up: written
// when the run ends, or, past a megabyte, streamed while the run holds the
// stream's lock (other runs wait for it before they write theirs). The model
// is written to a temporary file beside the output, which replaces the
// output only when it is complete. Whatever ends a run, its files are
// closed, its temporary file is removed (the output is as it was), and
// everything the run took is released.
run_report translate_path(const char* path, const run_options& options = {});

// translate_path, returning the status alone.
int translate_file(const char* path);

// The path of a Java string: its UTF-16 units as UTF-8, a surrogate pair as
// the one character it stands for. False for a path that names no file: one
// that holds U+0000 or a surrogate without its partner. Throws bad_alloc.
bool path_from_utf16(const char16_t* units, std::size_t count, std::string& path);
