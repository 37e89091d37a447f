#pragma once

#include <chrono>

namespace tavrin_host::server {

// The serve run's periods: retrying a busy office, extending the start time-out while waiting,
// and checking the program file.
struct ServeTimers {
  std::chrono::milliseconds retry{2000};
  std::chrono::milliseconds extend{30000};
  std::chrono::milliseconds check{60000};
};

// The defaults, or all three set to TAVRIN_SERVER_TEST_TICK_MS when it holds whole milliseconds.
ServeTimers serve_timers_from(const char* test_tick_ms);

}  // namespace tavrin_host::server
