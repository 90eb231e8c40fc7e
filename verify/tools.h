// The outside tools of a verification (spin, the C compiler, pan) and the
// files they work in: programs started without a shell, each with its output
// in a log file of the work folder, and the folder removed at the end.
#pragma once

#include <string>
#include <vector>

// How a tool ended.
struct tool_result {
  bool started = false;  // false: it could not be started
  bool exited = false;   // it exited (status), else it was killed by a signal
  int status = 0;
  bool timed_out = false;  // it ran past its time limit and was killed

  bool succeeded() const { return started && exited && status == 0; }
};

// The path of program: as given where it holds a slash, else the first
// executable of that name on PATH; empty when there is none.
std::string find_program(const std::string& program);

// An interrupt (SIGINT, SIGTERM, SIGHUP) while a verification runs: the
// tool running is stopped, and run_tool throws this once it has ended, so
// that the work folder is removed on the way out; the caller then dies by
// the signal.
struct interrupted {
  int signal;
};

// Takes SIGINT, SIGTERM and SIGHUP over for the verification: each is handed
// on to a tool that runs in a process group of its own, and ends the
// verification after the tool.
void catch_interrupts();

// Ends the process by signal, as if the handler had not been there.
[[noreturn]] void die_by(int signal);

// Runs argv[0] (a path) with argv in folder, its standard input on
// /dev/null and its standard output and error in the file log (created or
// emptied). With own_group, it runs in a process group of its own (pan's
// multi-core search signals its whole group when it fails). Waits for it;
// throws interrupted when an interrupt came. With a time_limit (seconds,
// more than 0), a tool still running after it is killed (SIGKILL) and its
// result is timed_out; it is killed at an interrupt too.
tool_result run_tool(const std::vector<std::string>& argv, const std::string& folder, const std::string& log,
                     bool own_group = false, double time_limit = 0);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes text to path; false when that fails.
bool write_file(const std::string& path, const std::string& text);

// A temporary folder of one verification, removed with everything in it
// when the object ends.
class work_folder {
 public:
  work_folder();  // empty path() when none could be made
  work_folder(const work_folder&) = delete;
  work_folder& operator=(const work_folder&) = delete;
  ~work_folder();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The time since the process started the clock, in seconds.
double seconds_since(double start);
double clock_now();
