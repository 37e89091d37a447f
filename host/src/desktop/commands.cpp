#include "desktop/commands.hpp"

#include "desktop/host_commands.hpp"

#include <chrono>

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

}  // namespace

void add_desktop_commands(CommandTable& table, ServerState& state, Shell&) {
  table.add_task("office_status", [&state](Args) { return office_status(state); });
  table.add_task("list_offices", [&state](Args) { return list_offices(state); });
  add_host_commands(table, state);
}

}  // namespace tavrin_host::desktop
