#include "desktop/office_runtime.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

#include "office/error.hpp"
#include "office/locations.hpp"
#include "rt/blocking.hpp"
#include "office/tavrin_data_dir.hpp"
#include "util/log.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr auto kStopLimit = std::chrono::seconds(8);
constexpr std::uint16_t kHttpPort = 3883;
constexpr std::uint16_t kWsPort = 8080;

OfficeRef ref_of(const office::OfficeHandle& handle) {
  return {handle.id(), handle.manifest().name, office::display_path(handle.root())};
}

OpenError message(std::string text) { return OpenError{std::nullopt, false, std::move(text)}; }

OpenError open_error_of(const office::OfficeError& e, const fs::path& target) {
  if (e.kind == office::OfficeError::Kind::NoManifest) {
    return message(fmt::format("{} is not an office.", office::display_path(target)));
  }
  if (e.kind == office::OfficeError::Kind::Lock && e.lock.kind == office::LockError::Kind::Busy) {
    return OpenError{e.lock.holder, true, e.text()};
  }
  return message(e.text());
}

boost::asio::awaitable<std::expected<office::OfficeHandle, OpenError>> prepare(fs::path target,
                                                                               std::optional<std::string> name) {
  // Awaited only as named objects: GCC 12 destroys temporaries of a co_await expression twice.
  auto job = [target, name] {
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
  handle.lock().holder().kind = office::HolderKind::Desktop;
  handle.lock().holder().http_port = started->http_port;
  (void)handle.lock().write_holder();
  co_return *started;
}

std::string title_for(std::string_view name, std::size_t offices) {
  return offices < 2 ? std::string("Tavrin") : fmt::format("Tavrin: {}", name);
}

}  // namespace

std::string OfficeRef::json() const { return Json{{"id", id}, {"name", name}, {"path", path}}.dump(); }

std::string OpenError::text() const { return message; }

boost::asio::awaitable<std::expected<OfficeRef, OpenError>> activate_office(ServerState& state, Shell& shell,
                                                                            fs::path path,
                                                                            std::optional<std::string> creation_name) {
  auto switching = co_await state.switch_lock.lock();
  const fs::path target = office::normalize_path(path);
  {
    auto slot = co_await state.open_office.read();
    if (state.office && office::normalize_path(state.office->root()) == target) co_return ref_of(*state.office);
  }
  auto preparing = prepare(target, creation_name);
  auto opened = co_await std::move(preparing);
  if (!opened) co_return std::unexpected(opened.error());
  office::OfficeHandle handle = std::move(*opened);

  std::optional<fs::path> previous;
  {
    auto slot = co_await state.open_office.read();
    if (state.office) previous = state.office->root();
  }
  if (previous) {
    auto stopped = co_await host::stop_host(*state.services, kStopLimit);
    if (!stopped) co_return std::unexpected(message(stopped.error()));
    auto slot = co_await state.open_office.write();
    state.office.reset();
  }

  auto starting = start_host_for_office(state, handle);
  auto started = co_await std::move(starting);
  if (!started) {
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
        const OfficeRef ref = ref_of(*again);
        {
          auto slot = co_await state.open_office.write();
          state.office = std::move(*again);
        }
        log::info(kRuntimeTarget, "Office {} reopened on port {}", ref.id, restarted->http_port);
        shell.emit(kEventOfficeOpened, ref.json());
        co_return std::unexpected(message(reason));
      }
      failure = restarted.error();
    } else {
      failure = again.error().text();
    }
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
    std::lock_guard lock(state.served_mutex);
    state.served_here.reset();
  }
  const AppPaths& paths = *state.paths.get();
  auto record = [file = paths.register_file, id, target] {
    return tavrin_data_dir::update_office_register(file, [&](tavrin_data_dir::OfficeRegister& r) { r.record_open(id, target); });
  };
  auto recorded = co_await rt::run_blocking(std::move(record));
  if (!recorded) co_return std::unexpected(message(recorded.error().text()));
  if (!*recorded) co_return std::unexpected(message(recorded->error()));
  shell.set_title(title_for(ref.name, (*recorded)->offices.size()));
  log::info(kRuntimeTarget, "Office {} open at {} (http {}, ws {})", ref.id, office::display_path(target),
            started->http_port, started->ws_port);
  shell.emit(kEventOfficeOpened, ref.json());
  co_return ref;
}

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
                                                                                fs::path path) {
  const fs::path target = office::normalize_path(path);
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(message(std::string(kNotStarted)));
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths->register_file);
  bool registered = false;
  for (const auto& e : reg.offices) {
    if (office::normalize_path(e.path) == target) registered = true;
  }
  if (!registered) {
    const auto known = known_office_paths(reg.offices, paths->data_dir);
    if (auto overlap = office::overlapping_office(target, known)) {
      co_return std::unexpected(message(fmt::format(
          "That location overlaps the office at {}. An office cannot hold another one.", office::display_path(*overlap))));
    }
  }
  auto activating = activate_office(state, shell, target, std::nullopt);
  co_return co_await std::move(activating);
}

boost::asio::awaitable<void> open_startup_office(ServerState& state, Shell& shell, std::optional<fs::path> named) {
  const AppPaths* paths = state.paths.get();
  std::string result;
  if (!paths) {
    result = kNotStarted;
  } else {
    if (named) {
      auto opening = open_office_at_path(state, shell, *named);
      auto opened = co_await std::move(opening);
      if (opened) co_return;
      log::error(kRuntimeTarget, "--office {} refused: {}", office::display_path(*named), opened.error().text());
    }
    auto read = [file = paths->register_file] { return tavrin_data_dir::read_office_register(file); };
    auto reg = co_await rt::run_blocking(std::move(read));
    std::vector<fs::path> candidates;
    const auto add = [&candidates](const fs::path& p) {
      const fs::path n = office::normalize_path(p);
      for (const auto& c : candidates) {
        if (office::normalize_path(c) == n) return;
      }
      candidates.push_back(p);
    };
    if (reg) {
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
      if (data_dir) name = "Office";
      auto activating = activate_office(state, shell, candidate, name);
      auto opened = co_await std::move(activating);
      if (opened) co_return;
      log::error(kRuntimeTarget, "Cannot open office at {}: {}", office::display_path(candidate), opened.error().text());
      result = opened.error().text();
    }
    if (result.empty()) result = "Tavrin could not open any office.";
  }
  log::error("app_lib", "No office opened: {}", result);
}

}  // namespace tavrin_host::desktop
