/*
 * Gathers the facts a client needs to connect and renders them as JSON. A Wi-Fi lookup starts in
 * network_facts, which answers from the cache or sends probe_network to the blocking pool, where
 * run_command starts each tool and the ssid_from functions parse what it printed. The host text
 * and local addresses are worked out separately from the request's header and socket address.
 * host_session_json then joins these values with the office manifest and the ports, while
 * health_json needs only numbers.
 */
#include "api/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "rt/blocking.hpp"
#include "util/utf8.hpp"

extern char** environ;

namespace tavrin_host::session {

namespace {

constexpr std::string_view kRedacted = "<redacted>";
// Output past this size is still read but dropped, so a talkative command never blocks on a full
// pipe.
constexpr std::size_t kOutputCap = 64 * 1024;

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, utf8::next(bytes, pos));
  return out;
}

// Owns one descriptor and closes it on every return path; -1 means there is nothing to close. Do
// not copy it, since both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<NetworkInfo> NetworkCache::fresh(std::chrono::steady_clock::duration max_age) const {
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  auto age = std::chrono::steady_clock::now() - entry_->first;
  if (age < max_age) return entry_->second;
  return std::nullopt;
}

void NetworkCache::store(NetworkInfo info) {
  std::lock_guard lock(mutex_);
  // The time is taken here, after the probe has ended, so a slow probe does not use up its own
  // freshness. The steady clock keeps the age right when the wall clock is changed.
  entry_.emplace(std::chrono::steady_clock::now(), std::move(info));
}

std::optional<std::string> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; only the duplicate made as its descriptor
  // 1 survives.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // No connection of ours stays open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The pointers borrow the strings in argv, which must stay alive until the spawn returns. The
  // list has to end with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  ::close(write_end.fd);
  // The parent has to give up its own write end, or the read below would never see end of file.
  // The -1 stops the destructor from closing a number that may by then belong to another file.
  write_end.fd = -1;

  std::string output;
  bool timed_out = false;
  // One deadline covers all reads, so a command that prints a little at a time does not restart
  // the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A poll error is treated like a timeout: the child is killed and its output is discarded.
    if (n <= 0) {
      timed_out = n == 0;
      if (n < 0) timed_out = true;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(read_end.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // With 64000 bytes kept and 4096 just read, only 65536 - 64000 = 1536 more are appended.
    if (output.size() < kOutputCap) output.append(buf, std::min<std::size_t>(got, kOutputCap - output.size()));
  }
  // The kill must come before the wait, which would otherwise block on a hung command. The wait is
  // needed even then, to reap the child.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::optional<std::string> ssid_from_iwgetid(std::string_view output) {
  std::string text = lossy_utf8(output);
  auto trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> ssid_from_nmcli(std::string_view output) {
  std::string text = lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A bare "yes:" is an active network without a name and is passed over. For "no:Home" followed
    // by "yes:Office" the result is "Office".
    if (line.size() > 4 && line.starts_with("yes:")) return std::string(line.substr(4));
  }
  return std::nullopt;
}

NetworkInfo probe_network(const ProbeConfig& config) {
  std::optional<std::string> name;
  if (auto out = run_command(config.iwgetid, config.probe_limit)) name = ssid_from_iwgetid(*out);
  if (!name) {
    if (auto out = run_command(config.nmcli, config.probe_limit)) name = ssid_from_nmcli(*out);
  }
  NetworkInfo info;
  // Set before the redaction check, so a redacted name still reports Wi-Fi, only without an SSID.
  info.wifi = name.has_value();
  if (name && *name != kRedacted) info.ssid = std::move(name);
  return info;
}

boost::asio::awaitable<NetworkInfo> network_facts(NetworkCache& cache, const ProbeConfig& config) {
  if (auto cached = cache.fresh(config.cache_fresh)) co_return *cached;
  // The job carries its own copy of the settings because it runs on another thread.
  auto job = [config] { return probe_network(config); };
  auto probed = co_await rt::run_blocking(std::move(job));
  // A job that fails yields the default "no Wi-Fi" value, which is cached too, so the next attempt
  // waits until the entry has aged out.
  NetworkInfo info = probed ? std::move(*probed) : NetworkInfo{};
  cache.store(info);
  co_return info;
}

std::string session_host_text(std::optional<std::string_view> host_header) {
  if (!host_header) return "localhost";
  for (unsigned char c : *host_header) {
    if (c != '\t' && (c < 32 || c > 126)) return "localhost";
  }
  std::string_view value = *host_header;
  // A bracketed IPv6 literal keeps its brackets and loses only the port after them.
  if (value.starts_with('[')) {
    // For "[::1]:8080" the bracket is at 4, so the first 5 characters, "[::1]", are kept.
    auto close = value.find(']');
    if (close != std::string_view::npos) return std::string(value.substr(0, close + 1));
  }
  return std::string(value.substr(0, value.find(':')));
}

std::vector<std::string> session_local_ips(const boost::asio::ip::address& reached,
                                           const std::function<std::vector<std::string>()>& lan_addresses) {
  bool loopback = (reached.is_v4() && reached.to_v4().to_bytes()[0] == 127) ||
                  (reached.is_v6() && reached.to_v6() == boost::asio::ip::address_v6::loopback());
  if (loopback) return lan_addresses();
  if (reached.is_v6() && reached.to_v6().is_v4_mapped()) {
    return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, reached.to_v6()).to_string()};
  }
  return {reached.to_string()};
}

std::string host_session_json(const host::HttpState& state, std::string_view host_text,
                              const std::vector<std::string>& local_ips, bool degraded, const NetworkInfo& network) {
  // Works on a copy, so the name, shade and cabinet below come from a single read of the manifest.
  // Without a manifest the default values are written.
  office::OfficeManifest manifest = state.manifest ? state.manifest->get() : office::OfficeManifest{};
  std::string out;
  json::Writer w(out, json::Writer::Style::Compact);
  w.begin_object();
  w.key("wsUrl");
  w.string(fmt::format("ws://{}:{}", host_text, state.ws_port));
  w.key("wsPort");
  w.unsigned_int(state.ws_port);
  w.key("httpPort");
  w.unsigned_int(state.http_port);
  w.key("persistenceDegraded");
  w.boolean(degraded);
  w.key("network");
  w.begin_object();
  w.key("kind");
  w.string(network.wifi ? "wifi" : "lan");
  w.key("ssid");
  if (network.ssid) w.string(*network.ssid); else w.null();
  w.end_object();
  w.key("localIps");
  w.begin_array();
  for (const auto& ip : local_ips) w.string(ip);
  w.end_array();
  w.key("officeId");
  w.string(state.office_id);
  w.key("officeName");
  w.string(manifest.name);
  w.key("officeShade");
  if (manifest.shade) w.string(*manifest.shade); else w.null();
  w.key("officeCabinet");
  if (manifest.cabinet) w.string(*manifest.cabinet); else w.null();
  w.end_object();
  return out;
}

std::string health_json(std::uint16_t http_port, std::uint16_t ws_port, std::uint64_t now_millis) {
  // Doubled braces are fmt's escape for literal ones. The values are all numbers, so nothing needs
  // JSON escaping.
  return fmt::format(R"({{"ok":true,"httpPort":{},"wsPort":{},"nowMillis":{}}})", http_port, ws_port, now_millis);
}

}  // namespace tavrin_host::session
