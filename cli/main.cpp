// morlune FILE...: translates each pi-calculus source into Promela (FILE.pr),
// with the same run as the library, one file after the other in one process.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "driver/driver.h"
#include "verify/verify.h"

namespace {

constexpr const char* usage_text =
    "Usage: morlune [--help] [--version] [--loops [--pool N] [--workers K]] [--] FILE...\n"
    "Translate pi-calculus models into Promela for the SPIN model checker.\n"
    "\n"
    "Each FILE is translated into FILE.pr (or out.pr in the current directory\n"
    "when FILE.pr cannot be created). Diagnostics about the models are printed\n"
    "on standard output; files that cannot be read or written are reported on\n"
    "standard error.\n"
    "\n"
    "  --loops   write the form for verification: a call in tail position\n"
    "            continues the calling process instead of starting a new one,\n"
    "            so that SPIN can search recursive models to the end\n"
    "  --pool N  with --loops: N channels in each pool of fresh names (default 7)\n"
    "  --workers K\n"
    "            with --loops: K worker processes for the agents started on\n"
    "            every round, for each group of agents that call one another\n"
    "            in tail position (default 2)\n"
    "\n"
    "Exit status: 0 when every file was translated, 1 when a file could not be\n"
    "read or written (or memory ran out), 2 for a usage error or when the\n"
    "sizes asked for need more than the 255 channels that SPIN has.\n";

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
  if (argc > 1 && std::strcmp(argv[1], "verify") == 0) return verify_command(argc - 2, argv + 2);
  std::vector<const char*> files;
  output_form form = output_form::library;
  loop_sizes sizes;
  const char* size_option = nullptr;  // the first --pool or --workers given
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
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
      } else if (std::strcmp(argument, "--version") == 0) {
        std::puts("morlune " MORLUNE_VERSION);
        return 0;
      } else {
        return usage_error("morlune: unknown option %s\n", argument);
      }
      continue;
    }
    files.push_back(argument);
  }
  if (size_option != nullptr && form != output_form::loops)
    return usage_error("morlune: %s is an option of --loops\n", size_option);
  if (files.empty()) {
    std::fputs("morlune: no input file\nTry 'morlune --help'.\n", stderr);
    return 2;
  }

  run_options options;
  options.form = form;
  options.sizes = sizes;
  int exit_status = 0;
  for (const char* path : files) {
    try {
      exit_status = std::max(exit_status, explain(path, translate_path(path, options), sizes));
    } catch (const std::exception& error) {
      // The run has released what it took on the exception's way out.
      std::fprintf(stderr, "morlune: cannot translate %s: %s\n", path, error.what());
      exit_status = 1;
    }
  }
  return exit_status;
}
