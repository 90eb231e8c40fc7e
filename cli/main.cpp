// morlune FILE...: translates each pi-calculus source into Promela (FILE.pr),
// with the same run as the library, one file after the other in one process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "driver/driver.h"
#include "verify/verify.h"

namespace {

constexpr const char* usage_text =
    "Usage: morlune [--help] [--version] [--loops [--pool N] [--workers K] [--idle-ends] [--no-share] [--map]] [--] FILE...\n"
    "       morlune verify [OPTIONS] MODEL.pi [-- PAN OPTIONS]\n"
    "Translate pi-calculus models into Promela for the SPIN model checker;\n"
    "with verify, let SPIN search a model and print its verdict (see\n"
    "'morlune verify --help').\n"
    "\n"
    "Each FILE is translated into FILE.pr (or out.pr in the current directory\n"
    "when FILE.pr cannot be created). Diagnostics about the models are printed\n"
    "on standard output; files that cannot be read or written are reported on\n"
    "standard error.\n"
    "\n"
    "  --loops   write the form for verification: a call in tail position\n"
    "            continues the calling process instead of starting a new one,\n"
    "            so that SPIN can search recursive models to the end\n"
    "  --pool N  with --loops: N channels in each pool of fresh names (default 7;\n"
    "            fewer where no run draws more names of the pool's signature)\n"
    "  --workers K\n"
    "            with --loops: K worker processes for the agents started on\n"
    "            every round, for each group of agents that call one another\n"
    "            in tail position (default 2)\n"
    "  --idle-ends\n"
    "            with --loops: SPIN end labels where a process is idle (waiting\n"
    "            at the first action of a recursive agent's body, an input), so\n"
    "            that a state in which every process that has not ended is idle\n"
    "            is a valid end state\n"
    "  --no-share\n"
    "            with --loops: every section and proctype written out, also\n"
    "            where agents are alike (equal but for the agents they call\n"
    "            and the numbers in them); by default such sections and\n"
    "            proctypes are written once, with a variable _self that says\n"
    "            which agent a process is in: the same states, and a file that\n"
    "            SPIN and the C compiler take in a fraction of the time where a\n"
    "            model has many such agents\n"
    "  --map     with --loops: write the source map of FILE.pr beside it, as\n"
    "            FILE.pr.map (JSON Lines: what each line of FILE.pr stands for\n"
    "            in the model: the agent, the action as written, its position)\n"
    "\n"
    "Exit status: 0 when every file was translated, 1 when a file could not be\n"
    "read or written (or memory ran out, or standard output could not be\n"
    "written), 2 for a usage error or when the sizes asked for need more than\n"
    "the 255 channels that SPIN has. An interrupted program leaves the\n"
    "FILE.pr of the file under way as it was, and dies by the signal.\n";

// The temporary output of the run under way, for the signal handler.
temporary_output run_temporary;

// SIGINT, SIGTERM, SIGHUP, and the signals that a write of the run itself
// may bring (a closed pipe, a file size limit): the temporary output is
// removed, so that the previous FILE.pr stays as it was, and the program
// dies by the signal as it would have without the handler (SA_RESETHAND has
// restored the default action, SA_NODEFER lets the raised signal act at
// once). Only async-signal-safe calls.
extern "C" void end_by_signal(int signal) {
  if (run_temporary.active) unlink(run_temporary.path);
  raise(signal);
}

constexpr int signals_that_end[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// A signal that the program was started with ignored stays ignored (nohup,
// a job in the background, the test's file size limit).
void remove_temporary_on_signals() {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : signals_that_end) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : signals_that_end) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

std::terminate_handler default_terminate = nullptr;

// std::terminate without an exception under way comes from the runtime's
// own allocation of an exception (bad_alloc included) failing: memory ran
// out so far that not even the report of it could be made. That is the out
// of memory of every other limit: the message, exit status 1. With an
// exception under way (a fault of the program), the runtime's own report and
// abort. The temporary output goes in either case.
[[noreturn]] void end_without_exception() {
  if (run_temporary.active) unlink(run_temporary.path);
  if (std::current_exception() == nullptr) {
    constexpr char message[] = "morlune: out of memory\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
      // Nowhere left to say it: the status does.
    }
    _exit(1);
  }
  if (default_terminate != nullptr) default_terminate();
  std::abort();
}

// Descriptors 0, 1 and 2 are open before anything opens a file, so that no
// file takes one of them and receives what is meant for standard output or
// standard error. A closed one is opened on /dev/null: standard input and
// standard error as they are used, standard output for reading only, so that
// a write to it still fails (EBADF) and the program reports the lost output
// instead of losing it quietly. False when /dev/null cannot be opened.
bool open_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", descriptor == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (opened < 0) return false;
    if (opened != descriptor) {  // the lower ones are open: it cannot be lower
      const bool moved = dup2(opened, descriptor) == descriptor;
      close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

// The source map beside the Promela file that a run wrote, whole or not at
// all: written to a temporary file in the same folder, then renamed. False
// when it could not be written (reported on standard error).
bool write_map(const char* path, const run_report& report, const source_map& map) {
  const std::string promela = report.fell_back ? std::string("out.pr") : std::string(path) + ".pr";
  const std::string target = promela + ".map";
  std::string temporary = target + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    std::fprintf(stderr, "morlune: cannot create %s: %s\n", target.c_str(), std::strerror(errno));
    return false;
  }
  const std::size_t slash = promela.rfind('/');
  const std::string text = map_json_lines(map, slash == std::string::npos ? promela : promela.substr(slash + 1));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  const int error = done < text.size() ? (errno != 0 ? errno : EIO) : 0;
  if (close(descriptor) != 0 || error != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "morlune: cannot write %s: %s\n", target.c_str(), std::strerror(error != 0 ? error : errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Reports on standard error what kept a run from translating path, or where
// its output went instead of FILE.pr. Returns the exit status it calls for.
int explain(const char* path, const run_report& report, const loop_sizes& sizes) {
  const char* reason = report.problem.text();
  const char* output = report.fell_back ? "out.pr" : nullptr;
  switch (report.failure) {
    case run_failure::none:
      if (report.fell_back)
        std::fprintf(stderr, "morlune: cannot create %s.pr: %s; wrote out.pr\n", path,
                     report.fallback_reason.text());
      return 0;
    case run_failure::too_many_channels:
      std::fprintf(stderr,
                   "morlune: cannot translate %s with --loops: with pools of %d it needs %d channels, and SPIN "
                   "has %d; give --pool a smaller N\n",
                   path, sizes.pool, report.channels_needed, spin_channel_limit);
      return 2;
    case run_failure::source_not_opened:
      std::fprintf(stderr, "morlune: cannot open %s: %s\n", path, reason);
      break;
    case run_failure::source_not_read:
      std::fprintf(stderr, "morlune: cannot read %s: %s\n", path, reason);
      break;
    case run_failure::output_not_created:
      std::fprintf(stderr, "morlune: cannot create %s.pr or out.pr: %s\n", path, reason);
      break;
    case run_failure::output_not_written:
      if (output != nullptr)
        std::fprintf(stderr, "morlune: cannot write %s: %s\n", output, reason);
      else
        std::fprintf(stderr, "morlune: cannot write %s.pr: %s\n", path, reason);
      break;
    case run_failure::no_memory:
      std::fprintf(stderr, "morlune: cannot translate %s: %s\n", path, reason);
      break;
  }
  return 1;
}

int usage_error(const char* format, const char* argument) {
  std::fprintf(stderr, format, argument);
  std::fputs("Try 'morlune --help'.\n", stderr);
  return 2;
}

// The value of a size option: a whole number from 1 to 255.
bool size_value(const char* text, int& size) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > spin_channel_limit) return false;
  size = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_standard_descriptors()) {
    std::fprintf(stderr, "morlune: cannot open /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "verify") == 0) return verify_command(argc - 2, argv + 2);
  default_terminate = std::set_terminate(end_without_exception);
  // The files are gathered at the front of argv, in place: nothing before
  // the runs allocates, so that no memory limit ends the program before a
  // run can report it.
  char** files = argv + 1;
  int file_count = 0;
  output_form form = output_form::library;
  loop_sizes sizes;
  const char* size_option = nullptr;  // the first --pool, --workers, --idle-ends, --no-share or --map given
  bool with_map = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (!options_done && argument[0] == '-' && argument[1] != '\0') {
      if (std::strcmp(argument, "--") == 0) {
        options_done = true;
      } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        std::fputs(usage_text, stdout);
        return 0;
      } else if (std::strcmp(argument, "--loops") == 0) {
        form = output_form::loops;
      } else if (std::strcmp(argument, "--pool") == 0 || std::strcmp(argument, "--workers") == 0) {
        const bool pool = std::strcmp(argument, "--pool") == 0;
        if (i + 1 == argc || !size_value(argv[i + 1], pool ? sizes.pool : sizes.workers))
          return usage_error("morlune: %s needs a whole number from 1 to 255\n", argument);
        if (size_option == nullptr) size_option = argument;
        ++i;
      } else if (std::strcmp(argument, "--idle-ends") == 0) {
        sizes.idle_ends = true;
        if (size_option == nullptr) size_option = argument;
      } else if (std::strcmp(argument, "--no-share") == 0) {
        sizes.share = false;
        if (size_option == nullptr) size_option = argument;
      } else if (std::strcmp(argument, "--map") == 0) {
        with_map = true;
        if (size_option == nullptr) size_option = argument;
      } else if (std::strcmp(argument, "--version") == 0) {
        std::puts("morlune " MORLUNE_VERSION);
        return 0;
      } else {
        return usage_error("morlune: unknown option %s\n", argument);
      }
      continue;
    }
    files[file_count++] = argument;  // never ahead of i
  }
  if (size_option != nullptr && form != output_form::loops)
    return usage_error("morlune: %s is an option of --loops\n", size_option);
  if (file_count == 0) {
    std::fputs("morlune: no input file\nTry 'morlune --help'.\n", stderr);
    return 2;
  }

  remove_temporary_on_signals();
  run_options options;
  options.form = form;
  options.sizes = sizes;
  options.temporary = &run_temporary;
  int exit_status = 0;
  int output_error = 0;  // the first write to standard output that failed
  for (int i = 0; i < file_count; ++i) {
    const char* path = files[i];
    try {
      source_map map;
      options.map = with_map ? &map : nullptr;
      const run_report report = translate_path(path, options);
      if (output_error == 0) output_error = report.messages_error;
      exit_status = std::max(exit_status, explain(path, report, sizes));
      if (with_map && report.failure == run_failure::none && !write_map(path, report, map))
        exit_status = std::max(exit_status, 1);
    } catch (const std::exception& error) {
      // The run has released what it took on the exception's way out.
      std::fprintf(stderr, "morlune: cannot translate %s: %s\n", path, error.what());
      exit_status = std::max(exit_status, 1);
    }
  }
  // The diagnostics are the program's output: losing them is no success.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && output_error == 0)
    output_error = errno != 0 ? errno : EIO;
  if (output_error != 0) {
    std::fprintf(stderr, "morlune: cannot write standard output: %s\n", std::strerror(output_error));
    exit_status = std::max(exit_status, 1);
  }
  return exit_status;
}
