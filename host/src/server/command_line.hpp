#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin_host::server {

// A small parser for a tree of commands with long options, typed values, defaults, help and version.
// Arguments are raw bytes: paths need not be UTF-8.

// Checks one value; returns a message when the value is refused.
using ValueCheck = std::function<std::optional<std::string>(std::string_view)>;

struct OptionSpec {
  std::string name;        // without the leading "--"
  std::string value_name;  // empty for a flag
  std::string help;
  std::optional<std::string> default_value;  // parsed by `check` like a given value
  ValueCheck check;                          // none: any bytes
  bool utf8 = false;                         // refuse values that are not UTF-8 before `check`
};

struct PositionalSpec {
  std::string value_name;
  bool utf8 = false;
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::optional<std::string> version;  // shows -V/--version
  std::vector<OptionSpec> options;
  std::vector<PositionalSpec> positionals;  // all required
  std::vector<CommandSpec> commands;
  bool command_required = false;  // without one: its help on standard error, a refusal
};

struct Matches {
  std::map<std::string, std::string> values;  // options with a value (defaults included)
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  std::string command;  // the chosen sub-command, empty when none
  std::unique_ptr<Matches> sub;

  std::optional<std::string> value(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.contains(name); }
};

// What ends a parse without matches: text for standard output (help, version, status 0) or a
// refusal for standard error (status 2).
struct ParseExit {
  enum class Kind { Help, Version, Refusal };
  Kind kind;
  std::string text;
};

// argv[0] is the program name used in usage and version texts.
std::variant<Matches, ParseExit> parse_command_line(const CommandSpec& spec, std::span<const std::string> argv);

}  // namespace tavrin_host::server
