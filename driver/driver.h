// The translation driver: one run turns a source file into a Promela file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The statuses of a run: they say only whether the two files could be used;
// everything found wrong in the source is reported on standard output.
constexpr int STATUS_OK = 0;
constexpr int STATUS_NO_SOURCE = 4096;  // the source cannot be opened (or is no file)
constexpr int STATUS_NO_OUTPUT = 8192;  // no output file could be created or written

// The source file of the current run (the writers' stream is output_stream).
extern std::FILE* input_stream;

// What a run did with its files, for callers that explain a failure.
struct run_report {
  int status = STATUS_OK;
  int error_number = 0;      // errno behind a non-zero status
  bool write_failed = false; // 8192 because writing or closing the output failed
  std::string output_name;   // the output file written (or that could not be written)
};

// The two forms of the output: the library's (the JNI entry always writes
// it), and the loop form for verification, in which calls in tail position
// continue the calling process.
enum class output_form { library, loops };

// One whole run on the 8-bit path. path_copied, if given, is called exactly
// once, as soon as the run needs the caller's path text no longer: before it
// returns 4096, otherwise right after the first attempt to open the output.
run_report translate_path(const char* path, const std::function<void()>& path_copied = {},
                          output_form form = output_form::library);

// translate_path, returning the status alone.
int translate_file(const char* path);

// Clears the process-wide state of a run (the agent table, the channel lists,
// the output stream); the numbering of lifted agents carries on.
void reset_run_state();
