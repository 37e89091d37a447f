/*
 * Decides who may talk to the host, at two levels. is_on_this_network judges a connection by its
 * peer address, through admits_peer and the machine's interface list; gate_check judges a request
 * by its Host and Origin headers. Both headers go through authority_host before a rule compares
 * them, so port, brackets, case and trailing dots do not count. No state is kept between calls:
 * the interface list is read anew for a connection that is not loopback.
 */
#include "http/gate.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>

#include "util/log.hpp"

namespace tavrin_host::gate {
namespace {

constexpr std::string_view kTarget = "tavrin_host::gate";

// The leading dot keeps a suffix to whole labels: "nas.lan" matches ".lan", while "my.plan" does
// not.
constexpr std::array<std::string_view, 7> kLocalSuffixes = {
    ".local", ".localhost", ".lan", ".home", ".home.arpa", ".internal", ".localdomain",
};

bool visible(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// inet_pton returns 1 only for a complete dotted quad, so a short form such as "10.1" is treated
// as a name by the callers.
std::optional<in_addr> parse_v4(const std::string& text) {
  in_addr out{};
  if (::inet_pton(AF_INET, text.c_str(), &out) != 1) return std::nullopt;
  return out;
}

std::optional<in6_addr> parse_v6(const std::string& text) {
  in6_addr out{};
  if (::inet_pton(AF_INET6, text.c_str(), &out) != 1) return std::nullopt;
  return out;
}

bool host_rule(const std::string& h) {
  if (parse_v4(h) || parse_v6(h)) return true;
  if (h.find('.') == std::string::npos) return true;
  for (auto suffix : kLocalSuffixes) {
    if (ends_with(h, suffix)) return true;
  }
  return false;
}

bool origin_rule(std::optional<std::string_view> host, std::string_view origin) {
  auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string o = authority_host(origin.substr(scheme_end + 3));
  if (o == "localhost" || ends_with(o, ".localhost")) return true;
  if (auto v4 = parse_v4(o)) {
    if ((ntohl(v4->s_addr) >> 24) == 127) return true;
  }
  if (auto v6 = parse_v6(o)) {
    if (IN6_IS_ADDR_LOOPBACK(&*v6)) return true;
  }
  return host && authority_host(*host) == o;
}

// None, or Some("value") with quotes and invisible bytes escaped.
std::string header_for_log(std::optional<std::string_view> value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *value) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\t' || (c >= 0x20 && c <= 0x7e)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:x}", c);
    }
  }
  out += "\")";
  return out;
}

std::optional<std::string_view> first_value(const boost::beast::http::fields& headers, boost::beast::http::field f) {
  auto it = headers.find(f);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

// Brackets need their own branch because an IPv6 literal contains colons: "[::1]:80" gives "::1",
// while "NAS.lan.:8080" is cut at the first colon and becomes "nas.lan".
std::string authority_host(std::string_view s) {
  std::string_view host;
  if (!s.empty() && s.front() == '[') {
    auto rest = s.substr(1);
    host = rest.substr(0, rest.find(']'));
  } else {
    host = s.substr(0, s.find(':'));
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header that is absent skips its rule, so a request with neither header is allowed. The byte
// check comes first, which leaves the later rules only printable text and tabs to parse.
bool gate_check(std::optional<std::string_view> host, std::optional<std::string_view> origin) {
  bool allowed = true;
  if ((host && !visible(*host)) || (origin && !visible(*origin))) {
    allowed = false;
  } else if (host && !host_rule(authority_host(*host))) {
    allowed = false;
  } else if (origin && !origin_rule(host, *origin)) {
    allowed = false;
  }
  if (!allowed && log::enabled(kTarget, log::Level::Warn)) {
    log::warn(kTarget, "Refused a request from a foreign page: Host {}, Origin {}", header_for_log(host),
              header_for_log(origin));
  }
  return allowed;
}

bool gate_check(const boost::beast::http::fields& headers) {
  return gate_check(first_value(headers, boost::beast::http::field::host),
                    first_value(headers, boost::beast::http::field::origin));
}

InterfaceAddress interface_entry(net::ip::address_v4 address, std::optional<net::ip::address_v4> netmask,
                                 bool point_to_point) {
  if (point_to_point || !netmask) return {address, net::ip::address_v4::broadcast()};
  return {address, *netmask};
}

std::vector<InterfaceAddress> ipv4_interfaces() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // With an empty list admits_peer still lets loopback peers in, and refuses the others.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    auto address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
    std::optional<net::ip::address_v4> mask;
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
      // The address_v4 constructor takes an integer in host order, while the sockaddr holds
      // network order.
      mask = net::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr));
    }
    out.push_back(interface_entry(net::ip::address_v4(ntohl(address.s_addr)), mask, (it->ifa_flags & IFF_POINTOPOINT) != 0));
  }
  ::freeifaddrs(list);
  return out;
}

bool admits_peer(const tcp::endpoint& peer, const tcp::endpoint& local, std::span<const InterfaceAddress> interfaces) {
  const auto p = peer.address();
  if (p.is_v6()) return p.to_v6().is_loopback();
  const std::uint32_t peer_bits = p.to_v4().to_uint();
  if ((peer_bits >> 24) == 127) return true;
  if (!local.address().is_v4()) return false;
  const std::uint32_t local_bits = local.address().to_v4().to_uint();
  for (const auto& entry : interfaces) {
    const std::uint32_t own = entry.address.to_uint();
    if (own == peer_bits) return true;
    if (own == local_bits && ((peer_bits ^ local_bits) & entry.netmask.to_uint()) == 0) return true;
  }
  return false;
}

bool is_on_this_network(const tcp::socket& socket, const tcp::endpoint& peer) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return false;
  const auto p = peer.address();
  // Loopback is settled before the interfaces are listed, which spares local connections that
  // system call.
  if ((p.is_v6() && p.to_v6().is_loopback()) || (p.is_v4() && (p.to_v4().to_uint() >> 24) == 127)) return true;
  if (admits_peer(peer, local, ipv4_interfaces())) return true;
  log::info(kTarget, "Refused {} at {}: not on this network", endpoint_text(peer), endpoint_text(local));
  return false;
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace tavrin_host::gate
