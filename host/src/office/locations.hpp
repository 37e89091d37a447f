#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tavrin_host::office {

// One form for a path that may not exist yet: its longest existing leading part canonical (links,
// "." and ".." resolved), the missing rest appended as written. Never fails. Blocking.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The first known office (normalised) that contains `path` or lies inside it, component by
// component; equal paths do not overlap. Blocking.
std::optional<std::filesystem::path> overlapping_office(const std::filesystem::path& path,
                                                        std::span<const std::filesystem::path> known);

// "Dropbox", "iCloud Drive", "OneDrive" or "Google Drive" when a file-syncing service's folder
// holds `path`. Blocking.
std::optional<std::string_view> cloud_sync_provider(const std::filesystem::path& path);

}  // namespace tavrin_host::office
