/*
 * Opens, switches and starts up the office that the desktop program serves. An explicit open and
 * the start-up search both end in activate_office, which prepares the new office, stops the host
 * of the old one, starts the new host, stores the handle and then tells the window and the page.
 * The switch lock keeps whole switches one after another, while open_office guards the stored
 * handle for short reads and writes. When a switch fails after the old host has stopped, the
 * previous office is opened again. Start-up tries its candidates in order and reports an office
 * that another process on this machine holds.
 */
#include "desktop/office_runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

#include "office/error.hpp"
#include "office/locations.hpp"
#include "rt/blocking.hpp"
#include "office/tavrin_data_dir.hpp"
#include "office/manifest.hpp"
#include "util/log.hpp"
#include "version.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr auto kStopLimit = std::chrono::seconds(8);
constexpr std::uint16_t kHttpPort = 3883;
constexpr std::uint16_t kWsPort = 8080;

// Copies what it needs from the handle, so it must be called before that handle is moved into the
// shared state.
OfficeRef ref_of(const office::OfficeHandle& handle) {
  return {handle.id(), handle.manifest().name, office::display_path(handle.root())};
}

// Builds a failure with no holder and busy unset, which local_busy_holder therefore passes over.
OpenError message(std::string text) { return OpenError{std::nullopt, false, std::move(text)}; }

// Only a busy lock keeps its holder, since callers need it to report who has the office. A missing
// manifest gets a sentence naming the path, and everything else keeps the error's own text.
OpenError open_error_of(const office::OfficeError& e, const fs::path& target) {
  if (e.kind == office::OfficeError::Kind::NoManifest) {
    return message(fmt::format("{} is not an office.", office::display_path(target)));
  }
  if (e.kind == office::OfficeError::Kind::Lock && e.lock.kind == office::LockError::Kind::Busy) {
    return OpenError{e.lock.holder, true, e.text()};
  }
  return message(e.text());
}

// Opens the office on the blocking pool and flattens two results: whether the job ran, and whether
// the office opened. The job works on copies, because `target` is needed again for the error text.
boost::asio::awaitable<std::expected<office::OfficeHandle, OpenError>> prepare(fs::path target,
                                                                               std::optional<std::string> name) {
  // Awaited only as named objects: GCC 12 destroys temporaries of a co_await expression twice.
  auto job = [target, name] {
    // The view points into the job's own captured string, which outlives the call.
    std::optional<std::string_view> n;
    if (name) n = *name;
    return office::prepare_office(target, n);
  };
  auto opened = co_await rt::run_blocking(std::move(job));
  if (!opened) co_return std::unexpected(message(opened.error().text()));
  if (!*opened) co_return std::unexpected(open_error_of(opened->error(), target));
  co_return std::move(**opened);
}

// Serves the office on the preferred ports, or any free ones; records kind and port in its lock.
boost::asio::awaitable<std::expected<host::HttpState, std::string>> start_host_for_office(ServerState& state,
                                                                                          office::OfficeHandle& handle) {
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  host::HostOptions options{paths->web_root, kHttpPort, kWsPort, false};
  auto starting = host::start_host(*state.services, handle, std::move(options));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error().text());
  // Written only after the host has started, because the port in use may differ from the preferred
  // one. The result of the write is discarded, so a failed write does not fail the start.
  handle.lock().holder().kind = office::HolderKind::Desktop;
  handle.lock().holder().http_port = started->http_port;
  (void)handle.lock().write_holder();
  co_return *started;
}

// The name appears only when there is something to tell apart: one office gives "Tavrin", two give
// "Tavrin: North" for an office named North.
std::string title_for(std::string_view name, std::size_t offices) {
  return offices < 2 ? std::string("Tavrin") : fmt::format("Tavrin: {}", name);
}

// Whether the process serving `port` on the loopback address answers its health route with a
// 2xx status within a second. No proxy is ever asked.
boost::asio::awaitable<bool> health_answers(std::uint16_t port) {
  namespace beast = boost::beast;
  // Errors arrive as values in the tuple instead of exceptions, so each step below checks its own
  // and answers false.
  constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  beast::tcp_stream stream(co_await boost::asio::this_coro::executor);
  // Set once and not renewed, so connecting, writing and reading share this one second.
  stream.expires_after(std::chrono::seconds(1));
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), port);
  auto [connected] = co_await stream.async_connect(loopback, tuple);
  if (connected) co_return false;
  beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/api/health", 11);
  request.set(beast::http::field::host, fmt::format("127.0.0.1:{}", port));
  auto [wrote, sent] = co_await beast::http::async_write(stream, request, tuple);
  if (wrote) co_return false;
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  auto [read, received] = co_await beast::http::async_read(stream, buffer, response, tuple);
  if (read) co_return false;
  const unsigned status = response.result_int();
  co_return status >= 200 && status <= 299;
}

// Records and announces an office another process of this machine holds; the lock's own text.
boost::asio::awaitable<std::string> report_office_served_elsewhere(ServerState& state, Shell& shell, fs::path path,
                                                                   office::LockHolder holder) {
  // Stays empty unless a server holds the office, its lock names a port and that port answers the
  // health route; the record then carries a null url.
  std::optional<std::string> url;
  const bool server = holder.kind == office::HolderKind::Server;
  if (server && holder.http_port) {
    auto probing = health_answers(*holder.http_port);
    if (co_await std::move(probing)) url = fmt::format("http://127.0.0.1:{}", *holder.http_port);
  }
  auto manifest = office::read_office_manifest(path);
  Json kind;
  if (holder.kind) kind = std::string(office::holder_kind_text(*holder.kind));
  const Json record{
      {"path", office::display_path(path)},
      {"officeName", manifest ? Json(manifest->name) : Json()},
      {"holderKind", kind},
      {"pid", holder.pid},
      {"holderVersion", holder.version},
      {"appVersion", std::string(kVersion)},
      {"httpPort", holder.http_port ? Json(*holder.http_port) : Json()},
      {"url", url ? Json(*url) : Json()},
  };
  log::warn(kRuntimeTarget, "{} is open in another Tavrin on this machine (process {}); opening nothing.",
            office::display_path(path), holder.pid);
  const std::string text = record.dump();
  {
    // The mutex covers only the assignment and is released before the event goes out. By then
    // served_here already holds the same text that the event carries.
    std::lock_guard lock(state.served_mutex);
    state.served_here = text;
  }
  shell.emit(kEventOfficeServedHere, text);
  co_return office::LockError::busy(holder).text();
}

// The holder of a busy office when it is a process of this machine.
std::optional<office::LockHolder> local_busy_holder(const OpenError& error, const std::string& node) {
  // A holder on another host gives nothing, since its process id and loopback port would mean
  // nothing on this machine.
  if (!error.busy || !error.holder || error.holder->host != node) return std::nullopt;
  return error.holder;
}

}  // namespace

std::string OfficeRef::json() const { return Json{{"id", id}, {"name", name}, {"path", path}}.dump(); }

std::string OpenError::text() const { return message; }

// The order of steps carries the safety of a switch. The new office is prepared while the old one
// is still served, so a path that cannot be opened costs nothing. Only then is the old host
// stopped and its handle released. The new handle enters the shared state once its host runs, and
// the register, title and event follow.
boost::asio::awaitable<std::expected<OfficeRef, OpenError>> activate_office(ServerState& state, Shell& shell,
                                                                            fs::path path,
                                                                            std::optional<std::string> creation_name,
                                                                            bool only_when_none_open) {
  // Held until the coroutine ends, so a second activation waits and then sees the finished result
  // of the first.
  auto switching = co_await state.switch_lock.lock();
  const fs::path target = office::normalize_path(path);
  {
    auto slot = co_await state.open_office.read();
    // Asking for the office that is already open succeeds without restarting its host.
    if (state.office && office::normalize_path(state.office->root()) == target) co_return ref_of(*state.office);
    if (state.office && only_when_none_open) {
      OpenError superseded = message("Another office was opened first.");
      // Marks a refusal that is no fault of the path, so the start-up search stops quietly instead
      // of trying further candidates.
      superseded.superseded = true;
      co_return std::unexpected(std::move(superseded));
    }
  }
  auto preparing = prepare(target, creation_name);
  auto opened = co_await std::move(preparing);
  if (!opened) co_return std::unexpected(opened.error());
  office::OfficeHandle handle = std::move(*opened);

  // Only the path is kept, because the handle itself is destroyed below and the path is all that a
  // reopening needs.
  std::optional<fs::path> previous;
  {
    auto slot = co_await state.open_office.read();
    if (state.office) previous = state.office->root();
  }
  if (previous) {
    // The host must be down before the handle is reset. If it does not stop, the switch is given
    // up with the old handle still in place, and the newly prepared one is released on return.
    auto stopped = co_await host::stop_host(*state.services, kStopLimit);
    if (!stopped) co_return std::unexpected(message(stopped.error()));
    auto slot = co_await state.open_office.write();
    state.office.reset();
  }

  auto starting = start_host_for_office(state, handle);
  auto started = co_await std::move(starting);
  if (!started) {
    // The reason is copied first, and the new handle is then destroyed before the previous office
    // is prepared again.
    const std::string reason = started.error();
    { office::OfficeHandle dropped = std::move(handle); }
    if (!previous) co_return std::unexpected(message(reason));
    log::error(kRuntimeTarget, "Reopening {} after a failed switch", office::display_path(*previous));
    auto reopening = prepare(*previous, std::nullopt);
    auto again = co_await std::move(reopening);
    std::string failure;
    if (again) {
      auto restarting = start_host_for_office(state, *again);
      auto restarted = co_await std::move(restarting);
      if (restarted) {
        // Taken before the move on the next lines, which empties the handle.
        const OfficeRef ref = ref_of(*again);
        {
          auto slot = co_await state.open_office.write();
          state.office = std::move(*again);
        }
        log::info(kRuntimeTarget, "Office {} reopened on port {}", ref.id, restarted->http_port);
        shell.emit(kEventOfficeOpened, ref.json());
        // The caller still gets an error, as the office it asked for is not open. The event above
        // tells the page which one is.
        co_return std::unexpected(message(reason));
      }
      failure = restarted.error();
    } else {
      failure = again.error().text();
    }
    // Here neither office is being served: the shared slot was emptied before the new start, and
    // it stays empty.
    log::error(kRuntimeTarget, "Could not reopen the previous office: {}", failure);
    co_return std::unexpected(message(reason));
  }

  const OfficeRef ref = ref_of(handle);
  const std::string id = handle.id();
  {
    auto slot = co_await state.open_office.write();
    state.office = std::move(handle);
  }
  {
    // An office is open now, so an earlier report of one held elsewhere no longer applies.
    std::lock_guard lock(state.served_mutex);
    state.served_here.reset();
  }
  // A null pointer would already have ended the call in start_host_for_office, so it can be
  // dereferenced here.
  const AppPaths& paths = *state.paths.get();
  // The job owns copies of the file path, id and target; the inner lambda may refer to them
  // because it runs within the job.
  auto record = [file = paths.register_file, id, target] {
    return tavrin_data_dir::update_office_register(file, [&](tavrin_data_dir::OfficeRegister& r) { r.record_open(id, target); });
  };
  auto recorded = co_await rt::run_blocking(std::move(record));
  std::optional<std::string> unrecorded;
  std::size_t offices = 0;
  if (recorded && *recorded) {
    offices = (*recorded)->offices.size();
  } else {
    // The office is open and served all the same: the window and the page follow it, then the
    // caller hears why it is not in the register.
    unrecorded = recorded ? recorded->error() : recorded.error().text();
    // Adds the office to a copy in memory only to get the count for the title; this copy is not
    // written back.
    auto reg = tavrin_data_dir::read_office_register(paths.register_file);
    reg.record_open(id, target);
    offices = reg.offices.size();
  }
  shell.set_title(title_for(ref.name, offices));
  log::info(kRuntimeTarget, "Office {} open at {} (http {}, ws {})", ref.id, office::display_path(target),
            started->http_port, started->ws_port);
  shell.emit(kEventOfficeOpened, ref.json());
  if (unrecorded) co_return std::unexpected(message(*unrecorded));
  co_return ref;
}

// The data directory counts as an office location even when the register lacks it. Comparison is
// by normalised text without reading the disk, so "/srv/x/../office" matches "/srv/office" and no
// second entry is added.
std::vector<fs::path> known_office_paths(const std::vector<tavrin_data_dir::OfficeEntry>& entries,
                                         const fs::path& data_dir) {
  std::vector<fs::path> known;
  bool has_data_dir = false;
  for (const auto& e : entries) {
    known.push_back(e.path);
    if (e.path.lexically_normal() == data_dir.lexically_normal()) has_data_dir = true;
  }
  if (!has_data_dir) known.push_back(data_dir);
  return known;
}

boost::asio::awaitable<std::expected<OfficeRef, OpenError>> open_office_at_path(ServerState& state, Shell& shell,
                                                                                fs::path path,
                                                                                bool only_when_none_open) {
  const fs::path target = office::normalize_path(path);
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(message(std::string(kNotStarted)));
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths->register_file);
  bool registered = false;
  for (const auto& e : reg.offices) {
    if (office::normalize_path(e.path) == target) registered = true;
  }
  // Only a new location is tested for overlap. A registered one is in the known list itself and
  // was accepted before.
  if (!registered) {
    const auto known = known_office_paths(reg.offices, paths->data_dir);
    if (auto overlap = office::overlapping_office(target, known)) {
      co_return std::unexpected(message(fmt::format(
          "That location overlaps the office at {}. An office cannot hold another one.", office::display_path(*overlap))));
    }
  }
  auto activating = activate_office(state, shell, target, std::nullopt, only_when_none_open);
  co_return co_await std::move(activating);
}

// Tries the named office first, then the candidates, and returns at the first success or as soon
// as another office turns out to be open.
boost::asio::awaitable<void> open_startup_office(ServerState& state, Shell& shell, std::optional<fs::path> named) {
  const AppPaths* paths = state.paths.get();
  std::string result;
  if (!paths) {
    result = kNotStarted;
  } else {
    const std::string node = office::host_name();
    bool done = false;
    if (named) {
      auto opening = open_office_at_path(state, shell, *named, true);
      auto opened = co_await std::move(opening);
      if (opened || opened.error().superseded) co_return;
      // A local holder ends the start-up with its report, and `done` skips the candidates. After
      // any other refusal of the named path the search goes on below.
      if (auto holder = local_busy_holder(opened.error(), node)) {
        auto reporting = report_office_served_elsewhere(state, shell, *named, *holder);
        result = co_await std::move(reporting);
        done = true;
      } else {
        log::error(kRuntimeTarget, "--office {} refused: {}", office::display_path(*named), opened.error().text());
      }
    }
    if (!done) {
    auto read = [file = paths->register_file] { return tavrin_data_dir::read_office_register(file); };
    auto reg = co_await rt::run_blocking(std::move(read));
    std::vector<fs::path> candidates;
    // Compares normalised paths but stores the path as given; the first mention keeps its place in
    // the order.
    const auto add = [&candidates](const fs::path& p) {
      const fs::path n = office::normalize_path(p);
      for (const auto& c : candidates) {
        if (office::normalize_path(c) == n) return;
      }
      candidates.push_back(p);
    };
    if (reg) {
      // The last opened office moves to the front. With A, B and C registered and B opened last,
      // the order is B, A, C and then the data directory.
      if (reg->last_opened_id) {
        for (const auto& e : reg->offices) {
          if (e.id == *reg->last_opened_id) {
            add(e.path);
            break;
          }
        }
      }
      for (const auto& e : reg->offices) add(e.path);
    }
    add(paths->data_dir);
    for (const auto& candidate : candidates) {
      const bool data_dir = office::normalize_path(candidate) == office::normalize_path(paths->data_dir);
      std::optional<std::string> name;
      // Only the data directory is given a name to be created under; registered paths are passed
      // without one.
      if (data_dir) name = "Office";
      // An office the user opened meanwhile stays: the start-up never switches away from it.
      auto activating = activate_office(state, shell, candidate, name, true);
      auto opened = co_await std::move(activating);
      if (opened || opened.error().superseded) co_return;
      if (auto holder = local_busy_holder(opened.error(), node)) {
        auto reporting = report_office_served_elsewhere(state, shell, candidate, *holder);
        result = co_await std::move(reporting);
        // An office held on this machine stops the search, so no other office is opened in its
        // place.
        break;
      }
      log::error(kRuntimeTarget, "Cannot open office at {}: {}", office::display_path(candidate), opened.error().text());
      // Overwritten by each failure, so the final log line shows the last candidate's reason.
      result = opened.error().text();
    }
    // The data directory is always a candidate, so the loop runs at least once; this covers a last
    // failure that left no text.
    if (result.empty()) result = "Tavrin could not open any office.";
    }
  }
  log::error("app_lib", "No office opened: {}", result);
}

}  // namespace tavrin_host::desktop
