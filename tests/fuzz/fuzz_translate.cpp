// libFuzzer target: arbitrary bytes as a source file, through the same run as
// the library. Whatever the bytes, the run returns 0 and writes a complete
// Promela file, one that ends with the closing lines of the init process.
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

  if (translate_file(path.c_str()) != STATUS_OK) std::abort();

  static const std::string closing = "\t\t}\n}\n";
  std::string output = read_file(path + ".pr");
  if (output.size() < closing.size() || output.compare(output.size() - closing.size(), closing.size(), closing) != 0)
    std::abort();
  return 0;
}
