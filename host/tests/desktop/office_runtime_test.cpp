/*
 * Drives the opening, switching, creating and describing of offices through the real coroutines
 * and command table, with a shell that records instead of a window. Each test has its own
 * temporary folder, runtime and state. The activate() and command() helpers block the test thread
 * until the work on the runtime's executor has answered, and the checks then look at the answer,
 * the shell's events and titles, the register in data/offices.json, the log and the folders. At
 * the end the host stops first, then the office is let go, and the runtime is stopped and joined
 * last.
 */
#include "desktop/office_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "desktop/commands.hpp"
#include "office/locations.hpp"
#include "office/lock.hpp"
#include "office/open.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "office/tavrin_data_dir.hpp"

namespace std {
// Answers show as their JSON text or their sentence when a check fails.
inline void PrintTo(const tavrin_host::desktop::Answer& a, ostream* os) {
  *os << (a ? a->dump() : "failure: " + a.error());
}
}  // namespace std

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

// The runtime's threads may call in while the test thread reads, so one mutex guards both lists
// and the readers hand out copies instead of references.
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
  // Mutable, so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> titles_;
};

class OfficeRuntimeTest : public ::testing::Test {
 protected:
  OfficeRuntimeTest() : runtime_({2, 2}), state_(host::HostServices::make(runtime_.executor())) {
    fs::create_directories(dir_ / "web");
    // The data directory is only named here, not created, so a test starts with no register and no
    // office.
    state_.paths.set(AppPaths{dir_ / "data" / "offices.json", dir_ / "data", dir_ / "web"});
  }
  // The runtime is stopped only after stop() has finished, because that coroutine needs the
  // runtime's threads to run on.
  ~OfficeRuntimeTest() override {
    rt::block_on(runtime_.executor(), stop());
    runtime_.stop();
    runtime_.join();
  }

  // Also runs for tests that never opened an office, so the result of stopping the host is
  // dropped.
  boost::asio::awaitable<void> stop() {
    (void)co_await host::stop_host(*state_.services, std::chrono::seconds(8));
    // The write side of the lock is held until the coroutine ends, so the slot is not emptied
    // while another coroutine holds the lock to work with the office.
    auto slot = co_await state_.open_office.write();
    state_.office.reset();
  }

  // With a name, a folder that is not yet an office becomes one. Without a name such a folder is
  // refused, so tests leave the name out to reopen an existing office. The optional is empty by
  // default.
  std::expected<OfficeRef, OpenError> activate(const fs::path& path, std::optional<std::string> name = {}) {
    return rt::block_on(runtime_.executor(), activate_office(state_, shell_, path, std::move(name)));
  }

  // A fresh table serves each call; what lasts from one command to the next is in state_ and
  // shell_.
  Answer command(const std::string& name, Json args = Json::object()) {
    CommandTable table;
    add_desktop_commands(table, state_, shell_);
    std::promise<Answer> answer;
    // dispatch() returns false when the table does not hold the name, so a misspelt command shows
    // up here.
    EXPECT_TRUE(table.dispatch(runtime_.executor(), name, std::move(args), [&](Answer a) { answer.set_value(std::move(a)); }));
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }

  tavrin_test::TempDir dir_;
  tavrin_test::LogCapture logs_;
  // Declared before state_, which is built from its executor; members are destroyed in reverse
  // order, so the state goes before the runtime.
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
  // With one office on the register the title is the bare program name. Once a second office is
  // open, further down, the title carries that office's name.
  EXPECT_EQ(shell_.titles(), std::vector<std::string>{"Tavrin"});
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].first, "tavrin://office-opened");
  // The payload is compared as text, so the order of id, name and path counts.
  EXPECT_EQ(shell_.events()[0].second,
            Json({{"id", opened->id}, {"name", "Office"}, {"path", first.string()}}).dump());
  const auto reg = tavrin_data_dir::read_office_register(dir_ / "data" / "offices.json");
  ASSERT_EQ(reg.offices.size(), 1u);
  EXPECT_EQ(reg.last_opened_id, opened->id);
  const auto lines = logs_.messages("app_lib::office_runtime");
  ASSERT_EQ(lines.size(), 1u);
  // The comparison stops after "(http " because the rest of the line holds details of this run's
  // host.
  EXPECT_TRUE(lines[0].starts_with("Office " + opened->id + " open at " + first.string() + " (http "));

  // The same office again, written another way: nothing happens.
  auto again = activate(first.string() + "/./");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, opened->id);
  // Still one event: the path with "/./" was recognised as the open office, so it was not closed
  // and opened again.
  EXPECT_EQ(shell_.events().size(), 1u);

  // What the page asks the open office.
  auto session = command("get_host_session");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)["officeId"], opened->id);
  EXPECT_EQ((*session)["officePath"], first.string());
  // The port differs from run to run, so the address is checked against the port given in the same
  // answer.
  EXPECT_EQ((*session)["wsUrl"], "ws://127.0.0.1:" + std::to_string((*session)["wsPort"].get<int>()));
  auto status = command("office_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, Json({{"state", "open"}, {"id", opened->id}, {"name", "Office"}, {"path", first.string()}}));

  // A second office: the first one's lock is released, the title names the office.
  auto second = activate(dir_ / "second", "Second");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(shell_.titles().back(), "Tavrin: Second");
  // A lock can be taken here only when its former holder has let go, which makes this the proof
  // that the switch released the first office.
  EXPECT_TRUE(office::take_office_lock(first));
  auto list = command("list_offices");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["openId"], second->id);
  ASSERT_EQ((*list)["offices"].size(), 2u);
  // The list keeps the order in which the offices were registered: the second one stands at index
  // 1 although it is the open one.
  EXPECT_EQ((*list)["offices"][1]["name"], "Second");
  EXPECT_EQ((*list)["offices"][1]["open"], true);
  EXPECT_EQ((*list)["offices"][0]["open"], false);
}

TEST_F(OfficeRuntimeTest, RefusalsLeaveTheOpenOfficeAlone) {
  auto opened = activate(dir_ / "data", "Office");
  ASSERT_TRUE(opened);
  // The folder exists but holds no office, and the call gives no name, so nothing may be created
  // in it.
  fs::create_directories(dir_ / "plain");
  auto plain = activate(dir_ / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), (dir_ / "plain").string() + " is not an office.");

  ASSERT_TRUE(activate(dir_ / "held", "Held"));  // now an office
  // Going back to the first office releases the lock on "held", which the next line has to be able
  // to take.
  ASSERT_TRUE(activate(dir_ / "data"));
  auto holder = office::take_office_lock(dir_ / "held");  // as another process would
  ASSERT_TRUE(holder);
  auto busy = activate(dir_ / "held");
  ASSERT_FALSE(busy);
  // The flag tells an office locked elsewhere apart from other refusals, so a caller need not read
  // the sentence.
  EXPECT_TRUE(busy.error().busy);
  // The lock is held by this very process, so the process number and machine name are taken from
  // the holder and not written out.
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
  // The answer expected for an opened office. It reads the result without a check, so it is used
  // only after the ASSERT on that result.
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
    // The sentence names the known office by its normalised path, not the path that was asked for.
    return Answer(std::unexpected(fmt::format("That location overlaps the office at {}. An office cannot hold another one.",
                                              office::normalize_path(office).string())));
  };
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "other" / "boards" / "x").string()}}), overlap(dir_ / "other"));
  // The asked folder holds both offices; the sentence names "data", the earlier one on the
  // register.
  EXPECT_EQ(command("open_office_at", {{"path", dir_.path().string()}}), overlap(dir_ / "data"));
  // The trailing slash does not hide that this path is registered, so the overlap test is skipped
  // and the office opens. From here on "other" is the open one, which the refusal to forget it
  // relies on.
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "other/").string()}}), Answer(ref(other)));
  fs::create_directories(dir_ / "empty");
  // Opening at a path never turns an empty folder into an office; there is no name to give it.
  EXPECT_EQ(command("open_office_at", {{"path", (dir_ / "empty").string()}}),
            Answer(std::unexpected((dir_ / "empty").string() + " is not an office.")));

  // The open office stays on the list; another one leaves it, its folder untouched.
  EXPECT_EQ(command("forget_office", {{"id", other->id}}),
            Answer(std::unexpected(std::string("Close this office before taking it off the list."))));
  EXPECT_EQ(command("forget_office", {{"id", data->id}}), Answer(Json()));
  // Forgetting an id that is not on the register succeeds as well, so a repeated call does no
  // harm.
  EXPECT_EQ(command("forget_office", {{"id", "nosuchid00"}}), Answer(Json()));
  // Read back from disk, so the check covers what the next start would find and not only the
  // running state.
  const auto reg = tavrin_data_dir::read_office_register(dir_ / "data" / "offices.json");
  ASSERT_EQ(reg.offices.size(), 1u);
  EXPECT_EQ(reg.offices[0].id, other->id);
  EXPECT_EQ(reg.last_opened_id, other->id);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "office.json"));

  // A registered office whose folder went away.
  fs::rename(dir_ / "other", dir_ / "moved");
  // "other" is still the open office while its folder is moved. Opening "data" first makes the
  // switch back a real one, as asking for the office already open would do nothing. No name is
  // needed, because forgetting "data" left its office.json in place.
  ASSERT_TRUE(activate(dir_ / "data"));
  EXPECT_EQ(command("switch_office", {{"id", other->id}}),
            Answer(std::unexpected((dir_ / "other").string() +
                                   " is not there. Reconnect the drive it lives on, or locate it again.")));
}

TEST_F(OfficeRuntimeTest, CreateAndInspectPlanTheSameFolder) {
  ASSERT_TRUE(activate(dir_ / "data", "Office"));
  // This folder does not exist yet; inspecting a place inside it must work all the same and create
  // nothing.
  const std::string parent = (dir_ / "place").string();
  struct Case {
    const char* typed;
    const char* folder;
  };
  // Outer spaces are trimmed; "/" and ":" become "_", so "a/b:c" gives "a_b_c"; "con", a device
  // name on Windows, gets a "_" added. Where nothing usable remains, as for an empty name or
  // "...", the folder is called "Office".
  for (const Case& c : {Case{"  Riverside  ", "Riverside"}, Case{"", "Office"}, Case{"a/b:c", "a_b_c"},
                        Case{"con", "con_"}, Case{"...", "Office"}}) {
    auto check = command("inspect_office_location", {{"parentDir", parent}, {"name", c.typed}});
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(*check, Json({{"path", parent + "/" + c.folder}, {"exists", false}, {"isOffice", false},
                            {"notEmpty", false}, {"nestedIn", nullptr}, {"syncWarning", nullptr}}))
        << c.typed;
  }
  auto nested = command("inspect_office_location", {{"parentDir", (dir_ / "data").string()}, {"name", "x"}});
  ASSERT_TRUE(nested);
  // The parent is itself an office, so a folder "x" would lie inside it. Inspecting reports this
  // in nestedIn and does not fail.
  EXPECT_EQ((*nested)["nestedIn"], office::normalize_path(dir_ / "data").string());

  // Two creations of one folder at once: one office.json, the other call refused.
  CommandTable table;
  add_desktop_commands(table, state_, shell_);
  // Both calls are dispatched before either answer is awaited, so they can overlap; command()
  // would finish the first before sending the second.
  std::promise<Answer> first, second;
  const Json args{{"parentDir", parent}, {"name", "Riverside"}};
  table.dispatch(runtime_.executor(), "create_office", args, [&](Answer a) { first.set_value(std::move(a)); });
  table.dispatch(runtime_.executor(), "create_office", args, [&](Answer a) { second.set_value(std::move(a)); });
  // The futures may be taken this late, since a promise keeps a value that was set earlier.
  auto fa = first.get_future(), fb = second.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer a = fa.get(), b = fb.get();
  const Answer refused = std::unexpected(parent + "/Riverside is already an office.");
  // Either call may win, so both orders are accepted. What must hold is that one succeeds and the
  // other gets exactly this refusal.
  ASSERT_TRUE((a && b == refused) || (b && a == refused)) << (a ? a->dump() : a.error()) << " / " << (b ? b->dump() : b.error());
  const Json created = a ? *a : *b;
  EXPECT_EQ(created["name"], "Riverside");
  EXPECT_EQ(created["path"], parent + "/Riverside");
  EXPECT_EQ(shell_.titles().back(), "Tavrin: Riverside");

  fs::create_directories(dir_ / "place" / "Busy");
  // One file of any sort is enough to make the folder count as taken.
  tavrin_test::write_text(dir_ / "place" / "Busy" / "note.txt", "x");
  EXPECT_EQ(command("create_office", {{"parentDir", parent}, {"name", "Busy"}}),
            Answer(std::unexpected(parent + "/Busy already holds files. Pick a name nothing else uses.")));
  // A name left out is an error, whereas inspecting with an empty one falls back to "Office".
  EXPECT_EQ(command("create_office", {{"parentDir", parent}}),
            Answer(std::unexpected(std::string("Command create_office is missing its argument name."))));
}

TEST_F(OfficeRuntimeTest, NameShadeAndCabinet) {
  auto open = activate(dir_ / "data", "Office");
  ASSERT_TRUE(open);
  // Opened once so that it is on the register, then left again: it is the office the commands
  // change while it is not open.
  auto other = activate(dir_ / "other", "Other");
  ASSERT_TRUE(activate(dir_ / "data"));
  const std::string id = open->id;
  struct Case {
    const char* command;
    Json args;
    Answer answer;
  };
  const auto refusal = [](const char* text) { return Answer(std::unexpected(std::string(text))); };
  // The rows run in order on the same two offices, and the checks after the loop rely on the last
  // values set. Tabs and line breaks are dropped, not turned into spaces, so " Hall\tof\nrecords "
  // becomes "Hallofrecords", and a blank name becomes "Office". A shade may have 32 letters but
  // not 33. The unknown id with the shade "x-1" gets the shade's refusal, so the value is tested
  // before the id is looked up. Leaving the cabinet out clears it.
  const Case cases[] = {
      {"rename_office", {{"id", id}, {"name", " Hall\tof\nrecords "}}, Json("Hallofrecords")},
      {"rename_office", {{"id", id}, {"name", "  "}}, Json("Office")},
      {"rename_office", {{"id", "nosuchid00"}, {"name", "x"}}, refusal("That office is not in the register.")},
      {"set_office_shade", {{"id", id}, {"shade", "  moss "}}, Json("moss")},
      {"set_office_shade", {{"id", id}, {"shade", std::string(32, 'a')}}, Json(std::string(32, 'a'))},
      {"set_office_shade", {{"id", id}, {"shade", std::string(33, 'a')}}, refusal("A shade is a short lowercase name.")},
      {"set_office_shade", {{"id", id}, {"shade", "Moss"}}, refusal("A shade is a short lowercase name.")},
      {"set_office_shade", {{"id", "nosuchid00"}, {"shade", "x-1"}}, refusal("A shade is a short lowercase name.")},
      {"set_office_shade", {{"id", id}, {"shade", 3}}, refusal("Command set_office_shade: the argument shade must be a text.")},
      {"set_office_shade", {{"id", id}, {"shade", "teal"}}, Json("teal")},
      {"set_office_cabinet", {{"id", id}, {"cabinet", " steel "}}, Json("steel")},
      {"set_office_cabinet", {{"id", id}, {"cabinet", "Steel"}}, refusal("A cabinet pattern is catalog, steel or shelf.")},
      {"set_office_cabinet", {{"id", other->id}, {"cabinet", "shelf"}}, Json("shelf")},
      {"set_office_cabinet", {{"id", other->id}}, Json()},
  };
  for (const Case& c : cases) EXPECT_EQ(command(c.command, c.args), c.answer) << c.command << " " << c.args.dump();

  // The open office's running copy follows at once; the other office only on disk.
  auto session = command("get_host_session");
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["officeName"], "Office");
  // "teal" is the last shade a row set; the refused values before it left nothing behind.
  EXPECT_EQ((*session)["officeShade"], "teal");
  EXPECT_EQ((*session)["officeCabinet"], "steel");
  EXPECT_EQ(command("set_office_shade", {{"id", id}, {"shade", nullptr}}), Answer(Json()));
  // Clearing removes the key from office.json; no null is written in its place.
  EXPECT_EQ(tavrin_test::read_text(dir_ / "data" / "office.json").find("shade"), std::string::npos);
  EXPECT_EQ((*command("get_host_session"))["officeShade"], nullptr);
  auto list = command("list_offices");
  ASSERT_TRUE(list);
  // Index 1 is "other": its cabinet was set to shelf and then cleared by the row without an
  // argument.
  EXPECT_EQ((*list)["offices"][1]["cabinet"], nullptr);
  EXPECT_EQ((*list)["offices"][1]["name"], "Other");
}

TEST_F(OfficeRuntimeTest, AnOfficeServedByAnotherProcessIsReportedNotOpened) {
  // Another host of this machine serves the office, as the headless server would.
  auto other = host::HostServices::make(runtime_.executor());
  // A second set of services on the same runtime plays the other process. It shares nothing else
  // with state_, so the office can be found only through its lock and its host's address.
  auto handle = office::prepare_office(dir_ / "served", std::string_view("Served"));
  ASSERT_TRUE(handle);
  auto started = rt::block_on(runtime_.executor(), host::start_host(*other, *handle, {dir_ / "web", 0, 0, false}));
  ASSERT_TRUE(started);
  // The kind and the port are filled in by hand and written out with the lock, because the side
  // that is refused reports them to the page, as the payload below shows.
  handle->lock().holder().kind = office::HolderKind::Server;
  handle->lock().holder().http_port = started->http_port;
  ASSERT_TRUE(handle->lock().write_holder());

  rt::block_on(runtime_.executor(), open_startup_office(state_, shell_, dir_ / "served"));
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].first, "tavrin://office-served-here");
  // The url is offered because the host named in the record really answers on that port. The
  // process number is this test's own, read from the lock.
  const Json expected{{"path", (dir_ / "served").string()}, {"officeName", "Served"}, {"holderKind", "server"},
                      {"pid", handle->lock().holder().pid}, {"holderVersion", "1.7.1"}, {"appVersion", "1.7.1"},
                      {"httpPort", started->http_port},
                      {"url", "http://127.0.0.1:" + std::to_string(started->http_port)}};
  EXPECT_EQ(shell_.events()[0].second, expected.dump());
  // The status is the event's payload with the state put in front, so a page that missed the event
  // can ask for the same facts later.
  Json status{{"state", "servedHere"}};
  for (auto& [k, v] : expected.items()) status[k] = v;
  EXPECT_EQ(command("office_status"), Answer(status));
  EXPECT_TRUE(logs_.contains("app_lib", log::Level::Error,
                             fmt::format("No office opened: This office is open in another Tavrin (process {} on {}).",
                                         handle->lock().holder().pid, handle->lock().holder().host)));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "office.json"));  // nothing else was tried

  // Once its host is gone the health route no longer answers: no address to offer.
  ASSERT_TRUE(rt::block_on(runtime_.executor(), host::stop_host(*other, std::chrono::seconds(8))));
  // The handle still holds the lock and its record still names the port; only the host behind it
  // is gone. So the office is reported as before, but without a url.
  rt::block_on(runtime_.executor(), open_startup_office(state_, shell_, dir_ / "served"));
  ASSERT_EQ(shell_.events().size(), 2u);
  EXPECT_NE(shell_.events()[1].second.find("\"url\":null"), std::string::npos) << shell_.events()[1].second;

  // An office opened here wins over the record, and empties it.
  ASSERT_TRUE(activate(dir_ / "data", "Office"));
  EXPECT_EQ((*command("office_status"))["state"], "open");
  // Checked on the state itself, since office_status answers "open" whether or not the record was
  // emptied.
  EXPECT_FALSE(state_.served_here.has_value());
}

TEST_F(OfficeRuntimeTest, TheStartUpNeverSwitchesAwayAndAFailedRegisterWriteStillShowsTheOffice) {
  // offices.json cannot be written where a directory stands in its place.
  fs::create_directories(dir_ / "data" / "offices.json");
  auto opened = activate(dir_ / "first", "First");
  // A failed activation does not always mean that nothing opened. The register is written once the
  // office is already served, so the error comes back while the title, the event and the status
  // all show the office.
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("Cannot write the office register: ")) << opened.error().text();
  EXPECT_EQ((*command("office_status"))["name"], "First");
  EXPECT_EQ(shell_.titles(), std::vector<std::string>{"Tavrin"});
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].first, "tavrin://office-opened");

  // Removes the directory in the way, so that the next refusal cannot come from the register.
  fs::remove(dir_ / "data" / "offices.json");
  // The final argument marks the call as part of the start-up, which gives way to an office that
  // is already open instead of replacing it.
  auto later = rt::block_on(runtime_.executor(), activate_office(state_, shell_, dir_ / "second", "Second", true));
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().superseded);
  EXPECT_EQ((*command("office_status"))["name"], "First");
  // The call gave way before preparing the folder, although it brought a name that would have let
  // it create one.
  EXPECT_FALSE(fs::exists(dir_ / "second"));

  // Nor to the office its command line names, once the user has opened one.
  ASSERT_TRUE(office::prepare_office(dir_ / "named", std::string_view("Named")));
  rt::block_on(runtime_.executor(), open_startup_office(state_, shell_, dir_ / "named"));
  EXPECT_EQ((*command("office_status"))["name"], "First");
  // Giving way to the user's choice is a normal end of the start-up and is not logged as an error.
  EXPECT_FALSE(logs_.contains("app_lib", log::Level::Error, "No office opened: Another office was opened first."));
}

TEST_F(OfficeRuntimeTest, ManualPdfAndPathsWithANul) {
  fs::create_directories(dir_ / "web" / "manual");
  tavrin_test::write_text(dir_ / "web" / "manual" / "guide.pdf", "%PDF-1.4 guide");
  tavrin_test::write_text(dir_ / "web" / "manual" / ".pdf", "%PDF-1.4 bare");
  // Lies one level above the manual folder, where a name with "../" would reach it.
  tavrin_test::write_text(dir_ / "web" / "secret.pdf", "outside the manual");
  const std::string out = (dir_ / "copy.pdf").string();
  tavrin_test::write_text(out, "an older and much longer file that is replaced");
  const auto refusal = [](std::string text) { return Answer(std::unexpected(std::move(text))); };
  struct Case {
    Json args;
    Answer answer;
    const char* copied;  // the destination's contents afterwards, or null
  };
  // A name must be a bare file name ending in lowercase ".pdf", and ".pdf" alone qualifies.
  // "./guide.pdf" is refused although it would lead to the right file. The name with a NUL is 9 +
  // 1 + 4 = 14 characters long and ends in ".pdf", but the system would read it as "guide.pdf".
  // The rows after that pass the name check and fail on the files or on a missing argument.
  const Case cases[] = {
      {{{"fileName", "guide.pdf"}, {"destination", out}}, Json(), "%PDF-1.4 guide"},
      {{{"fileName", ".pdf"}, {"destination", out}}, Json(), "%PDF-1.4 bare"},
      {{{"fileName", "../secret.pdf"}, {"destination", out}}, refusal("Not a manual file name."), nullptr},
      {{{"fileName", "./guide.pdf"}, {"destination", out}}, refusal("Not a manual file name."), nullptr},
      {{{"fileName", "GUIDE.PDF"}, {"destination", out}}, refusal("Not a manual file name."), nullptr},
      {{{"fileName", "pdf"}, {"destination", out}}, refusal("Not a manual file name."), nullptr},
      {{{"fileName", std::string("guide.pdf\0.pdf", 14)}, {"destination", out}}, refusal("Not a manual file name."), nullptr},
      {{{"fileName", "missing.pdf"}, {"destination", out}},
       refusal("Cannot write " + out + ": No such file or directory (os error 2)"), nullptr},
      {{{"fileName", "guide.pdf"}, {"destination", (dir_ / "no" / "dir.pdf").string()}},
       refusal("Cannot write " + (dir_ / "no" / "dir.pdf").string() + ": No such file or directory (os error 2)"), nullptr},
      {{{"fileName", "guide.pdf"}}, refusal("Command save_manual_pdf is missing its argument destination."), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command("save_manual_pdf", c.args), c.answer) << c.args.dump();
    // For a refusal only the answer is compared; the null pointer skips the look at the
    // destination.
    if (c.copied) {
      EXPECT_EQ(tavrin_test::read_text(out), c.copied);
    }
  }

  // A NUL would cut the path short: refused with the command's own sentence, nothing touched.
  ASSERT_TRUE(activate(dir_ / "data", "Office"));
  // The length 3 is given because a plain literal would end at the NUL. The part before it is the
  // open office, so a path cut short would name a real office and the call would succeed.
  const std::string cut = (dir_ / "data").string() + std::string("\0/x", 3);
  auto open_at = command("open_office_at", {{"path", cut}});
  ASSERT_FALSE(open_at);
  EXPECT_TRUE(open_at.error().ends_with(" is not an office.")) << open_at.error();
  auto create = command("create_office", {{"parentDir", cut}, {"name", "N"}});
  ASSERT_FALSE(create);
  EXPECT_TRUE(create.error().starts_with("Cannot create ")) << create.error();
  // Inspecting such a path still gives an ordinary answer, not an error.
  auto inspect = command("inspect_office_location", {{"parentDir", (dir_ / "data").string() + std::string("\0", 1)}, {"name", ""}});
  ASSERT_TRUE(inspect);
  EXPECT_EQ((*inspect)["exists"], false);
  // Creating "N" under the shortened parent would have put it here.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "N"));
}

TEST_F(OfficeRuntimeTest, WithoutAHostTheSessionIsNotThere) {
  const auto started = std::chrono::steady_clock::now();
  auto session = command("get_host_session");
  EXPECT_EQ(session, Answer(std::unexpected(std::string("The host has not started yet."))));
  // The command waits about two seconds for a host before it gives up; the bound leaves 100 ms for
  // timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
  // Without an office the state stands alone, with no id, name or path beside it.
  EXPECT_EQ(command("office_status"), Answer(Json({{"state", "none"}})));
}

}  // namespace
}  // namespace tavrin_host::desktop
