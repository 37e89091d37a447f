#include "desktop/commands.hpp"

#include <chrono>

#include "mdns.hpp"
#include "office/error.hpp"
#include "session.hpp"

namespace tavrin_host::desktop {
namespace {

constexpr auto kSessionWait = std::chrono::seconds(2);

boost::asio::awaitable<Answer> get_host_session(ServerState& state) {
  auto running = co_await host::wait_for_http_state(*state.services, kSessionWait);
  if (!running) co_return std::unexpected(std::string(kNotStarted));
  const bool degraded = state.services->registry.persistence_degraded()->load();
  auto network = co_await session::network_facts(state.services->network_cache, state.services->config.session);
  Json answer = Json::parse(
      session::host_session_json(*running, "127.0.0.1", mdns::lan_ipv4_addresses(), degraded, network));
  answer["officePath"] = office::display_path(running->office_dir);
  co_return answer;
}

boost::asio::awaitable<Answer> office_status(ServerState& state) {
  {
    auto slot = co_await state.open_office.read();
    if (state.office) {
      co_return Json{{"state", "open"},
                     {"id", state.office->id()},
                     {"name", state.office->manifest().name},
                     {"path", office::display_path(state.office->root())}};
    }
  }
  std::lock_guard lock(state.served_mutex);
  if (state.served_here) {
    Json served = Json::parse(*state.served_here);
    Json answer{{"state", "servedHere"}};
    for (auto& [k, v] : served.items()) answer[k] = v;
    co_return answer;
  }
  co_return Json{{"state", "none"}};
}

}  // namespace

void add_desktop_commands(CommandTable& table, ServerState& state, Shell&) {
  table.add_task("get_host_session", [&state](Args) { return get_host_session(state); });
  table.add_task("office_status", [&state](Args) { return office_status(state); });
}

}  // namespace tavrin_host::desktop
