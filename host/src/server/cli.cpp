/*
 * Describes the tavrin-server command line as a tree of specs and turns a successful parse into a
 * typed Cli. parse_server_cli gives the tree to parse_command_line, and the read functions then
 * fetch values from the Matches by option name. They dereference without testing, which holds only
 * because the checks in the specs have already accepted each given or default value. An option's
 * name, number type and default therefore have to agree between its spec and its reader.
 */
#include "server/cli.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "util/utf8.hpp"
#include "version.hpp"

namespace tavrin_host::server {
namespace {

// The whole text has to be consumed: "80a" stops at the a and gives nothing. std::from_chars also
// takes no leading space or plus sign, and reports a number too large for T as an error.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename T>
ValueCheck number_check() {
  return [](std::string_view v) -> std::optional<std::string> {
    if (parse_decimal<T>(v)) return std::nullopt;
    // Digits alone that still fail to parse can only be too large. For a 16-bit port, 70000 gives
    // "70000 is not in 0..=65535", while "-1", "80a" and an empty text get the digit message.
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos) {
      return fmt::format("{} is not in 0..={}", v, std::numeric_limits<T>::max());
    }
    return std::string("invalid digit found in string");
  };
}

// Runs the real parser and keeps only its message, so the second parse in read_serve_args cannot
// fail on a value that passed here.
ValueCheck interval_check() {
  return [](std::string_view v) -> std::optional<std::string> {
    if (auto parsed = parse_backup_interval(v); !parsed) return parsed.error();
    return std::nullopt;
  };
}

ValueCheck format_check() {
  return [](std::string_view v) -> std::optional<std::string> {
    if (auto parsed = parse_export_format(v); !parsed) return parsed.error();
    return std::nullopt;
  };
}

// Used both at the top level and under "serve", so the options work with or without that word. The
// order here is the order of the help text. The default texts here decide, not the initializers in
// ServeArgs, because read_serve_args overwrites each field.
std::vector<OptionSpec> serve_options() {
  return {
      {"office", "DIR",
       "The office to serve. Without it: the office the Tavrin app opened last, else the app's own data directory",
       std::nullopt, {}},
      {"create", "", "Make an office at DIR when DIR is missing or empty", std::nullopt, {}},
      {"wait", "", "When another Tavrin has the office open, wait until it closes", std::nullopt, {}},
      {"http-port", "PORT", "The port browsers open. A taken port is an error; 0 is any free port", "3883",
       number_check<std::uint16_t>()},
      {"ws-port", "PORT", "The port boards sync over. A taken port is an error; 0 is any free port", "8080",
       number_check<std::uint16_t>()},
      {"web-root", "DIR", "The app to serve. Without it: the copy installed beside this program", std::nullopt, {}},
      {"no-mdns", "", "Announce nothing over mDNS (for a machine that runs Avahi)", std::nullopt, {}},
      {"log-file", "PATH", "Write the log to PATH instead of stderr. The server rotates it at 5 MB", std::nullopt, {}},
      {"restart-on-update", "",
       "Exit with status 75 when this program's file is replaced, so a service manager starts the new version",
       std::nullopt, {}},
      {"print-ready", "", "Print one TAVRIN_HOST_SERVICES_READY line of JSON on stdout once serving", std::nullopt, {}},
      {"backup-dir", "DIR",
       "Back the office up into DIR on a schedule, each backup a directory of its own. DIR is never inside the office",
       std::nullopt, {}},
      {"backup-every", "INTERVAL", "How often to back up, as 24h, 30m or 7d", "24h", interval_check(), true},
      {"backup-keep", "N", "How many backups to keep. The server removes the oldest beyond that", "7",
       number_check<std::uint32_t>()},
      {"backup-format", "FORMAT", "markdown, which a person reads, or json, which Tavrin could read back", "markdown",
       format_check(), true},
  };
}

// NAME is marked as UTF-8, so rename refuses other bytes, while the directories pass as raw bytes
// without a check.
std::vector<CommandSpec> office_commands() {
  const OptionSpec office{"office", "DIR", "", std::nullopt, {}};
  return {
      {"info", "Print an office's id, name, path, case files and size on disk", std::nullopt, {office}, {}, {}},
      {"rename", "Give an office a new name", std::nullopt, {office}, {{"NAME", true}}, {}},
      {"import", "Copy an office in for the service to serve. It never deletes anything", std::nullopt,
       {
           {"from", "DIR",
            "The office to copy. Without it: the office the Tavrin app opened last for the account that ran sudo",
            std::nullopt, {}},
           {"into", "DIR", "Where the copy goes. Without it: the Linux service's office, /var/lib/tavrin/office",
            std::nullopt, {}},
           {"replace", "", "Rename an office already there to <DIR>.before-import-<time> and import in its place",
            std::nullopt, {}},
       },
       {}, {}},
  };
}

// Needs an option that has both a default and number_check of the same T. Without the default a
// missing option would dereference an empty optional; with a wider check a large number would.
template <typename T>
T read_number(const Matches& m, const std::string& name) {
  return *parse_decimal<T>(*m.value(name));
}

// Accepts only the Matches of a level built from serve_options. Options with no default stay empty
// when not given, which keeps "not given" apart from any path.
ServeArgs read_serve_args(const Matches& m) {
  ServeArgs a;
  a.office = m.value("office");
  a.create = m.flag("create");
  a.wait = m.flag("wait");
  a.http_port = read_number<std::uint16_t>(m, "http-port");
  a.ws_port = read_number<std::uint16_t>(m, "ws-port");
  a.web_root = m.value("web-root");
  a.no_mdns = m.flag("no-mdns");
  a.log_file = m.value("log-file");
  a.restart_on_update = m.flag("restart-on-update");
  a.print_ready = m.flag("print-ready");
  a.backup_dir = m.value("backup-dir");
  a.backup_every = *parse_backup_interval(*m.value("backup-every"));
  a.backup_keep = read_number<std::uint32_t>(m, "backup-keep");
  a.backup_format = *parse_export_format(*m.value("backup-format"));
  return a;
}

// Takes the matches of the "office" level. Its command is required, so sub is set, and the parser
// has already insisted on NAME, so at(0) exists. The last return takes whatever is neither info
// nor rename; a further command needs its own branch above it.
OfficeCommand read_office_command(const Matches& m) {
  const Matches& sub = *m.sub;
  if (m.command == "info") return InfoCommand{sub.value("office")};
  if (m.command == "rename") return RenameCommand{sub.value("office"), sub.positionals.at(0)};
  return ImportCommand{sub.value("from"), sub.value("into"), sub.flag("replace")};
}

}  // namespace

// Only the top level carries a version, so -V is refused after "serve". The top level does not
// require a command, since a bare call serves; "office" does require one.
CommandSpec build_server_command() {
  CommandSpec office{"office", "Look at, rename or import an office while nothing serves it", std::nullopt, {}, {},
                     office_commands(), true};
  CommandSpec serve{"serve", "Serve one office until stopped. The default", std::nullopt, serve_options(), {}, {}};
  return CommandSpec{"tavrin-server",
                     "Serve one Tavrin office to the local network, with no window.",
                     std::string(kVersion),
                     serve_options(),
                     {},
                     {std::move(serve), std::move(office)}};
}

std::variant<Cli, ParseExit> parse_server_cli(std::span<const std::string> argv) {
  static const CommandSpec spec = build_server_command();
  auto parsed = parse_command_line(spec, argv);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return *exit;
  const Matches& m = std::get<Matches>(parsed);
  Cli cli;
  // Valid with a command too: the parser fills in this level's defaults either way. The parser
  // looks for a command word only before any option, so "--wait serve" is refused and these
  // options are all defaults whenever a command was chosen.
  cli.serve = read_serve_args(m);
  if (m.command == "serve") {
    cli.command = ServeCommand{read_serve_args(*m.sub)};
  } else if (m.command == "office") {
    cli.command = read_office_command(*m.sub);
  }
  return cli;
}

// "30m" splits at index 2 into 30 and "m" and gives 1800 s. Everything after the digits is the
// unit, so "30 m" and "30min" are refused.
std::expected<Seconds, std::string> parse_backup_interval(std::string_view text) {
  const std::string_view t = utf8::trim_white_space(text);
  const std::size_t first_other = t.find_first_not_of("0123456789");
  if (first_other == std::string_view::npos) return std::unexpected(fmt::format("{} needs a unit: s, m, h or d.", t));
  if (first_other == 0) return std::unexpected(fmt::format("{} is not a whole number and a unit.", t));
  const auto number = parse_decimal<std::uint64_t>(t.substr(0, first_other));
  if (!number) return std::unexpected(fmt::format("{} is not a whole number and a unit.", t));
  const std::string_view unit = t.substr(first_other);
  std::uint64_t factor = 0;
  if (unit == "s") {
    factor = 1;
  } else if (unit == "m") {
    factor = 60;
  } else if (unit == "h") {
    factor = 3600;
  } else if (unit == "d") {
    factor = 86400;
  } else {
    return std::unexpected(fmt::format("{}: the unit is s, m, h or d.", t));
  }
  // Zero would let backup_arm start the next backup with no pause.
  if (*number == 0) return std::unexpected(std::string("A backup interval is longer than zero."));
  // Tested by division before the product is formed, because unsigned overflow would wrap silently
  // to a short interval. For days the largest number accepted is 213503982334601.
  if (*number > std::numeric_limits<std::uint64_t>::max() / factor) {
    return std::unexpected(fmt::format("{} is not a whole number and a unit.", t));
  }
  return Seconds(*number * factor);
}

}  // namespace tavrin_host::server
