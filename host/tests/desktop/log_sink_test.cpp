/*
 * Checks the exact text of a log line and the moment at which the sink begins its file afresh.
 * Times are given in milliseconds since 1970, and file sizes are counted in whole lines, so a size
 * tells how many lines are left. The blocks of the sink test use one file and depend on their
 * order, as each opens what the block before it left.
 */
#include "desktop/log_sink.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tavrin_host::desktop {
namespace {

log::Record record(std::string_view target, log::Level level, std::string message) {
  return log::Record{target, level, std::move(message)};
}

TEST(DesktopLogLine, DateTimeTargetLevelMessageInUtc) {
  // 2026-01-31 09:05:00.123 UTC
  const std::uint64_t at = 1769850300123ULL;
  // The 123 ms at the end of the value do not show in the line.
  EXPECT_EQ(desktop_log_line(record("app_lib::office_runtime", log::Level::Info, "Office x open"), at),
            "[2026-01-31][09:05:00][app_lib::office_runtime][INFO] Office x open\n");
  EXPECT_EQ(desktop_log_line(record("app_lib", log::Level::Error, "No office opened: y"), 0),
            "[1970-01-01][00:00:00][app_lib][ERROR] No office opened: y\n");
  EXPECT_EQ(desktop_log_line(record("t", log::Level::Warn, ""), at), "[2026-01-31][09:05:00][t][WARN] \n");
}

TEST(DesktopLogSink, TheFileBeginsAfreshBeforeItWouldPassItsLimit) {
  tavrin_test::TempDir dir;
  const auto file = dir / "logs" / "tavrin.log";  // the directory is created
  const std::string message(40, 'm');
  // The date and time have a fixed width, so time 0 gives the length of a line written now: 73
  // bytes, which makes the limit 219.
  const std::size_t line = desktop_log_line(record("t", log::Level::Info, message), 0).size();
  const std::uint64_t limit = 3 * line;
  {
    auto sink = DesktopLogSink::open(file, false, limit);
    ASSERT_TRUE(sink) << sink.error().text();
    for (int i = 0; i < 3; ++i) (*sink)->write(record("t", log::Level::Info, message));
    EXPECT_EQ(std::filesystem::file_size(file), 3 * line);  // exactly at the limit is allowed
    (*sink)->write(record("t", log::Level::Info, message));
    // A fourth line would make 292 bytes, past 219, so the file is emptied first and holds that
    // line alone.
    EXPECT_EQ(std::filesystem::file_size(file), line);
  }
  {
    // Reopened below the limit: appended to.
    auto sink = DesktopLogSink::open(file, false, limit);
    ASSERT_TRUE(sink);
    (*sink)->write(record("t", log::Level::Info, message));
    EXPECT_EQ(std::filesystem::file_size(file), 2 * line);
  }
  {
    // A line longer than the limit still goes into an empty file.
    auto sink = DesktopLogSink::open(file, false, line / 2);
    ASSERT_TRUE(sink);
    // The limit is now 73 / 2 = 36 and the file holds 146 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);  // at or past the limit when opened: begun afresh
    (*sink)->write(record("t", log::Level::Info, message));
    EXPECT_EQ(std::filesystem::file_size(file), line);
  }
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tavrin_host::desktop
