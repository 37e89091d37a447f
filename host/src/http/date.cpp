/*
 * Converts between seconds since the Unix epoch and the date text of HTTP headers, in UTC and
 * independent of locale and time zone. Writing goes through gmtime_r and the two name tables.
 * Reading tries three layouts in turn, each with a fresh Scanner over the whole text, and ends in
 * assemble, which checks the ranges and computes the seconds from days_from_civil.
 */
#include "http/date.hpp"

#include <array>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace tavrin_host::http_server {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here: 6 November gives (153 * 8 + 2) / 5 + 6 - 1 = 250 days since 1 March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves the origin to 1970-01-01. For
  // 1994-11-06: era 4, doe 144155, so 584388 + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  // A mismatch leaves the position where it was, so callers can try another text or ignore the
  // result.
  bool literal(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && pos_ - start < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ - start < min_digits) return std::nullopt;
    int value = 0;
    std::from_chars(text_.data() + start, text_.data() + pos_, value);
    return value;
  }
  std::optional<unsigned> month() {
    for (unsigned i = 0; i < kMonths.size(); ++i) {
      if (literal(kMonths[i])) return i + 1;
    }
    return std::nullopt;
  }
  bool skip_until(char c) {
    auto at = text_.find(c, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + 1;
    return true;
  }
  bool day_name() {
    for (auto d : kDays) {
      if (literal(d)) return true;
    }
    return false;
  }
  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::int64_t> assemble(int year, unsigned month, int day, int h, int m, int s) {
  // A second of 60 is accepted for a leap second and counts as the first second of the next
  // minute.
  if (day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + h * 3600 + m * 60 + s;
}

std::optional<std::int64_t> parse_clock(Scanner& sc, int year, unsigned month, int day) {
  auto h = sc.number(2, 2);
  if (!h || !sc.literal(":")) return std::nullopt;
  auto m = sc.number(2, 2);
  if (!m || !sc.literal(":")) return std::nullopt;
  auto s = sc.number(2, 2);
  if (!s) return std::nullopt;
  return assemble(year, month, day, *h, *m, *s);
}

}  // namespace

std::string format_http_date(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    Scanner sc(text);
    // Once a short day name and a comma match, this layout is final: a later mismatch returns
    // none. "Sunday," matches only up to "Sun" and falls through to the next layout.
    if (sc.day_name() && sc.literal(", ")) {
      auto day = sc.number(2, 2);
      if (!day || !sc.literal(" ")) return std::nullopt;
      auto month = sc.month();
      if (!month || !sc.literal(" ")) return std::nullopt;
      auto year = sc.number(4, 4);
      if (!year || !sc.literal(" ")) return std::nullopt;
      auto value = parse_clock(sc, *year, *month, *day);
      if (!value || !sc.literal(" GMT") || !sc.done()) return std::nullopt;
      return value;
    }
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    Scanner sc(text);
    if (sc.skip_until(',') && sc.literal(" ")) {
      auto day = sc.number(2, 2);
      if (!day || !sc.literal("-")) return std::nullopt;
      auto month = sc.month();
      if (!month || !sc.literal("-")) return std::nullopt;
      auto yy = sc.number(2, 2);
      if (!yy || !sc.literal(" ")) return std::nullopt;
      // Two-digit years split at 70: 94 becomes 1994 and 69 becomes 2069.
      const int year = *yy < 70 ? 2000 + *yy : 1900 + *yy;
      auto value = parse_clock(sc, year, *month, *day);
      if (!value || !sc.literal(" GMT") || !sc.done()) return std::nullopt;
      return value;
    }
  }
  {  // Sun Nov  6 08:49:37 1994
    Scanner sc(text);
    if (!sc.day_name() || !sc.literal(" ")) return std::nullopt;
    auto month = sc.month();
    if (!month || !sc.literal(" ")) return std::nullopt;
    // A one-digit day is padded with a second space; with two digits this matches nothing and
    // moves nothing.
    sc.literal(" ");
    auto day = sc.number(1, 2);
    if (!day || !sc.literal(" ")) return std::nullopt;
    auto h = sc.number(2, 2);
    if (!h || !sc.literal(":")) return std::nullopt;
    auto m = sc.number(2, 2);
    if (!m || !sc.literal(":")) return std::nullopt;
    auto s = sc.number(2, 2);
    if (!s || !sc.literal(" ")) return std::nullopt;
    auto year = sc.number(4, 4);
    if (!year || !sc.done()) return std::nullopt;
    return assemble(*year, *month, *day, *h, *m, *s);
  }
}

}  // namespace tavrin_host::http_server
