#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/media_types.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::media {

// The most file bytes an upload stores: 100 MiB.
inline constexpr std::uint64_t kUploadLimit = 104'857'600ULL;
// The one copy buffer: 256 KiB.
inline constexpr std::size_t kCopyBufferSize = 262'144;

// Where the bytes of a file come from: an upload's file part, or a local file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills at most `into.size()` bytes and returns how many; 0 at the end of the file.
  virtual std::expected<std::size_t, IoError> read(std::span<std::byte> into) = 0;
};

// A local file as a source (the desktop import). Blocking.
class FileSource final : public ByteSource {
 public:
  static std::expected<FileSource, IoError> open(const std::filesystem::path& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;
  std::expected<std::size_t, IoError> read(std::span<std::byte> into) override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_;
};

struct MediaStoreError {
  enum class Kind { TooLarge, ReadFailed, WriteFailed };
  Kind kind;
  IoError cause;  // empty for TooLarge

  // "The file is larger than the host takes.", "Cannot read the file: {}", "Cannot write the copy: {}".
  std::string text() const;
};

// A stored file whose bytes are complete, with what its preview needs.
struct StoredMedia {
  MediaItem item;
  std::filesystem::path dir;
  std::filesystem::path path;
  std::optional<unsigned> preview_side;  // pictures only
};

// One file being copied into a media folder through one 256 KiB buffer. The caller reads from
// its source into `space()` and reports the bytes with `added`; `write_buffered`, `finish` and
// `abandon` touch the disk and belong on the blocking pool. An unfinished copy is removed.
class MediaCopy {
 public:
  // Creates the media folder (and its parents) and the stored file under a new media id.
  static std::expected<MediaCopy, MediaStoreError> start(const std::filesystem::path& office_dir,
                                                         const MediaScope& scope, std::string_view file_name,
                                                         std::string_view content_type,
                                                         std::optional<std::uint64_t> limit);
  MediaCopy(MediaCopy&&) noexcept;
  MediaCopy& operator=(MediaCopy&&) = delete;
  ~MediaCopy();

  // The free part of the buffer; empty when it is full and must be written first.
  std::span<std::byte> space();
  // Copies as much of `piece` as fits into the buffer and counts it; returns how much it took.
  std::expected<std::size_t, MediaStoreError> take(std::span<const std::byte> piece);
  // Counts `n` bytes just read into `space()`. Crossing the limit is TooLarge; the caller then abandons.
  std::expected<void, MediaStoreError> added(std::size_t n);
  bool buffer_full() const;
  std::expected<void, MediaStoreError> write_buffered();
  // Writes what is buffered and closes the file.
  std::expected<StoredMedia, MediaStoreError> finish();
  // Removes the stored file, ignoring whether that works.
  void abandon();

  const std::filesystem::path& path() const;

 private:
  struct State;
  explicit MediaCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Copies `source` into the media folder of `scope` under a new media id and, for a picture,
// writes its preview; the file name and type are answered as given (invalid UTF-8 repaired).
// Blocking: run it on the blocking pool.
std::expected<MediaItem, MediaStoreError> save_media(const std::filesystem::path& office_dir, const MediaScope& scope,
                                                     std::string_view file_name, std::string_view content_type,
                                                     ByteSource& source, std::optional<std::uint64_t> limit);

// Runs the preview job of a stored picture; any failure, an exception included, means no preview.
bool make_preview(const StoredMedia& stored);

// The stored file of `id` in `dir` (never its preview), or none; every error reads as none. Blocking.
std::optional<std::filesystem::path> find_stored_media(const std::filesystem::path& dir, std::string_view id);

}  // namespace tavrin_host::media
