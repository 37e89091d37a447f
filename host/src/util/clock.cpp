/*
 * Reads the realtime clock and folds seconds and nanoseconds into one count: 2 s and 5,999,999 ns
 * give 2005.
 */
#include "util/clock.hpp"

namespace tavrin_host {

std::uint64_t millis_of(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

std::uint64_t now_millis() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return millis_of(t);
}

}  // namespace tavrin_host
