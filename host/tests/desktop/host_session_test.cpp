/*
 * Checks what the page is told when it asks for the host session or for other hosts on the
 * network, with elapsed time as part of what is expected. A command is dispatched onto the
 * runtime's executor and a promise brings its answer back to the test thread. The fixture tests
 * share one state, where the running host and the office slot shape the answer. The discovery test
 * at the end builds its own runtime and state instead, because its services are made with mDNS.
 */
#include "desktop/host_session.hpp"

#include "host_commands_fixture.hpp"
#include "mdns/mdns.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostCommandsTest;
using Clock = std::chrono::steady_clock;

class HostSession : public HostCommandsTest {};

// Keeps the object's own order, so comparing with a list checks the order of the keys as well as
// their presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(HostSession, WithoutAHostSaysSoAfterTwoSeconds) {
  const auto started = Clock::now();
  EXPECT_EQ(call("get_host_session"), failure(kNotStarted));
  const auto took = Clock::now() - started;
  // The lower bound lies 100 ms under the two-second wait to allow for timer slack, and the upper
  // one leaves 1.5 s for a busy machine.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
}

TEST_F(HostSession, AnswersAsSoonAsTheOpeningHostPublishes) {
  // Dispatched by hand, because call() would block this thread until the answer and the host could
  // not be opened meanwhile. The callback shares ownership of the promise, so it stays valid if an
  // assertion ends the test early.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  const auto asked = Clock::now();
  ASSERT_TRUE(table.dispatch(run.runtime.executor(), "get_host_session", Json::object(),
                             [answered](Answer a) { answered->set_value(std::move(a)); }));

  // The office goes into the slot, then its host starts, a moment after the page asked.
  state.office = std::move(*run.office);
  // Moving the handle out leaves its holder non-empty, hence the explicit reset.
  run.office.reset();
  auto open = [](host::HostServices& services, office::OfficeHandle& office,
                 fs::path web_root) -> boost::asio::awaitable<host::HttpState> {
    // Long enough for the question to be waiting before a host exists, and far below the bound of
    // 1900 ms checked later.
    co_await rt::sleep(400ms);
    host::HostOptions options{.web_root = web_root, .http_port = 0, .ws_port = 0, .strict_ports = true};
    auto started = co_await host::start_host(services, office, std::move(options));
    if (!started) throw std::runtime_error(started.error().text());
    co_return *started;
  };
  const auto running = run.run(open(*run.services, *state.office, run.web_root));

  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const Answer session = future.get();
  // An answer below 1900 ms came from the publishing itself, not from the end of the two-second
  // wait.
  EXPECT_LT(Clock::now() - asked, 1900ms);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(keys(*session), (std::vector<std::string>{"wsUrl", "wsPort", "httpPort", "persistenceDegraded", "network", "localIps",
                                                      "officeId", "officeName", "officeShade", "officeCabinet", "officePath"}));
  EXPECT_EQ((*session)["wsUrl"], "ws://127.0.0.1:" + std::to_string(running.ws_port));
  EXPECT_EQ((*session)["wsPort"], running.ws_port);
  EXPECT_EQ((*session)["httpPort"], running.http_port);
  EXPECT_EQ((*session)["persistenceDegraded"], false);
  EXPECT_EQ(keys((*session)["network"]), (std::vector<std::string>{"kind", "ssid"}));
  EXPECT_EQ((*session)["localIps"], Json(mdns::lan_ipv4_addresses()));
  EXPECT_EQ((*session)["officeId"], state.office->id());
  EXPECT_EQ((*session)["officeName"], "Test office");
  EXPECT_TRUE((*session)["officeShade"].is_null());
  EXPECT_TRUE((*session)["officeCabinet"].is_null());
  EXPECT_EQ((*session)["officePath"], run.office_dir.string());

  // A served office whose slot is empty (between a switch's steps) has an empty path, never null.
  auto held = std::move(state.office);
  state.office.reset();
  const auto between = call("get_host_session");
  ASSERT_TRUE(between);
  EXPECT_EQ((*between)["officePath"], "");
  // Put back so that the fixture's destructor stops the host first and lets the office go
  // afterwards.
  state.office = std::move(held);
}

TEST_F(HostSession, DiscoveryWithoutAnMdnsSlotIsEmptyAtOnce) {
  ASSERT_EQ(state.services->mdns, nullptr);
  const auto started = Clock::now();
  EXPECT_EQ(call("discover_hosts"), Answer(Json::array()));
  EXPECT_LT(Clock::now() - started, 1s);
}

TEST(HostDiscovery, BrowsesForAboutThreeSecondsOnTheBlockingPool) {
  rt::Runtime runtime({2, 2});
  ServerState state(host::HostServices::with_mdns(runtime.executor(), false));
  const auto started = Clock::now();
  const Answer found = rt::block_on(runtime.executor(), discover_hosts(state));
  const auto took = Clock::now() - started;
  ASSERT_TRUE(found) << found.error();
  // Whatever else announces itself here, each entry has the page's keys.
  ASSERT_TRUE(found->is_array());
  // An empty list passes too, since what is on the network cannot be known here.
  for (const Json& h : *found) EXPECT_EQ(keys(h), (std::vector<std::string>{"name", "fullName", "ips", "port", "wsPort", "version"}));
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
  runtime.stop();
  runtime.join();
}

}  // namespace
}  // namespace tavrin_host::desktop
