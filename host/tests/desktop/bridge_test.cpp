/*
 * Checks the bridge between the page and the host: reading typed arguments from JSON, and running
 * commands by name. A command is either a task, which runs as a coroutine on the runtime and
 * answers later, or inline, which runs on the calling thread. Both answer through the sink given
 * to dispatch, with a JSON value or an error text. Each test stops and then joins the runtime
 * before its command table goes away, so no task outlives what it uses.
 */
#include "desktop/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "rt/runtime.hpp"
#include "rt/sleep.hpp"

namespace tavrin_host::desktop {
namespace {

TEST(BridgeArgs, RequiredAndOptionalTexts) {
  const Args args("set_office_shade", Json::parse(R"({"id": "abc", "shade": null, "n": 3, "cabinet": "steel"})"));
  EXPECT_EQ(*args.text("id"), "abc");
  EXPECT_EQ(*args.optional_text("cabinet"), std::optional<std::string>("steel"));
  // For an optional argument, null and absent mean the same: no value, no error.
  EXPECT_EQ(*args.optional_text("shade"), std::optional<std::string>());
  EXPECT_EQ(*args.optional_text("missing"), std::optional<std::string>());

  const auto missing = args.text("name");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Command set_office_shade is missing its argument name.");
  // For a required argument, null is present but of the wrong type, so the message differs from
  // that for a missing one.
  for (const char* key : {"shade", "n"}) {
    const auto mistyped = args.text(key);
    ASSERT_FALSE(mistyped) << key;
    EXPECT_EQ(mistyped.error(), std::string("Command set_office_shade: the argument ") + key + " must be a text.");
  }
  EXPECT_FALSE(args.optional_text("n"));
  // Arguments that are not an object have no keys.
  EXPECT_FALSE(Args("x", Json::array()).text("id"));
}

// Holds the answer to one dispatch. The sink points back at this object, which must outlive the
// command. A promise can be set only once, so a second answer would throw, and get() may be called
// only once.
struct Answers {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  std::function<void(Answer)> sink() {
    return [this](Answer a) { promise.set_value(std::move(a)); };
  }
  Answer get() {
    // A lost answer fails the test after 10 s instead of hanging it.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("no answer in 10 s");
    return future.get();
  }
};

TEST(CommandTable, DispatchesByExactNameAndAnswersOnce) {
  rt::Runtime runtime({2, 2});
  CommandTable table;
  table.add_task("get_host_session", [](Args args) -> boost::asio::awaitable<Answer> {
    // Suspends first, so the answer arrives after dispatch has returned.
    co_await rt::sleep(std::chrono::milliseconds(20));
    auto id = args.optional_text("id");
    if (!id) co_return std::unexpected(id.error());
    co_return Json{{"answer", id->value_or("none")}};
  });
  table.add_task("throws", [](Args) -> boost::asio::awaitable<Answer> {
    // The co_return below is never reached, but it makes the lambda a coroutine: the exception is
    // then raised inside the task and not at the call. The page gets a fixed text without "boom".
    throw std::runtime_error("boom");
    co_return Json();
  });
  bool inline_ran_on_caller = false;
  const auto caller = std::this_thread::get_id();
  table.add_inline("save_manual_pdf", [&](Args) -> Answer {
    inline_ran_on_caller = std::this_thread::get_id() == caller;
    return Json();
  });

  struct Case {
    const char* name;
    Json args;
    Answer expected;
  };
  const Case cases[] = {
      {"get_host_session", Json::object(), Json{{"answer", "none"}}},
      {"get_host_session", Json{{"id", "k"}}, Json{{"answer", "k"}}},
      {"get_host_session", Json{{"id", 4}}, std::unexpected(std::string("Command get_host_session: the argument id must be a text."))},
      {"throws", Json::object(), std::unexpected(std::string("background task failed"))},
      {"save_manual_pdf", Json::object(), Json()},
  };
  for (const Case& c : cases) {
    Answers answers;
    ASSERT_TRUE(table.dispatch(runtime.executor(), c.name, c.args, answers.sink())) << c.name;
    EXPECT_EQ(answers.get(), c.expected) << c.name << " " << c.args.dump();
  }
  EXPECT_TRUE(inline_ran_on_caller);

  // Case and trailing spaces count. For an unknown name dispatch returns false and never calls the
  // sink, so the caller has to answer.
  for (const char* name : {"Get_Host_Session", "get_host_session ", "", "no_such"}) {
    bool called = false;
    EXPECT_FALSE(table.dispatch(runtime.executor(), name, Json::object(), [&](Answer) { called = true; })) << name;
    EXPECT_FALSE(called) << name;
  }
  runtime.stop();
  runtime.join();
}

TEST(CommandTable, TasksAnswerInTheOrderTheyEnd) {
  rt::Runtime runtime({2, 2});
  CommandTable table;
  table.add_task("wait", [](Args args) -> boost::asio::awaitable<Answer> {
    const int ms = std::stoi(*args.text("ms"));
    co_await rt::sleep(std::chrono::milliseconds(ms));
    co_return Json(ms);
  });
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> both;
  // Called on runtime threads, perhaps at the same time, hence the lock. The second answer
  // releases the waiting test.
  auto record = [&](Answer a) {
    std::lock_guard lock(mutex);
    order.push_back(a->get<int>());
    if (order.size() == 2) both.set_value();
  };
  ASSERT_TRUE(table.dispatch(runtime.executor(), "wait", Json{{"ms", "300"}}, record));
  ASSERT_TRUE(table.dispatch(runtime.executor(), "wait", Json{{"ms", "10"}}, record));
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The 300 ms task was dispatched first but answers last, so a slow command does not hold up
  // later ones.
  EXPECT_EQ(order, (std::vector<int>{10, 300}));
  runtime.stop();
  runtime.join();
}

}  // namespace
}  // namespace tavrin_host::desktop
