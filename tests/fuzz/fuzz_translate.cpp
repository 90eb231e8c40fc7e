// libFuzzer target: arbitrary bytes as a source file, through the same run as
// the library and then in the loop form. Whatever the bytes, each run returns
// 0 and writes a complete Promela file, one that ends with the closing lines
// of the init process (the loop form may instead refuse sizes that need more
// channels than SPIN has, and write nothing). The files are made in a
// temporary folder of the target's own, removed at exit.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"

namespace {

// The fuzzing works in a folder of its own under the system's temporary
// folder ($TMPDIR, else /tmp), made on the first input and removed with
// what is in it when the fuzzer exits.
std::string& work_folder() {
  static std::string folder;
  return folder;
}

void remove_work_folder() {
  const std::string& folder = work_folder();
  if (folder.empty()) return;
  if (DIR* entries = opendir(folder.c_str())) {
    while (dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(entries);
  }
  rmdir(folder.c_str());
}

const std::string& source_path() {
  static const std::string path = [] {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                          "/morlune-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    work_folder() = pattern;
    std::atexit(remove_work_folder);
    return pattern + "/model.pi";
  }();
  return path;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = source_path();
  std::FILE* source = std::fopen(path.c_str(), "wb");
  if (source == nullptr) std::abort();
  std::fwrite(data, 1, size, source);
  std::fclose(source);

  // A whole file ends with the init process: the closing of its atomic
  // block and its own; in the loop form init may go on as an agent, and
  // then ends as that proctype does.
  static const std::string closing = "\t\t}\n}\n";
  auto ends_with = [](const std::string& output, const std::string& end) {
    return output.size() >= end.size() && output.compare(output.size() - end.size(), end.size(), end) == 0;
  };
  auto complete = [&]() { return ends_with(read_file(path + ".pr"), closing); };
  auto loop_complete = [&]() {
    const std::string output = read_file(path + ".pr");
    const std::size_t last = output.find_last_not_of('\n');
    return output.find("\ninit\n{\n") != std::string::npos && last != std::string::npos && output[last] == '}' &&
           output[last - 1] == '\n';
  };
  if (translate_file(path.c_str()) != STATUS_OK || !complete()) std::abort();
  run_options loop_form;
  loop_form.form = output_form::loops;
  const run_report loops = translate_path(path.c_str(), loop_form);
  if (loops.failure == run_failure::too_many_channels) return 0;
  if (loops.status != STATUS_OK || !loop_complete()) std::abort();
  // With its source map recorded, a complete file, and every entry on a line
  // of it (the text itself differs from the run before in the numbers of the
  // lifted agents, which go on from run to run).
  source_map map;
  loop_form.map = &map;
  if (translate_path(path.c_str(), loop_form).status != STATUS_OK || !loop_complete()) std::abort();
  const std::string text = read_file(path + ".pr");
  const long lines = std::count(text.begin(), text.end(), '\n');
  for (const map_line& line : map.lines)
    if (line.line < 1 || line.line > lines) std::abort();
  return 0;
}
