/*
 * Checks who may talk to the host, at two levels. A request is judged by its Host and Origin
 * headers, after the host name has been cut out of them, and a refusal is logged. A connection is
 * judged by the peer's address, the local address it reached and the list of IPv4 interfaces. The
 * remaining tests cover how that list is built and how an endpoint is printed. Most are tables, so
 * a new rule needs a row for both its outcomes.
 */
#include "http/gate.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tavrin_host::gate {
namespace {

using tavrin_host::log::Level;
using tavrin_test::LogCapture;

constexpr std::string_view kTarget = "tavrin_host::gate";

// The port, the brackets and any trailing dots go, and letters become lower case. A bracket that
// is never closed takes the rest of the text, and a lone port leaves an empty host.
TEST(AuthorityHost, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Example.LOCAL.", "example.local"},
      {"tavrin.local:3883", "tavrin.local"},
      {"[::1]:3883", "::1"},
      {"[fe80::1", "fe80::1"},
      {"[FE80::A]", "fe80::a"},
      {"", ""},
      {":3883", ""},
      {"host...", "host"},
      {"192.168.1.20:5173", "192.168.1.20"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(authority_host(in), out) << in;
}

TEST(GateCheck, HostAndOriginTable) {
  struct Case {
    // An empty optional means the header was not sent, while an empty string means it was sent
    // without a value. An absent and an empty Host both pass.
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool allowed;
  };
  using std::nullopt;
  const Case cases[] = {
      {"Example.LOCAL.", nullopt, true},
      {"example.com", nullopt, false},
      {"tavrin:3883", nullopt, true},
      {"", nullopt, true},
      {":3883", nullopt, true},
      {"[fe80::1]:3883", nullopt, true},
      {"999.1.1.1", nullopt, false},
      {"192.168.1.20:3883", nullopt, true},
      {"box.home.arpa", nullopt, true},
      {"box.localdomain", nullopt, true},
      {"lan", nullopt, true},
      {"evil.lan.com", nullopt, false},
      {nullopt, nullopt, true},
      {nullopt, "http://localhost:5173", true},
      {nullopt, "http://192.168.1.20", false},
      {"tavrin.local", "null", false},
      {"tavrin.local", "http://127.0.0.1:8000", true},
      {"tavrin.local", "http://[::1]:8000", true},
      {"tavrin.local", "http://app.localhost", true},
      {"tavrin.local:3883", "http://192.168.1.20", false},
      {"192.168.1.20:3883", "http://192.168.1.20:5173", true},
      {"192.168.1.20:3883", "https://evil.example", false},
      {"tavrin.local", "http://TAVRIN.local.:1", true},
      {"tavrin.local\t", nullopt, false},  // a tab passes the byte check but is part of the host
      {std::string_view("a\x01", 2), nullopt, false},
      {"tavrin.local", std::string_view("http://x\x7f", 9), false},
      {"example.com", "http://localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate_check(c.host, c.origin), c.allowed)
        << (c.host ? *c.host : "<none>") << " / " << (c.origin ? *c.origin : "<none>");
  }
}

TEST(GateCheck, RefusalIsLoggedWithEscapedValues) {
  LogCapture capture;
  // The length is given because the value holds a control byte. The log shows that byte as \x1 and
  // the quote as \", and tells a header that was sent from one that was not by Some and None.
  EXPECT_FALSE(gate_check(std::string_view("a\x01\"b", 4), std::nullopt));
  EXPECT_TRUE(capture.contains(kTarget, Level::Warn, R"(Refused a request from a foreign page: Host Some("a\x1\"b"), Origin None)"));
  EXPECT_FALSE(gate_check("example.com", "http://x"));
  EXPECT_TRUE(capture.contains(kTarget, Level::Warn,
                               R"(Refused a request from a foreign page: Host Some("example.com"), Origin Some("http://x"))"));
  // Drops the two refusals, so the check below sees only what the admitted request logs, which is
  // nothing.
  capture.clear();
  EXPECT_TRUE(gate_check("tavrin.local", std::nullopt));
  EXPECT_TRUE(capture.messages(kTarget).empty());
}

// Admission turns on addresses, so the peer tables leave the port at one arbitrary value.
tcp::endpoint ep(std::string_view address, unsigned short port = 40000) {
  return {net::ip::make_address(std::string(address)), port};
}

InterfaceAddress iface(std::string_view address, std::string_view mask) {
  return {net::ip::make_address_v4(std::string(address)), net::ip::make_address_v4(std::string(mask))};
}

TEST(AdmitsPeer, Table) {
  const std::vector<InterfaceAddress> host = {
      iface("127.0.0.1", "255.0.0.0"),
      iface("192.168.1.10", "255.255.255.0"),
      iface("10.0.0.1", "255.0.0.0"),
      // point-to-point: the enumeration reports it with 255.255.255.255
      iface("10.8.0.1", "255.255.255.255"),
  };
  struct Case {
    std::string_view peer;
    std::string_view local;
    bool admitted;
  };
  const Case cases[] = {
      {"192.168.1.77", "192.168.1.10", true},
      {"10.0.0.7", "192.168.1.10", false},  // another interface's subnet does not count
      {"10.0.0.1", "192.168.1.10", true},   // our own other address
      {"10.8.0.1", "10.8.0.1", true},
      {"10.8.0.2", "10.8.0.1", false},
      {"127.0.0.5", "127.0.0.1", true},
      {"::1", "::1", true},
      {"fe80::2", "fe80::1", false},
      {"192.168.1.77", "::1", false},
      {"192.168.2.1", "192.168.1.10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits_peer(ep(c.peer), ep(c.local), host), c.admitted) << c.peer << " at " << c.local;
  // Loopback needs no interface list at all.
  EXPECT_TRUE(admits_peer(ep("127.0.0.5"), ep("127.0.0.1"), {}));
  EXPECT_TRUE(admits_peer(ep("::1"), ep("::1"), {}));
  // Without a list no subnet is known, so a LAN peer is refused.
  EXPECT_FALSE(admits_peer(ep("192.168.1.77"), ep("192.168.1.10"), {}));
}

TEST(InterfaceEntry, MissingNetmaskAndPointToPointAdmitOnlyTheAddressItself) {
  const auto address = net::ip::make_address_v4("10.8.0.1");
  const auto mask24 = net::ip::make_address_v4("255.255.255.0");
  EXPECT_EQ(interface_entry(address, mask24, false).netmask, mask24);
  EXPECT_EQ(interface_entry(address, mask24, true).netmask, net::ip::address_v4::broadcast());
  const auto no_mask = interface_entry(address, std::nullopt, false);
  EXPECT_EQ(no_mask.netmask, net::ip::address_v4::broadcast());
  const InterfaceAddress list[] = {no_mask};
  EXPECT_TRUE(admits_peer(ep("10.8.0.1"), ep("10.8.0.1"), list));
  EXPECT_FALSE(admits_peer(ep("203.0.113.9"), ep("10.8.0.1"), list));
}

TEST(Ipv4Interfaces, ListsLoopbackWithAMask) {
  bool loopback = false;
  for (const auto& entry : ipv4_interfaces()) {
    if (entry.address == net::ip::address_v4::loopback()) loopback = true;
    // A mask of 0 would put every IPv4 address in the interface's subnet and so admit any peer.
    EXPECT_NE(entry.netmask.to_uint(), 0u) << entry.address.to_string();
  }
  EXPECT_TRUE(loopback);
}

TEST(EndpointText, BracketsIpv6) {
  EXPECT_EQ(endpoint_text(ep("10.0.0.7", 5000)), "10.0.0.7:5000");
  // Without brackets the port could not be told from the last group of the address.
  EXPECT_EQ(endpoint_text(ep("::1", 80)), "[::1]:80");
}

}  // namespace
}  // namespace tavrin_host::gate
