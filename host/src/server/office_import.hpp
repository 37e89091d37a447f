#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "server/cli_error.hpp"

namespace tavrin_host::server {

// Copies an office (by default the one the invoking account's desktop app opened last) into the
// place the service serves, setting aside an office already there when `replace`. Never deletes an
// office.
std::expected<void, CliError> import_office(std::optional<std::filesystem::path> from,
                                            std::optional<std::filesystem::path> into, bool replace);

// Creates `staging` and copies office.json, folders.json, boards and index of `source` into it.
std::expected<void, std::error_code> copy_office_tree(const std::filesystem::path& source,
                                                      const std::filesystem::path& staging);

// Copies one file (bytes, permission bits, modification time) or one directory tree; symbolic
// links and special files are passed over.
std::expected<void, std::error_code> copy_tree_keeping_times(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);

// Gives `dir` and everything in it the owner and group of `parent`, never following links.
std::expected<void, std::error_code> hand_to_parent_owner(const std::filesystem::path& dir,
                                                          const std::filesystem::path& parent);

}  // namespace tavrin_host::server
