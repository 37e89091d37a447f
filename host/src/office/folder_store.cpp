/*
 * Connects the stored list of case files with coroutines: reading and writing run as jobs on the
 * blocking pool while the caller awaits the result. load_folders and edit_folders take the store's
 * lock and hold it across their awaits. The JSON functions beneath them take no lock, so a caller
 * that uses them directly must bring its own exclusion.
 */
#include "office/folder_store.hpp"

#include "office/layout.hpp"
#include "rt/blocking.hpp"
#include "util/fsx.hpp"

namespace tavrin_host::folder {

namespace asio = boost::asio;

std::shared_ptr<FolderStore> make_folder_store(const std::filesystem::path& office_root) {
  return std::make_shared<FolderStore>(office::folders_path(office_root));
}

asio::awaitable<std::expected<FolderList, IoError>> read_folders_json(std::filesystem::path path) {
  auto job = [path = std::move(path)] { return read_folders_file(path); };
  auto result = co_await rt::run_blocking(std::move(job));
  // Two results are nested here: the outer one tells whether the job itself ran, the inner one,
  // moved out below, carries the I/O error of the read.
  if (!result) co_return std::unexpected(IoError::other(result.error().text()));
  co_return std::move(*result);
}

namespace {

asio::awaitable<std::expected<void, IoError>> store_bytes(std::filesystem::path path, std::string bytes) {
  auto job = [path = std::move(path), bytes = std::move(bytes)] { return fsx::write_file_atomically(path, bytes); };
  auto result = co_await rt::run_blocking(std::move(job));
  if (!result) co_return std::unexpected(IoError::other(result.error().text()));
  co_return std::move(*result);
}

}  // namespace

// Not a coroutine itself: the list is serialised at the call, so the caller's list need not outlive it.
asio::awaitable<std::expected<void, IoError>> write_folders_json(std::filesystem::path path,
                                                                const FolderList& folders) {
  return store_bytes(std::move(path), folders_pretty(folders));
}

asio::awaitable<std::expected<FolderList, IoError>> load_folders(FolderStore& store) {
  auto guard = co_await store.lock();
  co_return co_await read_folders_json(store.path());
}

asio::awaitable<std::expected<bool, IoError>> edit_folders(FolderStore& store,
                                                          std::function<bool(FolderList&)> change) {
  // The guard lives in the coroutine frame until the end, through both awaits. Without it, two
  // edits could read the same list and the later write would drop the earlier change.
  auto guard = co_await store.lock();
  auto folders = co_await read_folders_json(store.path());
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  if (!change(*folders)) co_return false;
  sort_folders(*folders);
  auto written = co_await write_folders_json(store.path(), *folders);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return true;
}

}  // namespace tavrin_host::folder
