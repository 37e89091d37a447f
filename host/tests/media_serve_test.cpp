/*
 * Checks the path from a request for stored media to its response headers, one step at a time. A
 * raw query string is parsed, joined with the path parts into a request, matched to a file on disk
 * with a content type, and turned into header fields. Most steps are pure functions run over
 * tables of cases; the file choice tests write real files, each in its own temporary directory.
 * The helpers build a request straight from its parts, so a fault in path checking does not
 * disturb the later tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/serve.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;
using tavrin_test::write_text;

// The presence of the `original` key sets the flag whatever its value, so "original=0" still gives
// true. Keys are percent-decoded before they are compared, and case counts: "origin%61l" matches,
// "Original" does not.
TEST(MediaQuery, ReadsOriginalAndNameAsFormData) {
  struct Case {
    std::string_view raw;
    bool original;
    // nullopt means the key is absent; an empty string means "name=" was given.
    std::optional<std::string> name;
  };
  // Decoding is lenient: a malformed escape such as "%zz" stays as written, and the byte FF, which
  // is not valid UTF-8, becomes U+FFFD (EF BF BD). A pair splits at its first '=', so "name=a=b"
  // yields "a=b", and empty pieces between '&' are skipped.
  const Case cases[] = {
      {"", false, std::nullopt},
      {"original", true, std::nullopt},
      {"original=", true, std::nullopt},
      {"original=0", true, std::nullopt},
      {"v=2&v=3", false, std::nullopt},
      {"origin%61l=1", true, std::nullopt},
      {"name=Quarterly%20Report.docx", false, "Quarterly Report.docx"},
      {"name=Quarterly+Report.docx&original=1", true, "Quarterly Report.docx"},
      {"name=", false, ""},
      {"name=%C3%9Cn%C3%AFcode.txt", false, "\xC3\x9Cn\xC3\xAF" "code.txt"},
      {"name=100%25", false, "100%"},
      {"name=bad%zz%4", false, "bad%zz%4"},
      {"name=%FF", false, "\xEF\xBF\xBD"},
      {"&&name=a=b&&", false, "a=b"},
      {"Original=1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto query = parse_media_query(c.raw);
    ASSERT_TRUE(query) << c.raw;
    EXPECT_EQ(query->original, c.original) << c.raw;
    EXPECT_EQ(query->name, c.name) << c.raw;
  }
  // A repeated known key is an error, and repeats are found after decoding: "nam%65" is a second
  // "name". Unknown keys such as `v` may repeat.
  for (const std::string_view raw : {"original&original", "original=1&v=2&original=", "name=a&name=b", "name=a&nam%65=b"}) {
    const auto query = parse_media_query(raw);
    ASSERT_FALSE(query) << raw;
    EXPECT_FALSE(query.error().message.empty());
  }
}

TEST(MediaRequest, RefusesBadPathsAfterTheQuery) {
  // Every character is acceptable by itself, so only the length can cause the refusal.
  const std::string long_id(65, 'a');
  struct Case {
    std::optional<std::string_view> folder;
    std::string_view kind, id, query;
    // Compared with the index of the returned variant, so these numbers depend on the order of its
    // alternatives.
    int outcome;  // 0 request, 1 query error, 2 bad path
  };
  // An absent folder is accepted but an empty one is refused. The last two rows fix the
  // precedence: "Images" with a doubled `original` is wrong in both ways and must report the query
  // error, 1, not the path error, 2.
  const Case cases[] = {
      {"q7w2e9r4t1", "images", "abc123", "", 0},
      {std::nullopt, "files", "abc123", "original", 0},
      {"q7w2e9r4t1", "Images", "abc123", "", 2},
      {"q7w2e9r4t1", "image", "abc123", "", 2},
      {"q7w2e9r4t1", "images", long_id, "", 2},
      {"q7w2e9r4t1", "images", "abC123", "", 2},
      {"Q7w2e9r4t1", "images", "abc123", "", 2},
      {"", "images", "abc123", "", 2},
      {std::nullopt, "videos", "", "", 2},
      {"q7w2e9r4t1", "Images", "abc123", "original&original", 1},
      {std::nullopt, "files", "abc123", "name=a&name=b", 1},
  };
  for (const Case& c : cases) {
    const auto outcome = read_media_request(c.folder, c.kind, c.id, c.query);
    EXPECT_EQ(static_cast<int>(outcome.index()), c.outcome) << c.kind << "/" << c.id << "?" << c.query;
  }
  const auto ok = std::get<MediaRequest>(read_media_request("q7w2e9r4t1", "videos", "abc123", "name=x"));
  EXPECT_EQ(ok.scope.folder_id, "q7w2e9r4t1");
  EXPECT_EQ(ok.kind, MediaKind::Videos);
  EXPECT_EQ(ok.id, "abc123");
  EXPECT_EQ(ok.query.name, "x");
}

// Dereferences the parsed query unchecked, so callers must pass one that parses; a repeated `name`
// here would be undefined behaviour.
MediaRequest request(MediaScope scope, MediaKind kind, std::string id, std::string_view query = "") {
  return MediaRequest{std::move(scope), kind, std::move(id), *parse_media_query(query)};
}

// A preview is a sibling named "<id>.board.jpg". It wins by default and brings its own type, so a
// stored PNG goes out as image/jpeg; with no preview the stored file is used.
TEST(ChooseMediaFile, PrefersThePreviewUnlessTheOriginalIsAsked) {
  TempDir office;
  const MediaScope board = MediaScope::board("q7w2e9r4t1");
  const fs::path images = media_dir(board, office.path(), MediaKind::Images);
  fs::create_directories(images);
  write_text(images / "withprev01.png", "png");
  write_text(images / "withprev01.board.jpg", "jpg");
  write_text(images / "noprev0001.webp", "webp");
  write_text(images / "onlyprev01.board.jpg", "jpg");

  const auto chosen = [&](std::string id, std::string_view query) {
    return choose_media_file(office.path(), request(board, MediaKind::Images, std::move(id), query));
  };
  auto c = chosen("withprev01", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path, images / "withprev01.board.jpg");
  EXPECT_EQ(c->content_type, "image/jpeg");
  c = chosen("withprev01", "original=1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path, images / "withprev01.png");
  EXPECT_EQ(c->content_type, "image/png");
  c = chosen("noprev0001", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->path, images / "noprev0001.webp");
  EXPECT_EQ(chosen("noprev0001", "original")->path, images / "noprev0001.webp");
  // A preview left without its stored file still answers a plain request, but it never stands in
  // for the original.
  EXPECT_TRUE(chosen("onlyprev01", ""));
  EXPECT_FALSE(chosen("onlyprev01", "original"));
  EXPECT_FALSE(chosen("missing001", ""));
  // The same id in another kind or scope is another file.
  EXPECT_FALSE(choose_media_file(office.path(), request(board, MediaKind::Files, "withprev01")));
  EXPECT_FALSE(choose_media_file(office.path(), request(MediaScope::index(), MediaKind::Images, "withprev01")));
}

TEST(ChooseMediaFile, ServesTextDocumentsAsPlainText) {
  TempDir office;
  const MediaScope index = MediaScope::index();
  // The same five names go into both directories, so the kind is the only thing that can change
  // the type.
  for (const MediaKind kind : {MediaKind::Files, MediaKind::Images}) {
    const fs::path dir = media_dir(index, office.path(), kind);
    fs::create_directories(dir);
    for (const char* name : {"notes00001.md", "table00001.csv", "plain00001.txt", "bare000001", "page000001.html"})
      write_text(dir / name, "x");
  }
  // Among documents, Markdown and CSV are flattened to plain text, and HTML gets the same binary
  // type as a name without an extension. Among images, Markdown and CSV keep their own types.
  const std::tuple<MediaKind, std::string, std::string_view> cases[] = {
      {MediaKind::Files, "notes00001", "text/plain; charset=utf-8"},
      {MediaKind::Files, "table00001", "text/plain; charset=utf-8"},
      {MediaKind::Files, "plain00001", "text/plain; charset=utf-8"},
      {MediaKind::Files, "bare000001", "application/octet-stream"},
      {MediaKind::Files, "page000001", "application/octet-stream"},
      {MediaKind::Images, "notes00001", "text/markdown; charset=utf-8"},
      {MediaKind::Images, "table00001", "text/csv; charset=utf-8"},
  };
  for (const auto& [kind, id, type] : cases) {
    const auto c = choose_media_file(office.path(), request(index, kind, id));
    ASSERT_TRUE(c) << id;
    EXPECT_EQ(c->content_type, type) << kind_name(kind) << "/" << id;
  }
}

// No file is created at "/x": the expected headers follow from the scope, kind, type and query
// alone.
std::vector<HeaderField> headers_for(const MediaScope& scope, MediaKind kind, std::string_view type,
                                     std::string_view query = "") {
  return media_headers(request(scope, kind, "abc", query), ChosenMedia{"/x", std::string(type)});
}

TEST(MediaHeaders, FollowTheKindTypeNameAndScope) {
  const MediaScope board = MediaScope::board("q7w2e9r4t1");
  const MediaScope index = MediaScope::index();
  constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  struct Case {
    std::string what;
    std::vector<HeaderField> got;
    // Vector equality makes order and count part of the expectation, so an extra or moved header
    // fails the case.
    std::vector<HeaderField> want;
  };
  // Board media may be cached for a day, 86400 seconds, while index media must be revalidated.
  // Documents carry a disposition and nosniff in each row; pictures and videos get a disposition
  // only when a usable name is given. A name of control characters alone cleans to nothing, so the
  // picture loses the header and the zip keeps a bare "attachment". SVG is sandboxed under both
  // kinds.
  const std::vector<Case> cases = {
      {"docx with a name",
       headers_for(board, MediaKind::Files, kDocx, "original&name=Quarterly%20Report.docx"),
       {{"Content-Type", std::string(kDocx)},
        {"Content-Disposition", "attachment; filename*=UTF-8''Quarterly%20Report.docx"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "max-age=86400"}}},
      {"pdf",
       headers_for(board, MediaKind::Files, "application/pdf"),
       {{"Content-Type", "application/pdf"},
        {"Content-Disposition", "inline"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "max-age=86400"}}},
      {"pdf with a name",
       headers_for(index, MediaKind::Files, "application/pdf", "name=a/b\\c.pdf"),
       {{"Content-Type", "application/pdf"},
        {"Content-Disposition", "inline; filename*=UTF-8''c.pdf"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-cache"}}},
      {"markdown document",
       headers_for(board, MediaKind::Files, "text/plain; charset=utf-8"),
       {{"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Disposition", "inline"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "max-age=86400"}}},
      {"svg document",
       headers_for(board, MediaKind::Files, "image/svg+xml"),
       {{"Content-Type", "image/svg+xml"},
        {"Content-Disposition", "attachment"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "sandbox"},
        {"Cache-Control", "max-age=86400"}}},
      {"svg picture",
       headers_for(index, MediaKind::Images, "image/svg+xml"),
       {{"Content-Type", "image/svg+xml"}, {"Content-Security-Policy", "sandbox"}, {"Cache-Control", "no-cache"}}},
      {"picture", headers_for(board, MediaKind::Images, "image/jpeg"),
       {{"Content-Type", "image/jpeg"}, {"Cache-Control", "max-age=86400"}}},
      {"picture with a name",
       headers_for(board, MediaKind::Images, "image/jpeg", "name=%C3%9Cn%C3%AFcode.txt"),
       {{"Content-Type", "image/jpeg"},
        {"Content-Disposition", "inline; filename*=UTF-8''%C3%9Cn%C3%AFcode.txt"},
        {"Cache-Control", "max-age=86400"}}},
      {"picture named with controls only",
       headers_for(board, MediaKind::Images, "image/jpeg", "name=%01%1F%7F%C2%80%C2%9F"),
       {{"Content-Type", "image/jpeg"}, {"Cache-Control", "max-age=86400"}}},
      {"document named with controls only",
       headers_for(board, MediaKind::Files, "application/zip", "name=%0A%0D"),
       {{"Content-Type", "application/zip"},
        {"Content-Disposition", "attachment"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "max-age=86400"}}},
      {"video", headers_for(index, MediaKind::Videos, "video/mp4", "name=clip.mp4"),
       {{"Content-Type", "video/mp4"},
        {"Content-Disposition", "inline; filename*=UTF-8''clip.mp4"},
        {"Cache-Control", "no-cache"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The name is what follows the last slash or backslash, and nullopt means nothing usable is left.
// In the padded case below, ten controls go first, 119 'y' and the space fill the 120, 'z' is cut,
// and trimming the space leaves 119.
TEST(DownloadName, CutsCleansAndEncodes) {
  EXPECT_EQ(download_name("a/b\\c.pdf"), "c.pdf");
  EXPECT_EQ(download_name(std::string(200, 'x')), std::string(120, 'x'));
  // The limit counts characters, not bytes: 119 'x' and one two-byte letter make 120 characters in
  // 121 bytes. A cut at 120 bytes would split that letter.
  EXPECT_EQ(download_name(std::string(119, 'x') + "\xC3\x9C\xC3\x9C"), std::string(119, 'x') + "\xC3\x9C");
  EXPECT_EQ(download_name("\x01\x02\x7F"), std::nullopt);
  EXPECT_EQ(download_name("  \t "), std::nullopt);
  EXPECT_EQ(download_name("dir/"), std::nullopt);
  EXPECT_EQ(download_name("  report .pdf  "), "report .pdf");
  EXPECT_EQ(download_name("a\nb.txt"), "ab.txt");
  // Controls are dropped before the 120 are counted, white space trimmed after.
  EXPECT_EQ(download_name(std::string(10, '\x01') + std::string(119, 'y') + " z"), std::string(119, 'y'));

  EXPECT_EQ(encode_ext_value("Quarterly Report.docx"), "Quarterly%20Report.docx");
  // Encoding works byte by byte, so one two-byte letter becomes two escapes.
  EXPECT_EQ(encode_ext_value("\xC3\x9Cn\xC3\xAF" "code.txt"), "%C3%9Cn%C3%AFcode.txt");
  EXPECT_EQ(encode_ext_value("!#$&+-.^_`|~aZ09"), "!#$&+-.^_`|~aZ09");
  // The apostrophe delimits the charset prefix and '%' starts an escape, so leaving either bare
  // would make the header value ambiguous.
  EXPECT_EQ(encode_ext_value("a\"b;c'd%e*f(g)"), "a%22b%3Bc%27d%25e%2Af%28g%29");
}

TEST(MediaHeaders, ApplyOnlyToSuccessAndNotModified) {
  // Covers both ends of the 2xx range plus 304; 199 and 300 below are its nearest neighbours
  // outside.
  for (unsigned status : {200u, 206u, 204u, 299u, 304u}) EXPECT_TRUE(takes_media_headers(status)) << status;
  for (unsigned status : {199u, 300u, 301u, 400u, 404u, 412u, 416u, 500u}) EXPECT_FALSE(takes_media_headers(status)) << status;
}

}  // namespace
}  // namespace tavrin_host::media
