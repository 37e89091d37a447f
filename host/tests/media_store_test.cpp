/*
 * Checks how media is copied from a byte source into the office directory, found again by id, and
 * guarded by a free-space test. Saving pulls pieces from the source, counts them against an
 * optional limit, names the file after a new id, and adds a preview when a picture can be decoded.
 * Failures are forced from three sides: a source that ends in an error, a lowered file-size limit
 * for the process, and a fake statvfs. Tests that write files use fresh temporary directories, so
 * counting directory entries also reveals leftovers.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "media/free_space.hpp"
#include "media/naming.hpp"
#include "media/store.hpp"
#include "media_support/image_files.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;

// Yields `total` bytes (a repeating pattern) in pieces of at most `piece` bytes, then fails
// with `failure` when one is set.
class PatternSource final : public ByteSource {
 public:
  PatternSource(std::uint64_t total, std::size_t piece, std::optional<IoError> failure = std::nullopt)
      : total_(total), piece_(piece), failure_(std::move(failure)) {}

  // The end, or the failure, is reported only by a call made after all bytes were handed over, so
  // a failing source has always delivered its full total first.
  std::expected<std::size_t, IoError> read(std::span<std::byte> into) override {
    ++reads_;
    // Remembers the largest span asked for, which lets a test prove that the copy uses a bounded
    // buffer.
    max_request_ = std::max(max_request_, into.size());
    if (sent_ == total_) {
      if (failure_) return std::unexpected(*failure_);
      return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({total_ - sent_, piece_, into.size()}));
    // The value depends on the absolute offset, not on the piece, so has_pattern can recompute it:
    // offset 250 gives 250, 251 gives 0, 256 gives 5. As 251 is prime, the pattern does not line
    // up with power-of-two blocks, and a lost or repeated block shows.
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<std::byte>((sent_ + i) % 251);
    sent_ += n;
    return n;
  }

  std::size_t max_request() const { return max_request_; }

 private:
  std::uint64_t total_;
  std::size_t piece_;
  std::optional<IoError> failure_;
  std::uint64_t sent_ = 0;
  std::size_t reads_ = 0;
  std::size_t max_request_ = 0;
};

// A missing directory gives an empty list, so tests that need the directory to exist check that
// separately. Iteration order is unspecified; index the result only when it holds one entry.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

bool has_pattern(const fs::path& path, std::uint64_t size) {
  // Comparing sizes first keeps the indexing below within the bytes read.
  if (fs::file_size(path) != size) return false;
  const auto bytes = media_test::read_bytes(path);
  for (std::uint64_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(i % 251)) return false;
  return true;
}

const MediaScope kBoard = MediaScope::board("q7w2e9r4t1");

TEST(SaveMedia, StoresExactlyTheUploadLimitAndRefusesOneByteMore) {
  struct Case {
    std::uint64_t size;
    std::size_t piece;
    bool stored;
  };
  // The limit is inclusive. Pieces of 7 bytes give many short reads and the larger pieces can fill
  // the buffer; the outcome must be the same for both.
  const Case cases[] = {
      {kUploadLimit, 7, true},
      {kUploadLimit, kCopyBufferSize, true},
      {kUploadLimit + 1, 7, false},
      {kUploadLimit + 1, kCopyBufferSize, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.piece);
    TempDir office;
    PatternSource source(c.size, c.piece);
    auto item = save_media(office.path(), kBoard, "clip.mp4", "video/mp4", source, kUploadLimit);
    const fs::path dir = media_dir(kBoard, office.path(), MediaKind::Videos);
    EXPECT_LE(source.max_request(), kCopyBufferSize);
    if (c.stored) {
      ASSERT_TRUE(item) << item.error().text();
      EXPECT_EQ(item->size, c.size);
      const auto files = files_in(dir);
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].filename(), item->id + ".mp4");
      EXPECT_TRUE(has_pattern(files[0], c.size));
    } else {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().kind, MediaStoreError::Kind::TooLarge);
      // Only the partial file is removed; the directory made for it stays.
      EXPECT_TRUE(fs::is_directory(dir));
      EXPECT_TRUE(files_in(dir).empty());
    }
  }
}

TEST(SaveMedia, CountsSingleBytePiecesAgainstTheLimit) {
  for (const std::uint64_t size : {999u, 1000u, 1001u}) {
    TempDir office;
    PatternSource source(size, 1);
    auto item = save_media(office.path(), kBoard, "notes.txt", "text/plain", source, 1000);
    const fs::path dir = media_dir(kBoard, office.path(), MediaKind::Files);
    if (size <= 1000) {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->size, size);
      EXPECT_TRUE(has_pattern(dir / (item->id + ".txt"), size));
    } else {
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().kind, MediaStoreError::Kind::TooLarge);
      EXPECT_TRUE(files_in(dir).empty());
    }
  }
}

TEST(SaveMedia, TakesAnyLengthWithoutALimit) {
  TempDir office;
  // The length is no whole number of buffers, so the copy must also handle a short tail.
  PatternSource source(3 * kCopyBufferSize + 5, 100'000);
  auto item = save_media(office.path(), MediaScope::index(), "big.bin", "", source, std::nullopt);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, MediaKind::Files);
  EXPECT_TRUE(has_pattern(index_media_dir(office.path(), MediaKind::Files) / (item->id + ".bin"), 3 * kCopyBufferSize + 5));
}

TEST(SaveMedia, AnswersTheNameAndTypeAsGiven) {
  TempDir office;
  // An empty upload is valid and still creates a file of zero bytes, named by the bare id because
  // "upload" has no extension.
  PatternSource empty(0, 1);
  auto item = save_media(office.path(), kBoard, "upload", "application/octet-stream", empty, kUploadLimit);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id.size(), 10u);
  EXPECT_EQ(item->file_name, "upload");
  EXPECT_EQ(item->mime, "application/octet-stream");
  EXPECT_EQ(item->size, 0u);
  const fs::path bare = media_dir(kBoard, office.path(), MediaKind::Files) / item->id;
  EXPECT_TRUE(fs::is_regular_file(bare));
  EXPECT_EQ(fs::file_size(bare), 0u);

  PatternSource some(10, 10);
  // FF and FE cannot occur in UTF-8, so the answered name and type carry U+FFFD in their place.
  // The ending ".final-copy" is not used on disk: the file is found under the bare id.
  auto named = save_media(office.path(), kBoard, "ph\xFFoto.final-copy", "image/x-thing; q=\"\xFE\"", some, kUploadLimit);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->kind, MediaKind::Images);
  EXPECT_EQ(named->file_name, "ph\xEF\xBF\xBDoto.final-copy");
  EXPECT_EQ(named->mime, "image/x-thing; q=\"\xEF\xBF\xBD\"");
  EXPECT_TRUE(fs::exists(media_dir(kBoard, office.path(), MediaKind::Images) / named->id));
}

TEST(SaveMedia, RemovesTheFileWhenTheSourceFails) {
  TempDir office;
  // The error comes after two full buffers and 17 bytes, so there is copied data to clean up.
  PatternSource source(kCopyBufferSize * 2 + 17, 4096, IoError::other("the body ended early"));
  auto item = save_media(office.path(), kBoard, "clip.webm", "video/webm", source, kUploadLimit);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind, MediaStoreError::Kind::ReadFailed);
  EXPECT_EQ(item.error().text(), "Cannot read the file: the body ended early");
  const fs::path dir = media_dir(kBoard, office.path(), MediaKind::Videos);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(files_in(dir).empty());
}

TEST(SaveMedia, FailsToWriteWhenTheFolderCannotBeMade) {
  TempDir tmp;
  // A regular file stands where the office directory should be, so no directory can be created
  // beneath it.
  const fs::path office = tmp / "office";
  tavrin_test::write_text(office, "not a directory");
  PatternSource source(10, 10);
  auto item = save_media(office, kBoard, "a.txt", "text/plain", source, kUploadLimit);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind, MediaStoreError::Kind::WriteFailed);
  EXPECT_TRUE(item.error().text().starts_with("Cannot write the copy: "));
}

TEST(SaveMedia, RemovesTheFileWhenAWriteFails) {
  // A file-size limit makes the kernel refuse the write that crosses it (EFBIG).
  struct FileSizeLimit {
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that
      // the write returns EFBIG instead.
      saved_handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit lower = saved;
      // Only the soft limit is lowered; with the hard limit untouched, the destructor can raise it
      // again without privileges.
      lower.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Undoes the steps in reverse: the limit is restored while the signal is still ignored.
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, saved_handler);
    }
  };
  TempDir office;
  // Starts out holding a default item, so the check for failure below cannot pass unless
  // save_media assigned an error.
  std::expected<MediaItem, MediaStoreError> item;
  {
    // The limit applies to the whole process, so this scope ends before the assertions, which may
    // write output of their own.
    FileSizeLimit limit(kCopyBufferSize);
    PatternSource source(kCopyBufferSize * 3, 65536);
    item = save_media(office.path(), kBoard, "a.txt", "text/plain", source, kUploadLimit);
  }
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind, MediaStoreError::Kind::WriteFailed);
  EXPECT_EQ(item.error().cause.code, std::error_code(EFBIG, std::generic_category()));
  EXPECT_TRUE(item.error().text().starts_with("Cannot write the copy: "));
  EXPECT_TRUE(files_in(media_dir(kBoard, office.path(), MediaKind::Files)).empty());
}

TEST(SaveMedia, MakesAPreviewOfALargePicture) {
  TempDir tmp;
  const fs::path picture = tmp / "wide.png";
  media_test::write_png_file(picture, 4000, 3000, [](std::uint32_t x, std::uint32_t y) {
    return media_test::Rgba{static_cast<std::uint16_t>(x % 256), static_cast<std::uint16_t>(y % 256), 90, 255};
  });
  // The longer side is scaled to 640 for the index and 2048 for a board, keeping the ratio: 3000 ×
  // 640 / 4000 = 480 and 3000 × 2048 / 4000 = 1536.
  for (const auto& [scope, width, height] :
       {std::tuple{MediaScope::index(), 640u, 480u}, std::tuple{kBoard, 2048u, 1536u}}) {
    TempDir office;
    // Opened anew for each scope, because saving reads the source to its end.
    auto source = FileSource::open(picture);
    ASSERT_TRUE(source);
    auto item = save_media(office.path(), scope, "Wide.PNG", "image/png", *source, kUploadLimit);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, fs::file_size(picture));
    const fs::path dir = media_dir(scope, office.path(), MediaKind::Images);
    // The stored copy is byte for byte the upload, and its extension is lower-cased from ".PNG".
    EXPECT_EQ(media_test::read_bytes(dir / (item->id + ".png")), media_test::read_bytes(picture));
    const auto preview = media_test::read_jpeg_file(dir / (item->id + ".board.jpg"));
    EXPECT_EQ(preview.width, width);
    EXPECT_EQ(preview.height, height);
    EXPECT_EQ(files_in(dir).size(), 2u);
  }
}

TEST(SaveMedia, StoresAPictureItCannotPreview) {
  TempDir office;
  // The pattern bytes are no picture; failing to make a preview does not fail the save, and just
  // the upload is stored.
  PatternSource source(5000, 5000);
  auto item = save_media(office.path(), kBoard, "logo.svg", "image/svg+xml", source, kUploadLimit);
  ASSERT_TRUE(item);
  EXPECT_EQ(files_in(media_dir(kBoard, office.path(), MediaKind::Images)).size(), 1u);
}

// The directory fills up as the test goes on, so order matters: the first lookup must run while
// only the preview exists.
TEST(FindStoredMedia, FindsTheStoredFileAndNeverThePreview) {
  TempDir office;
  const fs::path dir = office / "images";
  fs::create_directories(dir);
  const auto touch = [&](const std::string& name) { tavrin_test::write_text(dir / name, "x"); };
  touch("aaaaaaaaaa.board.jpg");
  EXPECT_EQ(find_stored_media(dir, "aaaaaaaaaa"), std::nullopt);
  touch("aaaaaaaaaa.png");
  EXPECT_EQ(find_stored_media(dir, "aaaaaaaaaa"), dir / "aaaaaaaaaa.png");
  // With both names present, the bare id wins over the one with an extension.
  touch("bbbbbbbbbb");
  touch("bbbbbbbbbb.txt");
  EXPECT_EQ(find_stored_media(dir, "bbbbbbbbbb"), dir / "bbbbbbbbbb");
  // The id must be followed by a dot or the end of the name; a longer id that merely starts with
  // it does not match.
  touch("cccccccccc2.png");
  EXPECT_EQ(find_stored_media(dir, "cccccccccc"), std::nullopt);
  touch(".cccccccccc.board.jpg.tmp");
  EXPECT_EQ(find_stored_media(dir, "cccccccccc"), std::nullopt);
  // An extension that is not valid UTF-8 must come back with its bytes unchanged.
  touch("dddddddddd.\xFF");
  EXPECT_EQ(find_stored_media(dir, "dddddddddd"), dir / "dddddddddd.\xFF");
  EXPECT_EQ(find_stored_media(office / "missing", "aaaaaaaaaa"), std::nullopt);
  // Links are followed to decide whether a file exists: a dangling one is not found, while a
  // working one is returned under its own path, not its target's.
  fs::create_symlink(dir / "nowhere", dir / "eeeeeeeeee");
  EXPECT_EQ(find_stored_media(dir, "eeeeeeeeee"), std::nullopt);
  fs::create_symlink(dir / "aaaaaaaaaa.png", dir / "ffffffffff");
  EXPECT_EQ(find_stored_media(dir, "ffffffffff"), dir / "ffffffffff");
}

struct FsFacts {
  int result = 0;
  std::uint64_t bavail = 0;
  unsigned long frsize = 0;
  unsigned long bsize = 0;
};

// Captures the facts by value, so the returned function stays valid after a temporary argument is
// gone.
StatVfs fake(const FsFacts& facts) {
  return [facts](const char*, struct statvfs* out) {
    *out = {};
    out->f_bavail = facts.bavail;
    out->f_frsize = facts.frsize;
    out->f_bsize = facts.bsize;
    return facts.result;
  };
}

TEST(HasFreeSpace, NeedsTheBytesPlusTwoGibibytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    FsFacts facts;
    std::uint64_t bytes;
    bool answer;
  };
  // Free space is f_bavail times f_frsize, or times f_bsize when f_frsize is 0: the same block
  // count passes at 4096 and fails at 2048. In the row with kMax / 2, a wrapping sum of bytes and
  // reserve would give kFreeSpaceReserve - 1 and pass, so the expected false rules that out. A
  // failed query, -1, answers true.
  const Case cases[] = {
      {{0, kFreeSpaceReserve - 1, 1, 4096}, 0, false},
      {{0, kFreeSpaceReserve, 1, 4096}, 0, true},
      {{0, kFreeSpaceReserve / 4096, 4096, 512}, 0, true},
      {{0, kFreeSpaceReserve / 4096 - 1, 4096, 512}, 0, false},
      {{0, kFreeSpaceReserve / 4096, 0, 4096}, 0, true},
      {{0, kFreeSpaceReserve / 4096, 0, 2048}, 0, false},
      {{0, kFreeSpaceReserve + 100, 1, 1}, 100, true},
      {{0, kFreeSpaceReserve + 100, 1, 1}, 101, false},
      {{0, kMax, 4096, 4096}, kMax, true},
      {{0, kMax / 2, 1, 1}, kMax, false},
      {{0, 0, 0, 0}, 0, false},
      {{-1, 0, 0, 0}, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_free_space("/office", c.bytes, fake(c.facts)), c.answer)
        << c.facts.bavail << " × " << c.facts.frsize << " (" << c.facts.bsize << "), " << c.bytes << " bytes";
  }
}

TEST(HasFreeSpace, AnswersTrueForAPathItCannotAsk) {
  int calls = 0;
  const StatVfs counting = [&](const char*, struct statvfs*) {
    ++calls;
    return 0;
  };
  // The explicit length keeps the embedded NUL. As a C string the path would end at "/off" and ask
  // about another place, so the call must not happen at all.
  EXPECT_TRUE(has_free_space(std::string("/off\0ice", 8), 0, counting));
  EXPECT_EQ(calls, 0);
  // Uses the default query function, whose failure on a missing path also counts as enough space.
  EXPECT_TRUE(has_free_space("/definitely/not/here", 0));
}

}  // namespace
}  // namespace tavrin_host::media
