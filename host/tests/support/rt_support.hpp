#pragma once

#include "rt/runtime.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>

namespace tavrin_host::rt::testing {

// Lets other tasks run until `done` holds; a wait, not a timing assertion. Past `limit` the test
// fails naming `what`, and the wait ends. The checks space out to a few milliseconds, so that a
// condition that reads a database does not reopen it thousands of times.
inline boost::asio::awaitable<void> until(std::function<bool()> done, std::string_view what = "the awaited condition",
                                          std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds pause(200);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "gave up after " << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()
                    << " ms waiting for " << what;
      co_return;
    }
    co_await sleep(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

}  // namespace tavrin_host::rt::testing
