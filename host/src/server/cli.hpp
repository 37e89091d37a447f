#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "export/format.hpp"
#include "server/command_line.hpp"

namespace tavrin_host::server {

// Whole seconds, unsigned as the command line holds them.
using Seconds = std::chrono::duration<std::uint64_t>;

// The options of a serve run, in the order of the help text. Paths are raw bytes.
struct ServeArgs {
  std::optional<std::string> office;
  bool create = false;
  bool wait = false;
  std::uint16_t http_port = 3883;
  std::uint16_t ws_port = 8080;
  std::optional<std::string> web_root;
  bool no_mdns = false;
  std::optional<std::string> log_file;
  bool restart_on_update = false;
  bool print_ready = false;
  std::optional<std::string> backup_dir;
  Seconds backup_every{86400};
  std::uint32_t backup_keep = 7;
  ExportFormat backup_format = ExportFormat::Markdown;
};

struct InfoCommand {
  std::optional<std::string> office;
};
struct RenameCommand {
  std::optional<std::string> office;
  std::string name;
};
struct ImportCommand {
  std::optional<std::string> from;
  std::optional<std::string> into;
  bool replace = false;
};
using OfficeCommand = std::variant<InfoCommand, RenameCommand, ImportCommand>;

struct ServeCommand {
  ServeArgs args;
};
using ServerCommand = std::variant<ServeCommand, OfficeCommand>;

struct Cli {
  std::optional<ServerCommand> command;
  ServeArgs serve;  // the top-level options; all defaults when a command is given
};

// The whole command line of the headless face.
CommandSpec build_server_command();

// Parses the server argument vector ("tavrin-server" and the arguments after "serve").
std::variant<Cli, ParseExit> parse_server_cli(std::span<const std::string> argv);

// "24h", "30m", "7d", "1s" to whole seconds, or the message that refuses the text.
std::expected<Seconds, std::string> parse_backup_interval(std::string_view text);

}  // namespace tavrin_host::server
