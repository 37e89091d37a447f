#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rt/blocking.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"

namespace tavrin_host::rt {
namespace {

// A job's captures survive the trip to the pool whole: a short string (kept inside the object),
// a long one and a shared pointer, each destroyed once (the sanitizer build checks). The pool may
// drop the job's copy of the pointer after the waiter resumed, so its count is not checked here.
TEST(RunBlocking, KeepsTheJobsCapturesWhole) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto shared = std::make_shared<int>(7);
  const std::size_t total = block_on(runtime.executor(), [](std::shared_ptr<int> p) -> boost::asio::awaitable<std::size_t> {
    std::string small = "short";
    std::string large(100, 'x');
    auto job = [small, large, p] { return small.size() + large.size() + static_cast<std::size_t>(*p); };
    auto r = co_await run_blocking(std::move(job));
    auto again = [small, p] { return small.size() + static_cast<std::size_t>(*p); };
    auto inline_job = co_await run_blocking(std::move(again));
    co_return (r ? *r : 0) + (inline_job ? *inline_job : 0);
  }(shared));
  EXPECT_EQ(total, 5u + 100u + 7u + 5u + 7u);
}

}  // namespace
}  // namespace tavrin_host::rt
