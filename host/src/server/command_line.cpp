/*
 * Parses an argument vector against a tree of CommandSpec. parse_command_line takes off the
 * program name, and parse_command reads one level from left to right, calling itself with the
 * remaining arguments when it meets a command word. The result is either Matches, nested by level,
 * or a ParseExit with its text ready to print; nothing here prints or exits. The first problem met
 * ends the parse, and its usage line shows the level where it arose.
 */
#include "server/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace tavrin_host::server {
namespace {

std::string option_label(const OptionSpec& o) {
  return o.value_name.empty() ? fmt::format("--{}", o.name) : fmt::format("--{} <{}>", o.name, o.value_name);
}

// Options and a command cannot be mixed at one level, so a level that has both, with the command
// optional, gets two usage lines. The seven spaces put the second under the first, after "Usage:
// ".
std::string usage_of(const CommandSpec& spec, const std::string& path) {
  std::string usage = path;
  if (!spec.options.empty()) usage += " [OPTIONS]";
  for (const auto& p : spec.positionals) usage += fmt::format(" <{}>", p.value_name);
  if (!spec.commands.empty()) {
    if (spec.command_required) {
      usage += " <COMMAND>";
    } else if (!spec.options.empty()) {
      usage += fmt::format("\n       {} <COMMAND>", path);
    } else {
      usage += " [COMMAND]";
    }
  }
  return usage;
}

// Two passes: the widest left column has to be known before the first row is written. A row
// without a right side is not padded, which avoids trailing spaces.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  for (const auto& [left, right] : rows) {
    if (right.empty()) {
      out += fmt::format("  {}\n", left);
    } else {
      out += fmt::format("  {:<{}}  {}\n", left, width, right);
    }
  }
}

std::string help_of(const CommandSpec& spec, const std::string& path) {
  std::string out;
  if (!spec.about.empty()) out += spec.about + "\n\n";
  out += fmt::format("Usage: {}\n", usage_of(spec, path));
  if (!spec.commands.empty()) {
    out += "\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : spec.commands) rows.emplace_back(c.name, c.about);
    append_rows(out, rows);
  }
  if (!spec.positionals.empty()) {
    out += "\nArguments:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& p : spec.positionals) rows.emplace_back(fmt::format("<{}>", p.value_name), "");
    append_rows(out, rows);
  }
  out += "\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& o : spec.options) {
    std::string help = o.help;
    if (o.default_value) help += fmt::format("{}[default: {}]", help.empty() ? "" : " ", *o.default_value);
    // The four spaces take the place of "-h, ", so that the long names line up.
    rows.emplace_back("    " + option_label(o), help);
  }
  rows.emplace_back("-h, --help", "Print help");
  if (spec.version) rows.emplace_back("-V, --version", "Print version");
  append_rows(out, rows);
  return out;
}

ParseExit refusal(const CommandSpec& spec, const std::string& path, const std::string& message) {
  return {ParseExit::Kind::Refusal,
          fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage_of(spec, path))};
}

// The pointer leads into spec and is valid only as long as spec is.
const OptionSpec* find_option(const CommandSpec& spec, std::string_view name) {
  for (const auto& o : spec.options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const CommandSpec* find_command(const CommandSpec& spec, std::string_view name) {
  for (const auto& c : spec.commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// UTF-8 is tested first, so the check of an option marked utf8 sees valid text only.
std::optional<std::string> check_value(const OptionSpec& o, std::string_view value) {
  if (o.utf8 && !utf8::is_valid(value)) return std::string("invalid UTF-8 was detected");
  if (o.check) return o.check(value);
  return std::nullopt;
}

// The order of the tests in the loop matters: "--" first, then help and version, then options,
// then words. path grows with each command for the usage text, while program stays the same for
// the version line.
std::variant<Matches, ParseExit> parse_command(const CommandSpec& spec, const std::string& path,
                                               std::span<const std::string> args, const std::string& program) {
  Matches m;
  bool options_given = false;
  bool only_positionals = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is dropped. After it each argument is a word, even one starting with a
    // dash, and command names are no longer recognised.
    if (!only_positionals && arg == "--") {
      only_positionals = true;
      continue;
    }
    // Answered where it stands: "--help --bad" prints the help, while "--bad --help" is refused at
    // "--bad".
    if (!only_positionals && (arg == "-h" || arg == "--help")) return ParseExit{ParseExit::Kind::Help, help_of(spec, path)};
    if (!only_positionals && spec.version && (arg == "-V" || arg == "--version")) {
      return ParseExit{ParseExit::Kind::Version, fmt::format("{} {}\n", program, *spec.version)};
    }
    if (!only_positionals && arg.starts_with("--")) {
      // For "--http-port=80" the sign is at 11, so the name is the 9 characters from index 2. Only
      // the first sign splits, so a value may contain others.
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* o = find_option(spec, name);
      if (o == nullptr) return refusal(spec, path, fmt::format("unexpected argument '{}' found", arg));
      options_given = true;
      if (o->value_name.empty()) {
        if (eq != std::string::npos) {
          return refusal(spec, path, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                 arg.substr(eq + 1), option_label(*o)));
        }
        m.flags.insert(o->name);
        continue;
      }
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even when it starts with a dash;
        // stepping i keeps it from being read again as an option.
        value = args[++i];
      } else {
        return refusal(spec, path, fmt::format("a value is required for '{}' but none was supplied", option_label(*o)));
      }
      if (auto message = check_value(*o, value)) {
        return refusal(spec, path, fmt::format("invalid value '{}' for '{}': {}", value, option_label(*o), *message));
      }
      // A repeated option keeps its last value, though each one is checked.
      m.values[o->name] = value;
      continue;
    }
    // A lone "-" is not an option and goes on as a word.
    if (!only_positionals && arg.starts_with("-") && arg.size() > 1) {
      return refusal(spec, path, fmt::format("unexpected argument '{}' found", arg));
    }
    // A word: a command when nothing else was given here yet, else a positional.
    if (!only_positionals && !options_given && m.positionals.empty()) {
      if (const CommandSpec* c = find_command(spec, arg)) {
        // The command gets all remaining arguments, so this level stops reading. The break, unlike
        // a return, still leads to the defaults below.
        auto sub = parse_command(*c, path + " " + c->name, args.subspan(i + 1), program);
        // The exit already carries the deeper level's usage and is passed up unchanged.
        if (auto* exit = std::get_if<ParseExit>(&sub)) return *exit;
        m.command = c->name;
        m.sub = std::make_unique<Matches>(std::move(std::get<Matches>(sub)));
        break;
      }
    }
    if (m.positionals.size() < spec.positionals.size()) {
      const PositionalSpec& p = spec.positionals[m.positionals.size()];
      if (p.utf8 && !utf8::is_valid(arg)) {
        return refusal(spec, path, fmt::format("invalid value for '<{}>': invalid UTF-8 was detected", p.value_name));
      }
      m.positionals.push_back(arg);
      continue;
    }
    return refusal(spec, path, fmt::format("unexpected argument '{}' found", arg));
  }

  // The text is the full help, but its kind is Refusal, so the caller treats it as an error.
  if (m.command.empty() && spec.command_required) return ParseExit{ParseExit::Kind::Refusal, help_of(spec, path)};
  if (m.positionals.size() < spec.positionals.size()) {
    std::string missing;
    for (std::size_t i = m.positionals.size(); i < spec.positionals.size(); ++i) {
      missing += fmt::format("\n  <{}>", spec.positionals[i].value_name);
    }
    return refusal(spec, path, fmt::format("the following required arguments were not provided:{}", missing));
  }
  // Filled in after the loop so that given values win. Defaults pass the same check, so each entry
  // in values has been accepted, which the callers that dereference parsed values rely on.
  for (const auto& o : spec.options) {
    if (o.default_value && !m.values.contains(o.name)) {
      if (auto message = check_value(o, *o.default_value)) {
        return refusal(spec, path, fmt::format("invalid default '{}' for '{}': {}", *o.default_value, option_label(o), *message));
      }
      m.values[o.name] = *o.default_value;
    }
  }
  return m;
}

}  // namespace

// Empty for an option not given, and for a flag or an unknown name as well, since flags are kept
// in their own set.
std::optional<std::string> Matches::value(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::variant<Matches, ParseExit> parse_command_line(const CommandSpec& spec, std::span<const std::string> argv) {
  // An empty vector falls back to the spec's name, and the second line then avoids taking a
  // subspan past its end.
  const std::string program = argv.empty() ? spec.name : argv.front();
  return parse_command(spec, program, argv.empty() ? argv : argv.subspan(1), program);
}

}  // namespace tavrin_host::server
