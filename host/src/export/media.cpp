/*
 * Copies a media folder tree into one flat export folder and works out the name a stored file has
 * in an export. copy_media_dir runs the walk as a blocking job; the walk checks the source,
 * creates the destination, and recurses with the same destination at every level. Files and
 * folders are compared by device and inode, not by path, so that a destination inside the source
 * is recognised. Entries that vanish during the walk are passed over, while other failures end it
 * with a text.
 */
#include "export/media.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "export/record.hpp"
#include "media/media_async.hpp"
#include "media/naming.hpp"
#include "rt/blocking.hpp"
#include "util/io_error.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::export_ {
namespace {

namespace fs = std::filesystem;

// Device and inode number together name a file whatever path leads to it, including hard links.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

std::string os_text(int err) { return IoError::from_errno(err).text(); }

std::string display(const fs::path& path) { return media::repair_utf8(path.native()); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::expected<void, std::string> copy_file(const fs::path& from, const struct stat& from_st, const fs::path& to) {
  // The file may already be its own target (a destination inside the source, a hard link):
  // copying it would truncate it.
  if (struct stat to_st {}; ::stat(to.c_str(), &to_st) == 0 && id_of(to_st) == id_of(from_st)) return {};
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec) return {};
  // The missing file may be the source, removed since it was listed, or part of the target path.
  // Only the first is let pass, so the source is looked up again.
  if (ec == std::errc::no_such_file_or_directory) {
    struct stat again {};
    if (::lstat(from.c_str(), &again) != 0 && errno == ENOENT) return {};
  }
  return std::unexpected(fmt::format("Failed to copy media file: {}", IoError{ec, {}}.text()));
}

std::expected<void, std::string> copy_media_tree(const fs::path& source, const fs::path& destination,
                                                 const FileId& destination_id) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(source.c_str()));
  if (!listing) return std::unexpected(fmt::format("Failed to read media dir: {}", os_text(errno)));
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // has to be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(fmt::format("Failed to read media dir: {}", os_text(errno)));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = source / entry->d_name;
    struct stat st {};
    // lstat reports a symbolic link as itself. It is then neither a folder nor a regular file, so
    // links are skipped.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(fmt::format("Failed to stat {}: {}", display(path), os_text(errno)));
    }
    if (S_ISDIR(st.st_mode)) {
      // Walking the destination would treat files already copied as new sources.
      if (id_of(st) == destination_id) continue;
      if (auto copied = copy_media_tree(path, destination, destination_id); !copied) return copied;
    } else if (S_ISREG(st.st_mode)) {
      // A name that is not UTF-8 keeps its bytes unchanged; media_export_name gives no name for
      // such a file.
      const std::string target = utf8::is_valid(name) ? lowercase_extension(name) : std::string(name);
      if (auto copied = copy_file(path, st, destination / target); !copied) return copied;
    }
  }
}

std::expected<void, std::string> copy_media_dir_now(const fs::path& source, const fs::path& destination) {
  struct stat source_st {};
  if (::stat(source.c_str(), &source_st) != 0) {
    // Checked before the destination is created, so that a missing source leaves no empty folder
    // behind.
    if (errno == ENOENT) return {};
    return std::unexpected(fmt::format("Failed to read media dir: {}", os_text(errno)));
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  struct stat destination_st {};
  // The destination's identity can be read only once it exists, and the walk needs it to recognise
  // that folder.
  if (!ec && ::stat(destination.c_str(), &destination_st) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) return std::unexpected(fmt::format("Failed to create media dir: {}", IoError{ec, {}}.text()));
  return copy_media_tree(source, destination, id_of(destination_st));
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> copy_media_dir(fs::path source, fs::path destination) {
  // The job owns both paths, so it does not depend on the coroutine's parameters while it runs on
  // another thread.
  auto job = [source = std::move(source), destination = std::move(destination)] {
    return copy_media_dir_now(source, destination);
  };
  // Two results are nested: the outer one tells whether the job ran, the inner one is the outcome
  // of the copy.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done) co_return std::unexpected(done.error().text());
  co_return std::move(*done);
}

boost::asio::awaitable<std::optional<std::string>> media_export_name(fs::path dir, std::string id) {
  const auto found = co_await media::find_stored_media_async(std::move(dir), std::move(id));
  if (!found || !found->has_filename()) co_return std::nullopt;
  const std::string name = found->filename().native();
  if (name == "." || name == ".." || !utf8::is_valid(name)) co_return std::nullopt;
  co_return lowercase_extension(name);
}

}  // namespace tavrin_host::export_
