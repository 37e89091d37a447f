#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "util/io_error.hpp"

namespace tavrin_host {

// The whole content of a file. Blocking.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// True when the error says the file (or a folder on its path) is not there.
bool is_not_found(const IoError& error);

}  // namespace tavrin_host
