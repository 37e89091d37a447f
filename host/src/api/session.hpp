#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_state.hpp"

namespace tavrin_host::session {

// The network probe's commands and times. The commands run on the blocking pool with a time limit:
// one that hangs reads as no Wi-Fi name.
struct ProbeConfig {
  std::chrono::steady_clock::duration cache_fresh = std::chrono::seconds(60);
  std::chrono::milliseconds probe_limit{3000};
  std::vector<std::string> iwgetid{"iwgetid", "-r"};
  std::vector<std::string> nmcli{"nmcli", "-t", "-f", "ACTIVE,SSID", "device", "wifi"};
};

struct NetworkInfo {
  bool wifi = false;
  std::optional<std::string> ssid;  // none also for a name the system redacts

  bool operator==(const NetworkInfo&) const = default;
};

// The last probe's result and when it was taken. The lock is never held while a command runs.
class NetworkCache {
 public:
  std::optional<NetworkInfo> fresh(std::chrono::steady_clock::duration max_age) const;
  void store(NetworkInfo info);

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, NetworkInfo>> entry_;
};

// What a command printed, when it started and exited with status 0 within the limit. Blocking.
std::optional<std::string> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The Wi-Fi name in the output of "iwgetid -r": the trimmed text, none when empty.
std::optional<std::string> ssid_from_iwgetid(std::string_view output);
// The first "yes:<name>" line of "nmcli -t -f ACTIVE,SSID device wifi", unchanged.
std::optional<std::string> ssid_from_nmcli(std::string_view output);
// Runs the two probes in order. Blocking.
NetworkInfo probe_network(const ProbeConfig& config);
// From the cache when fresh, else probed on the blocking pool and stored.
boost::asio::awaitable<NetworkInfo> network_facts(NetworkCache& cache, const ProbeConfig& config);

// The Host header without its port; "localhost" when absent or not visible ASCII.
std::string session_host_text(std::optional<std::string_view> host_header);
// Loopback callers get the LAN addresses; everyone else the address they reached.
std::vector<std::string> session_local_ips(const boost::asio::ip::address& reached,
                                           const std::function<std::vector<std::string>()>& lan_addresses);

std::string host_session_json(const host::HttpState& state, std::string_view host_text,
                              const std::vector<std::string>& local_ips, bool degraded, const NetworkInfo& network);
std::string health_json(std::uint16_t http_port, std::uint16_t ws_port, std::uint64_t now_millis);

}  // namespace tavrin_host::session
