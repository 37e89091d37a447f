/*
 * Checks the multipart parser, the asynchronous reader and two header helpers with hand-written
 * bodies. parse drives the parser by events: it feeds another slice when more is needed and calls
 * finish once the body has run out. read_all drives the reader, which pulls chunks from a request
 * body that can break off or exceed a limit. Several slice sizes, down to one byte, split
 * delimiters and headers at different places.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include "rt/runtime.hpp"
#include "rt/task.hpp"

#include <string>
#include <vector>

namespace tavrin_host::http_server {
namespace {

struct ParsedPart {
  PartHeaders headers;
  std::string content;
};

// parse returns with either ended set or an error recorded. parts holds what arrived up to then,
// so a refused body may leave a partial part behind.
struct Parsed {
  std::vector<ParsedPart> parts;
  bool ended = false;
  std::string error;
  std::size_t largest_piece = 0;
};

// Feeds `body` in pieces of `step` bytes and collects what the parser reports.
Parsed parse(std::string_view boundary, std::string_view body, std::size_t step) {
  MultipartParser parser(boundary);
  Parsed out;
  std::size_t at = 0;
  while (true) {
    auto event = parser.next();
    using Kind = MultipartParser::Event::Kind;
    switch (event.kind) {
      case Kind::NeedMore:
        // at moves in whole steps and may pass the end, hence the >= test; substr shortens the
        // last slice. After finish the parser has to answer with End or Error, or this loop would
        // not stop.
        if (at >= body.size()) {
          parser.finish();
        } else {
          parser.feed(body.substr(at, step));
          at += step;
        }
        break;
      case Kind::Part:
        out.parts.push_back({event.part, {}});
        break;
      case Kind::Data:
        EXPECT_FALSE(out.parts.empty());
        out.parts.back().content.append(event.data);
        out.largest_piece = std::max(out.largest_piece, event.data.size());
        break;
      case Kind::PartEnd:
        break;
      case Kind::End:
        out.ended = true;
        return out;
      case Kind::Error:
        out.error = event.error;
        return out;
    }
  }
}

// The seed is fixed, so the bytes are the same on each run. size must be at least 5004 for the
// replacements to leave the length unchanged.
std::string binary_payload(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  // Near-misses of the delimiter inside the content.
  out.replace(100, 14, "\r\n--XyZbound\r\n");
  // The replacement above stops three letters short of XyZboundary and this one has no boundary
  // name, so bytes that begin like a delimiter must still come out as content.
  out.replace(5000, 4, "\r\n--");
  return out;
}

TEST(MultipartParser, SamePartsForEveryPieceSize) {
  const std::string payload = binary_payload(600 * 1024);
  // Packs unusual but accepted forms into one body: text before the first boundary and after the
  // last, spaces after a boundary, a lower-case header name and an empty part. In the quoted file
  // name a backslash is dropped before a quote and kept elsewhere, so the Windows path survives.
  std::string body = "preamble to ignore\r\n--XyZboundary\r\n"
                     "Content-Disposition: form-data; name=\"meta\"\r\n\r\n"
                     "{\"id\":\"abc\"}\r\n--XyZboundary  \r\n"
                     "content-disposition: form-data; name=\"file\"; filename=\"C:\\photos\\Beach \\\"1\\\".JPG\"\r\n"
                     "Content-Type: Image/JPEG; q=1\r\n\r\n";
  body += payload;
  body += "\r\n--XyZboundary\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZboundary--\r\nepilogue";
  // One byte splits the delimiters at every position, 7 is shorter than the 15-byte delimiter, and
  // 256 KiB brings the body in three slices.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{256 * 1024}}) {
    SCOPED_TRACE(step);
    Parsed parsed = parse("XyZboundary", body, step);
    ASSERT_TRUE(parsed.ended) << parsed.error;
    ASSERT_EQ(parsed.parts.size(), 3u);
    EXPECT_EQ(parsed.parts[0].headers.name, "meta");
    EXPECT_EQ(parsed.parts[0].headers.filename, std::nullopt);
    EXPECT_EQ(parsed.parts[0].content, "{\"id\":\"abc\"}");
    EXPECT_EQ(parsed.parts[1].headers.name, "file");
    EXPECT_EQ(parsed.parts[1].headers.filename, "C:\\photos\\Beach \"1\".JPG");
    EXPECT_EQ(parsed.parts[1].headers.content_type, "Image/JPEG; q=1");
    // Compared as a bool, so a mismatch does not print 600 KiB of binary.
    EXPECT_TRUE(parsed.parts[1].content == payload);
    EXPECT_EQ(parsed.parts[2].content, "");
    // Never more than one fed piece (plus a delimiter's worth) at a time.
    EXPECT_LE(parsed.largest_piece, step + 16);
  }
}

TEST(MultipartParser, Refusals) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The cut bodies have no closing boundary, so the end of input has to be an error. The
  // 20,000-byte header shows that header size is bounded even when the body is otherwise complete.
  const Case cases[] = {
      {"cut inside a part", "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc"},
      {"cut inside headers", "--b\r\nContent-Disposition: form-da"},
      {"no boundary at all", "just some bytes"},
      {"empty body", ""},
      {"garbage after boundary", "--bXX\r\n\r\nabc\r\n--b--"},
      {"headers too large", "--b\r\nX: " + std::string(20000, 'a') + "\r\n\r\nabc\r\n--b--"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{256 * 1024}}) {
      Parsed parsed = parse("b", c.body, step);
      EXPECT_FALSE(parsed.ended) << c.name << " / " << step;
      EXPECT_FALSE(parsed.error.empty()) << c.name << " / " << step;
    }
  }
}

TEST(MultipartParser, PartHeaderForms) {
  // filename* wins over the plain filename, and its percent codes become raw UTF-8 bytes. A part
  // with no headers has no name, while an empty quoted filename gives an empty string and not an
  // absent value.
  const std::string body =
      "--b\r\n\r\nno headers\r\n"
      "--b\r\nContent-Disposition: form-data; name=file; filename*=UTF-8''na%C3%AFve%20cat.png; filename=\"plain.png\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; filename=\"\"; name=\"f\"\r\n\r\n\r\n--b--";
  Parsed parsed = parse("b", body, 3);
  ASSERT_TRUE(parsed.ended) << parsed.error;
  ASSERT_EQ(parsed.parts.size(), 3u);
  EXPECT_EQ(parsed.parts[0].headers.name, std::nullopt);
  EXPECT_EQ(parsed.parts[0].content, "no headers");
  EXPECT_EQ(parsed.parts[1].headers.name, "file");
  EXPECT_EQ(parsed.parts[1].headers.filename, "na\xc3\xafve cat.png");
  EXPECT_EQ(parsed.parts[2].headers.filename, "");
  EXPECT_EQ(parsed.parts[2].headers.name, "f");
}

// A request body handed out in pieces of a fixed size, optionally cut short or over a limit.
class PiecewiseBody final : public BodyReader {
 public:
  PiecewiseBody(std::string body, std::size_t step, bool broken_at_end = false)
      : body_(std::move(body)), step_(step), broken_at_end_(broken_at_end) {}
  void set_limit(std::uint64_t limit) override { limit_ = limit; }
  net::awaitable<std::expected<std::string_view, BodyError>> next_chunk() override {
    // The break is reported after the last byte has gone out, so a reader that stops at the
    // closing boundary does not meet it.
    if (at_ >= body_.size()) {
      if (broken_at_end_) co_return std::unexpected(BodyError{BodyError::Kind::Broken, "peer went away"});
      co_return std::string_view{};
    }
    std::string_view piece = std::string_view(body_).substr(at_, step_);
    at_ += piece.size();
    // The piece that crosses the limit is withheld whole: with steps of 7 and a limit of 200,000,
    // 199,997 bytes go out and the piece ending at 200,004 is refused.
    if (at_ > limit_) co_return std::unexpected(BodyError{BodyError::Kind::TooLarge, "length limit exceeded"});
    co_return piece;
  }

 private:
  std::string body_;
  std::size_t step_;
  bool broken_at_end_;
  std::size_t at_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
};

struct ReadOutcome {
  std::vector<ParsedPart> parts;
  std::optional<MultipartError::Kind> error;
};

// Reads every part through the asynchronous reader; parts named "skip" are skipped unread.
net::awaitable<ReadOutcome> read_all(Request& request) {
  ReadOutcome out;
  auto reader = MultipartReader::open(request);
  // A request that cannot be opened gives no parts and no error, so a test has to check the part
  // count as well.
  if (!reader) co_return out;
  while (true) {
    auto part = co_await reader->next_part();
    if (!part) {
      out.error = part.error().kind;
      co_return out;
    }
    if (!*part) co_return out;
    out.parts.push_back({**part, {}});
    // Asks for the next part with this content unread, so the reader itself has to discard it.
    if ((*part)->name == "skip") continue;
    while (true) {
      auto piece = co_await reader->next_chunk();
      if (!piece) {
        out.error = piece.error().kind;
        co_return out;
      }
      if (piece->empty()) break;
      out.parts.back().content.append(*piece);
    }
  }
}

TEST(MultipartReader, PullsPartsAndPiecesFromTheBody) {
  rt::Runtime runtime(rt::RuntimeOptions{1, 1});
  const std::string payload = binary_payload(300 * 1024);
  std::string body = "--XyZboundary\r\nContent-Disposition: form-data; name=\"skip\"\r\n\r\n" + std::string(70000, 's') +
                     "\r\n--XyZboundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n\r\n" +
                     payload + "\r\n--XyZboundary--\r\n";
  struct Case {
    std::size_t step;
    bool broken;
    std::uint64_t limit;
    std::optional<MultipartError::Kind> error;
  };
  // The skipped part takes 70,000 bytes and the file 307,200, so a limit of 200,000 falls inside
  // the file part.
  const Case cases[] = {
      {1, false, UINT64_MAX, std::nullopt},
      {7, false, UINT64_MAX, std::nullopt},
      {256 * 1024, false, UINT64_MAX, std::nullopt},
      {7, false, 200'000, MultipartError::Kind::TooLarge},
      {256 * 1024, true, UINT64_MAX, std::nullopt},  // the end came before the break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    PiecewiseBody source(body, c.step, c.broken);
    source.set_limit(c.limit);
    Request request;
    request.head.set(http::field::content_type, "multipart/form-data; boundary=XyZboundary");
    request.body = &source;
    ReadOutcome outcome = rt::block_on(runtime.executor(), read_all(request));
    EXPECT_EQ(outcome.error, c.error);
    if (c.error) continue;
    ASSERT_EQ(outcome.parts.size(), 2u);
    EXPECT_EQ(outcome.parts[0].content, "");
    EXPECT_EQ(outcome.parts[1].headers.filename, "x.bin");
    EXPECT_TRUE(outcome.parts[1].content == payload);
  }
  // Cut inside the file part: a failure, not a short file.
  std::string cut = body.substr(0, body.size() - 1000);
  // The closing boundary line takes 19 bytes, so dropping 1000 also removes 981 bytes of payload.
  // A body that simply ends there is Malformed; one whose source fails there is Broken.
  PiecewiseBody source(cut, 7);
  Request request;
  request.head.set(http::field::content_type, "multipart/form-data; boundary=XyZboundary");
  request.body = &source;
  EXPECT_EQ(rt::block_on(runtime.executor(), read_all(request)).error, MultipartError::Kind::Malformed);
  PiecewiseBody broken(cut, 7, true);
  request.body = &broken;
  EXPECT_EQ(rt::block_on(runtime.executor(), read_all(request)).error, MultipartError::Kind::Broken);
}

TEST(MultipartBoundary, Table) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc").value_or(""), "abc");
  // The media type matches in any case, other parameters may come first, and the quotes are
  // removed.
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\"").value_or(""), "a b");
  EXPECT_FALSE(multipart_boundary(std::nullopt));
  EXPECT_FALSE(multipart_boundary("multipart/form-data"));
  EXPECT_FALSE(multipart_boundary("multipart/mixed; boundary=abc"));
  EXPECT_FALSE(multipart_boundary("application/json"));
  // 71 characters is one more than a boundary may have.
  EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

TEST(NormalizedMediaType, Table) {
  // Letters are lowered and outer spaces trimmed, while the parameter stays. There must be text
  // before a single slash, so a/b/c and /x give no value.
  EXPECT_EQ(normalized_media_type("Image/JPEG; q=1").value_or(""), "image/jpeg; q=1");
  EXPECT_EQ(normalized_media_type(" text/plain ").value_or(""), "text/plain");
  EXPECT_EQ(normalized_media_type("nonsense"), std::nullopt);
  EXPECT_EQ(normalized_media_type("a/b/c"), std::nullopt);
  EXPECT_EQ(normalized_media_type("/x"), std::nullopt);
}

}  // namespace
}  // namespace tavrin_host::http_server
