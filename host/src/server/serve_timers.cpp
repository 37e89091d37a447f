/*
 * Turns an optional tick text into the three periods; "200" makes each 200 ms, and missing,
 * unparsable or oversized text leaves the defaults.
 */
#include "server/serve_timers.hpp"

#include <limits>

#include "server/logging.hpp"

namespace tavrin_host::server {

ServeTimers serve_timers_from(const char* test_tick_ms) {
  if (test_tick_ms == nullptr) return {};
  const auto ms = parse_u64(test_tick_ms);
  // Checked before the cast, which could otherwise turn negative.
  if (!ms || *ms > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max())) return {};
  const std::chrono::milliseconds tick(static_cast<std::chrono::milliseconds::rep>(*ms));
  return {tick, tick, tick};
}

}  // namespace tavrin_host::server
