/*
 * Checks the server's command line: which arguments give which settings, which end in help,
 * version or a refusal, and how a backup interval becomes seconds. Tests go through three small
 * helpers that add the program name and unwrap the variant result, parsed for a success and
 * exit_kind for an exit. An unexpected outcome is recorded as a failure and a filler value is
 * returned, so the remaining checks still run. The long lists of inputs are tables with one row
 * for each case.
 */
#include "server/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin_host::server {
namespace {

std::variant<Cli, ParseExit> parse(std::vector<std::string> args) {
  // The parser expects the program name first, as in argv, so the tests can list just the options.
  args.insert(args.begin(), "tavrin-server");
  return parse_server_cli(args);
}

Cli parsed(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  // std::get on the wrong alternative would throw and hide the parser's message, so its text is
  // reported and a default Cli returned.
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << exit->text;
    return {};
  }
  return std::get<Cli>(result);
}

ParseExit::Kind exit_kind(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (!std::holds_alternative<ParseExit>(result)) {
    ADD_FAILURE() << "parsed";
    // Only a filler: the failure is already recorded, so even a row that expects Help fails here.
    return ParseExit::Kind::Help;
  }
  return std::get<ParseExit>(result).kind;
}

TEST(ServerCli, DefaultsWithoutOptions) {
  const Cli cli = parsed({});
  // Without a command the options are read from cli.serve, which is why the defaults are checked
  // there.
  EXPECT_FALSE(cli.command);
  const ServeArgs& a = cli.serve;
  EXPECT_EQ(a.http_port, 3883);
  EXPECT_EQ(a.ws_port, 8080);
  EXPECT_EQ(a.backup_every.count(), 86400u);
  EXPECT_EQ(a.backup_keep, 7u);
  EXPECT_EQ(a.backup_format, ExportFormat::Markdown);
  EXPECT_FALSE(a.create || a.wait || a.no_mdns || a.restart_on_update || a.print_ready);
  EXPECT_FALSE(a.office || a.web_root || a.log_file || a.backup_dir);
}

TEST(ServerCli, ServeCommandTakesItsOwnOptions) {
  const Cli cli = parsed({"serve", "--http-port", "9000", "--office=/srv/a", "--wait", "--backup-format", "md"});
  ASSERT_TRUE(cli.command);
  // Options after "serve" land in the command's own args, and cli.serve keeps its defaults, as the
  // 3883 below shows. Both "--name value" and "--name=value" work, and "md" is a short form of
  // Markdown.
  const auto& serve = std::get<ServeCommand>(*cli.command).args;
  EXPECT_EQ(serve.http_port, 9000);
  EXPECT_EQ(serve.office, "/srv/a");
  EXPECT_TRUE(serve.wait);
  EXPECT_EQ(serve.backup_format, ExportFormat::Markdown);
  EXPECT_EQ(cli.serve.http_port, 3883);
}

TEST(ServerCli, PathsAreRawBytes) {
  // These two bytes are not valid UTF-8. A path must come through unchanged, whereas the same kind
  // of byte in a backup interval is refused.
  const Cli cli = parsed({"--office", "/srv/\xff\xfe"});
  EXPECT_EQ(cli.serve.office, "/srv/\xff\xfe");
}

TEST(ServerCli, OfficeCommands) {
  {
    const Cli cli = parsed({"office", "rename", "New name", "--office", "/o"});
    // Two variants are nested: the outer one holds the office command, the inner one says which.
    const auto& r = std::get<RenameCommand>(std::get<OfficeCommand>(*cli.command));
    EXPECT_EQ(r.name, "New name");
    EXPECT_EQ(r.office, "/o");
  }
  {
    const Cli cli = parsed({"office", "import", "--replace"});
    const auto& i = std::get<ImportCommand>(std::get<OfficeCommand>(*cli.command));
    EXPECT_TRUE(i.replace);
    // Options left out stay empty and are not filled with a default here.
    EXPECT_FALSE(i.from);
    EXPECT_FALSE(i.into);
  }
  {
    const Cli cli = parsed({"office", "info"});
    EXPECT_FALSE(std::get<InfoCommand>(std::get<OfficeCommand>(*cli.command)).office);
  }
}

TEST(ServerCli, Exits) {
  struct Case {
    std::vector<std::string> args;
    ParseExit::Kind kind;
  };
  using K = ParseExit::Kind;
  // Serve options before the word "serve" are refused, and so is --version after it. 65536 and
  // 4294967296 are one past the 16-bit and 32-bit ranges, format names are case-sensitive, a flag
  // takes no value, and a new name of two words has to be a single argument.
  const std::vector<Case> cases = {
      {{"--help"}, K::Help},
      {{"-h"}, K::Help},
      {{"serve", "--help"}, K::Help},
      {{"--version"}, K::Version},
      {{"-V"}, K::Version},
      {{"serve", "--version"}, K::Refusal},
      {{"help"}, K::Refusal},
      {{"office"}, K::Refusal},
      {{"--http-port", "9000", "serve"}, K::Refusal},
      {{"--office", "/srv/a", "serve"}, K::Refusal},
      {{"--http-port", "65536"}, K::Refusal},
      {{"--http-port", "80x"}, K::Refusal},
      {{"--http-port"}, K::Refusal},
      {{"--backup-keep", "4294967296"}, K::Refusal},
      {{"--backup-format", "Markdown"}, K::Refusal},
      {{"--backup-format", "JSON"}, K::Refusal},
      {{"--backup-every", "\xff" "h"}, K::Refusal},
      {{"office", "rename"}, K::Refusal},
      {{"office", "rename", "two", "words"}, K::Refusal},
      {{"-x"}, K::Refusal},
      {{"--create=yes"}, K::Refusal},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(exit_kind(c.args), c.kind) << joined;
  }
}

TEST(ServerCli, VersionAndRefusalTexts) {
  // The full text is compared, so a change of version has to be made here too.
  EXPECT_EQ(std::get<ParseExit>(parse({"--version"})).text, "tavrin-server 1.7.1\n");
  const std::string refused = std::get<ParseExit>(parse({"--backup-format", "JSON"})).text;
  // A refusal quotes the bad value, shows the option with its placeholder and gives the reason.
  EXPECT_NE(refused.find("'JSON'"), std::string::npos) << refused;
  EXPECT_NE(refused.find("--backup-format <FORMAT>"), std::string::npos) << refused;
  EXPECT_NE(refused.find("unknown export format: JSON"), std::string::npos) << refused;
  const std::string help = std::get<ParseExit>(parse({"--help"})).text;
  EXPECT_NE(help.find("Usage: tavrin-server"), std::string::npos);
  // Compares positions in the text: serve is listed before office.
  EXPECT_LT(help.find("  serve "), help.find("  office "));
}

TEST(ServerCli, LimitsAreAccepted) {
  // Both ends of the port and keep ranges are valid to the parser. A keep of 0 is stored as given
  // and acts as 1 only when backups are pruned.
  EXPECT_EQ(parsed({"--http-port", "0"}).serve.http_port, 0);
  EXPECT_EQ(parsed({"--ws-port", "65535"}).serve.ws_port, 65535);
  EXPECT_EQ(parsed({"--backup-keep", "0"}).serve.backup_keep, 0u);
  EXPECT_EQ(parsed({"--backup-keep", "4294967295"}).serve.backup_keep, 4294967295u);
  EXPECT_EQ(parsed({"--backup-format=json"}).serve.backup_format, ExportFormat::Json);
}

TEST(BackupInterval, Table) {
  struct Case {
    std::string text;
    std::uint64_t seconds;  // 0: refused with `message`
    std::string message;
  };
  // Outer spaces are trimmed but inner ones are not, so "24 h" has the unit " h" and is refused.
  // The checks run in order: "0" lacks a unit, "0x" has a wrong one, and only "0h" gets as far as
  // the test for zero. A valid row is number times unit, as in 90 * 60 = 5400.
  const std::vector<Case> cases = {
      {"90m", 5400, ""},
      {"7d", 604800, ""},
      {"1s", 1, ""},
      {" 30m ", 1800, ""},
      {"24h", 86400, ""},
      {"24", 0, "24 needs a unit: s, m, h or d."},
      {"", 0, " needs a unit: s, m, h or d."},
      {"0", 0, "0 needs a unit: s, m, h or d."},
      {"h", 0, "h is not a whole number and a unit."},
      {"+5m", 0, "+5m is not a whole number and a unit."},
      {"123456789012345678901s", 0, "123456789012345678901s is not a whole number and a unit."},
      {"24H", 0, "24H: the unit is s, m, h or d."},
      {"24 h", 0, "24 h: the unit is s, m, h or d."},
      {"1.5h", 0, "1.5h: the unit is s, m, h or d."},
      {"5min", 0, "5min: the unit is s, m, h or d."},
      {"0x", 0, "0x: the unit is s, m, h or d."},
      {"0h", 0, "A backup interval is longer than zero."},
      {"0s", 0, "A backup interval is longer than zero."},
      // The number fits in 64 bits but its product with the unit does not.
      {"18446744073709551615d", 0, "18446744073709551615d is not a whole number and a unit."},
      {"18446744073709551615s", 18446744073709551615ULL, ""},
  };
  for (const auto& c : cases) {
    const auto result = parse_backup_interval(c.text);
    if (c.seconds != 0) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(result->count(), c.seconds) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      // The message is compared in full because it repeats the text as the user typed it.
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace tavrin_host::server
