// morlune FILE...: translates each pi-calculus source into Promela (FILE.pr),
// with the same run as the library, one file after the other in one process.
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/driver.h"

namespace {

constexpr const char* usage_text =
    "Usage: morlune [--help] [--version] [--loops] [--] FILE...\n"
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
    "\n"
    "Exit status: 0 when every file was translated, 1 when a file could not be\n"
    "read or written, 2 for a usage error.\n";

void explain_failure(const char* path, const run_report& report) {
  const char* reason = std::strerror(report.error_number);
  if (report.status == STATUS_NO_SOURCE)
    std::fprintf(stderr, "morlune: cannot open %s: %s\n", path, reason);
  else if (report.write_failed)
    std::fprintf(stderr, "morlune: cannot write %s: %s\n", report.output_name.c_str(), reason);
  else
    std::fprintf(stderr, "morlune: cannot create %s.pr or out.pr: %s\n", path, reason);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> files;
  output_form form = output_form::library;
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
      } else if (std::strcmp(argument, "--version") == 0) {
        std::puts("morlune " MORLUNE_VERSION);
        return 0;
      } else {
        std::fprintf(stderr, "morlune: unknown option %s\n", argument);
        std::fputs("Try 'morlune --help'.\n", stderr);
        return 2;
      }
      continue;
    }
    files.push_back(argument);
  }
  if (files.empty()) {
    std::fputs("morlune: no input file\nTry 'morlune --help'.\n", stderr);
    return 2;
  }

  int exit_status = 0;
  for (const char* path : files) {
    run_report report = translate_path(path, {}, form);
    if (report.status != STATUS_OK) {
      explain_failure(path, report);
      exit_status = 1;
    }
  }
  return exit_status;
}
