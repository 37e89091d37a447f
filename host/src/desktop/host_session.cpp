/*
 * Answers the page's two questions about hosts: what this one's session looks like, and which
 * others are on the local network. Both are coroutines that draw on the services in the shared
 * ServerState. The session answer waits for a running host and then gathers its facts, while the
 * discovery hands its browse to a blocking job.
 */
#include "desktop/host_session.hpp"

#include <fmt/format.h>

#include "api/session.hpp"
#include "host/host.hpp"
#include "mdns/mdns.hpp"
#include "office/error.hpp"
#include "rt/blocking.hpp"

namespace tavrin_host::desktop {
namespace {

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kDiscoverFailed = "discover task failed: {}";

}  // namespace

boost::asio::awaitable<Answer> get_host_session(ServerState& state, std::chrono::steady_clock::duration wait) {
  auto running = co_await host::wait_for_http_state(*state.services, wait);
  if (!running) co_return std::unexpected(std::string(kNotStarted));
  // Stays empty when no office is open, and the answer then carries an empty officePath. The inner
  // block releases the read lock before the awaits further down.
  std::string office_path;
  {
    // Not the switch lock: during a switch this answers with whichever host has published.
    auto slot = co_await state.open_office.read();
    if (state.office) office_path = office::display_path(state.office->root());
  }
  const auto local_ips = mdns::lan_ipv4_addresses();
  const bool degraded = state.services->registry.persistence_degraded()->load();
  auto network = co_await session::network_facts(state.services->network_cache, state.services->config.probe);
  Json answer = Json::parse(session::host_session_json(*running, kLoopback, local_ips, degraded, network));
  answer["officePath"] = office_path;
  co_return answer;
}

boost::asio::awaitable<Answer> discover_hosts(ServerState& state) {
  const std::shared_ptr<mdns::MdnsResponder> responder = state.services->mdns;
  if (!responder) co_return Json::array();
  // The job holds its own shared pointer, so the responder outlives the browse even if the
  // services drop theirs meanwhile.
  auto browse = [responder] { return mdns::browse_lan_hosts(*responder); };
  auto found = co_await rt::run_blocking(std::move(browse));
  if (!found) co_return std::unexpected(fmt::format(fmt::runtime(kDiscoverFailed), found.error().text()));
  Json hosts = Json::array();
  for (const auto& h : *found) hosts.push_back(mdns::to_json(h));
  co_return hosts;
}

}  // namespace tavrin_host::desktop
