/*
 * Runs store_upload against a scripted form body and checks the result, the number of parts read
 * and the files left on disk. FakeForm turns a list of parts into the two callbacks of a FormBody.
 * The fixture blocks on the upload coroutine, with a temporary folder as the store and an invented
 * free-space figure. The callbacks point back into the FakeForm, so it has to outlive the upload.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/upload_store.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using tavrin_test::TempDir;

// The content goes out repeat times before the end or the break is reported, so a small string can
// make a large body. A break needs non-empty content, because an empty piece already reads as the
// end of the part.
struct FakePart {
  FakePart(FormPart h, std::string c, std::optional<std::string> b = std::nullopt, std::uint64_t r = 1)
      : headers(std::move(h)), content(std::move(c)), breaks(std::move(b)), repeat(r) {}
  FormPart headers;
  std::string content;
  std::optional<std::string> breaks;  // the body breaks inside this part's content
  std::uint64_t repeat = 1;           // the content is sent this many times
};

// A form body from a list of parts, in 64 KiB pieces; it records what was read.
struct FakeForm {
  explicit FakeForm(std::vector<FakePart> p, std::optional<std::string> b = std::nullopt)
      : parts(std::move(p)), breaks_after(std::move(b)) {}
  std::vector<FakePart> parts;
  std::optional<std::string> breaks_after;  // the body breaks after the listed parts
  // Counts parts handed out, skipped ones included; reaching the end or a break after the list
  // does not add to it.
  int parts_read = 0;

  FormBody body() {
    struct Cursor {
      int part = -1;
      std::uint64_t sent_rounds = 0;
      std::size_t offset = 0;
      // Backs the returned view, so a piece is valid until the next one is asked for.
      std::string piece;
    };
    // Both callbacks share this state, so asking for the next part drops whatever is left of the
    // current one.
    auto cursor = std::make_shared<Cursor>();
    auto next_part = [this, cursor]() -> awaitable<std::expected<std::optional<FormPart>, IoError>> {
      ++cursor->part;
      cursor->sent_rounds = 0;
      cursor->offset = 0;
      if (cursor->part >= static_cast<int>(parts.size())) {
        if (breaks_after) co_return std::unexpected(IoError::other(*breaks_after));
        co_return std::optional<FormPart>{};
      }
      ++parts_read;
      co_return parts[static_cast<std::size_t>(cursor->part)].headers;
    };
    auto next_piece = [this, cursor]() -> awaitable<std::expected<std::string_view, IoError>> {
      const FakePart& p = parts[static_cast<std::size_t>(cursor->part)];
      if (cursor->sent_rounds == p.repeat) {
        if (p.breaks) co_return std::unexpected(IoError::other(*p.breaks));
        co_return std::string_view{};
      }
      // Content of 100,000 bytes goes out as 65,536 and then 34,464. A piece does not run on into
      // the next repeat, because the offset returns to 0 when a round is complete.
      const std::size_t n = std::min<std::size_t>(p.content.size() - cursor->offset, 65536);
      cursor->piece = p.content.substr(cursor->offset, n);
      cursor->offset += n;
      if (cursor->offset == p.content.size()) cursor->offset = 0, ++cursor->sent_rounds;
      co_return std::string_view(cursor->piece);
    };
    return FormBody{std::move(next_part), std::move(next_piece)};
  }
};

FormPart part(std::optional<std::string> name, std::optional<std::string> file_name = std::nullopt,
              std::optional<std::string> type = std::nullopt) {
  return FormPart{std::move(name), std::move(file_name), std::move(type)};
}

StatVfs free_bytes(std::uint64_t bytes) {
  return [bytes](const char*, struct statvfs* out) {
    *out = {};
    // A unit size of 1 makes f_bavail a plain byte count.
    out->f_frsize = 1;
    out->f_bavail = bytes;
    return 0;
  };
}

class StoreUpload : public testing::Test {
 protected:
  // The defaults declare no length and offer exactly the reserve in free space, the smallest
  // amount that is still accepted.
  std::expected<MediaItem, UploadRefusal> upload(FakeForm& form, std::optional<std::string> length = std::nullopt,
                                                 StatVfs stat = free_bytes(kFreeSpaceReserve),
                                                 MediaScope scope = MediaScope::board("q7w2e9r4t1")) {
    return rt::block_on(runtime_.executor(),
                        store_upload(office_.path(), std::move(length), std::move(scope), form.body(), std::move(stat)));
  }
  std::vector<std::string> stored(MediaKind kind) const {
    std::vector<std::string> names;
    const fs::path dir = media_dir(MediaScope::board("q7w2e9r4t1"), office_.path(), kind);
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  bool nothing_on_disk() const { return !fs::exists(office_ / "boards"); }

  rt::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 2}};
  TempDir office_;
};

TEST_F(StoreUpload, RefusesBeforeReadingTheBody) {
  struct Case {
    std::optional<std::string> length;
    std::uint64_t free;
    UploadFailure failure;
  };
  // 104857601 is one byte over 100 MiB. The second case has no free space either and still expects
  // TooLarge, so the length is judged first; the last two are one byte short of the reserve.
  const Case cases[] = {
      {"104857601", kFreeSpaceReserve, UploadFailure::TooLarge},
      {"104857601", 0, UploadFailure::TooLarge},
      {std::nullopt, kFreeSpaceReserve - 1, UploadFailure::InsufficientStorage},
      {"100", kFreeSpaceReserve - 1, UploadFailure::InsufficientStorage},
  };
  for (const Case& c : cases) {
    FakeForm form{{{part("file", "a.txt"), "hello"}}};
    auto item = upload(form, c.length, free_bytes(c.free));
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().failure, c.failure);
    EXPECT_EQ(form.parts_read, 0);
    EXPECT_TRUE(nothing_on_disk());
  }
}

TEST_F(StoreUpload, StoresTheFirstPartNamedFile) {
  FakeForm form{{{part("caption"), "a caption"},
                 {part("file", "Beach.JPG", "image/jpeg"), "not really a jpeg"},
                 {part("file", "second.txt"), "never read"}}};
  // The length abc is not a number, yet it causes no refusal. Two parts are read, the caption and
  // the first file; the content need not match its type, and the stored name gets a lower-case
  // extension.
  auto item = upload(form, "abc", free_bytes(kFreeSpaceReserve));
  ASSERT_TRUE(item);
  EXPECT_EQ(form.parts_read, 2);
  EXPECT_EQ(item->kind, MediaKind::Images);
  EXPECT_EQ(item->file_name, "Beach.JPG");
  EXPECT_EQ(item->mime, "image/jpeg");
  EXPECT_EQ(item->size, 17u);
  EXPECT_EQ(stored(MediaKind::Images), std::vector<std::string>{item->id + ".jpg"});
  EXPECT_EQ(to_json(*item), "{\"id\":\"" + item->id +
                                "\",\"kind\":\"images\",\"fileName\":\"Beach.JPG\",\"mime\":\"image/jpeg\",\"size\":17}");
}

TEST_F(StoreUpload, NamesAnUnnamedUntypedPart) {
  FakeForm form{{{part("file"), ""}}};
  auto item = upload(form);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->file_name, "upload");
  EXPECT_EQ(item->mime, "application/octet-stream");
  EXPECT_EQ(item->size, 0u);
  EXPECT_EQ(stored(MediaKind::Files), std::vector<std::string>{item->id});

  // An absent file name falls back to upload, but one sent empty is kept empty.
  FakeForm empty_name{{{part("file", ""), "x"}}};
  auto named = upload(empty_name);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->file_name, "");
}

TEST_F(StoreUpload, AnswersMissingFileWithoutAFilePart) {
  // The part name is matched with its case. A break before a file part turns up counts as a
  // missing file, not as an invalid upload.
  FakeForm capital{{{part("File", "a.txt"), "x"}}};
  FakeForm unnamed{{{part(std::nullopt, "a.txt"), "x"}}};
  FakeForm broken{{{part("caption"), "x"}}, "the body was cut short"};
  FakeForm none{std::vector<FakePart>{}};
  for (FakeForm* form : {&capital, &unnamed, &broken, &none}) {
    auto item = upload(*form);
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().failure, UploadFailure::MissingFile);
  }
  EXPECT_TRUE(nothing_on_disk());
}

TEST_F(StoreUpload, RefusesABodyThatBreaksOrOverrunsInsideTheFile) {
  // Two pieces arrive before the break, so the failure comes in the middle of the file.
  FakeForm broken{{{part("file", "clip.mp4", "video/mp4"), std::string(100'000, 'v'), "the body was cut short"}}};
  auto item = upload(broken);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().failure, UploadFailure::InvalidUpload);
  EXPECT_FALSE(item.error().cause);
  EXPECT_TRUE(stored(MediaKind::Videos).empty());

  // No declared length: the copy limit refuses the byte after 100 MiB and keeps nothing.
  FakeForm over{{{part("file", "big.bin"), std::string(1 << 20, 'b') + "!", std::nullopt, 100}}};
  // Each round is 1 MiB plus one byte, so 100 rounds send 104,857,700 bytes, 100 more than the
  // limit.
  item = upload(over);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().failure, UploadFailure::TooLarge);
  EXPECT_TRUE(stored(MediaKind::Files).empty());
}

TEST_F(StoreUpload, ReportsAFailedWriteWithItsCause) {
  // A plain file where the board folder belongs makes creating that folder fail, whatever rights
  // the test runs with.
  fs::create_directories(office_ / "boards");
  tavrin_test::write_text(office_ / "boards" / "q7w2e9r4t1", "a file where the board folder goes");
  FakeForm form{{{part("file", "a.txt"), "x"}}};
  auto item = upload(form);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().failure, UploadFailure::Failed);
  ASSERT_TRUE(item.error().cause);
  EXPECT_FALSE(item.error().cause->text().empty());
}

}  // namespace
}  // namespace tavrin_host::media
