// Two hosts on a veth link between two network namespaces that this test makes and removes:
// host A (server face) in namespace A, host B (desktop face), an avahi-daemon and dig in B.

#include "mdns/mdns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::mdns {
namespace {

// A namespace name is this prefix, one letter and the process id, such as tvmdnsa1234.
// remove_stale_namespaces relies on that shape to find the owner of a leftover.
const std::string kPrefix = "tvmdns";
const std::string kAddressA = "10.231.0.1";
const std::string kAddressB = "10.231.0.2";
// The two extra addresses are added to running hosts, to see which of them follows the change.
const std::string kExtraA = "10.231.0.4";
const std::string kExtraB = "10.231.0.3";
// Lies outside the /24 that the other four addresses share.
const std::string kOffLink = "10.99.0.2";
// Bounds the retry loops. In eventually, 20 tries with half a second between them wait about 10 s,
// plus the time the checks themselves take.
constexpr int kAttempts = 20;

// Returns the raw status of std::system, so callers compare it with 0 and read nothing more into
// it.
int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Error output is merged into the text and the exit status is dropped; a command whose status
// matters has to print it, as avahi_browse does. The result is empty when the pipe cannot be
// opened.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool have(const std::string& program) { return run_quiet("command -v " + program) == 0; }

// Namespaces of earlier runs whose process is gone (a crash skips the clean-up).
void remove_stale_namespaces() {
  const std::string list = capture("ip netns list");
  std::size_t at = 0;
  while ((at = list.find(kPrefix, at)) != std::string::npos) {
    // A list line can go on after the name, as in "tvmdnsa1234 (id: 0)", so a space ends it as
    // well as a newline. If neither follows, end is npos: substr takes the rest and the next find
    // ends the loop.
    std::size_t end = list.find_first_of(" \n", at);
    const std::string name = list.substr(at, end - at);
    at = end;
    // The extra one skips the letter after the prefix, so tvmdnsa1234 leaves 1234.
    const std::string digits = name.substr(kPrefix.size() + 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    // Signal 0 delivers nothing and just tests whether the process exists. Only ESRCH proves it is
    // gone; on any other error the namespace stays, as a parallel run may be using it.
    if (kill(std::stoi(digits), 0) != 0 && errno == ESRCH) run_quiet("ip netns del " + name);
  }
}

// Runs `fn` on a thread that has entered the namespace; threads it starts stay there.
template <typename Fn>
auto in_netns(const std::string& name, Fn fn) -> decltype(fn()) {
  // fn must return a value, since an optional cannot hold void; this is why callers that only stop
  // a host return 0.
  std::optional<decltype(fn())> result;
  // setns moves just the calling thread, so a new thread enters the namespace and the test's own
  // thread stays where it was.
  std::thread worker([&] {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // Carrying on after a failure would run fn on the machine's own network, so the whole test
    // process ends instead.
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
    close(fd);
    result.emplace(fn());
  });
  // The worker writes result and uses fn by reference, so it must have ended before either goes
  // out of scope.
  worker.join();
  return std::move(*result);
}

// A child process started with `ip netns exec`, ended by its id.
class Child {
 public:
  Child() = default;
  explicit Child(std::vector<std::string> argv) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      // The pointers refer to the strings in argv, which stay alive until execvp replaces the
      // process.
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp(args[0], args.data());
      // Reached only if execvp failed. _exit skips the exit handlers and the buffered output that
      // the fork copied from the test process.
      _exit(127);
    }
  }
  // The source is left with -1, so exactly one object ends and reaps the process.
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    // The process held so far must be ended first, or its id would be lost and nothing could stop
    // or reap it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }

  void stop() {
    // The guard matters beyond a repeated stop: kill with 0 or -1 would signal a whole group of
    // processes, or all that it may reach.
    if (pid_ <= 0) return;
    // The signal reaches the daemon itself, because ip netns exec replaces itself with the command
    // and the shell in start_avahi ends with exec, so the process id stays the same.
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child so that no zombie remains, and blocks until it has really ended.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};


// Ordinary multicast DNS messages carry id 0, so a non-zero value shows that the reply repeats the
// query's id.
constexpr std::uint16_t kLegacyQueryId = 0x5a5a;

// A one-shot resolver as a plain DNS client would ask: to the group, from an ephemeral port.
std::optional<Message> ask_group_from_ephemeral_port(const std::string& name, std::uint16_t type,
                                                    const std::string& source = "0.0.0.0") {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The port stays 0, so bind picks an ephemeral one. A source port other than 5353 is what marks
  // the query as coming from a plain DNS client.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return std::nullopt;
  }
  // Silence is a valid outcome here: after two seconds recv gives up and the function returns no
  // value, which the off-link check relies on.
  timeval wait{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Message query;
  query.id = kLegacyQueryId;
  query.questions.push_back({name_from_text(name), type, kClassIn});
  const auto bytes = encode(query);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  std::optional<Message> out;
  if (bytes && sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) >= 0) {
    std::uint8_t buffer[9000];
    // Takes the first datagram alone; one that does not decode counts as no reply.
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      auto decoded = decode(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
      if (decoded) out = std::move(*decoded);
    }
  }
  close(fd);
  return out;
}

MdnsTimings fast_timings() {
  MdnsTimings t;
  // An address change must be noticed well within the waiting time of eventually, so the poll is
  // set to half a second.
  t.daemon.address_poll = std::chrono::milliseconds(500);
  return t;
}

// The pointer leads into the given vector and is good only until that vector is assigned again, so
// callers look the host up anew after each browse.
const DiscoveredHost* find_host(const std::vector<DiscoveredHost>& hosts, const std::string& full_name) {
  for (const auto& h : hosts) {
    if (h.full_name == full_name) return &h;
  }
  return nullptr;
}

// Builds the two namespaces and their link anew for each test. A skip or fatal failure in SetUp
// keeps the test body from running, but TearDown still runs, so flags record which namespaces
// exist by then.
class MdnsNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !have("ip")) GTEST_SKIP() << "skipping mDNS namespace test: needs root and iproute2";
    for (const char* p : {"dig", "avahi-daemon", "avahi-browse", "dbus-daemon"}) {
      if (!have(p)) GTEST_SKIP() << "skipping mDNS namespace test: " << p << " is not installed (scripts/setup)";
    }
    remove_stale_namespaces();
    const std::string id = std::to_string(getpid());
    ns_a_ = kPrefix + "a" + id;
    ns_b_ = kPrefix + "b" + id;
    // The first namespace doubles as a probe of the environment: if it cannot be made the test is
    // skipped, while any later failure counts as a real one.
    if (run_quiet("ip netns add " + ns_a_) != 0) GTEST_SKIP() << "skipping mDNS namespace test: cannot create network namespaces";
    created_a_ = true;
    ASSERT_EQ(run_quiet("ip netns add " + ns_b_), 0);
    created_b_ = true;
    // Linux allows 15 characters in an interface name; four letters and at most eight digits of
    // the process id make 12.
    dev_a_ = "tvma" + id.substr(0, 8);
    dev_b_ = "tvmb" + id.substr(0, 8);
    // Both ends are created directly inside their namespaces, so the machine's own interface list
    // never shows them.
    ASSERT_EQ(run_quiet("ip link add " + dev_a_ + " netns " + ns_a_ + " type veth peer name " + dev_b_ + " netns " + ns_b_), 0);
    for (const auto& [ns, dev, address] : {std::tuple{ns_a_, dev_a_, kAddressA}, std::tuple{ns_b_, dev_b_, kAddressB}}) {
      ASSERT_EQ(run_quiet("ip -n " + ns + " link set lo up"), 0);
      ASSERT_EQ(run_quiet("ip -n " + ns + " addr add " + address + "/24 dev " + dev), 0);
      ASSERT_EQ(run_quiet("ip -n " + ns + " link set " + dev + " up"), 0);
      // The namespaces have no default route, so packets to a multicast group need a route of
      // their own to leave through the link.
      ASSERT_EQ(run_quiet("ip -n " + ns + " route add 224.0.0.0/4 dev " + dev), 0);
    }
  }

  // The daemons go first, since they run in namespace B. Deleting a namespace destroys its end of
  // the veth link, and the other end goes with it.
  void TearDown() override {
    avahi_.stop();
    dbus_.stop();
    if (created_a_) run_quiet("ip netns del " + ns_a_);
    if (created_b_) run_quiet("ip netns del " + ns_b_);
  }

  // A private system bus and an avahi-daemon that see only namespace B.
  void start_avahi() {
    // The policy allows everything because the bus serves this test alone, through a socket in its
    // own temporary directory.
    tavrin_test::write_text(dir_ / "dbus.conf",
                            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>system</type><listen>unix:path=" +
                                (dir_ / "bus").string() +
                                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    // Publishing is turned off, so the daemon only listens and adds no names of its own to the
    // link.
    tavrin_test::write_text(dir_ / "avahi.conf",
                            "[server]\nhost-name=observer\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                            "allow-interfaces=" + dev_b_ +
                                "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                "[publish]\ndisable-publishing=yes\n[reflector]\nenable-reflector=no\n");
    dbus_ = Child({"ip", "netns", "exec", ns_b_, "dbus-daemon", "--config-file=" + (dir_ / "dbus.conf").string(),
                   "--nofork", "--nopidfile"});
    // avahi-daemon needs the bus when it starts, so this waits for the socket file, at most 20
    // times 100 ms.
    for (int i = 0; i < kAttempts && !std::filesystem::exists(dir_ / "bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A private /run in the mount namespace of `ip netns exec`, so its pid file and socket stay ours.
    avahi_ = Child({"ip", "netns", "exec", ns_b_, "sh", "-c",
                    "mount -t tmpfs tmpfs /run && exec env DBUS_SYSTEM_BUS_ADDRESS=" + bus_address() +
                        " avahi-daemon -f " + (dir_ / "avahi.conf").string() + " --no-drop-root --no-chroot --no-rlimits"});
  }

  std::string bus_address() const { return "unix:path=" + (dir_ / "bus").string(); }

  // The command resolves the entries, prints one line for each and ends by itself; timeout bounds
  // it if it hangs. The final "exit=" line lets a caller tell an empty list from a failed browse.
  std::string avahi_browse() const {
    return capture("ip netns exec " + ns_b_ + " env DBUS_SYSTEM_BUS_ADDRESS=" + bus_address() +
                   " timeout 20 avahi-browse -rpt _tavrin._tcp; echo \"exit=$?\"");
  }

  // Retries until the condition holds; the attempts bound the wait, no clock is asserted on.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < kAttempts; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // Both hosts hold different names and each one's discovery lists the other, not itself.
  void expect_distinct_and_visible(MdnsResponder& host_a, MdnsResponder& host_b) {
    const auto name_a = host_a.registered_name();
    const auto name_b = host_b.registered_name();
    // A failure here leaves this helper only, before the names are dereferenced; the calling test
    // goes on.
    ASSERT_TRUE(name_a && name_b);
    EXPECT_NE(*name_a, *name_b);
    std::vector<DiscoveredHost> seen;
    EXPECT_TRUE(eventually([&] {
      seen = in_netns(ns_a_, [&] { return browse_lan_hosts(host_a); });
      return find_host(seen, *name_b) != nullptr;
    })) << *name_b;
    EXPECT_EQ(find_host(seen, *name_a), nullptr);
    // seen still holds the last attempt, so the addresses are compared only if the host was found.
    if (const auto* b = find_host(seen, *name_b)) {
      EXPECT_EQ(b->ips, std::vector<std::string>{kAddressB});
    }
    EXPECT_TRUE(eventually([&] {
      seen = in_netns(ns_b_, [&] { return browse_lan_hosts(host_b); });
      return find_host(seen, *name_a) != nullptr;
    })) << *name_a;
    EXPECT_EQ(find_host(seen, *name_b), nullptr);
    if (const auto* a = find_host(seen, *name_a)) {
      EXPECT_EQ(a->ips, std::vector<std::string>{kAddressA});
    }
  }

  std::string ns_a_, ns_b_, dev_a_, dev_b_;
  bool created_a_ = false, created_b_ = false;
  // Declared before the children and so destroyed after them, because the bus socket and the
  // configuration files lie in it.
  tavrin_test::TempDir dir_;
  Child dbus_, avahi_;
};

TEST_F(MdnsNetworkTest, HostsAnnounceFindEachOtherRenameAndSayGoodbye) {
  MdnsResponder host_a(true, fast_timings());
  MdnsResponder host_b(false, fast_timings());

  ASSERT_TRUE(in_netns(ns_a_, [&] { return register_mdns(host_a, 3883, 8080); }).has_value());
  ASSERT_EQ(host_a.registered_name(), "tavrin._tavrin._tcp.local.");

  // Legacy unicast (a query from a port other than 5353), asked by dig straight at the host.
  std::string dig;
  EXPECT_TRUE(eventually([&] {
    // dig makes a single try of two seconds, which leaves the repeating to eventually.
    dig = capture("ip netns exec " + ns_b_ + " dig -p 5353 @" + kAddressA + " tavrin.local A +tries=1 +time=2");
    return dig.find("ANSWER SECTION") != std::string::npos;
  })) << dig;
  // The lifetime is 10 seconds: a plain resolver takes no part in the later multicast updates, so
  // it must not keep the record for long.
  EXPECT_NE(dig.find("tavrin.local.\t\t10\tIN\tA\t" + kAddressA), std::string::npos) << dig;
  EXPECT_NE(dig.find("flags: qr aa;"), std::string::npos) << dig;

  // The same question sent to the group from an ephemeral port is answered to that port.
  std::optional<Message> reply;
  EXPECT_TRUE(eventually([&] {
    reply = in_netns(ns_b_, [] { return ask_group_from_ephemeral_port("tavrin.local.", rrtype::kA); });
    return reply.has_value();
  }));
  if (reply) {
    EXPECT_EQ(reply->id, kLegacyQueryId);
    ASSERT_EQ(reply->questions.size(), 1u);
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].ttl, 10u);
    // A plain DNS client would read the cache-flush bit as part of the record's class, so a reply
    // to such a client leaves it clear.
    EXPECT_FALSE(reply->answers[0].cache_flush());
    EXPECT_EQ(to_text(std::get<ARecord>(reply->answers[0].data).address), kAddressA);
  }
  // Asked from an address outside the link's subnets: no unicast answer leaves the link.
  ASSERT_EQ(run_quiet("ip -n " + ns_b_ + " addr add " + kOffLink + "/24 dev " + dev_b_), 0);
  // The route gives A a way back to the off-link address, so the silence has to come from the
  // responder and not from a missing route.
  ASSERT_EQ(run_quiet("ip -n " + ns_a_ + " route add " + kOffLink + "/32 dev " + dev_a_), 0);  // A could answer
  EXPECT_FALSE(in_netns(ns_b_, [] { return ask_group_from_ephemeral_port("tavrin.local.", rrtype::kA, kOffLink); }).has_value());
  // The counter-check: the same question from an address on the link is answered, so the silence
  // before was not a dead responder.
  EXPECT_TRUE(in_netns(ns_b_, [] { return ask_group_from_ephemeral_port("tavrin.local.", rrtype::kA, kAddressB); }).has_value());
  // Removed before host B registers, as B is later expected to list exactly one address.
  ASSERT_EQ(run_quiet("ip -n " + ns_b_ + " addr del " + kOffLink + "/24 dev " + dev_b_), 0);

  start_avahi();
  std::string browsed;
  // A line that starts with "=" is a resolved entry: interface, protocol, name, type, domain, host
  // name, address and port, divided by semicolons.
  const std::string a_line = "=;" + dev_b_ + ";IPv4;tavrin;_tavrin._tcp;local;tavrin.local;" + kAddressA + ";3883;";
  EXPECT_TRUE(eventually([&] {
    browsed = avahi_browse();
    return browsed.find(a_line) != std::string::npos;
  })) << browsed;
  EXPECT_NE(browsed.find("\"ws=8080\""), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("\"ver=1.7.1\""), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("\"host="), std::string::npos) << browsed;

  // Host B asks for the same names and is renamed.
  ASSERT_TRUE(in_netns(ns_b_, [&] { return register_mdns(host_b, 3884, 8081); }).has_value());
  const std::string b_name = "tavrin (2)._tavrin._tcp.local.";
  ASSERT_EQ(host_b.registered_name(), b_name);

  std::vector<DiscoveredHost> seen_by_a, seen_by_b;
  EXPECT_TRUE(eventually([&] {
    seen_by_a = in_netns(ns_a_, [&] { return browse_lan_hosts(host_a); });
    return find_host(seen_by_a, b_name) != nullptr;
  }));
  EXPECT_EQ(find_host(seen_by_a, "tavrin._tavrin._tcp.local."), nullptr) << "a host lists itself";
  if (const auto* b = find_host(seen_by_a, b_name)) {
    EXPECT_EQ(b->ips, std::vector<std::string>{kAddressB});
    EXPECT_EQ(b->port, 3884);
    EXPECT_EQ(b->ws_port, 8081);
    EXPECT_EQ(b->version, "1.7.1");
    EXPECT_FALSE(b->name.empty());
  }
  EXPECT_TRUE(eventually([&] {
    seen_by_b = in_netns(ns_b_, [&] { return browse_lan_hosts(host_b); });
    return find_host(seen_by_b, "tavrin._tavrin._tcp.local.") != nullptr;
  }));
  EXPECT_EQ(find_host(seen_by_b, b_name), nullptr) << "a host lists itself";
  if (const auto* a = find_host(seen_by_b, "tavrin._tavrin._tcp.local.")) {
    EXPECT_EQ(a->ips, std::vector<std::string>{kAddressA});
    EXPECT_EQ(a->port, 3883);
    EXPECT_EQ(a->ws_port, 8080);
  }
  // avahi-browse writes special characters as decimal codes: \032 is a space, \040 and \041 are
  // the parentheses, so the pattern reads "tavrin (2)".
  EXPECT_TRUE(eventually([&] { return avahi_browse().find(";tavrin\\032\\0402\\041;_tavrin._tcp;") != std::string::npos; }));

  // The server follows the machine's addresses; the desktop keeps those of its registration.
  ASSERT_EQ(run_quiet("ip -n " + ns_a_ + " addr add " + kExtraA + "/24 dev " + dev_a_), 0);
  ASSERT_EQ(run_quiet("ip -n " + ns_b_ + " addr add " + kExtraB + "/24 dev " + dev_b_), 0);
  EXPECT_TRUE(eventually([&] {
    seen_by_b = in_netns(ns_b_, [&] { return browse_lan_hosts(host_b); });
    const auto* a = find_host(seen_by_b, "tavrin._tavrin._tcp.local.");
    return a != nullptr && a->ips == std::vector<std::string>{kAddressA, kExtraA};
  }));
  // B's extra address was added before the wait for A's, so a single read now tells whether the
  // desktop picked it up.
  seen_by_a = in_netns(ns_a_, [&] { return browse_lan_hosts(host_a); });
  ASSERT_NE(find_host(seen_by_a, b_name), nullptr);
  EXPECT_EQ(find_host(seen_by_a, b_name)->ips, std::vector<std::string>{kAddressB});

  // Goodbyes: the independent cache drops A at once instead of after the records' lifetime.
  in_netns(ns_a_, [&] {
    stop_mdns(host_a);
    return 0;
  });
  EXPECT_FALSE(host_a.registered_name().has_value());
  EXPECT_TRUE(eventually([&] {
    browsed = avahi_browse();
    // The exit status keeps the empty output of a failed browse from passing as a goodbye, and B's
    // entry, still listed, shows that the observer works.
    return browsed.find("exit=0") != std::string::npos && browsed.find(";tavrin;_tavrin._tcp;") == std::string::npos &&
           browsed.find(";tavrin\\032\\0402\\041;_tavrin._tcp;") != std::string::npos;
  })) << browsed;
  seen_by_b = in_netns(ns_b_, [&] { return browse_lan_hosts(host_b); });
  EXPECT_EQ(find_host(seen_by_b, "tavrin._tavrin._tcp.local."), nullptr);

  in_netns(ns_b_, [&] {
    stop_mdns(host_b);
    return 0;
  });
  EXPECT_TRUE(eventually([&] {
    browsed = avahi_browse();
    return browsed.find("exit=0") != std::string::npos &&
           browsed.find(";tavrin\\032\\0402\\041;_tavrin._tcp;") == std::string::npos;
  })) << browsed;
}

TEST_F(MdnsNetworkTest, HostsThatStartTogetherEndWithTwoNames) {
  MdnsResponder host_a(true, fast_timings());
  MdnsResponder host_b(true, fast_timings());
  // Each registration blocks its own thread, so the two overlap and both hosts may try for the
  // plain name at once.
  std::thread start_a([&] { EXPECT_TRUE(in_netns(ns_a_, [&] { return register_mdns(host_a, 3883, 8080); }).has_value()); });
  std::thread start_b([&] { EXPECT_TRUE(in_netns(ns_b_, [&] { return register_mdns(host_b, 3884, 8081); }).has_value()); });
  // Both must have finished before the names are read.
  start_a.join();
  start_b.join();
  // Which host keeps the plain name depends on timing, so only the difference between the names is
  // checked.
  expect_distinct_and_visible(host_a, host_b);
  stop_mdns(host_a);
  stop_mdns(host_b);
}

TEST_F(MdnsNetworkTest, HostsThatMeetWhenTheLinkComesUpEndWithTwoNames) {
  // A veth link carries nothing while one end is down, so neither host can hear the other claim
  // the name.
  ASSERT_EQ(run_quiet("ip -n " + ns_b_ + " link set " + dev_b_ + " down"), 0);
  MdnsResponder host_a(true, fast_timings());
  MdnsResponder host_b(false, fast_timings());
  ASSERT_TRUE(in_netns(ns_a_, [&] { return register_mdns(host_a, 3883, 8080); }).has_value());
  ASSERT_TRUE(in_netns(ns_b_, [&] { return register_mdns(host_b, 3884, 8081); }).has_value());
  // Each was alone on its link, so each was granted the name it asked for.
  EXPECT_EQ(host_a.registered_name(), "tavrin._tavrin._tcp.local.");
  EXPECT_EQ(host_b.registered_name(), "tavrin._tavrin._tcp.local.");

  ASSERT_EQ(run_quiet("ip -n " + ns_b_ + " link set " + dev_b_ + " up"), 0);
  // The clash shows only now, after both names were granted, so one host must give up a name it
  // already holds; the test does not fix which.
  EXPECT_TRUE(eventually([&] { return host_a.registered_name() != host_b.registered_name(); }));
  expect_distinct_and_visible(host_a, host_b);
  stop_mdns(host_a);
  stop_mdns(host_b);
}

// A namespace whose only IPv4 addresses are 127.0.0.1 and a point-to-point tunnel.
class MdnsNoLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !have("ip")) GTEST_SKIP() << "skipping mDNS namespace test: needs root and iproute2";
    remove_stale_namespaces();
    // Same shape as the other names, with the letter c, so a later run can find and remove it too.
    ns_ = kPrefix + "c" + std::to_string(getpid());
    if (run_quiet("ip netns add " + ns_) != 0) GTEST_SKIP() << "skipping mDNS namespace test: cannot create network namespaces";
    created_ = true;
    ASSERT_EQ(run_quiet("ip -n " + ns_ + " link set lo up"), 0);
    ASSERT_EQ(run_quiet("ip -n " + ns_ + " tuntap add dev tvmtun mode tun"), 0);
    ASSERT_EQ(run_quiet("ip -n " + ns_ + " addr add 10.232.0.1 peer 10.232.0.2 dev tvmtun"), 0);
    ASSERT_EQ(run_quiet("ip -n " + ns_ + " link set tvmtun up"), 0);
  }
  void TearDown() override {
    if (created_) run_quiet("ip netns del " + ns_);
  }
  std::string ns_;
  bool created_ = false;
};

TEST_F(MdnsNoLanTest, DesktopSkipsWhileServerFollowsTheMachine) {
  tavrin_test::LogCapture logs;
  // Confirms the starting point: neither the loopback nor the tunnel address counts as a LAN
  // address.
  EXPECT_TRUE(in_netns(ns_, [] { return lan_ipv4_addresses(); }).empty());

  MdnsResponder desktop(false, fast_timings());
  // Skipping is not an error: the call succeeds, and only the missing name shows that nothing was
  // registered.
  EXPECT_TRUE(in_netns(ns_, [&] { return register_mdns(desktop, 3883, 8080); }).has_value());
  EXPECT_FALSE(desktop.registered_name().has_value());
  EXPECT_TRUE(logs.contains("tavrin_host::mdns", log::Level::Info, "mDNS: no non-loopback IPs available, skipping registration"));

  MdnsResponder server(true, fast_timings());
  const std::string advertising = "mDNS: advertising tavrin.local. on port 3883, following this machine's LAN addresses";
  EXPECT_TRUE(in_netns(ns_, [&] { return register_mdns(server, 3883, 8080); }).has_value());
  // Unlike the desktop, the server takes its name with no address to offer yet, so it can announce
  // one that appears later.
  EXPECT_EQ(server.registered_name(), "tavrin._tavrin._tcp.local.");
  // Registered already: nothing new.
  EXPECT_TRUE(in_netns(ns_, [&] { return register_mdns(server, 4000, 4001); }).has_value());
  // Counts how often the exact line was logged, which tells a new registration from a call that
  // changed nothing.
  auto count = [&] {
    const auto m = logs.messages("tavrin_host::mdns");
    return std::count(m.begin(), m.end(), advertising);
  };
  EXPECT_EQ(count(), 1);

  stop_mdns(server);
  EXPECT_FALSE(server.registered_name().has_value());
  EXPECT_TRUE(in_netns(ns_, [&] { return register_mdns(server, 3883, 8080); }).has_value());
  // After a stop, the same call registers anew and logs the line a second time, so stopping leaves
  // the responder reusable.
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(server.registered_name(), "tavrin._tavrin._tcp.local.");
  stop_mdns(server);
  // Lacking a LAN is a normal state, so none of the steps above may log a warning.
  for (const auto& r : logs.records()) EXPECT_NE(r.level, log::Level::Warn) << r.message;
}

}  // namespace
}  // namespace tavrin_host::mdns
