// Locating the shared Yjs reference data from tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ycrdt_test {

// The environment variable wins when its data/yjs directory exists; if it is unset or the
// directory is missing, the fixed path is returned unchecked.
inline std::filesystem::path yjs_data_dir() {
  if (const char* env = std::getenv("TAVRIN_SHARED_DIR")) {
    std::filesystem::path p = std::filesystem::path(env) / "data" / "yjs";
    if (std::filesystem::is_directory(p)) return p;
  }
  return "/work/shared/data/yjs";
}

// A file that cannot be opened gives an empty vector, with no error raised.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ycrdt_test
