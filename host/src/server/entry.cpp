/*
 * Holds the start-up steps of the process. run_server_face parses the arguments, runs the one
 * command they choose and turns its outcome into an exit status and text on the right stream.
 * prepare_desktop_environment is separate: it looks for an NVIDIA driver and sets a WebKit
 * variable. As it changes the environment, it has to run before other threads may read it and
 * before WebKit does.
 */
#include "server/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "server/cli.hpp"
#include "server/cli_error.hpp"
#include "server/office_commands.hpp"
#include "server/office_import.hpp"
#include "server/serve.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The error code overload does not throw on a failed lookup; a path that cannot be examined counts
// as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// 0x10de is NVIDIA's PCI vendor id. The file's text ends in a newline, so "0x10DE\n" is trimmed to
// 6 characters and compared in lower case.
bool is_nvidia_vendor_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  const std::string text = content.str();
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.size() != 6) return false;
  return ascii::to_lower(trimmed) == "0x10de";
}

int report_and_exit(const CliError& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return error.status;
}

// A failed serve run is logged once; it also goes to standard error unless the logger already
// writes there.
void report_failed_serve(const CliError& error, bool named_log_file) {
  constexpr std::string_view kServer = "tavrin_host::server";
  const bool logged = log::enabled(kServer, log::Level::Error);
  if (logged) log::error(kServer, "{}", error.message);
  // With a named log file the logged copy went there, so the terminal needs its own; with error
  // logging off this is the only copy.
  if (named_log_file || !logged) std::fprintf(stderr, "%s\n", error.message.c_str());
}

}  // namespace

bool nvidia_driver_present(const fs::path& root) {
  // The parts have no leading slash because joining an absolute path would discard root.
  if (path_exists(root / "proc/driver/nvidia/version") || path_exists(root / "sys/module/nvidia") ||
      path_exists(root / "sys/module/nvidia_drm")) {
    return true;
  }
  std::error_code ec;
  fs::directory_iterator it(root / "sys/class/drm", ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // Entries without a device/vendor file fail to open and simply do not match.
    if (is_nvidia_vendor_file(it->path() / "device/vendor")) return true;
  }
  return false;
}

void prepare_desktop_environment() {
  // A value already set wins, even an empty one, so the user can override the detection.
  if (std::getenv(kDmabufVariable) != nullptr) return;
  if (nvidia_driver_present()) ::setenv(kDmabufVariable, "1", 1);
}

// args comes without the program name, which is put in front because the parser skips the first
// element.
int run_server_face(std::span<const std::string> args) {
  std::vector<std::string> argv{"tavrin-server"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto parsed = parse_server_cli(argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (exit->kind == ParseExit::Kind::Refusal) {
      std::fputs(exit->text.c_str(), stderr);
      return kExitBusy;
    }
    std::fputs(exit->text.c_str(), stdout);
    return 0;
  }
  const Cli& cli = std::get<Cli>(parsed);
  if (!cli.command || std::holds_alternative<ServeCommand>(*cli.command)) {
    const ServeArgs& args = cli.command ? std::get<ServeCommand>(*cli.command).args : cli.serve;
    const bool named_log_file = args.log_file.has_value();
    const auto served = run_server_cli(args);
    // A true result means the program file was replaced; the distinct status lets a service
    // manager start it again.
    if (served) return *served ? kExitRestart : 0;
    report_failed_serve(served.error(), named_log_file);
    return served.error().status;
  }
  const auto path = [](const std::optional<std::string>& p) -> std::optional<fs::path> {
    if (!p) return std::nullopt;
    return fs::path(*p);
  };
  // Each branch returns the same expected type, as std::visit requires. The last branch takes any
  // remaining type, so a new command needs its own test before it.
  const auto done = std::visit(
      [&](const auto& command) -> std::expected<void, CliError> {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, InfoCommand>) {
          return office_info(path(command.office));
        } else if constexpr (std::is_same_v<T, RenameCommand>) {
          return office_rename(path(command.office), command.name);
        } else {
          return import_office(path(command.from), path(command.into), command.replace);
        }
      },
      std::get<OfficeCommand>(*cli.command));
  return done ? 0 : report_and_exit(done.error());
}

}  // namespace tavrin_host::server
