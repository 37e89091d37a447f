#pragma once

#include <filesystem>
#include <string>

namespace tavrin_test {

// A file under host/tests/fixtures, found from TAVRIN_SOURCE_DIR or from this checkout.
std::filesystem::path fixture_path(const std::filesystem::path& rel);
std::string read_fixture(const std::filesystem::path& rel);

}  // namespace tavrin_test
