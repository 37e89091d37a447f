#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The server's dated backup directories: "tavrin-backup-" + stamp, + ".incomplete" for a
// finished run that missed something, + ".partial" while a run writes. Only real directories
// with UTF-8 names count; symbolic links never do. Every call here is blocking.
namespace tavrin_host::backup {

inline constexpr std::string_view kBackupPrefix = "tavrin-backup-";
inline constexpr std::string_view kPartialSuffix = ".partial";
inline constexpr std::string_view kIncompleteSuffix = ".incomplete";

// Exactly eight ASCII digits, "T", six digits, "Z". The digits are not read as a date.
bool is_backup_stamp(std::string_view text);

// The backups of `dir` whose name ends in `suffix`, sorted; none when `dir` cannot be listed.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& dir, std::string_view suffix);
// The complete backups (no suffix), in listing order.
std::vector<std::filesystem::path> complete_backups(const std::filesystem::path& dir);
// Every finished backup, complete or ".incomplete", in listing order.
std::vector<std::filesystem::path> finished_backups(const std::filesystem::path& dir);

// Oldest first: component by component, bytes compared; stable.
void sort_backup_paths(std::vector<std::filesystem::path>& paths);

// Removes the backup with everything in it, following no link; logs "Removed the backup {}" or
// "Cannot remove the backup {}: {}". A backup already gone is passed over silently.
void remove_backup(const std::filesystem::path& path);

}  // namespace tavrin_host::backup
