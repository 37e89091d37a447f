#pragma once

#include "rt/runtime.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace tavrin_host::rt::testing {

// Lets other tasks run until `done` holds; a wait, not a timing assertion.
inline boost::asio::awaitable<void> until(std::function<bool()> done) {
  while (!done()) co_await sleep(std::chrono::microseconds(200));
}

}  // namespace tavrin_host::rt::testing
