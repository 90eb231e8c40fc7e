// The oracle of the name indexes: every source given is translated twice in
// each output form, once with the indexes that spare long lists their walks
// and once with every search walking its list, and the two translations
// must be identical, output file and messages byte for byte.
//
//   walks_oracle SOURCE...
//
// Prints each source whose translations differ and exits 1 if any does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "driver/driver.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output file and the standard output of one translation.
struct translation_text {
  int status;
  std::string output;
  std::string messages;

  bool operator==(const translation_text&) const = default;
};

translation_text translate(const std::string& source, output_form form, name_lookup lookup) {
  const std::string messages_path = source + ".messages";
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int file = open(messages_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, STDOUT_FILENO);
  close(file);
  run_options options;
  options.form = form;
  options.lookup = lookup;
  const run_report report = translate_path(source.c_str(), options);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  translation_text text{report.status, read_file(source + ".pr"), read_file(messages_path)};
  std::remove((source + ".pr").c_str());
  std::remove(messages_path.c_str());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int differing = 0;
  for (int i = 1; i < argc; ++i) {
    for (output_form form : {output_form::library, output_form::loops}) {
      // Lifted agents are numbered on from run to run: both runs start
      // from the same number.
      const int32_t first_lifted = tmp_proc_counter.load();
      const translation_text indexed = translate(argv[i], form, name_lookup::indexed);
      tmp_proc_counter.store(first_lifted);
      const translation_text walked = translate(argv[i], form, name_lookup::walks);
      if (indexed == walked) continue;
      ++differing;
      std::fprintf(stderr, "%s%s: the indexed and the walked translations differ\n", argv[i],
                   form == output_form::loops ? " (--loops)" : "");
    }
  }
  std::printf("%d sources, %d translations differ\n", argc - 1, differing);
  return differing == 0 ? 0 : 1;
}
