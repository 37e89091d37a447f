/*
 * Pins the text rules around an upload: how a client's file name becomes a stored name, which
 * content type, kind and directory apply, and which failure and code a refused upload gets. Most
 * tests are tables of input and wanted output run through one function, so a new rule usually
 * means a new row. The upload start check is the one that asks about the disk, and it gets a fake
 * statvfs passed in, which lets the test see whether the disk was asked at all.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/media_types.hpp"
#include "media/naming.hpp"
#include "media/upload.hpp"

namespace tavrin_host::media {
namespace {

// Directories and trailing "/" or "." parts fall away first; then the text after the last dot
// counts if it is 1 to 12 ASCII letters or digits, and it is lowercased. A dot at the very start
// of the name opens no extension, so ".profile" has none, while "..x" has one because another dot
// stands before the last.
TEST(FileExtension, TakesTheLastComponentsShortAlphanumericExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Beach.JPG", "jpg"},
      {"notes.final-copy", ""},
      {"x.ABCDEFGHIJKLM", ""},
      {"x.ABCDEFGHIJKL", "abcdefghijkl"},
      {"archive.tar.gz", "gz"},
      {".profile", ""},
      {"report.", ""},
      {"a.tar-gz", ""},
      {"C:\\photos\\cat.png", "png"},
      {"dir.d/file", ""},
      {"dir/photo.webp/", "webp"},
      {"dir/photo.webp/.", "webp"},
      {"dir/photo.webp/./", "webp"},
      {"..", ""},
      {"a/..", ""},
      {"/", ""},
      {"", ""},
      {".", ""},
      {"..x", "x"},
      {"caf\xC3\xA9.p\xC3\xA9", ""},
      {"bad.\xFF", ""},
      {"upload", ""},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(file_extension(name), ext) << name;
}

TEST(MediaFileName, IsTheIdWithTheExtensionOrTheIdAlone) {
  EXPECT_EQ(media_file_name("q7w2e9r4t1", "Beach.JPG"), "q7w2e9r4t1.jpg");
  EXPECT_EQ(media_file_name("q7w2e9r4t1", "upload"), "q7w2e9r4t1");
  // The id replaces everything but the extension, so "../" parts of the client's name do not reach
  // the stored name.
  EXPECT_EQ(media_file_name("q7w2e9r4t1", "../../etc/passwd"), "q7w2e9r4t1");
  EXPECT_EQ(media_file_name("q7w2e9r4t1", "x/../../a.board.jpg"), "q7w2e9r4t1.jpg");
}

TEST(ContentTypes, FollowTheExtensionTableCaseInsensitively) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"md", "text/markdown; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"JPEG", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"ogg", "video/ogg"},
      {"ogv", "video/ogg"},
      {"mkv", "video/x-matroska"},
      {"avi", "video/x-msvideo"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"rtf", "application/rtf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"zip", "application/zip"},
      {"heic", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(content_type_for_extension(ext), type) << ext;

  EXPECT_EQ(content_type_for_file_name("abc.board.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for_file_name("abc"), "application/octet-stream");
  // A leading dot opens no extension here either, so this is not an image.
  EXPECT_EQ(content_type_for_file_name(".png"), "application/octet-stream");
  EXPECT_EQ(content_type_for_file_name("abc.PDF"), "application/pdf");
}

// Parameters after ";" and surrounding spaces are ignored, but case is not. SVG is an image type
// and still refused, as it can carry script.
TEST(InlineSafe, AllowsOnlyPassiveTypes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"text/plain; charset=utf-8", true},
      {" text/csv ; charset=utf-8", true},
      {"text/markdown; charset=utf-8", true},
      {"application/pdf", true},
      {"image/png", true},
      {"image/svg+xml", false},
      {"image/svg+xml; charset=utf-8", false},
      {"video/mp4", true},
      {"text/html", false},
      {"Text/Plain", false},
      {"application/msword", false},
      {"application/octet-stream", false},
      {"", false},
  };
  for (const auto& [type, safe] : cases) EXPECT_EQ(is_inline_safe(type), safe) << type;
}

// The prefix includes the slash, which is why "videos" is a file, and it is matched
// case-sensitively, unlike the extension lookup.
TEST(MediaKinds, FollowTheContentTypePrefix) {
  const std::pair<std::string_view, MediaKind> cases[] = {
      {"video/mp4", MediaKind::Videos},     {"image/jpeg", MediaKind::Images},
      {"image/svg+xml", MediaKind::Images}, {"Image/png", MediaKind::Files},
      {"", MediaKind::Files},               {"application/octet-stream", MediaKind::Files},
      {"videos", MediaKind::Files},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(kind_for_content_type(type), kind) << type;

  EXPECT_EQ(parse_media_kind("images"), MediaKind::Images);
  EXPECT_EQ(parse_media_kind("videos"), MediaKind::Videos);
  EXPECT_EQ(parse_media_kind("files"), MediaKind::Files);
  EXPECT_EQ(parse_media_kind("Images"), std::nullopt);
  EXPECT_EQ(parse_media_kind("image"), std::nullopt);
}

TEST(MediaDirs, LieUnderTheIndexOrTheBoard) {
  const std::filesystem::path office = "/srv/office";
  EXPECT_EQ(media_dir(MediaScope::board("q7w2e9r4t1"), office, MediaKind::Videos),
            "/srv/office/boards/q7w2e9r4t1/media/videos");
  EXPECT_EQ(media_dir(MediaScope::index(), office, MediaKind::Images), "/srv/office/index/media/images");
  EXPECT_EQ(index_media_dir(office, MediaKind::Files), "/srv/office/index/media/files");
  // The limit on a preview's longer side comes from the scope: index pictures get the smaller one.
  EXPECT_EQ(preview_side(MediaScope::index()), 640u);
  EXPECT_EQ(preview_side(MediaScope::board("a")), 2048u);
}

TEST(MediaItemJson, IsCompactWithKeysInOrder) {
  const MediaItem item{"q7w2e9r4t1", MediaKind::Images, "Beach \"1\".JPG", "image/jpeg", 104857600};
  EXPECT_EQ(to_json(item),
            R"({"id":"q7w2e9r4t1","kind":"images","fileName":"Beach \"1\".JPG","mime":"image/jpeg","size":104857600})");
}

TEST(RepairUtf8, ReplacesEachBadByteAndKeepsGoodText) {
  EXPECT_EQ(repair_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one; the
  // same holds for the "1" after \x80 in the length table below.
  EXPECT_EQ(repair_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A lead byte without its continuation counts as one bad byte.
  EXPECT_EQ(repair_utf8("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(repair_utf8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
  // The repaired text goes into JSON without the writer refusing it.
  const MediaItem item{"a", MediaKind::Files, repair_utf8("n\xFE.txt"), "text/plain", 0};
  EXPECT_EQ(nlohmann::json::parse(to_json(item))["fileName"], "n\xEF\xBF\xBD.txt");
}

// The limit is 104857600 bytes (100 MiB) and is itself allowed. A leading "+" or zeros still make
// a number; spaces, a minus sign or a value past 64 bits do not, and what cannot be read as a
// number is let through at this step: 2^64 - 1 is refused, 2^64 is not.
TEST(DeclaredLength, RefusesOnlyReadableNumbersOverTheLimit) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false},
      {"104857600", false},
      {"104857601", true},
      {"+104857601", true},
      {"0104857601", true},
      {"", false},
      {"+", false},
      {"abc", false},
      {" 104857601", false},
      {"104857601 ", false},
      {"-1", false},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"10485760\x80" "1", false},
  };
  for (const auto& [value, refused] : cases) EXPECT_EQ(declared_length_too_large(value), refused) << value.value_or("(none)");
}

TEST(UploadStart, ChecksTheDeclaredLengthBeforeTheDisk) {
  int stat_calls = 0;
  // Reports one free block of 4096 bytes and counts its calls, so the order of the checks can be
  // seen from the count.
  const StatVfs full = [&](const char*, struct statvfs* out) {
    ++stat_calls;
    *out = {};
    out->f_frsize = 4096;
    out->f_bavail = 1;
    return 0;
  };
  EXPECT_EQ(check_upload_start("104857601", "/office", full), UploadFailure::TooLarge);
  EXPECT_EQ(stat_calls, 0);
  // An unreadable or absent length does not refuse the upload by itself; it goes on to the disk
  // check, one statvfs call each.
  EXPECT_EQ(check_upload_start("abc", "/office", full), UploadFailure::InsufficientStorage);
  EXPECT_EQ(check_upload_start(std::nullopt, "/office", full), UploadFailure::InsufficientStorage);
  EXPECT_EQ(stat_calls, 2);
}

TEST(UploadParts, DefaultTheNameAndTypeAndMapFailures) {
  EXPECT_EQ(upload_file_name(std::nullopt), "upload");
  // Absent and empty differ: only an absent name gets the default.
  EXPECT_EQ(upload_file_name(""), "");
  EXPECT_EQ(upload_file_name("Beach.JPG"), "Beach.JPG");
  EXPECT_EQ(upload_content_type(std::nullopt), "application/octet-stream");
  EXPECT_EQ(upload_content_type("image/png; x=1"), "image/png; x=1");

  EXPECT_EQ(upload_failure_for({MediaStoreError::Kind::TooLarge, {}}), UploadFailure::TooLarge);
  EXPECT_EQ(upload_failure_for({MediaStoreError::Kind::ReadFailed, IoError::other("cut")}), UploadFailure::InvalidUpload);
  // A full disk met while writing is reported as a plain failure; InsufficientStorage is what the
  // check before the upload returns.
  EXPECT_EQ(upload_failure_for({MediaStoreError::Kind::WriteFailed, IoError::from_errno(ENOSPC)}), UploadFailure::Failed);
  EXPECT_EQ(upload_failure_code(UploadFailure::TooLarge), "too_large");
  EXPECT_EQ(upload_failure_code(UploadFailure::InsufficientStorage), "insufficient_storage");
  EXPECT_EQ(upload_failure_code(UploadFailure::MissingFile), "missing_file");
  EXPECT_EQ(upload_failure_code(UploadFailure::InvalidUpload), "invalid_upload");
  EXPECT_EQ(upload_failure_code(UploadFailure::Failed), "failed");
}

TEST(MediaStoreErrorText, NamesEachCase) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((MediaStoreError{MediaStoreError::Kind::TooLarge, {}}).text(), "The file is larger than the host takes.");
  EXPECT_EQ((MediaStoreError{MediaStoreError::Kind::ReadFailed, IoError::other("the body ended early")}).text(),
            "Cannot read the file: the body ended early");
  EXPECT_EQ((MediaStoreError{MediaStoreError::Kind::WriteFailed, IoError::other("disk full")}).text(),
            "Cannot write the copy: disk full");
}

}  // namespace
}  // namespace tavrin_host::media
