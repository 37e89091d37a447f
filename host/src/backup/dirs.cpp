/*
 * Finds, orders and deletes dated backup directories by scanning one parent directory. The listing
 * functions share one scan and differ in the callback that cuts a suffix off the name; what the
 * callback leaves must be a stamp in full, or the entry is dropped. Only list_backups sorts its
 * result, so a caller of the others that needs an order passes theirs to sort_backup_paths. A
 * directory that cannot be listed gives an empty list, and a failed removal gives a log line.
 */
#include "backup/dirs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "media/naming.hpp"
#include "util/io_error.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrin_host::backup";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The part of `remainder` that must be a stamp, or none when the entry does not qualify.
using StampOf = std::function<std::optional<std::string_view>(std::string_view remainder)>;

bool is_directory(const fs::path& dir, const dirent& entry) {
  // Some file systems leave the type unknown in the listing. Only then is lstat asked, which,
  // unlike stat, describes a symbolic link itself and so keeps it out.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::lstat((dir / entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<fs::path> select_backups(const fs::path& dir, const StampOf& stamp_of) {
  std::vector<fs::path> out;
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return out;
  // readdir reports a failed read as the end of the listing: nothing further can be read then.
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kBackupPrefix) || !utf8::is_valid(name)) continue;
    const auto stamp = stamp_of(name.substr(kBackupPrefix.size()));
    // The whole remainder must be the stamp: a 16-character stamp with ".partial" still on it is
    // 24 characters long and fails here.
    if (!stamp || !is_backup_stamp(*stamp)) continue;
    if (!is_directory(dir, *entry)) continue;
    out.push_back(dir / entry->d_name);
  }
  return out;
}

std::optional<std::string_view> without_suffix(std::string_view remainder, std::string_view suffix) {
  if (!remainder.ends_with(suffix)) return std::nullopt;
  return remainder.substr(0, remainder.size() - suffix.size());
}

}  // namespace

bool is_backup_stamp(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && !is_digit(text[i])) return false;
  }
  return true;
}

std::vector<fs::path> list_backups(const fs::path& dir, std::string_view suffix) {
  auto paths = select_backups(dir, [suffix](std::string_view rest) { return without_suffix(rest, suffix); });
  sort_backup_paths(paths);
  return paths;
}

std::vector<fs::path> complete_backups(const fs::path& dir) {
  return select_backups(dir, [](std::string_view rest) { return std::optional<std::string_view>(rest); });
}

std::vector<fs::path> finished_backups(const fs::path& dir) {
  return select_backups(dir, [](std::string_view rest) {
    // A name without the suffix is tried whole, so a bare stamp passes as well.
    return std::optional<std::string_view>(without_suffix(rest, kIncompleteSuffix).value_or(rest));
  });
}

void sort_backup_paths(std::vector<fs::path>& paths) {
  // Comparing components puts "a/x" before "a-b/x"; comparing whole strings would reverse them,
  // because '-' sorts before '/'.
  std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
}

void remove_backup(const fs::path& path) {
  std::error_code ec;
  const auto removed = fs::remove_all(path, ec);
  const std::string shown = media::repair_utf8(path.native());
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      log::warn(kTarget, "Cannot remove the backup {}: {}", shown, IoError{ec, {}}.text());
    }
    return;
  }
  // remove_all returns 0 without an error for a path that does not exist, so the count tells a
  // real removal from a backup already gone.
  if (removed > 0) log::info(kTarget, "Removed the backup {}", shown);
}

}  // namespace tavrin_host::backup
