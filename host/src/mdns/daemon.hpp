#pragma once

// An mDNS/DNS-SD responder and browser instance: one UDP socket on port 5353 shared with any
// other responder of the machine, a thread of its own, and requests answered on reply channels.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mdns/netif.hpp"
#include "mdns/records.hpp"

namespace tavrin_host::mdns {

// Every duration of the responder, so tests can shrink them.
struct DaemonConfig {
  std::uint16_t port = 5353;
  std::chrono::milliseconds probe_interval{250};
  std::chrono::milliseconds probe_defer{1000};  // after losing a simultaneous-probe tie-break
  std::chrono::milliseconds announce_interval{1000};
  int announce_count = 2;
  std::chrono::milliseconds address_poll{2000};
  std::chrono::milliseconds query_interval{1000};  // doubles up to the maximum
  std::chrono::milliseconds max_query_interval{60000};
  std::size_t cache_limit = 4096;
};

// A service as handed to a responder.
struct ServiceInfo {
  std::string type;       // "_tavrin._tcp.local."
  std::string instance;   // "tavrin"
  std::string host_name;  // "tavrin.local."
  std::uint16_t port = 0;
  std::vector<Ipv4> addresses;
  std::map<std::string, std::string> txt;
  // Publish the IPv4 addresses of the interfaces, kept up to date, instead of `addresses`.
  bool follow_addresses = false;
  // Publish only on interfaces with an address this accepts; empty accepts every interface.
  std::function<bool(const InterfaceAddress&)> interface_filter;

  std::string full_name() const;  // the instance, a dot and the type
};

// Checks the DNS-SD rules: a type "_name._tcp.local." or "_name._udp.local.", an instance label
// of 1 to 63 bytes, a host name in ".local.", TXT keys of printable ASCII without "=", each
// "key=value" at most 255 bytes.
std::expected<ServiceInfo, std::string> make_service_info(std::string type, std::string instance,
                                                          std::string host_name, std::uint16_t port,
                                                          std::vector<Ipv4> addresses,
                                                          std::map<std::string, std::string> txt);

struct ResolvedService {
  std::string full_name;
  std::string host_name;  // the SRV target, with its final dot
  std::uint16_t port = 0;
  std::vector<Ipv4> ipv4;
  std::size_t ipv6_count = 0;
  std::vector<std::string> txt;  // the TXT strings as they came

  bool operator==(const ResolvedService&) const = default;
};

struct BrowseEvent {
  enum class Kind { SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped };
  Kind kind = Kind::SearchStarted;
  std::string full_name;
  ResolvedService service;  // for ServiceResolved
};

// The events of one browse, written by the responder's thread and read by a blocking caller.
class BrowseEvents {
 public:
  // The next event, or none when the deadline passed or the stream closed and is drained.
  std::optional<BrowseEvent> next(std::chrono::steady_clock::time_point deadline);
  bool closed() const;

  void push(BrowseEvent event);
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<BrowseEvent> queue_;
  bool closed_ = false;
};

enum class UnregisterStatus { Unregistered, NotFound };

class Daemon {
 public:
  // Opens the socket and starts the thread.
  static std::expected<std::shared_ptr<Daemon>, std::string> create(DaemonConfig config = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Accepted once the responder holds the service; it then probes, announces and answers.
  std::expected<void, std::string> register_service(ServiceInfo info);
  // The service's full name as granted after probing (it changes on a conflict); none while the
  // first probe has not finished. `requested` is the full name it was registered under.
  std::optional<std::string> granted_name(const std::string& requested) const;
  // Waits until the first probe of the service has finished; the granted full name, or none.
  std::optional<std::string> wait_granted(const std::string& requested, std::chrono::steady_clock::time_point deadline) const;

  // Sends goodbyes and forgets the service.
  std::expected<std::future<UnregisterStatus>, std::string> unregister(const std::string& requested);
  // Sends goodbyes for everything still registered and stops the thread.
  std::expected<std::future<void>, std::string> shutdown();

  std::expected<std::shared_ptr<BrowseEvents>, std::string> browse(const std::string& type);
  std::expected<void, std::string> stop_browse(const std::string& type);

 private:
  class Core;
  Daemon() = default;

  std::expected<void, std::string> post(std::function<void(Core&)> job);
  void set_granted(const std::string& requested, std::optional<std::string> granted);

  std::unique_ptr<Core> core_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable granted_changed_;
  std::map<std::string, std::string> granted_;  // requested full name -> granted full name
  bool stopping_ = false;
};

}  // namespace tavrin_host::mdns
