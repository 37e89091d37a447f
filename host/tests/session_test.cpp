/*
 * Checks what the host tells a client about itself: the network it is on, its addresses and the
 * JSON that carries them. Network probing runs shell scripts in place of the real commands, and a
 * log of their runs shows which were started and when the cache answered instead. The later tests
 * call the answer builders directly with fixed input and compare exact results.
 */
#include "api/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::session {
namespace {

namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

// A shell script standing in for one of the two commands; it counts its runs in `runs`.
std::vector<std::string> script(const TempDir& dir, std::string_view name, std::string_view body) {
  const fs::path path = dir / std::string(name);
  // The run is logged before the body, so a script that fails or hangs is counted as well.
  write_text(path, fmt::format("#!/bin/sh\necho run >> '{}'\n{}\n", (dir / "runs").string(), body));
  fs::permissions(path, fs::perms::owner_all);
  return {path.string()};
}

std::size_t runs(const TempDir& dir) {
  // The log appears with the first run, so no file means no runs.
  if (!fs::exists(dir / "runs")) return 0;
  auto text = read_text(dir / "runs");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(NetworkProbe, CommandsInOrder) {
  struct Case {
    std::string name;
    std::string iwgetid;  // script body
    std::string nmcli;
    NetworkInfo expected;
  };
  // The first command decides if it succeeds with a name that is not blank. Otherwise the second
  // is read for its first "yes:" line with a name. A failed command's output is ignored, and the
  // backslash in nmcli's answer is kept. Byte 351 octal is not valid UTF-8 alone and becomes
  // U+FFFD.
  const Case cases[] = {
      {"iwgetid names the network, trimmed", "printf '  Cafe Wifi \\n'", "echo 'yes:Other'", {true, "Cafe Wifi"}},
      {"only white space goes on to nmcli", "printf '  \\n'", "printf 'no:A\\nyes:Home\\n'", {true, "Home"}},
      {"a failed iwgetid goes on to nmcli", "echo Cafe; exit 1", "printf 'yes:Home\\r\\n'", {true, "Home"}},
      {"an empty active line is skipped", "exit 1", "printf 'yes:\\nyes:Late\\n'", {true, "Late"}},
      {"nmcli's name is taken unchanged", "exit 1", "printf 'yes: Sp\\\\:ace \\n'", {true, " Sp\\:ace "}},
      {"a redacted name is wifi without a name", "echo '<redacted>'", "exit 1", {true, std::nullopt}},
      {"nothing active is a wired network", "exit 1", "printf 'no:A\\n'", {false, std::nullopt}},
      {"a failing nmcli is a wired network", "exit 1", "echo 'yes:Home'; exit 4", {false, std::nullopt}},
      {"invalid UTF-8 is replaced", "printf 'Caf\\351\\n'", "exit 1", {true, "Caf\xEF\xBF\xBD"}},
  };
  for (const auto& k : cases) {
    TempDir dir;
    ProbeConfig config;
    config.iwgetid = script(dir, "iwgetid", k.iwgetid);
    config.nmcli = script(dir, "nmcli", k.nmcli);
    EXPECT_EQ(probe_network(config), k.expected) << k.name;
  }
}

TEST(NetworkProbe, MissingAndHangingCommandsReadAsNoName) {
  TempDir dir;
  ProbeConfig config;
  config.iwgetid = {(dir / "no-such-command").string()};
  // exec puts sleep in the shell's place, so ending the command ends the sleep and leaves no child
  // behind.
  config.nmcli = script(dir, "nmcli", "exec sleep 600");
  config.probe_limit = std::chrono::milliseconds(100);
  EXPECT_EQ(probe_network(config), (NetworkInfo{false, std::nullopt}));
}

TEST(NetworkProbe, CachedUntilStale) {
  TempDir dir;
  ProbeConfig config;
  config.iwgetid = script(dir, "iwgetid", "echo Cafe");
  config.nmcli = script(dir, "nmcli", "exit 1");
  rt::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  NetworkCache cache;
  // The config is captured by reference, so the changes made to it below apply to later calls.
  auto facts = [&] { return rt::block_on(runtime.executor(), network_facts(cache, config)); };

  EXPECT_EQ(facts(), (NetworkInfo{true, "Cafe"}));
  EXPECT_EQ(facts(), (NetworkInfo{true, "Cafe"}));
  // One run for two calls: iwgetid gave a name, so nmcli was not needed, and the second call was
  // answered from the cache.
  EXPECT_EQ(runs(dir), 1u);
  // A stale entry probes again; a wired answer is cached like any other.
  config.cache_fresh = std::chrono::steady_clock::duration::zero();
  config.iwgetid = script(dir, "iwgetid", "exit 1");
  EXPECT_EQ(facts(), (NetworkInfo{false, std::nullopt}));
  // The stale entry cost two more runs, a failing iwgetid and then nmcli, which makes three.
  EXPECT_EQ(runs(dir), 3u);
  config.cache_fresh = std::chrono::hours(1);
  EXPECT_EQ(facts(), (NetworkInfo{false, std::nullopt}));
  // With an hour of freshness the wired answer is reused, so the count stays at three.
  EXPECT_EQ(runs(dir), 3u);
}

TEST(SessionAnswer, HostText) {
  // The port is dropped but the brackets of an IPv6 address stay. A missing header, non-ASCII text
  // or a control character other than tab gives localhost, while an empty header stays empty.
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"192.168.1.5:3883", "192.168.1.5"},
      {"tavrin.local", "tavrin.local"},
      {std::nullopt, "localhost"},
      {"caf\xC3\xA9.local", "localhost"},
      {"a\x01", "localhost"},
      {"a\tb:80", "a\tb"},
      {"[::1]:3883", "[::1]"},
      {"", ""},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(session_host_text(header), expected) << expected;
}

TEST(SessionAnswer, LocalAddresses) {
  const auto lan = [] { return std::vector<std::string>{"10.0.0.2", "192.168.1.5"}; };
  using boost::asio::ip::make_address;
  EXPECT_EQ(session_local_ips(make_address("127.0.0.1"), lan), lan());
  EXPECT_EQ(session_local_ips(make_address("127.3.4.5"), lan), lan());
  EXPECT_EQ(session_local_ips(make_address("::1"), lan), lan());
  // Any address here that is not loopback is returned alone, without the LAN list, even 0.0.0.0.
  EXPECT_EQ(session_local_ips(make_address("192.168.1.5"), lan), std::vector<std::string>{"192.168.1.5"});
  EXPECT_EQ(session_local_ips(make_address("0.0.0.0"), lan), std::vector<std::string>{"0.0.0.0"});
}

TEST(SessionAnswer, KeysInOrder) {
  office::OfficeManifest m;
  m.id = "office0001";
  m.name = "Caf\xC3\xA9 \"A\"";
  m.cabinet = "oak";
  auto manifest = std::make_shared<office::SharedManifest>(m);
  host::HttpState state{.web_root = "/w", .office_dir = "/o", .office_id = "office0001", .manifest = manifest,
                        .http_port = 3883, .ws_port = 8080};
  // Compared as text, so the order of keys counts. Unset values appear as null and are not left
  // out, and the accented name stays raw UTF-8 with its quotes escaped.
  EXPECT_EQ(host_session_json(state, "10.0.0.2", {"10.0.0.2"}, true, {true, std::nullopt}),
            R"({"wsUrl":"ws://10.0.0.2:8080","wsPort":8080,"httpPort":3883,"persistenceDegraded":true,)"
            R"("network":{"kind":"wifi","ssid":null},"localIps":["10.0.0.2"],"officeId":"office0001",)"
            "\"officeName\":\"Caf\xC3\xA9 \\\"A\\\"\",\"officeShade\":null,\"officeCabinet\":\"oak\"}");
  EXPECT_EQ(health_json(3883, 8080, 0), R"({"ok":true,"httpPort":3883,"wsPort":8080,"nowMillis":0})");
}

}  // namespace
}  // namespace tavrin_host::session
