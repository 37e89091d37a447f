#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "office/folder.hpp"
#include "rt/async_mutex.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::folder {

// A running host's handle on folders.json: holding its lock gives the exclusive right to read and
// rewrite the file. One per HTTP router, shared by its handlers; the list itself is never cached.
class FolderStore {
 public:
  explicit FolderStore(std::filesystem::path path) : path_(std::move(path)) {}
  FolderStore(const FolderStore&) = delete;
  FolderStore& operator=(const FolderStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Waits for the lock; hold the guard from the read to the end of the write.
  boost::asio::awaitable<rt::AsyncMutex::Guard> lock() { return mutex_.lock(); }

 private:
  std::filesystem::path path_;
  rt::AsyncMutex mutex_;
};

// The store of an office directory (root/folders.json).
std::shared_ptr<FolderStore> make_folder_store(const std::filesystem::path& office_root);

// Reads, parses and sorts folders.json on the blocking pool; takes no lock. A missing file is
// the empty list; a failed blocking job reads "background task failed".
boost::asio::awaitable<std::expected<FolderList, IoError>> read_folders_json(std::filesystem::path path);

// Serialises the (sorted) list here and stores it atomically on the blocking pool; takes no lock.
boost::asio::awaitable<std::expected<void, IoError>> write_folders_json(std::filesystem::path path,
                                                                       const FolderList& folders);

// The list under the store's lock, so it never reads in the middle of a change.
boost::asio::awaitable<std::expected<FolderList, IoError>> load_folders(FolderStore& store);

// One change of the list: lock, read, change, sort, write, unlock. `change` returns false when
// it finds nothing to change; nothing is written then. Yields whether the list was written.
boost::asio::awaitable<std::expected<bool, IoError>> edit_folders(FolderStore& store,
                                                                 std::function<bool(FolderList&)> change);

}  // namespace tavrin_host::folder
