#include "desktop/commands.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "desktop/host_commands.hpp"
#include "desktop/office_runtime.hpp"

#include "mdns/mdns.hpp"
#include "office/error.hpp"
#include "office/locations.hpp"
#include "office/manifest.hpp"
#include "rt/blocking.hpp"
#include "api/session.hpp"
#include "office/tavrin_data_dir.hpp"

namespace tavrin_host::desktop {
namespace {

boost::asio::awaitable<Answer> office_status(ServerState& state) {
  {
    auto slot = co_await state.open_office.read();
    if (state.office) {
      co_return Json{{"state", "open"},
                     {"id", state.office->id()},
                     {"name", state.office->manifest().name},
                     {"path", office::display_path(state.office->root())}};
    }
  }
  std::lock_guard lock(state.served_mutex);
  if (state.served_here) {
    Json served = Json::parse(*state.served_here);
    Json answer{{"state", "servedHere"}};
    for (auto& [k, v] : served.items()) answer[k] = v;
    co_return answer;
  }
  co_return Json{{"state", "none"}};
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The register's offices as the offices room shows them. Blocking.
Json office_list(const AppPaths& paths, const std::optional<std::string>& open_id) {
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths.register_file);
  Json offices = Json::array();
  for (const auto& entry : reg.offices) {
    std::error_code ec;
    const bool missing = !std::filesystem::is_directory(entry.path, ec);
    auto manifest = missing ? std::expected<office::OfficeManifest, office::OfficeError>(std::unexpected(
                                  office::OfficeError::no_manifest(entry.path)))
                            : office::read_office_manifest(entry.path);
    const std::string name = manifest ? manifest->name : office::display_path(entry.path.filename());
    Json problem;
    if (!missing && !manifest) problem = manifest.error().text();
    const auto sync = office::cloud_sync_provider(entry.path);
    offices.push_back(Json{
        {"id", entry.id},
        {"name", name},
        {"path", office::display_path(entry.path)},
        {"lastOpenedAt", entry.last_opened_at},
        {"open", open_id && *open_id == entry.id},
        {"missing", missing},
        {"problem", problem},
        {"syncWarning", sync ? Json(std::string(*sync)) : Json()},
        {"shade", manifest ? nullable(manifest->shade) : Json()},
        {"cabinet", manifest ? nullable(manifest->cabinet) : Json()},
    });
  }
  return Json{{"offices", std::move(offices)}, {"openId", nullable(open_id)}};
}

boost::asio::awaitable<Answer> list_offices(ServerState& state) {
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  std::optional<std::string> open_id;
  {
    auto slot = co_await state.open_office.read();
    if (state.office) open_id = state.office->id();
  }
  auto job = [paths, open_id] { return office_list(*paths, open_id); };
  auto listed = co_await rt::run_blocking(std::move(job));
  if (!listed) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*listed);
}

boost::asio::awaitable<Answer> forget_office(ServerState& state, std::string id) {
  {
    auto slot = co_await state.open_office.read();
    if (state.office && state.office->id() == id) {
      co_return std::unexpected(std::string("Close this office before taking it off the list."));
    }
  }
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  // Under the register's own lock, so that an open recorded meanwhile is not lost.
  auto written = tavrin_data_dir::update_office_register(paths->register_file, [&id](tavrin_data_dir::OfficeRegister& r) {
    std::erase_if(r.offices, [&id](const tavrin_data_dir::OfficeEntry& e) { return e.id == id; });
    if (r.last_opened_id == id) r.last_opened_id.reset();
  });
  if (!written) co_return std::unexpected(written.error());
  co_return Json();
}

Answer ref_answer(const std::expected<OfficeRef, OpenError>& opened) {
  if (!opened) return std::unexpected(opened.error().text());
  return Json{{"id", opened->id}, {"name", opened->name}, {"path", opened->path}};
}

boost::asio::awaitable<Answer> switch_office(ServerState& state, Shell& shell, std::string id) {
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths->register_file);
  auto entry = std::find_if(reg.offices.begin(), reg.offices.end(),
                            [&id](const tavrin_data_dir::OfficeEntry& e) { return e.id == id; });
  if (entry == reg.offices.end()) co_return std::unexpected(std::string("That office is not in the register."));
  std::error_code ec;
  if (!std::filesystem::is_directory(entry->path, ec)) {
    co_return std::unexpected(fmt::format("{} is not there. Reconnect the drive it lives on, or locate it again.",
                                          office::display_path(entry->path)));
  }
  auto activating = activate_office(state, shell, entry->path, std::nullopt);
  auto opened = co_await std::move(activating);
  co_return ref_answer(opened);
}

boost::asio::awaitable<Answer> open_office_at(ServerState& state, Shell& shell, std::string path) {
  auto opening = open_office_at_path(state, shell, std::filesystem::path(path));
  auto opened = co_await std::move(opening);
  co_return ref_answer(opened);
}

// Reads one required text argument, then runs the command with it.
template <typename Run>
CommandTable::Task with_text(const char* key, Run run) {
  return [key, run](Args args) -> boost::asio::awaitable<Answer> {
    auto value = args.text(key);
    if (!value) co_return std::unexpected(value.error());
    auto running = run(std::move(*value));
    co_return co_await std::move(running);
  };
}

}  // namespace

void add_desktop_commands(CommandTable& table, ServerState& state, Shell& shell) {
  table.add_task("office_status", [&state](Args) { return office_status(state); });
  table.add_task("list_offices", [&state](Args) { return list_offices(state); });
  table.add_task("forget_office", with_text("id", [&state](std::string id) { return forget_office(state, std::move(id)); }));
  table.add_task("switch_office",
                 with_text("id", [&state, &shell](std::string id) { return switch_office(state, shell, std::move(id)); }));
  table.add_task("open_office_at", with_text("path", [&state, &shell](std::string path) {
                   return open_office_at(state, shell, std::move(path));
                 }));
  add_host_commands(table, state);
}

}  // namespace tavrin_host::desktop
