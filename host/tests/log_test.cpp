/*
 * Checks how a filter text decides which records pass, and that passing records reach the
 * installed sink with their target and formatted text. The filter tests call Filter::parse alone
 * and need no logger. The others go through shared logger state, which LogCapture sets up and
 * uninstall clears.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tavrin_host::log {
namespace {

TEST(LogFilter, Directives) {
  struct Case {
    const char* spec;
    const char* target;
    Level level;
    bool enabled;
  };
  // The more specific target decides: with tavrin_host=trace and tavrin_host::gate=off, the gate
  // drops even errors while media still passes trace. A bare target enables each level, and a
  // target that no directive matches is disabled.
  const Case cases[] = {
      {"info", "tavrin_host::office", Level::Info, true},
      {"info", "tavrin_host::office", Level::Debug, false},
      {"warn", "anything", Level::Error, true},
      {"off", "tavrin_host::office", Level::Error, false},
      {"", "tavrin_host::office", Level::Error, false},
      {"info,tavrin_host::websocket=debug", "tavrin_host::websocket", Level::Debug, true},
      {"info,tavrin_host::websocket=debug", "tavrin_host::gate", Level::Debug, false},
      {"tavrin_host=trace,tavrin_host::gate=off", "tavrin_host::gate", Level::Error, false},
      {"tavrin_host=trace,tavrin_host::gate=off", "tavrin_host::media", Level::Trace, true},
      {"tavrin_host", "tavrin_host::media", Level::Trace, true},
      {"tavrin_host", "app_lib::office_runtime", Level::Error, false},
      {"INFO", "x", Level::Info, true},
      {"debug,info", "x", Level::Debug, false},  // the later directive for the same target wins
      {"warn/some regex", "x", Level::Warn, true},
      {" info , bogus=loud ", "x", Level::Info, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.spec).enabled(c.target, c.level), c.enabled)
        << c.spec << " / " << c.target << " / " << level_name(c.level);
  }
}

TEST(Log, RecordsReachTheInstalledSinkWithTheirTarget) {
  tavrin_test::LogCapture capture;
  info("tavrin_host::office", "Opened {} at {}", "Lab", 42);
  warn("tavrin_host::gate", "plain");
  EXPECT_TRUE(capture.contains("tavrin_host::office", Level::Info, "Opened Lab at 42"));
  EXPECT_TRUE(capture.contains("tavrin_host::gate", Level::Warn, "plain"));
  EXPECT_EQ(capture.records().size(), 2u);
}

TEST(Log, NothingIsWrittenWithoutALogger) {
  // Clears any logger left installed, so the result does not depend on tests that ran before.
  uninstall();
  EXPECT_FALSE(enabled("x", Level::Error));
  error("x", "dropped {}", 1);
}

}  // namespace
}  // namespace tavrin_host::log

namespace tavrin_host::log {
namespace {

TEST(LogFilter, UnreadableDirectivesAreLeftOutWithAWarning) {
  std::vector<std::string> warnings;
  const Filter filter = Filter::parse("info,tavrin_host::gate=loud,a=b=c", &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"invalid logging spec 'loud'", "invalid logging spec 'a=b=c'"}));
  // With its own directive dropped, the gate falls back to the plain "info".
  EXPECT_TRUE(filter.enabled("tavrin_host::gate", Level::Info));

  warnings.clear();
  const Filter slashes = Filter::parse("debug/a/b", &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"invalid logging spec 'debug/a/b' (too many '/'s)"}));
  // Too many slashes void the whole text, so even its "debug" part does not count.
  EXPECT_FALSE(slashes.enabled("x", Level::Error));
}

}  // namespace
}  // namespace tavrin_host::log
