/*
 * Copies a byte source into a media folder under a new id, and later finds the stored file by that
 * id. A copy runs from start through rounds of filling the free buffer space, counting the bytes
 * and writing a full buffer, to finish; save_media drives that loop for a ByteSource and then asks
 * for the preview. Progress sits in one heap State, whose done flag tells the destructor whether
 * to remove the file, so an early return on an error is enough to clean up.
 */
#include "media/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "media/naming.hpp"
#include "media/preview.hpp"
#include "util/fsx.hpp"
#include "util/ids.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooLargeText = "The file is larger than the host takes.";
constexpr std::string_view kReadFailedText = "Cannot read the file: {}";
constexpr std::string_view kWriteFailedText = "Cannot write the copy: {}";

MediaStoreError write_failed(IoError cause) { return {MediaStoreError::Kind::WriteFailed, std::move(cause)}; }

}  // namespace

std::string MediaStoreError::text() const {
  switch (kind) {
    case Kind::TooLarge: return std::string(kTooLargeText);
    case Kind::ReadFailed: return fmt::format(fmt::runtime(kReadFailedText), cause.text());
    case Kind::WriteFailed: return fmt::format(fmt::runtime(kWriteFailedText), cause.text());
  }
  return {};
}

// --- FileSource ---

std::expected<FileSource, IoError> FileSource::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  return FileSource(fd);
}

// The source gives up its descriptor, so that its destructor does not close the one now owned
// here.
FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats a read that a signal interrupted before it moved any bytes; a short count or the 0 at
// the end of the file goes to the caller as it is.
std::expected<std::size_t, IoError> FileSource::read(std::span<std::byte> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno());
  }
}

// --- MediaCopy ---

struct MediaCopy::State {
  StoredMedia stored;
  // None means the copy has no size limit.
  std::optional<std::uint64_t> limit;
  // -1 while no file is open, which keeps abandon from closing a descriptor twice.
  int fd = -1;
  std::vector<std::byte> buffer = std::vector<std::byte>(kCopyBufferSize);
  // Bytes waiting at the front of the buffer; space() begins right after them.
  std::size_t filled = 0;
  // Set once the file is either complete or removed; until then the destructor calls abandon.
  bool done = false;
};

MediaCopy::MediaCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaCopy::MediaCopy(MediaCopy&&) noexcept = default;

// A moved-from copy has a null state and owns no file, so only the last holder can remove an
// unfinished one.
MediaCopy::~MediaCopy() {
  if (state_ && !state_->done) abandon();
}

std::expected<MediaCopy, MediaStoreError> MediaCopy::start(const fs::path& office_dir, const MediaScope& scope,
                                                           std::string_view file_name, std::string_view content_type,
                                                           std::optional<std::uint64_t> limit) {
  const MediaKind kind = kind_for_content_type(content_type);
  auto state = std::make_unique<State>();
  state->limit = limit;
  StoredMedia& stored = state->stored;
  stored.item = MediaItem{new_id(), kind, repair_utf8(file_name), repair_utf8(content_type), 0};
  stored.dir = media_dir(scope, office_dir, kind);
  // Without a side make_preview returns at once, so videos and other files get no preview.
  if (kind == MediaKind::Images) stored.preview_side = preview_side(scope);

  std::error_code ec;
  fs::create_directories(stored.dir, ec);
  if (ec) return std::unexpected(write_failed(IoError{ec, {}}));

  stored.path = stored.dir / media_file_name(stored.item.id, file_name);
  state->fd = ::open(stored.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (state->fd < 0) {
    // The error is read before unlink, which may overwrite errno.
    const IoError cause = IoError::from_errno();
    ::unlink(stored.path.c_str());
    return std::unexpected(write_failed(cause));
  }
  return MediaCopy(std::move(state));
}

std::span<std::byte> MediaCopy::space() { return std::span(state_->buffer).subspan(state_->filled); }

// A piece larger than the free space is taken in part, and the caller offers the rest after
// write_buffered. With 262,000 bytes buffered, 144 are free, so a piece of 1,000 returns 144 and
// leaves 856.
std::expected<std::size_t, MediaStoreError> MediaCopy::take(std::span<const std::byte> piece) {
  const std::span<std::byte> free = space();
  const std::size_t n = std::min(free.size(), piece.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(free.data(), piece.data(), n);
  if (auto counted = added(n); !counted) return std::unexpected(counted.error());
  return n;
}

bool MediaCopy::buffer_full() const { return state_->filled == state_->buffer.size(); }

// The size is the running total of the whole file, not of the buffer. With a limit of 104,857,600
// a file of exactly that size passes and one more byte fails. On failure filled stays as it was,
// so the surplus bytes are not queued for writing.
std::expected<void, MediaStoreError> MediaCopy::added(std::size_t n) {
  State& s = *state_;
  s.stored.item.size += n;
  if (s.limit && s.stored.item.size > *s.limit) return std::unexpected(MediaStoreError{MediaStoreError::Kind::TooLarge, {}});
  s.filled += n;
  return {};
}

std::expected<void, MediaStoreError> MediaCopy::write_buffered() {
  State& s = *state_;
  auto written = fsx::write_all(s.fd, std::string_view(reinterpret_cast<const char*>(s.buffer.data()), s.filled));
  if (!written) return std::unexpected(write_failed(written.error()));
  // Reset only after a successful write, which makes the whole buffer free again.
  s.filled = 0;
  return {};
}

// Flushes, closes, and only then marks the copy done. A failure in either step leaves done false,
// so the destructor still removes the partial file.
std::expected<StoredMedia, MediaStoreError> MediaCopy::finish() {
  State& s = *state_;
  if (auto written = write_buffered(); !written) return std::unexpected(written.error());
  const int fd = s.fd;
  // Cleared before the close, because a descriptor must not be closed again by abandon even when
  // close reports an error.
  s.fd = -1;
  // A close can report a late write error, so its result decides whether the copy counts as
  // complete; an interrupted close is accepted.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(write_failed(IoError::from_errno()));
  s.done = true;
  return s.stored;
}

void MediaCopy::abandon() {
  State& s = *state_;
  if (s.done) return;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  ::unlink(s.stored.path.c_str());
  s.done = true;
}

const fs::path& MediaCopy::path() const { return state_->stored.path; }

// --- save_media ---

std::expected<MediaItem, MediaStoreError> save_media(const fs::path& office_dir, const MediaScope& scope,
                                                     std::string_view file_name, std::string_view content_type,
                                                     ByteSource& source, std::optional<std::uint64_t> limit) {
  auto copy = MediaCopy::start(office_dir, scope, file_name, content_type, limit);
  if (!copy) return std::unexpected(copy.error());
  for (;;) {
    // The buffer must be emptied first: reading into an empty span would return 0 and look like
    // the end of the file.
    if (copy->buffer_full()) {
      if (auto written = copy->write_buffered(); !written) return std::unexpected(written.error());
    }
    auto n = source.read(copy->space());
    if (!n) return std::unexpected(MediaStoreError{MediaStoreError::Kind::ReadFailed, n.error()});
    if (*n == 0) break;
    if (auto counted = copy->added(*n); !counted) return std::unexpected(counted.error());
  }
  auto stored = copy->finish();
  if (!stored) return std::unexpected(stored.error());
  // The result is ignored, since the upload is already stored and stands without a preview.
  make_preview(*stored);
  return stored->item;
}

bool make_preview(const StoredMedia& stored) {
  if (!stored.preview_side) return false;
  try {
    return make_board_preview(stored.dir, stored.item.id, stored.path, *stored.preview_side);
  } catch (...) {
    return false;
  }
}

// --- find_stored_media ---

std::optional<fs::path> find_stored_media(const fs::path& dir, std::string_view id) {
  const fs::path bare = dir / std::string(id);
  struct stat st {};
  if (::stat(bare.c_str(), &st) == 0) return bare;

  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return std::nullopt;
  const std::string prefix = std::string(id) + ".";
  const std::string preview = preview_file_name(id);
  std::optional<fs::path> found;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string name = repair_utf8(entry->d_name);
    if (name.starts_with(prefix) && name != preview) {
      // Built from the raw directory bytes rather than the repaired name, so the path still opens
      // when the name is not valid UTF-8.
      found = dir / entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace tavrin_host::media
