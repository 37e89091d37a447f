/*
 * Checks both directions of the service's TXT data, plus address selection and shutdown. For
 * publishing, host_txt makes the key map and build_mdns_service_info turns it into service info or
 * an error text. For discovery, txt_value and parse_ws_port read single values, discovered_host
 * turns a whole resolved service into a host, and to_json gives that its outside form.
 */
#include "mdns/mdns.hpp"

#include <net/if.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace tavrin_host::mdns {
namespace {

TEST(MdnsHostTxt, CleansTheNodeName) {
  struct Case {
    std::string node;
    std::string host;
  };
  // White space is trimmed first, then each trailing .local is removed, in lower case only.
  // Nothing is trimmed afterwards, which is why "box .local" keeps its space while "box.local "
  // still loses its suffix. A name left empty falls back to a fixed text.
  const std::vector<Case> cases = {
      {"box.local", "box"},
      {"box.local.local", "box"},
      {"  box  ", "box"},
      {".local", "Tavrin host"},
      {"", "Tavrin host"},
      {"   ", "Tavrin host"},
      {"BOX.LOCAL", "BOX.LOCAL"},
      {"box .local", "box "},
      {"box.local ", "box"},
      {"\xe3\x80\x80" "box\xc2\xa0", "box"},  // Unicode white space at both ends
      {"b\xffx", "b\xef\xbf\xbdx"},            // an invalid byte becomes U+FFFD
      {"box.Local", "box.Local"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_node_name(c.node), c.host) << '"' << c.node << '"';
}

TEST(MdnsHostTxt, CarriesVersionWsPortAndHost) {
  struct Case {
    std::uint16_t port;
    std::string ws;
  };
  for (const auto& c : std::vector<Case>{{8080, "8080"}, {65535, "65535"}, {0, "0"}, {80, "80"}}) {
    const auto txt = host_txt(c.port, "box.local");
    EXPECT_EQ(txt.at("ws"), c.ws);
    // A literal, so it has to change together with the version that host_txt reports.
    EXPECT_EQ(txt.at("ver"), "1.7.1");
    EXPECT_EQ(txt.at("host"), "box");
    EXPECT_EQ(txt.size(), 3u);
  }
}

TEST(MdnsServiceInfo, BuildsTheHostRecordOrSaysWhy) {
  auto info = build_mdns_service_info(3883, host_txt(8080, "box"), {{192, 168, 1, 20}});
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->full_name(), "tavrin._tavrin._tcp.local.");
  EXPECT_EQ(info->host_name, "tavrin.local.");
  EXPECT_EQ(info->port, 3883);

  struct Case {
    const char* what;
    std::map<std::string, std::string> txt;
  };
  // "host=" takes 5 bytes, so 251 more make 256, one beyond what a TXT string's length byte can
  // hold; 250 make exactly 255 and pass below. That passing call has no addresses either, so the
  // empty list is not what gets these refused.
  const std::vector<Case> bad = {
      {"key with =", {{"a=b", "c"}}},
      {"empty key", {{"", "c"}}},
      {"control in key", {{"a\tb", "c"}}},
      {"entry over 255 bytes", {{"host", std::string(251, 'x')}}},
  };
  for (const auto& c : bad) {
    auto refused = build_mdns_service_info(3883, c.txt, {});
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_TRUE(refused.error().starts_with("Failed to build mDNS ServiceInfo: ")) << refused.error();
  }
  EXPECT_TRUE(build_mdns_service_info(3883, {{"host", std::string(250, 'x')}}, {}).has_value());
}

TEST(MdnsDiscovery, ReadsWsPortForms) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted; the rest must be digits to the end, with no
  // space, and at most 65535. The long run of nines is too big even for 64 bits and must be
  // refused, not wrapped.
  const std::vector<Case> cases = {
      {"8080", 8080}, {"+8080", 8080},       {"08080", 8080},      {"65535", 65535},      {"0", 0},
      {"000000000000008080", 8080},          {"70000", std::nullopt}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
      {" 80", std::nullopt}, {"80 ", std::nullopt}, {"8o", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ws_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(MdnsDiscovery, ReadsTxtKeys) {
  struct Case {
    std::vector<std::string> strings;
    std::string key;
    std::optional<std::string> value;
  };
  // Keys match whole and without case, the value starts after the first =, and the first of two
  // equal keys wins. A missing key gives nullopt, while a key without a value, or with one that is
  // not valid UTF-8, gives an empty string.
  const std::vector<Case> cases = {
      {{"ver=1.7.1"}, "ver", "1.7.1"},
      {{"VER=2"}, "ver", "2"},
      {{"ver="}, "ver", ""},
      {{"ver"}, "ver", ""},
      {{"host=a=b"}, "host", "a=b"},
      {{"ws=1", "ws=2"}, "ws", "1"},
      {{"host=\xff\xfe"}, "host", ""},
      {{"version=1"}, "ver", std::nullopt},
      {{"=x"}, "ver", std::nullopt},
      {{}, "ver", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(txt_value(c.strings, c.key), c.value) << c.key;
}

TEST(MdnsDiscovery, TurnsAResolvedServiceIntoAHost) {
  ResolvedService base;
  base.full_name = "tavrin (2)._tavrin._tcp.local.";
  base.host_name = "tavrin-2.local.";
  base.port = 3884;
  base.ipv4 = {{10, 0, 0, 2}, {192, 168, 1, 5}};

  struct Case {
    const char* what;
    std::vector<std::string> txt;
    std::string name;
    std::optional<std::uint16_t> ws;
    std::optional<std::string> version;
  };
  // An empty host counts as missing and falls back to the host name without its closing dot, but
  // an empty ver stays an empty string. An unreadable port only leaves ws_port unset.
  const std::vector<Case> cases = {
      {"every key", {"ver=1.7.1", "ws=8081", "host=box"}, "box", 8081, "1.7.1"},
      {"no host key", {"ver=1.7.1", "ws=8081"}, "tavrin-2.local", 8081, "1.7.1"},
      {"empty host", {"host=", "ws=+8081"}, "tavrin-2.local", 8081, std::nullopt},
      {"empty ver", {"ver=", "ws=70000"}, "tavrin-2.local", std::nullopt, ""},
      {"keys in another case", {"HOST=box", "Ws=08081", "VER=2"}, "box", 8081, "2"},
  };
  for (const auto& c : cases) {
    ResolvedService s = base;
    s.txt = c.txt;
    const DiscoveredHost host = discovered_host(s);
    EXPECT_EQ(host.name, c.name) << c.what;
    EXPECT_EQ(host.ws_port, c.ws) << c.what;
    EXPECT_EQ(host.version, c.version) << c.what;
    EXPECT_EQ(host.full_name, base.full_name);
    EXPECT_EQ(host.port, 3884);
    EXPECT_EQ(host.ips, (std::vector<std::string>{"10.0.0.2", "192.168.1.5"}));
  }
  ResolvedService v6_only = base;
  v6_only.ipv4.clear();
  v6_only.ipv6_count = 1;
  v6_only.host_name = "tavrin.local.";
  EXPECT_TRUE(discovered_host(v6_only).ips.empty());
  EXPECT_EQ(discovered_host(v6_only).name, "tavrin.local");
}

TEST(MdnsDiscovery, HandsHostsOverUnderTheirKeys) {
  DiscoveredHost host{"box", "tavrin._tavrin._tcp.local.", {"10.0.0.2"}, 3883, 8080, std::nullopt};
  // The whole text is compared, so key order counts, and a missing version appears as null instead
  // of being dropped.
  EXPECT_EQ(to_json(host).dump(),
            R"({"name":"box","fullName":"tavrin._tavrin._tcp.local.","ips":["10.0.0.2"],"port":3883,"wsPort":8080,"version":null})");
}

TEST(MdnsAddresses, KeepsLanAddressesSortedAsText) {
  auto entry = [](Ipv4 a, unsigned flags = IFF_UP) { return InterfaceAddress{"x", 2, a, {255, 255, 255, 0}, flags}; };
  const std::vector<InterfaceAddress> entries = {
      entry({9, 1, 1, 1}),
      entry({192, 168, 1, 9}),
      entry({127, 0, 0, 1}, IFF_UP | IFF_LOOPBACK),
      entry({127, 1, 2, 3}),
      entry({192, 168, 1, 10}),
      entry({10, 8, 0, 1}, IFF_UP | IFF_POINTOPOINT),
      entry({10, 0, 0, 2}),
      entry({169, 254, 3, 4}),
      entry({192, 168, 1, 9}),  // the same address on a second interface
      entry({172, 16, 0, 1}, 0),  // down: still counts
  };
  EXPECT_EQ(lan_address_texts(entries), (std::vector<std::string>{"10.0.0.2", "169.254.3.4", "172.16.0.1",
                                                                  "192.168.1.10", "192.168.1.9", "9.1.1.1"}));
  EXPECT_TRUE(lan_address_texts({}).empty());
}

TEST(MdnsSlot, StopOnAnEmptySlotDoesNothing) {
  tavrin_test::LogCapture logs;
  MdnsResponder slot(false);
  // The second call shows that stopping can be repeated; neither may log, since nothing was
  // registered.
  stop_mdns(slot);
  stop_mdns(slot);
  EXPECT_FALSE(slot.registered_name().has_value());
  EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace tavrin_host::mdns
