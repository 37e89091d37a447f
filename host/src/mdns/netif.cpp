/*
 * Reads the machine's IPv4 interface addresses, picks those that count for the LAN and converts
 * between address bytes and dotted text. Addresses and netmasks stay in network byte order, so
 * index 0 is the first octet. The loopback test, the text form and the subnet comparison rely on
 * that.
 */
#include "mdns/netif.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tavrin_host::mdns {
namespace {

Ipv4 from_sockaddr(const sockaddr* sa) {
  Ipv4 out{};
  // A null pointer or another family gives 0.0.0.0.
  if (sa != nullptr && sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(out.data(), &in->sin_addr, 4);
  }
  return out;
}

}  // namespace

std::vector<InterfaceAddress> ipv4_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists an interface once per address, and ifa_addr may be null.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress entry;
    entry.interface = it->ifa_name != nullptr ? it->ifa_name : "";
    entry.index = it->ifa_name != nullptr ? if_nametoindex(it->ifa_name) : 0;
    entry.address = from_sockaddr(it->ifa_addr);
    entry.netmask = from_sockaddr(it->ifa_netmask);
    entry.flags = it->ifa_flags;
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

bool is_lan_address(const InterfaceAddress& entry) {
  return entry.address[0] != 127 && (entry.flags & IFF_POINTOPOINT) == 0;
}

std::vector<std::string> lan_address_texts(const std::vector<InterfaceAddress>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (is_lan_address(e)) out.push_back(to_text(e.address));
  }
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string to_text(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

bool parse_ipv4(const std::string& text, Ipv4& out) {
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  std::memcpy(out.data(), &addr, 4);
  return true;
}

bool same_subnet(const InterfaceAddress& entry, const Ipv4& other) {
  for (std::size_t i = 0; i < 4; ++i) {
    if ((entry.address[i] & entry.netmask[i]) != (other[i] & entry.netmask[i])) return false;
  }
  return true;
}

}  // namespace tavrin_host::mdns
