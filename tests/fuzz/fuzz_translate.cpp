// libFuzzer target: arbitrary bytes as a source file, through the same run as
// the library and then in the loop form. Whatever the bytes, each run returns
// 0 and writes a complete Promela file, one that ends with the closing lines
// of the init process (the loop form may instead refuse sizes that need more
// channels than SPIN has, and write nothing).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"

namespace {

const std::string& source_path() {
  static const std::string path = "/tmp/morlune-fuzz-" + std::to_string(getpid()) + ".pi";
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

  static const std::string closing = "\t\t}\n}\n";
  auto complete = [&]() {
    std::string output = read_file(path + ".pr");
    return output.size() >= closing.size() &&
           output.compare(output.size() - closing.size(), closing.size(), closing) == 0;
  };
  if (translate_file(path.c_str()) != STATUS_OK || !complete()) std::abort();
  run_options loop_form;
  loop_form.form = output_form::loops;
  const run_report loops = translate_path(path.c_str(), loop_form);
  if (loops.failure == run_failure::too_many_channels) return 0;
  if (loops.status != STATUS_OK || !complete()) std::abort();
  return 0;
}
