/*
 * Formats UTC times at a fixed width, so that stamps sort as text in order of time.
 */
#include "server/stamp.hpp"

#include <fmt/format.h>

#include "util/clock.hpp"

namespace tavrin_host::server {

std::string compact_utc_stamp(std::time_t at) {
  std::tm tm{};
  if (::gmtime_r(&at, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    // Years outside four digits fall back to plain milliseconds, and times before 1970 to 0.
    return fmt::format("{}", at < 0 ? 0 : static_cast<std::uint64_t>(at) * 1000);
  }
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string compact_utc_stamp() { return compact_utc_stamp(static_cast<std::time_t>(now_millis() / 1000)); }

}  // namespace tavrin_host::server
