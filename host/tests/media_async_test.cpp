/*
 * Runs the asynchronous media store to completion on a real runtime, with temporary folders as the
 * office. The body of an upload comes from a NextPiece, a callback whose awaited result is the
 * next bytes, an empty view at the end, or an error. Each test hands one to save, then checks the
 * returned item or error and, in most cases, what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/media_async.hpp"
#include "media_support/image_files.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using tavrin_test::TempDir;

// Pieces of a repeating pattern, of the given size each, then the end or a failure.
NextPiece pattern_pieces(std::uint64_t total, std::size_t piece, std::optional<IoError> failure = std::nullopt) {
  struct State {
    std::uint64_t sent = 0;
    std::string buffer;
  };
  // Shared so that copies of the callback continue the same stream. The returned view points into
  // this buffer and holds only until the next call, which overwrites it.
  auto state = std::make_shared<State>();
  return [=]() -> awaitable<std::expected<std::string_view, IoError>> {
    if (state->sent == total) {
      if (failure) co_return std::unexpected(*failure);
      co_return std::string_view{};
    }
    // The last piece may be shorter: 300'000 bytes in pieces of 7 end with a piece of 1.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(total - state->sent, piece));
    state->buffer.resize(n);
    // Each byte depends on its place in the whole stream, not in the piece, and 251 is prime, so a
    // lost or repeated block of a power-of-two size breaks the pattern.
    for (std::size_t i = 0; i < n; ++i) state->buffer[i] = static_cast<char>((state->sent + i) % 251);
    state->sent += n;
    co_return std::string_view(state->buffer);
  };
}

bool has_pattern(const fs::path& path, std::uint64_t size) {
  // Comes first because the loop below indexes the bytes up to size.
  if (fs::file_size(path) != size) return false;
  const auto bytes = media_test::read_bytes(path);
  for (std::uint64_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(i % 251)) return false;
  return true;
}

std::size_t count_files(const fs::path& dir) {
  // A refused upload may leave no folder at all, which counts as empty.
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class SaveMediaAsync : public testing::Test {
 protected:
  std::expected<MediaItem, MediaStoreError> save(const fs::path& office, const MediaScope& scope, std::string name,
                                                 std::string type, NextPiece next, std::optional<std::uint64_t> limit) {
    return rt::block_on(runtime_.executor(),
                        save_media(office, scope, std::move(name), std::move(type), std::move(next), limit));
  }
  rt::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
};

const MediaScope kBoard = MediaScope::board("q7w2e9r4t1");

TEST_F(SaveMediaAsync, StoresUpToTheLimitInAnyPieceSize) {
  struct Case {
    std::uint64_t size;
    std::size_t piece;
    std::uint64_t limit;
  };
  // The rows come in pairs, one exactly at the limit and one a single byte over it, for each piece
  // size.
  const Case cases[] = {
      {kUploadLimit, kCopyBufferSize, kUploadLimit}, {kUploadLimit + 1, kCopyBufferSize, kUploadLimit},
      {kUploadLimit, 100'000, kUploadLimit},         {kUploadLimit + 1, 100'000, kUploadLimit},
      {300'000, 7, 300'000},                         {300'001, 7, 300'000},
      {5000, 1, 5000},                               {5001, 1, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.piece);
    // New for each case, so a leftover file can only come from this one.
    TempDir office;
    auto item = save(office.path(), kBoard, "clip.mov", "video/quicktime", pattern_pieces(c.size, c.piece), c.limit);
    const fs::path dir = media_dir(kBoard, office.path(), MediaKind::Videos);
    if (c.size <= c.limit) {
      ASSERT_TRUE(item) << item.error().text();
      EXPECT_EQ(item->size, c.size);
      EXPECT_TRUE(has_pattern(dir / (item->id + ".mov"), c.size));
    } else {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().kind, MediaStoreError::Kind::TooLarge);
      EXPECT_EQ(count_files(dir), 0u);
    }
  }
}

TEST_F(SaveMediaAsync, RemovesTheFileWhenTheBodyBreaks) {
  TempDir office;
  // The failure comes after more bytes than one copy buffer holds, so it does not strike at the
  // very start of the body.
  auto item = save(office.path(), kBoard, "a.pdf", "application/pdf",
                   pattern_pieces(kCopyBufferSize + 10, 4096, IoError::other("the body was cut short")), kUploadLimit);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind, MediaStoreError::Kind::ReadFailed);
  EXPECT_EQ(item.error().text(), "Cannot read the file: the body was cut short");
  const fs::path dir = media_dir(kBoard, office.path(), MediaKind::Files);
  // Only the file is removed; the folder made for it stays.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(count_files(dir), 0u);
}

TEST_F(SaveMediaAsync, FailsToWriteWhenTheFolderCannotBeMade) {
  TempDir tmp;
  // A regular file where the office folder should be makes creating folders under it fail.
  tavrin_test::write_text(tmp / "office", "a file");
  auto item = save(tmp / "office", kBoard, "a.pdf", "application/pdf", pattern_pieces(10, 10), kUploadLimit);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind, MediaStoreError::Kind::WriteFailed);
}

TEST_F(SaveMediaAsync, AnswersAfterThePreviewIsWritten) {
  TempDir tmp;
  const fs::path picture = tmp / "p.jpg";
  media_test::write_jpeg_file(picture, 4000, 3000, [](std::uint32_t x, std::uint32_t y) {
    return media_test::Rgba{static_cast<std::uint16_t>(x & 255), static_cast<std::uint16_t>(y & 255), 0, 255};
  });
  const auto bytes = media_test::read_bytes(picture);
  auto offset = std::make_shared<std::size_t>(0);
  const NextPiece file = [&bytes, offset]() -> awaitable<std::expected<std::string_view, IoError>> {
    // At the end n is 0, and the resulting empty view is what signals the end of the body.
    const std::size_t n = std::min<std::size_t>(bytes.size() - *offset, 50'000);
    const std::string_view piece(reinterpret_cast<const char*>(bytes.data()) + *offset, n);
    *offset += n;
    co_return piece;
  };
  TempDir office;
  auto item = save(office.path(), MediaScope::index(), "IMG_0001.JPG", "image/jpeg", file, kUploadLimit);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, MediaKind::Images);
  EXPECT_EQ(item->file_name, "IMG_0001.JPG");
  const fs::path dir = index_media_dir(office.path(), MediaKind::Images);
  EXPECT_EQ(media_test::read_bytes(dir / (item->id + ".jpg")), bytes);
  // Read straight after save returns, so the preview has to be complete before the item is handed
  // back. 4000 by 3000 shrinks by 6.25 to 640 by 480.
  const auto preview = media_test::read_jpeg_file(dir / (item->id + ".board.jpg"));
  EXPECT_EQ(preview.width, 640u);
  EXPECT_EQ(preview.height, 480u);

  // The preview's file name starts with the same id, yet the lookup has to return the original.
  auto found = rt::block_on(runtime_.executor(), find_stored_media_async(dir, item->id));
  EXPECT_EQ(found, dir / (item->id + ".jpg"));
  EXPECT_EQ(rt::block_on(runtime_.executor(), find_stored_media_async(dir, "nothing")), std::nullopt);
}

}  // namespace
}  // namespace tavrin_host::media
