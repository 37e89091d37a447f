#pragma once

// The machine's IPv4 interface addresses, as the mDNS responder and the host's address list see them.

#include <cstdint>
#include <string>
#include <vector>

#include "mdns/records.hpp"

namespace tavrin_host::mdns {

struct InterfaceAddress {
  std::string interface;  // e.g. "eth0"
  unsigned index = 0;     // the interface index, 0 when unknown
  Ipv4 address{};
  Ipv4 netmask{};
  unsigned flags = 0;  // IFF_* flags of the interface
};

// Every IPv4 interface address of the machine (getifaddrs); empty when the list cannot be read.
std::vector<InterfaceAddress> ipv4_interface_addresses();

// Counts for the LAN: first octet not 127 and not on a point-to-point link. Link-local addresses
// and interfaces that are down pass.
bool is_lan_address(const InterfaceAddress& entry);

// The LAN addresses as dotted text, sorted byte-wise, duplicates removed.
std::vector<std::string> lan_address_texts(const std::vector<InterfaceAddress>& entries);

std::string to_text(const Ipv4& address);
// Dotted decimal with four parts of 0..255; anything else fails.
bool parse_ipv4(const std::string& text, Ipv4& out);

bool same_subnet(const InterfaceAddress& entry, const Ipv4& other);

}  // namespace tavrin_host::mdns
