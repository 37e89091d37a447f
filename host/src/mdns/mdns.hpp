#pragma once

// The host's mDNS advertisement ("_tavrin._tcp.local." on "tavrin.local.") and the discovery of
// the other hosts on the network. Every function here blocks: call them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mdns/daemon.hpp"

namespace tavrin_host::mdns {

inline constexpr std::string_view kLogTarget = "tavrin_host::mdns";
inline constexpr std::string_view kServiceType = "_tavrin._tcp.local.";
inline constexpr std::string_view kInstanceName = "tavrin";
inline constexpr std::string_view kHostName = "tavrin.local.";
inline constexpr std::string_view kFallbackHostLabel = "Tavrin host";

namespace txt_key {
inline constexpr std::string_view kVersion = "ver";
inline constexpr std::string_view kWsPort = "ws";
inline constexpr std::string_view kHost = "host";
}  // namespace txt_key

namespace messages {
inline constexpr std::string_view kPoisoned = "mDNS responder mutex poisoned";
inline constexpr std::string_view kNoAddresses = "mDNS: no non-loopback IPs available, skipping registration";
inline constexpr std::string_view kBuildFailed = "Failed to build mDNS ServiceInfo: {}";
inline constexpr std::string_view kCreateFailed = "Failed to create mDNS daemon: {}";
inline constexpr std::string_view kRegisterFailed = "Failed to register mDNS service: {}";
inline constexpr std::string_view kAdvertisingFollowing = "mDNS: advertising {} on port {}, following this machine's LAN addresses";
inline constexpr std::string_view kAdvertisingFixed = "mDNS: advertising {} on port {} ({} IPs)";
inline constexpr std::string_view kUnregisterFailed = "mDNS unregister failed: {}";
inline constexpr std::string_view kShutdownFailed = "mDNS daemon shutdown failed: {}";
inline constexpr std::string_view kDiscoverCreateFailed = "mDNS discover: failed to create daemon: {}";
inline constexpr std::string_view kBrowseFailed = "mDNS browse failed: {}";
}  // namespace messages

struct MdnsTimings {
  std::chrono::milliseconds browse_window{3000};
  std::chrono::milliseconds unregister_wait{500};
  // How long a registration waits for its probe to settle the name it is granted.
  std::chrono::milliseconds probe_wait{3000};
  DaemonConfig daemon;
};

struct DiscoveredHost {
  std::string name;
  std::string full_name;
  std::vector<std::string> ips;
  std::uint16_t port = 0;
  std::optional<std::uint16_t> ws_port;
  std::optional<std::string> version;

  bool operator==(const DiscoveredHost&) const = default;
};

struct Registration {
  std::string requested_name;  // the full name the service was registered under
  std::string full_name;       // granted by the first probe; later renames: daemon->granted_name()
  std::shared_ptr<Daemon> daemon;
};

// The host's mDNS slot. Made once and shared; `follow_addresses` is fixed: true for the headless
// server (publish the machine's LAN addresses as they change), false for the desktop (publish the
// addresses found at registration).
class MdnsResponder {
 public:
  explicit MdnsResponder(bool follow_addresses, MdnsTimings timings = {});

  bool follow_addresses() const { return follow_addresses_; }
  // The full name this host is known by now, when it is registered.
  std::optional<std::string> registered_name() const;

 private:
  friend std::expected<void, std::string> register_mdns(MdnsResponder&, std::uint16_t, std::uint16_t);
  friend void stop_mdns(MdnsResponder&);
  friend std::vector<DiscoveredHost> browse_lan_hosts(MdnsResponder&);

  const bool follow_addresses_;
  const MdnsTimings timings_;
  mutable std::mutex mutex_;
  bool broken_ = false;  // set for good when a holder of the lock failed abnormally
  std::optional<Registration> registration_;
};

// Builds the record and has a new responder instance publish it. A second call while registered
// does nothing. Failures are texts for the caller's warning; the slot stays empty.
std::expected<void, std::string> register_mdns(MdnsResponder& slot, std::uint16_t http_port, std::uint16_t ws_port);

// Withdraws the service (goodbyes, waiting up to 500 ms for the answer) and asks its responder
// instance to shut down; nothing on an empty slot.
void stop_mdns(MdnsResponder& slot);

// This machine's LAN IPv4 addresses, sorted as text, without duplicates; empty when unreadable.
std::vector<std::string> lan_ipv4_addresses();

std::expected<ServiceInfo, std::string> build_mdns_service_info(std::uint16_t http_port,
                                                                std::map<std::string, std::string> txt,
                                                                std::vector<Ipv4> addresses);

// The node name as the TXT key `host` carries it.
std::string clean_node_name(std::string_view node_name);

// The TXT properties a host announces: `ver`, `ws` and `host`.
std::map<std::string, std::string> host_txt(std::uint16_t ws_port, std::string_view node_name);


// Keys `name`, `fullName`, `ips`, `port`, `wsPort`, `version`; absent values are null.
nlohmann::ordered_json to_json(const DiscoveredHost& host);

// An optional "+" and decimal digits (leading zeros allowed), at most 65535.
std::optional<std::uint16_t> parse_ws_port(std::string_view text);

// The value of a TXT key, matched without regard to case; the first occurrence counts. A key
// without "=" and a value that is not valid UTF-8 read as empty text.
std::optional<std::string> txt_value(const std::vector<std::string>& strings, std::string_view key);

DiscoveredHost discovered_host(const ResolvedService& service);

// Listens for three seconds for other hosts; leaves out this host's own (granted) name.
// Never fails: every failure gives an empty list.
std::vector<DiscoveredHost> browse_lan_hosts(MdnsResponder& slot);

// Stops browsing the hosts' service type on a responder instance.
std::expected<void, std::string> stop_host_browse(Daemon& daemon);

}  // namespace tavrin_host::mdns
