/*
 * Names the places inside an office directory and prepares that directory at start. The builders
 * rest on one another, so a changed directory name reaches the paths derived from it, and
 * ensure_office_layout takes its targets from them.
 */
#include "office/layout.hpp"

#include <sys/stat.h>

#include <system_error>

#include "office/folder.hpp"
#include "util/clock.hpp"
#include "util/fsx.hpp"

namespace tavrin_host::office {

namespace fs = std::filesystem;

fs::path manifest_path(const fs::path& root) { return root / kManifestFile; }
fs::path lock_path(const fs::path& root) { return root / kLockFile; }
fs::path folders_path(const fs::path& root) { return root / kFoldersFile; }
fs::path boards_dir(const fs::path& root) { return root / kBoardsDir; }
fs::path board_dir(const fs::path& root, std::string_view folder_id) { return boards_dir(root) / folder_id; }
fs::path board_yjs_dir(const fs::path& root, std::string_view folder_id) {
  return board_dir(root, folder_id) / kYjsDir;
}
fs::path index_yjs_dir(const fs::path& root) { return root / kIndexDir / kYjsDir; }
fs::path board_media_dir(const fs::path& root, std::string_view folder_id) {
  return board_dir(root, folder_id) / kMediaDir;
}
fs::path index_media_root(const fs::path& root) { return root / kIndexDir / kMediaDir; }

std::expected<void, IoError> ensure_office_layout(const fs::path& root) {
  const fs::path dirs[] = {
      root,
      boards_dir(root),
      board_yjs_dir(root, kDefaultFolderId),
      board_media_dir(root, kDefaultFolderId),
      index_yjs_dir(root),
      index_media_root(root) / kImagesDir,
  };
  // Directories that already exist are no error for create_directories, so this can run at each
  // start. The first failure ends the loop and leaves the directories made so far.
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(IoError{ec, {}});
  }
  const auto list = folders_path(root);
  struct stat st {};
  // Just ENOENT leads on to writing the default list. Another stat failure is returned instead, so
  // a list that cannot be examined is not replaced.
  if (::stat(list.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return std::unexpected(IoError::from_errno());
  return fsx::write_file_atomically(list, folder::folders_pretty({folder::default_folder(now_millis())}));
}

}  // namespace tavrin_host::office
