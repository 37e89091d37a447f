#include "desktop/office_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "desktop/commands.hpp"
#include "office/locations.hpp"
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

  Answer command(const std::string& name, Json args = Json::object()) {
    CommandTable table;
    add_desktop_commands(table, state_, shell_);
    std::promise<Answer> answer;
    EXPECT_TRUE(table.dispatch(runtime_.executor(), name, std::move(args), [&](Answer a) { answer.set_value(std::move(a)); }));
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

TEST_F(OfficeRuntimeTest, SwitchOpenAtAndForget) {
  auto data = activate(dir_ / "data", "Office");
  ASSERT_TRUE(data);
  auto other = activate(dir_ / "other", "Other");
  ASSERT_TRUE(other);
  const auto ref = [](const std::expected<OfficeRef, OpenError>& r) {
    return Json{{"id", r->id}, {"name", r->name}, {"path", r->path}};
  };

  EXPECT_EQ(command("switch_office", {{"id", data->id}}), Answer(ref(data)));
  EXPECT_EQ(command("switch_office", {{"id", "nosuchid00"}}),
            Answer(std::unexpected(std::string("That office is not in the register."))));
  EXPECT_EQ(command("switch_office", Json::object()),
            Answer(std::unexpected(std::string("Command switch_office is missing its argument id."))));

  // Inside a known office, or holding one: refused. A registered path is not tested.
  fs::create_directories(dir_ / "other" / "boards" / "x");
  const auto overlap = [&](const fs::path& office) {
    return Answer(std::unexpected(fmt::format("That location overlaps the office at {}. An office cannot hold another one.",
                                              office::normalize_path(office).string())));
  };
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "other" / "boards" / "x").string()}}), overlap(dir_ / "other"));
  EXPECT_EQ(command("open_office_at", {{"path", dir_.path().string()}}), overlap(dir_ / "data"));
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "other/").string()}}), Answer(ref(other)));
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "empty").string()}}),
            Answer(std::unexpected((dir_ / "empty").string() + " is not an office.")));

  // The open office stays on the list; another one leaves it, its folder untouched.
  EXPECT_EQ(command("forget_office", {{"id", other->id}}),
            Answer(std::unexpected(std::string("Close this office before taking it off the list."))));
  EXPECT_EQ(command("forget_office", {{"id", data->id}}), Answer(Json()));
  EXPECT_EQ(command("forget_office", {{"id", "nosuchid00"}}), Answer(Json()));
  const auto reg = tavrin_data_dir::read_office_register(dir_ / "data" / "offices.json");
  ASSERT_EQ(reg.offices.size(), 1u);
  EXPECT_EQ(reg.offices[0].id, other->id);
  EXPECT_EQ(reg.last_opened_id, other->id);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "office.json"));

  // A registered office whose folder went away.
  fs::rename(dir_ / "other", dir_ / "moved");
  ASSERT_TRUE(activate(dir_ / "data"));
  EXPECT_EQ(command("switch_office", {{"id", other->id}}),
            Answer(std::unexpected((dir_ / "other").string() +
                                   " is not there. Reconnect the drive it lives on, or locate it again.")));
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
