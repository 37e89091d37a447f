/*
 * Copies an upload into the media store from a coroutine. Pieces are awaited one at a time and
 * gathered in a MediaCopy, and the disk steps are handed to the blocking pool and awaited there.
 * The order is start, then take with write_buffered whenever the buffer is full, then finish, then
 * the optional preview. Once the copy has started, a failure up to and including finish goes
 * through abandon before the error is returned.
 */
#include "media/media_async.hpp"

#include <memory>

#include "rt/blocking.hpp"

namespace tavrin_host::media {
namespace {

// Folds a job that gave no result into WriteFailed, so the caller meets one error type whether the
// pool or the store failed.
MediaStoreError job_failed(const rt::BlockingError& error) {
  return {MediaStoreError::Kind::WriteFailed, IoError::other(error.text())};
}

}  // namespace

boost::asio::awaitable<std::expected<MediaItem, MediaStoreError>> save_media(
    std::filesystem::path office_dir, MediaScope scope, std::string file_name, std::string content_type,
    NextPiece next, std::optional<std::uint64_t> limit) {
  // Shared with each job: a job outlives an abandoned wait, and must not outlive the copy.
  using Started = std::expected<std::shared_ptr<MediaCopy>, MediaStoreError>;
  auto start = [office_dir, scope, file_name, content_type, limit]() -> Started {
    auto copy = MediaCopy::start(office_dir, scope, file_name, content_type, limit);
    if (!copy) return std::unexpected(copy.error());
    return std::make_shared<MediaCopy>(std::move(*copy));
  };
  auto started = co_await rt::run_blocking(std::move(start));
  // Failure has two layers: the outer expected is the pool's, the inner one the store's own. The
  // inner may be read only once the outer is known to hold a value.
  if (!started) co_return std::unexpected(job_failed(started.error()));
  if (!*started) co_return std::unexpected(started->error());
  const std::shared_ptr<MediaCopy> copy = std::move(**started);
  const auto abandon = [copy]() -> boost::asio::awaitable<void> {
    auto job = [copy] { copy->abandon(); };
    co_await rt::run_blocking(std::move(job));
  };

  for (;;) {
    auto piece = co_await next();
    if (!piece) {
      co_await abandon();
      co_return std::unexpected(MediaStoreError{MediaStoreError::Kind::ReadFailed, piece.error()});
    }
    // An empty piece means the end, so a source must not yield one midway: the rest would be
    // dropped and the copy finished as if whole.
    if (piece->empty()) break;
    // Only a view into the piece, which dies with the next call of next(), so the inner loop uses
    // it up first.
    auto bytes = std::as_bytes(std::span(piece->data(), piece->size()));
    while (!bytes.empty()) {
      auto taken = copy->take(bytes);
      if (!taken) {
        co_await abandon();
        co_return std::unexpected(taken.error());
      }
      // take may accept less than it was offered: of 100 bytes with 60 taken, the last 40 go round
      // again, after a write if the buffer is now full.
      bytes = bytes.subspan(*taken);
      if (copy->buffer_full()) {
        auto write = [copy] { return copy->write_buffered(); };
        auto written = co_await rt::run_blocking(std::move(write));
        if (!written || !*written) {
          co_await abandon();
          co_return std::unexpected(written ? written->error() : job_failed(written.error()));
        }
      }
    }
  }

  // An upload that never fills the buffer gets here without a single write_buffered.
  auto finish = [copy] { return copy->finish(); };
  auto finished = co_await rt::run_blocking(std::move(finish));
  if (!finished || !*finished) {
    co_await abandon();
    co_return std::unexpected(finished ? finished->error() : job_failed(finished.error()));
  }
  const StoredMedia stored = std::move(**finished);
  if (stored.preview_side) {
    auto preview = [stored] { return make_preview(stored); };
    // The preview's outcome is dropped: the file is already stored, so a failed preview does not
    // fail the upload.
    co_await rt::run_blocking(std::move(preview));
  }
  co_return stored.item;
}

boost::asio::awaitable<std::optional<std::filesystem::path>> find_stored_media_async(std::filesystem::path dir,
                                                                                      std::string id) {
  auto find = [dir = std::move(dir), id = std::move(id)] { return find_stored_media(dir, id); };
  auto found = co_await rt::run_blocking(std::move(find));
  if (!found) co_return std::nullopt;
  co_return std::move(*found);
}

}  // namespace tavrin_host::media
