/*
 * Checks the decisions made before a file is sent: which bytes a Range header selects, which path
 * a URL may name, where a directory redirect leads, and whether a date condition stops the
 * request. The functions are called directly with plain values, so no server or file is needed.
 * Dates are written by format_http_date and read back by the precondition checks, so a fault in
 * the date code can show up there too.
 */
#include "http/file_responder.hpp"

#include <gtest/gtest.h>

#include "http/date.hpp"

namespace tavrin_host::http_server {
namespace {

using Kind = RangeDecision::Kind;

TEST(DecideRange, Table) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    // Both ends are inclusive, and they matter for Partial rows alone.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  // For 100 bytes, "-10" means the last ten, 90 to 99, and an end of 1000 is cut to 99. A start at
  // or past the end is unsatisfiable, as are an empty suffix and an empty file. Headers that are
  // reversed, malformed, in another unit or list several ranges fall back to the full file. So
  // does 18446744073709551616, which is 2^64 and one too large for the integer type.
  const Case cases[] = {
      {std::nullopt, 100, Kind::Full},
      {"bytes=0-9", 100, Kind::Partial, 0, 9},
      {"bytes=90-", 100, Kind::Partial, 90, 99},
      {"bytes=90-1000", 100, Kind::Partial, 90, 99},
      {"bytes=-10", 100, Kind::Partial, 90, 99},
      {"bytes=-1000", 100, Kind::Partial, 0, 99},
      {"BYTES = 5-5", 100, Kind::Partial, 5, 5},
      {"bytes=100-", 100, Kind::Unsatisfiable},
      {"bytes=-0", 100, Kind::Unsatisfiable},
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=9-0", 100, Kind::Full},
      {"bytes=0-1,5-6", 100, Kind::Full},
      {"items=0-1", 100, Kind::Full},
      {"bytes=a-b", 100, Kind::Full},
      {"bytes=", 100, Kind::Full},
      {"bytes=18446744073709551616-", 100, Kind::Full},
  };
  for (const auto& c : cases) {
    auto d = decide_range(c.header, c.size);
    EXPECT_EQ(d.kind, c.kind) << (c.header ? *c.header : "<none>");
    // Both kinds are tested so that a wrong kind is reported once, without further errors about a
    // meaningless range.
    if (c.kind == Kind::Partial && d.kind == Kind::Partial) {
      EXPECT_EQ(d.range.first, c.first) << *c.header;
      EXPECT_EQ(d.range.last, c.last) << *c.header;
    }
  }
}

TEST(WebRelativePath, Table) {
  // nullopt means refused. Decoding comes before the check for "..", so %2e%2e is caught, and an
  // encoded slash or NUL is refused outright. Three dots are an ordinary name, and the invalid
  // escape %zz stays as written.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"/", ""},
      {"/index.html", "index.html"},
      {"/a//b/./c.js", "a/b/c.js"},
      {"/caf%C3%A9.txt", "caf\xc3\xa9.txt"},
      {"/..", std::nullopt},
      {"/a/../../etc/passwd", std::nullopt},
      {"/%2e%2e/etc/passwd", std::nullopt},
      {"/a%2Fb", std::nullopt},
      {"/a%2fb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/...", "..."},
      {"/a%zz", "a%zz"},
  };
  for (auto [in, out] : cases) {
    auto got = web_relative_path(in);
    ASSERT_EQ(got.has_value(), out.has_value()) << in;
    if (got) {
      EXPECT_EQ(got->string(), *out) << in;
    }
  }
}

TEST(DirectoryLocation, NeverLeavesTheHost) {
  EXPECT_EQ(directory_location("/docs", ""), "/docs/");
  // Browsers read a Location that starts with two slashes as another host, so the leading slashes
  // must shrink to one.
  EXPECT_EQ(directory_location("//evil.example/x", ""), "/evil.example/x/");
  EXPECT_EQ(directory_location("///a", "q=1"), "/a/?q=1");
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
  // The same instant is then parsed from the three forms HTTP allows; the two-digit year 94 has to
  // become 1994.
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parse_http_date(format_http_date(1766300000)), 1766300000);
  EXPECT_EQ(parse_http_date("yesterday"), std::nullopt);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 UTC"), std::nullopt);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 25:49:37 GMT"), std::nullopt);
}

TEST(Preconditions, Table) {
  const std::int64_t modified = 1'000'000;
  struct Case {
    http::verb method;
    http::field field;
    std::int64_t date;
    Precondition expected;
  };
  // An equal time counts as unchanged: If-Modified-Since then gives NotModified and
  // If-Unmodified-Since proceeds. One second earlier turns both around. POST ignores
  // If-Modified-Since.
  const Case cases[] = {
      {http::verb::get, http::field::if_modified_since, modified, Precondition::NotModified},
      {http::verb::get, http::field::if_modified_since, modified + 5, Precondition::NotModified},
      {http::verb::get, http::field::if_modified_since, modified - 1, Precondition::Proceed},
      {http::verb::post, http::field::if_modified_since, modified, Precondition::Proceed},
      {http::verb::get, http::field::if_unmodified_since, modified - 1, Precondition::Failed},
      {http::verb::get, http::field::if_unmodified_since, modified, Precondition::Proceed},
  };
  for (const auto& c : cases) {
    Request request;
    request.head.method(c.method);
    request.head.set(c.field, format_http_date(c.date));
    EXPECT_EQ(check_preconditions(request, modified), c.expected) << c.date;
  }
  Request bad;
  bad.head.set(http::field::if_modified_since, "not a date");
  EXPECT_EQ(check_preconditions(bad, modified), Precondition::Proceed);
}

TEST(ContentType, ByExtension) {
  // Extensions match in any letter case, and the text types carry a charset.
  EXPECT_EQ(content_type_for_path("a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for_path("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for_path(".profile"), "application/octet-stream");
  EXPECT_EQ(content_type_for_path("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace tavrin_host::http_server
