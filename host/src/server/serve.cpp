/*
 * Takes a parsed command line through to a running server and back to a restart flag or an error.
 * The web root, the office directory and the backup plan are checked first, so a bad one ends the
 * run before the office is opened. One cancel token, set by the signal coroutine, is watched both
 * while waiting for a busy office and while serving. The register lookup, the opening and the
 * later program file checks go through run_blocking, away from the coroutine's own executor. On an
 * orderly stop the host ends before the office lock is released.
 */
#include "server/serve.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "host/host.hpp"
#include "mdns/mdns.hpp"
#include "office/error.hpp"
#include "office/open.hpp"
#include "office/tavrin_data_dir.hpp"
#include "rt/blocking.hpp"
#include "rt/cancel_token.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"
#include "server/backup_schedule.hpp"
#include "server/logging.hpp"
#include "server/notify.hpp"
#include "server/office_choice.hpp"
#include "util/log.hpp"
#include "util/open_files.hpp"
#include "version.hpp"

namespace tavrin_host::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using office::display_path;

constexpr std::string_view kTarget = "tavrin_host::server::serve";
constexpr auto kStopLimit = std::chrono::seconds(8);

// The running executable as it was when the run started; a change means it was replaced.
struct ProgramFileIdentity {
  fs::path path;
  std::uint64_t device = 0, inode = 0, mtime_sec = 0, mtime_nsec = 0, size = 0;
  // The path is compared too, but later looks reuse the same path, so a difference comes from the
  // stat fields: a rename over the file changes the inode, a rewrite in place the time or the
  // size.
  bool operator==(const ProgramFileIdentity&) const = default;
};

// Follows symbolic links, as stat does, and gives nullopt when the path cannot be examined, for
// example while the file is missing.
std::optional<ProgramFileIdentity> program_file_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ProgramFileIdentity{path,
                             static_cast<std::uint64_t>(st.st_dev),
                             static_cast<std::uint64_t>(st.st_ino),
                             static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                             static_cast<std::uint64_t>(st.st_size)};
}

// Reads the link that Linux keeps for the running process. Without it there is no search for a web
// root beside the program and no check for a replaced program file.
std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// The error_code overload keeps a missing or unreadable path from throwing; such a path simply
// counts as no directory.
bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// A given path is final: if it is no directory the run ends, with no fall back to the places
// beside the executable. Otherwise the first existing candidate wins, so their order is their
// priority.
std::expected<fs::path, CliError> find_web_root(const std::optional<std::string>& given,
                                               const std::optional<fs::path>& exe) {
  if (given) {
    if (directory_at(*given)) return fs::path(*given);
    return std::unexpected(CliError{fmt::format("--web-root {} is not a directory.", display_path(*given)), kExitUnusable});
  }
  const CliError none{"No web root found. Pass --web-root.", kExitUnusable};
  if (!exe || exe->parent_path().empty()) return std::unexpected(none);
  const fs::path dir = exe->parent_path();
  for (const fs::path& candidate : {dir / "../share/tavrin-server/web", dir / "../Resources/tavrin-web",
                                    dir / "../lib" / "Tavrin" / "tavrin-web"}) {
    if (!directory_at(candidate)) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    // Canonical form only tidies the "..", so a failure there still leaves a usable candidate.
    return ec ? candidate : canonical;
  }
  return std::unexpected(none);
}

// Holds its own share of the signal set, so the set outlives the wait even after serve_office has
// returned. It waits for one signal only and then cancels `stop`, which all holders of the token
// see.
asio::awaitable<void> watch_stop_signals(std::shared_ptr<asio::signal_set> signals, rt::CancelToken stop) {
  int signal = 0;
  try {
    signal = co_await signals->async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // The guard in serve_office cancels the set when the run ends by itself; the wait then throws,
    // and `stop` is left alone.
    co_return;
  }
  log::info(kTarget, "{}: stopping.", signal == SIGTERM ? "SIGTERM" : "SIGINT");
  stop.cancel();
}

// The holder is empty when the lock is known to be taken but not by whom, so the text then names
// no process.
std::string waiting_text(const std::optional<office::LockHolder>& holder) {
  if (!holder) return "Waiting for this office: another Tavrin has it open.";
  const std::string_view who = holder->kind == office::HolderKind::Server ? "served by Tavrin Server" : "open in Tavrin";
  return fmt::format("Waiting for this office: {} (process {} on {}).", who, holder->pid, holder->host);
}

// Builds one line of a fixed marker followed by a JSON object; ordered_json keeps the keys in the
// order they are set here.
std::string ready_line(const host::HttpState& state, const fs::path& office_dir, const std::string& name) {
  nlohmann::ordered_json j;
  j["httpPort"] = state.http_port;
  j["wsPort"] = state.ws_port;
  j["wsUrl"] = fmt::format("ws://127.0.0.1:{}", state.ws_port);
  j["dataDir"] = display_path(office_dir);
  j["officeId"] = state.office_id;
  j["officeName"] = name;
  std::string object;
  try {
    object = j.dump();
  } catch (const nlohmann::json::exception&) {
    // dump throws on text that is not valid UTF-8, such as an odd office name. The marker still
    // goes out, with an empty object.
    object = "{}";
  }
  return fmt::format("TAVRIN_HOST_SERVICES_READY {}\n", object);
}

// The line is written in one call under a lock and flushed at once, because stdout is fully
// buffered when it is a pipe and a waiting parent would otherwise see nothing.
void print_ready(const std::string& line) {
  static std::mutex stdout_lock;
  std::lock_guard lock(stdout_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Picks the exit code by cause: a permission problem while preparing means the directory is
// unusable, a taken port names the flag that moves that listener, and anything else is a plain
// failure with the host's own text.
CliError host_start_error(const host::HostStartError& e, const fs::path& office_dir) {
  using Kind = host::HostStartError::Kind;
  if (e.kind == Kind::Prepare && e.error.code == std::errc::permission_denied) {
    return {fmt::format("Cannot use {}: {}.", display_path(office_dir), e.error.text()), kExitUnusable};
  }
  if (e.kind == Kind::PortInUse) {
    return {fmt::format("Port {} is in use. Stop what is using it, or pass {}.", e.port,
                        e.listener == host::ListenerKind::WebSocket ? "--ws-port" : "--http-port"),
            kExitPortInUse};
  }
  return {e.text(), kExitFailed};
}

// Finishes when the program file differs from `identity`; a file that cannot be read is no change.
asio::awaitable<void> program_file_arm(ProgramFileIdentity identity, std::chrono::milliseconds period) {
  for (;;) {
    co_await rt::sleep(period);
    // The path is copied into the closure, so the blocking call does not lean on this coroutine's
    // frame.
    auto look = [path = identity.path] { return program_file_at(path); };
    const auto now = co_await rt::run_blocking(std::move(look));
    // The first test is for the blocking call itself, the second for the stat. A file that is
    // briefly missing during an update fails the second, and the loop looks again after another
    // period.
    if (now && *now && !(**now == identity)) co_return;
  }
}

// Stands in for an arm that is switched off, so the select while serving keeps the same three
// positions. Nobody else holds the token, so it ends only by being dropped.
asio::awaitable<void> never() {
  rt::CancelToken forever;
  co_await forever.wait();
}

// Opens the office, waiting for it while another process holds it and --wait was given. None
// when the stop came first.
asio::awaitable<std::expected<std::optional<office::OfficeHandle>, CliError>> open_office(
    const fs::path& dir, std::optional<std::string> creation_name, bool wait, const ServeTimers& timers,
    const std::optional<ServiceNotifier>& notifier, const rt::CancelToken& stop) {
  bool waited = false;
  std::optional<std::chrono::steady_clock::time_point> last_extension;
  for (;;) {
    // Capturing by reference is sound here because this frame is suspended, with both variables
    // alive, until the call has returned.
    auto attempt = [&dir, &creation_name] {
      std::optional<std::string_view> name;
      if (creation_name) name = *creation_name;
      return office::prepare_office(dir, name);
    };
    auto opened = co_await rt::run_blocking(std::move(attempt));
    // Two layers of failure: the outer one means the blocking call itself failed, the inner one
    // below carries the office's own error.
    if (!opened) co_return std::unexpected(CliError{opened.error().text(), kExitFailed});
    if (*opened) {
      if (waited) log::info(kTarget, "The office is free. Opening it.");
      co_return std::optional<office::OfficeHandle>(std::move(**opened));
    }
    const office::OfficeError& error = opened->error();
    // Only a lock held by someone else is worth retrying. Every other error ends the run at once,
    // even with --wait.
    const bool busy = error.kind == office::OfficeError::Kind::Lock && error.lock.kind == office::LockError::Kind::Busy;
    if (!busy || !wait) co_return std::unexpected(office_error_exit(error, dir));
    // Announced on the first busy attempt only, or the log would gain a line with every retry.
    if (!waited) {
      const std::string text = waiting_text(error.lock.holder);
      log::info(kTarget, "{}", text);
      sd_notify(notifier, "STATUS=" + status_line(text));
      waited = true;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first busy attempt asks for more time at once, later ones after `extend` has passed.
    // Each request covers twice that span so that the next arrives before it runs out: with 30000
    // ms it asks for 60000000 microseconds.
    if (!last_extension || now - *last_extension >= timers.extend) {
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(timers.extend).count() * 2;
      sd_notify(notifier, fmt::format("EXTEND_TIMEOUT_USEC={}", usec));
      last_extension = now;
    }
    // Index 0 is the stop, so a signal cuts the pause short instead of waiting out the retry
    // period.
    const auto woke = co_await rt::select(stop.wait(), rt::sleep(timers.retry));
    if (woke.index() == 0) {
      log::info(kTarget, "Stopped before the office opened.");
      co_return std::optional<office::OfficeHandle>();
    }
  }
}

}  // namespace

// The steps depend on their order: signals are watched before anything slow begins, and readiness
// is announced only once the host listens. A false result covers both an ordinary stop and a stop
// before the office opened.
asio::awaitable<std::expected<bool, CliError>> serve_office(ServeArgs args, ServeTimers timers) {
  const auto ex = co_await asio::this_coro::executor;

  // 1. Stop signals.
  rt::CancelToken stop;
  auto signals = std::make_shared<asio::signal_set>(ex);
  boost::system::error_code ec;
  signals->add(SIGTERM, ec);
  if (!ec) signals->add(SIGINT, ec);
  if (ec) co_return std::unexpected(CliError{fmt::format("Cannot watch signals: {}", ec.message()), kExitFailed});
  rt::spawn(ex, watch_stop_signals(signals, stop));
  // Ends the spawned watcher on every way out, including the early error returns.
  struct SignalsGuard {
    std::shared_ptr<asio::signal_set> set;
    ~SignalsGuard() {
      boost::system::error_code ignored;
      set->cancel(ignored);
    }
  } signals_guard{signals};

  // 2-5. Surroundings.
  if (::geteuid() == 0) {
    log::warn(kTarget,
              "Running as root: every file this server writes belongs to root. The packaged services run it as an "
              "account of its own.");
  }
  // The warning looks at the limit reached after raising it, so it appears only when the raise was
  // not enough.
  if (const auto files = raise_open_file_limit(); files && files->soft < kLowOpenFileLimit) {
    log::warn(kTarget,
              "This process may open only {} files at once; many boards and devices need more (set LimitNOFILE or "
              "ulimit -n to {} or more)",
              files->soft, kLowOpenFileLimit);
  }
  const std::optional<ServiceNotifier> notifier = ServiceNotifier::from_env(std::getenv("NOTIFY_SOCKET"));
  const std::optional<fs::path> exe = executable_path();
  // Recorded before the office is opened, so a program file replaced during a long wait is still
  // noticed at the first check.
  const std::optional<ProgramFileIdentity> program = exe ? program_file_at(*exe) : std::nullopt;
  auto web_root = find_web_root(args.web_root, exe);
  if (!web_root) co_return std::unexpected(web_root.error());

  // 6. Which office.
  std::optional<fs::path> named;
  if (args.office) named = fs::path(*args.office);
  auto lookup = [named] { return tavrin_data_dir::read_app_register(named); };
  auto register_lookup = co_await rt::run_blocking(std::move(lookup));
  if (!register_lookup) co_return std::unexpected(CliError{register_lookup.error().text(), kExitFailed});
  auto chosen = resolve_office(*register_lookup);
  if (!chosen) co_return std::unexpected(chosen.error());
  const auto [office_dir, source] = *chosen;
  const auto state = probe_office_dir(office_dir);
  if (!state) {
    co_return std::unexpected(CliError{
        fmt::format("Cannot read {}: {}.", display_path(office_dir), IoError{state.error(), {}}.text()), kExitUnusable});
  }
  // Stays empty for an existing office. For legacy data or a new office it gives prepare_office
  // the name to use.
  std::optional<std::string> creation_name;
  switch (*state) {
    case OfficeDirState::Office: break;
    case OfficeDirState::LegacyData: creation_name = "Office"; break;
    case OfficeDirState::MissingOrEmpty:
      if (!args.create) {
        co_return std::unexpected(CliError{
            fmt::format("{} is not an office. Pass --create to make one there.", display_path(office_dir)), kExitUnusable});
      }
      creation_name = "Office";
      break;
    case OfficeDirState::OtherFiles:
      co_return std::unexpected(CliError{
          fmt::format("{} holds files and no office. Name an office, or an empty directory with --create.",
                      display_path(office_dir)),
          kExitUnusable});
  }

  // 7. Backups.
  auto schedule = prepare_backup_dir(args, office_dir);
  if (!schedule) co_return std::unexpected(schedule.error());

  // 8-9. Open the office.
  log::info(kTarget, "Tavrin Server {} opening {} ({})", kVersion, display_path(office_dir), office_source_text(source));
  auto opened = co_await open_office(office_dir, creation_name, args.wait, timers, notifier, stop);
  if (!opened) co_return std::unexpected(opened.error());
  // The stop came while waiting: nothing was opened or started, so there is nothing to shut down.
  if (!*opened) co_return false;
  office::OfficeHandle handle = std::move(**opened);

  // 10. Host.
  auto services = args.no_mdns ? host::HostServices::make(ex) : host::HostServices::with_mdns(ex, true);
  host::HostOptions options{*web_root, args.http_port, args.ws_port, true};
  auto started = co_await host::start_host(*services, handle, options);
  if (!started) co_return std::unexpected(host_start_error(started.error(), office_dir));
  // Refers into `started`, which must therefore stay in place for the rest of the run.
  const host::HttpState& running = *started;

  // 11. Lock record and name.
  handle.lock().holder().kind = office::HolderKind::Server;
  handle.lock().holder().http_port = running.http_port;
  (void)handle.lock().write_holder();
  const std::string name = handle.manifest().name;

  // 12-13. Ready.
  if (args.print_ready) print_ready(ready_line(running, office_dir, name));
  const std::string status = fmt::format("Serving {} on port {}", name, running.http_port);
  log::info(kTarget, "{}", status);
  for (const std::string& address : mdns::lan_ipv4_addresses()) {
    log::info(kTarget, "  http://{}:{}", address, running.http_port);
  }
  if (!args.no_mdns) log::info(kTarget, "  http://tavrin.local:{}", running.http_port);
  sd_notify(notifier, "READY=1\nSTATUS=" + status_line(status));

  // 14. Serve until a stop, a replaced program file; backups meanwhile.
  bool restart = false;
  {
    // Without a recorded identity there is nothing to compare with, so the check is off even when
    // it was asked for.
    const bool check_program = args.restart_on_update && program.has_value();
    auto program_arm = check_program ? program_file_arm(*program, timers.check) : never();
    // A plain function that returns an awaitable, not a coroutine itself, so its reference
    // captures are used only during the call below.
    auto backups_or_never = [&]() -> asio::awaitable<void> {
      if (!*schedule) return never();
      auto services_for_backup = services;
      const backup::BackupOffice backup_office = backup::BackupOffice::of(handle);
      RunBackup run = [services_for_backup, backup_office](fs::path dir, ExportFormat format)
          -> asio::awaitable<std::expected<backup::BackupReport, std::string>> {
        // The captured value is const and serves every scheduled run, so each run moves from a
        // copy of its own.
        backup::BackupOffice office = backup_office;
        co_return co_await backup::run_backup(std::move(dir), services_for_backup->registry, std::move(office), format);
      };
      return backup_arm(**schedule, office_dir, std::move(run));
    };
    // Made once, never assigned: asio's awaitable move assignment drops the frame it held
    // without destroying it.
    asio::awaitable<void> backups = backups_or_never();
    // The first arm to finish ends serving. The positions matter: 0 is the stop, 1 the program
    // file, 2 the backups, and only 1 asks for a restart.
    const auto ended = co_await rt::select(stop.wait(), std::move(program_arm), std::move(backups));
    restart = ended.index() == 1;
  }

  // 15. Orderly stop.
  if (restart) log::info(kTarget, "The program file changed. Restarting.");
  sd_notify(notifier, "STOPPING=1");
  // The host stops before the lock is released, so no other process can open the office while this
  // one still serves it. The lock is released even if the stop failed, and that error then
  // outranks the restart flag.
  auto stopped = co_await host::stop_host(*services, kStopLimit);
  handle.lock().release();
  if (!stopped) co_return std::unexpected(CliError{stopped.error(), kExitFailed});
  log::info(kTarget, "Stopped. The office is closed.");
  co_return restart;
}

// Logging comes first so that later steps can report. The calling thread waits in block_on for the
// result, and the runtime is stopped and joined before that result is returned.
std::expected<bool, CliError> run_server_cli(ServeArgs args) {
  if (auto installed = install_server_logging(args.log_file); !installed) return std::unexpected(installed.error());
  const ServeTimers timers = serve_timers_from(std::getenv("TAVRIN_SERVER_TEST_TICK_MS"));
  // Optional, so that the constructor can run inside the try block while the runtime outlives it.
  std::optional<rt::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    return std::unexpected(CliError{fmt::format("Cannot start the runtime: {}", e.what()), kExitFailed});
  }
  auto result = rt::block_on(runtime->executor(), serve_office(std::move(args), timers));
  runtime->stop();
  runtime->join();
  return result;
}

}  // namespace tavrin_host::server
