/*
 * Advertises this host over DNS-SD and lists the other hosts that do the same. Registering builds
 * a service record from the ports and the node name, has a new daemon publish it and keeps both in
 * the slot; stopping empties the slot and shuts that daemon down. Browsing borrows the slot's
 * daemon when there is one and otherwise starts its own for the call. Registering and stopping
 * hold the slot's mutex throughout, waits included, while browsing holds it only to copy what it
 * needs. A standard exception in either of the first two sets broken_, after which registering
 * fails and the others do nothing.
 */
#include "mdns/mdns.hpp"

#include <sys/utsname.h>

#include <algorithm>

#include "mdns/netif.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "version.hpp"

namespace tavrin_host::mdns {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLocalSuffix = ".local";

std::string node_name() {
  utsname names{};
  // Empty text is a usable result here: clean_node_name turns it into kFallbackHostLabel.
  if (uname(&names) != 0) return {};
  return std::string(names.nodename);  // up to its terminating zero byte
}

// The loop has no step of its own: utf8::next has to move pos forward on each call, or it would
// not end.
std::string decoded_lossy(std::string_view raw) {
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) utf8::append(out, utf8::next(raw, pos));
  return out;
}

bool key_equal(std::string_view a, std::string_view b) { return labels_equal(a, b); }

}  // namespace

MdnsResponder::MdnsResponder(bool follow_addresses, MdnsTimings timings)
    : follow_addresses_(follow_addresses), timings_(timings) {}

std::optional<std::string> MdnsResponder::registered_name() const {
  std::lock_guard lock(mutex_);
  if (!registration_) return std::nullopt;
  // The daemon is asked first because a conflict can still rename the service later; the stored
  // name serves while no probe has finished.
  return registration_->daemon->granted_name(registration_->requested_name).value_or(registration_->full_name);
}

std::string clean_node_name(std::string_view raw) {
  const std::string decoded = decoded_lossy(raw);
  // A view into decoded, copied only at the return. Trimming comes first, so " nas.local.local "
  // ends as "nas", while a bare ".local" leaves nothing and gives the fallback.
  std::string_view text = utf8::trim_white_space(decoded);
  while (text.ends_with(kLocalSuffix)) text.remove_suffix(kLocalSuffix.size());
  return text.empty() ? std::string(kFallbackHostLabel) : std::string(text);
}

std::map<std::string, std::string> host_txt(std::uint16_t ws_port, std::string_view node_name) {
  return {
      {std::string(txt_key::kVersion), std::string(kVersion)},
      {std::string(txt_key::kWsPort), std::to_string(ws_port)},
      {std::string(txt_key::kHost), clean_node_name(node_name)},
  };
}

std::vector<std::string> lan_ipv4_addresses() { return lan_address_texts(ipv4_interface_addresses()); }

std::expected<ServiceInfo, std::string> build_mdns_service_info(std::uint16_t http_port,
                                                                std::map<std::string, std::string> txt,
                                                                std::vector<Ipv4> addresses) {
  auto info = make_service_info(std::string(kServiceType), std::string(kInstanceName), std::string(kHostName),
                                http_port, std::move(addresses), std::move(txt));
  if (!info) return std::unexpected(fmt::format(fmt::runtime(messages::kBuildFailed), info.error()));
  return info;
}

std::expected<void, std::string> register_mdns(MdnsResponder& slot, std::uint16_t http_port, std::uint16_t ws_port) {
  // Held through the probe wait too, so a second caller blocks until the first is done and then
  // finds the slot filled instead of starting another daemon.
  std::lock_guard lock(slot.mutex_);
  if (slot.broken_) return std::unexpected(std::string(messages::kPoisoned));
  if (slot.registration_) return {};
  try {
    std::vector<Ipv4> addresses;
    for (const auto& text : lan_ipv4_addresses()) {
      Ipv4 a{};
      if (parse_ipv4(text, a)) addresses.push_back(a);
    }
    auto txt = host_txt(ws_port, node_name());

    std::expected<ServiceInfo, std::string> info;
    if (slot.follow_addresses_) {
      info = build_mdns_service_info(http_port, std::move(txt), {});
      if (info) {
        // The record carries no addresses of its own in this mode; the filter applies the same LAN
        // test that lan_ipv4_addresses uses for the fixed list.
        info->follow_addresses = true;
        info->interface_filter = [](const InterfaceAddress& entry) { return is_lan_address(entry); };
      }
    } else {
      if (addresses.empty()) {
        log::info(kLogTarget, "{}", messages::kNoAddresses);
        // Counts as success but leaves the slot empty, so a later call tries again with the
        // addresses found then.
        return {};
      }
      info = build_mdns_service_info(http_port, std::move(txt), addresses);
    }
    if (!info) return std::unexpected(info.error());
    // Taken now because info is moved into the daemon below; the requested name is read ahead of
    // that move for the same reason.
    const std::size_t address_count = info->addresses.size();

    auto daemon = Daemon::create(slot.timings_.daemon);
    if (!daemon) return std::unexpected(fmt::format(fmt::runtime(messages::kCreateFailed), daemon.error()));
    const std::string requested = info->full_name();
    if (auto registered = (*daemon)->register_service(std::move(*info)); !registered) {
      return std::unexpected(fmt::format(fmt::runtime(messages::kRegisterFailed), registered.error()));
    }
    // Every host asks for the same name; keep the one the network granted after probing.
    const auto granted = (*daemon)->wait_granted(requested, Clock::now() + slot.timings_.probe_wait);

    if (slot.follow_addresses_) {
      log::info(kLogTarget, fmt::runtime(messages::kAdvertisingFollowing), kHostName, http_port);
    } else {
      log::info(kLogTarget, fmt::runtime(messages::kAdvertisingFixed), kHostName, http_port, address_count);
    }
    // A probe that outlasts probe_wait is no failure: the requested name stands in for the granted
    // one. The requested name is kept as well, since the daemon looks services up by it even after
    // a rename.
    slot.registration_ = Registration{requested, granted.value_or(requested), std::move(*daemon)};
    return {};
  } catch (const std::exception& e) {
    slot.broken_ = true;
    return std::unexpected(std::string(e.what()));
  }
}

void stop_mdns(MdnsResponder& slot) {
  std::lock_guard lock(slot.mutex_);
  if (slot.broken_) return;
  try {
    std::optional<Registration> registration = std::move(slot.registration_);
    // Moving from an optional leaves it engaged, so without this reset the slot would still look
    // registered, with a null daemon.
    slot.registration_.reset();
    if (!registration) return;
    auto unregistered = registration->daemon->unregister(registration->requested_name);
    if (!unregistered) {
      log::warn(kLogTarget, fmt::runtime(messages::kUnregisterFailed), unregistered.error());
    } else {
      // The outcome is not examined: once the wait ends, with or without an answer, the shutdown
      // below goes ahead.
      unregistered->wait_for(slot.timings_.unregister_wait);
    }
    if (auto shut = registration->daemon->shutdown(); !shut) {
      log::warn(kLogTarget, fmt::runtime(messages::kShutdownFailed), shut.error());
    }
  } catch (const std::exception&) {
    slot.broken_ = true;
  }
}

std::optional<std::uint16_t> parse_ws_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 65535 or less before the next multiplication, so it
    // can't overflow however long the text is. "65536" fails at its last digit, "+08080" gives
    // 8080.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> txt_value(const std::vector<std::string>& strings, std::string_view key) {
  for (const auto& s : strings) {
    const std::size_t eq = s.find('=');
    // Without "=", eq is npos and the whole string is the key. Only the first "=" splits, so
    // "host=a=b" has the value "a=b".
    const std::string_view k = std::string_view(s).substr(0, eq);
    if (k.empty() || !key_equal(k, key)) continue;
    if (eq == std::string::npos) return std::string();
    std::string value = s.substr(eq + 1);
    return utf8::is_valid(value) ? value : std::string();
  }
  return std::nullopt;
}

DiscoveredHost discovered_host(const ResolvedService& service) {
  DiscoveredHost host;
  const auto named = txt_value(service.txt, txt_key::kHost);
  // A missing, empty or invalid `host` falls back to the SRV target without its final dot, such as
  // "tavrin.local".
  if (named && !named->empty()) {
    host.name = *named;
  } else {
    std::string_view h = service.host_name;
    while (h.ends_with('.')) h.remove_suffix(1);
    host.name = std::string(h);
  }
  host.full_name = service.full_name;
  for (const auto& a : service.ipv4) host.ips.push_back(to_text(a));
  host.port = service.port;
  // An unparsable port reads as absent, whereas an empty version stays an empty text.
  if (const auto ws = txt_value(service.txt, txt_key::kWsPort)) host.ws_port = parse_ws_port(*ws);
  host.version = txt_value(service.txt, txt_key::kVersion);
  return host;
}

nlohmann::ordered_json to_json(const DiscoveredHost& host) {
  nlohmann::ordered_json out;
  out["name"] = host.name;
  out["fullName"] = host.full_name;
  out["ips"] = host.ips;
  out["port"] = host.port;
  out["wsPort"] = host.ws_port ? nlohmann::ordered_json(*host.ws_port) : nlohmann::ordered_json(nullptr);
  out["version"] = host.version ? nlohmann::ordered_json(*host.version) : nlohmann::ordered_json(nullptr);
  return out;
}

std::expected<void, std::string> stop_host_browse(Daemon& daemon) { return daemon.stop_browse(std::string(kServiceType)); }

std::vector<DiscoveredHost> browse_lan_hosts(MdnsResponder& slot) {
  std::shared_ptr<Daemon> daemon;
  std::optional<std::string> own_name;
  MdnsTimings timings;
  {
    std::lock_guard lock(slot.mutex_);
    if (slot.broken_) return {};
    timings = slot.timings_;
    if (slot.registration_) {
      // Sharing ownership keeps the daemon object alive even if stop_mdns empties the slot during
      // the browse.
      daemon = slot.registration_->daemon;
      own_name = daemon->granted_name(slot.registration_->requested_name).value_or(slot.registration_->full_name);
    }
  }
  // Decides the cleanup: a daemon started here is shut down, a borrowed one only stops browsing
  // because it still advertises this host.
  const bool own_daemon = daemon == nullptr;
  try {
    if (own_daemon) {
      auto created = Daemon::create(timings.daemon);
      if (!created) {
        log::warn(kLogTarget, fmt::runtime(messages::kDiscoverCreateFailed), created.error());
        return {};
      }
      daemon = std::move(*created);
    }
    auto events = daemon->browse(std::string(kServiceType));
    if (!events) {
      log::warn(kLogTarget, fmt::runtime(messages::kBrowseFailed), events.error());
      if (own_daemon) (void)daemon->shutdown();
      return {};
    }
    const auto deadline = Clock::now() + timings.browse_window;
    std::map<std::string, DiscoveredHost> found;
    while (Clock::now() < deadline) {
      auto event = (*events)->next(deadline);
      // Also leaves on a closed, drained stream, where looping on would spin until the deadline.
      if (!event) break;
      if (event->kind != BrowseEvent::Kind::ServiceResolved) continue;
      if (own_name && event->full_name == *own_name) continue;
      // Keyed by full name, so a service resolved again replaces its earlier entry, and the list
      // comes out sorted by that name.
      found.insert_or_assign(event->full_name, discovered_host(event->service));
    }
    if (own_daemon) {
      (void)daemon->shutdown();
    } else {
      (void)stop_host_browse(*daemon);
    }
    std::vector<DiscoveredHost> out;
    for (auto& [name, host] : found) out.push_back(std::move(host));
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tavrin_host::mdns
