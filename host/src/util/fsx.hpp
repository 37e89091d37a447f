#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "util/io_error.hpp"

namespace tavrin_host::fsx {

// Writes `bytes` to "<target>.tmp", syncs it, renames it over `target` and syncs the directory,
// so readers only ever see the old content or the new. Blocking.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Writes all of `bytes` to `fd`, going on after short writes and interrupts. Blocking.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);

// True when the directory can be listed and has at least one entry. Blocking.
bool dir_has_entries(const std::filesystem::path& dir);

// Sum of the sizes of the regular files below `dir`; links are never followed. Blocking.
std::uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace tavrin_host::fsx
