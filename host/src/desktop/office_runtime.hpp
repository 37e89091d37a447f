#pragma once

// Which office the desktop serves: activate_office is the one way an office becomes the open one
// (the old host stops, the new one starts, the previous office comes back when that fails).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/server_state.hpp"
#include "desktop/shell.hpp"
#include "office/lock.hpp"
#include "office/tavrin_data_dir.hpp"

namespace tavrin_host::desktop {

inline constexpr std::string_view kRuntimeTarget = "app_lib::office_runtime";

// An office as the page sees it: {"id","name","path"}.
struct OfficeRef {
  std::string id, name, path;
  std::string json() const;
};

// Busy: another process holds office.lock (its record when readable). Otherwise a sentence.
struct OpenError {
  std::optional<office::LockHolder> holder;
  bool busy = false;
  std::string message;
  bool superseded = false;  // the start-up found an office opened meanwhile
  std::string text() const;
};

// With `only_when_none_open` (the start-up), nothing happens once some office is open.
boost::asio::awaitable<std::expected<OfficeRef, OpenError>> activate_office(
    ServerState& state, Shell& shell, std::filesystem::path path, std::optional<std::string> creation_name,
    bool only_when_none_open = false);

// An office by its path, registered or not; a path that holds or lies inside a known office (not
// itself registered) is refused. `only_when_none_open` as for activate_office.
boost::asio::awaitable<std::expected<OfficeRef, OpenError>> open_office_at_path(ServerState& state, Shell& shell,
                                                                                std::filesystem::path path,
                                                                                bool only_when_none_open = false);

// The register's paths in order, then the data directory unless it is one of them.
std::vector<std::filesystem::path> known_office_paths(const std::vector<tavrin_data_dir::OfficeEntry>& entries,
                                                      const std::filesystem::path& data_dir);

// The office named on the command line, else the register's last, the others, the data directory.
boost::asio::awaitable<void> open_startup_office(ServerState& state, Shell& shell,
                                                 std::optional<std::filesystem::path> named);

}  // namespace tavrin_host::desktop
