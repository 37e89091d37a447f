#include "desktop/office_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "desktop/commands.hpp"
#include "office/lock.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "office/tavrin_data_dir.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

class RecordingShell : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  void set_title(std::string title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(std::move(title));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> titles_;
};

class OfficeRuntimeTest : public ::testing::Test {
 protected:
  OfficeRuntimeTest() : runtime_({2, 2}), state_(host::HostServices::make(runtime_.executor())) {
    fs::create_directories(dir_ / "web");
    state_.paths.set(AppPaths{dir_ / "data" / "offices.json", dir_ / "data", dir_ / "web"});
  }
  ~OfficeRuntimeTest() override {
    rt::block_on(runtime_.executor(), stop());
    runtime_.stop();
    runtime_.join();
  }

  boost::asio::awaitable<void> stop() {
    (void)co_await host::stop_host(*state_.services, std::chrono::seconds(8));
    auto slot = co_await state_.open_office.write();
    state_.office.reset();
  }

  std::expected<OfficeRef, OpenError> activate(const fs::path& path, std::optional<std::string> name = {}) {
    return rt::block_on(runtime_.executor(), activate_office(state_, shell_, path, std::move(name)));
  }

  Answer command(const std::string& name) {
    CommandTable table;
    add_desktop_commands(table, state_, shell_);
    std::promise<Answer> answer;
    EXPECT_TRUE(table.dispatch(runtime_.executor(), name, Json::object(), [&](Answer a) { answer.set_value(std::move(a)); }));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }

  tavrin_test::TempDir dir_;
  tavrin_test::LogCapture logs_;
  rt::Runtime runtime_;
  ServerState state_;
  RecordingShell shell_;
};

TEST_F(OfficeRuntimeTest, OpensRegistersTitlesAndTellsThePage) {
  const fs::path first = dir_ / "data";
  auto opened = activate(first, "Office");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->name, "Office");
  EXPECT_EQ(opened->path, first.string());
  EXPECT_EQ(shell_.titles(), std::vector<std::string>{"Tavrin"});
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].first, "tavrin://office-opened");
  EXPECT_EQ(shell_.events()[0].second,
            Json({{"id", opened->id}, {"name", "Office"}, {"path", first.string()}}).dump());
  const auto reg = tavrin_data_dir::read_office_register(dir_ / "data" / "offices.json");
  ASSERT_EQ(reg.offices.size(), 1u);
  EXPECT_EQ(reg.last_opened_id, opened->id);
  const auto lines = logs_.messages("app_lib::office_runtime");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Office " + opened->id + " open at " + first.string() + " (http "));

  // The same office again, written another way: nothing happens.
  auto again = activate(first.string() + "/./");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, opened->id);
  EXPECT_EQ(shell_.events().size(), 1u);

  // What the page asks the open office.
  auto session = command("get_host_session");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)["officeId"], opened->id);
  EXPECT_EQ((*session)["officePath"], first.string());
  EXPECT_EQ((*session)["wsUrl"], "ws://127.0.0.1:" + std::to_string((*session)["wsPort"].get<int>()));
  auto status = command("office_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, Json({{"state", "open"}, {"id", opened->id}, {"name", "Office"}, {"path", first.string()}}));

  // A second office: the first one's lock is released, the title names the office.
  auto second = activate(dir_ / "second", "Second");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(shell_.titles().back(), "Tavrin: Second");
  EXPECT_TRUE(office::take_office_lock(first));
  auto list = command("list_offices");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["openId"], second->id);
  ASSERT_EQ((*list)["offices"].size(), 2u);
  EXPECT_EQ((*list)["offices"][1]["name"], "Second");
  EXPECT_EQ((*list)["offices"][1]["open"], true);
  EXPECT_EQ((*list)["offices"][0]["open"], false);
}

TEST_F(OfficeRuntimeTest, RefusalsLeaveTheOpenOfficeAlone) {
  auto opened = activate(dir_ / "data", "Office");
  ASSERT_TRUE(opened);
  fs::create_directories(dir_ / "plain");
  auto plain = activate(dir_ / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), (dir_ / "plain").string() + " is not an office.");

  ASSERT_TRUE(activate(dir_ / "held", "Held"));  // now an office
  ASSERT_TRUE(activate(dir_ / "data"));
  auto holder = office::take_office_lock(dir_ / "held");  // as another process would
  ASSERT_TRUE(holder);
  auto busy = activate(dir_ / "held");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().busy);
  EXPECT_EQ(busy.error().text(), fmt::format("This office is open in another Tavrin (process {} on {}).",
                                             holder->holder().pid, holder->holder().host));
  auto status = command("office_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["id"], opened->id);
}

TEST_F(OfficeRuntimeTest, WithoutAHostTheSessionIsNotThere) {
  const auto started = std::chrono::steady_clock::now();
  auto session = command("get_host_session");
  EXPECT_EQ(session, Answer(std::unexpected(std::string("The host has not started yet."))));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
  EXPECT_EQ(command("office_status"), Answer(Json({{"state", "none"}})));
}

}  // namespace
}  // namespace tavrin_host::desktop
