#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "office/lock.hpp"
#include "office/manifest.hpp"
#include "server/cli_error.hpp"

namespace tavrin_host::server {

// What `office info` prints.
struct OfficeInfo {
  office::OfficeManifest manifest;
  std::filesystem::path path;
  std::size_t case_files = 0;
  std::size_t archived = 0;
  std::uint64_t size_on_disk = 0;
  enum class Open { No, Unreadable, Holder } open = Open::No;
  std::optional<office::LockHolder> holder;
};

std::expected<OfficeInfo, CliError> gather_office_info(const std::filesystem::path& path);
// Seven lines, each ending with a line feed.
std::string format_office_info(const OfficeInfo& info);

// "999 bytes", "1.0 KB", "1.5 MB", ... "5000.0 TB".
std::string size_text(std::uint64_t bytes);
// "2026-12-19", or "an unknown date" from the year 10000 on.
std::string creation_date(std::uint64_t created_at);

std::expected<void, CliError> office_info(std::optional<std::filesystem::path> office);
std::expected<void, CliError> office_rename(std::optional<std::filesystem::path> office, const std::string& name);

}  // namespace tavrin_host::server
