#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_host::gate {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The host of an authority ("host", "host:port", "[v6]", "[v6]:port"): no port, no trailing dots, lower case.
std::string authority_host(std::string_view authority);

// The request check on the Host and Origin headers (first values). Logs a refusal at warn.
bool gate_check(std::optional<std::string_view> host, std::optional<std::string_view> origin);
bool gate_check(const boost::beast::http::fields& headers);

// One IPv4 address of this machine with the netmask its subnet counts with.
struct InterfaceAddress {
  net::ip::address_v4 address;
  net::ip::address_v4 netmask;
};

// One entry of the list: a point-to-point interface, and one that reports no netmask, count with
// 255.255.255.255 (no netmask must not open the interface to every peer).
InterfaceAddress interface_entry(net::ip::address_v4 address, std::optional<net::ip::address_v4> netmask,
                                 bool point_to_point);

// Every IPv4 interface address, in the system's order; empty when the listing fails. A point-to-point
// interface, and one that reports no netmask, count with 255.255.255.255.
std::vector<InterfaceAddress> ipv4_interfaces();

// The connection rule, given the interface list: loopback, one of our own addresses, or the subnet of
// the interface the peer reached.
bool admits_peer(const tcp::endpoint& peer, const tcp::endpoint& local, std::span<const InterfaceAddress> interfaces);

// The connection check of both listeners, before any byte is read. Logs a refusal at info.
bool is_on_this_network(const tcp::socket& socket, const tcp::endpoint& peer);

// "1.2.3.4:80" or "[::1]:80".
std::string endpoint_text(const tcp::endpoint& endpoint);

}  // namespace tavrin_host::gate
