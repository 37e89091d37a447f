/*
 * Finds test data under the source tree named in the environment, or else under the tree this code
 * was compiled from, and reads it as text.
 */
#include "support/fixtures.hpp"

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace tavrin_test {

std::filesystem::path fixture_path(const std::filesystem::path& rel) {
  std::filesystem::path base;
  if (const char* src = std::getenv("TAVRIN_SOURCE_DIR"); src != nullptr && src[0] != '\0') {
    base = std::filesystem::path(src) / "host" / "tests" / "fixtures";
  }
  if (base.empty() || !std::filesystem::exists(base)) {
    // From host/tests/support/fixtures.cpp, two parent steps lead to host/tests.
    base = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
  }
  return base / rel;
}

std::string read_fixture(const std::filesystem::path& rel) { return read_text(fixture_path(rel)); }

}  // namespace tavrin_test
