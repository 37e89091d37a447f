/*
 * Checks the server's log output and the timers of its serve loop. Lines are formatted for the
 * journal or with a timestamp, and a log file is limited in size, with one older file kept beside
 * it as ".1". The file tests write real files in a TempDir and read both names back. The rest
 * covers how standard error is matched to the journal and how a tick text replaces the timers.
 */
#include "server/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "server/serve_timers.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

TEST(LogLine, Styles) {
  std::string out;
  // The formatter appends, so the four calls build up one string. The numbers are syslog
  // priorities, which have nothing below debug, so trace shares its 7.
  format_log_line(LineStyle::Journal, out, log::Level::Info, "Serving");
  format_log_line(LineStyle::Journal, out, log::Level::Error, "bad");
  format_log_line(LineStyle::Journal, out, log::Level::Warn, "w");
  format_log_line(LineStyle::Journal, out, log::Level::Trace, "t");
  EXPECT_EQ(out, "<6>Serving\n<3>bad\n<4>w\n<7>t\n");

  std::string line;
  format_log_line(LineStyle::Timestamped, line, log::Level::Info, "Serving Lab");
  // INFO is padded to the five characters of ERROR, hence the two spaces.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  Serving Lab\n)"))) << line;
  // Needed because the formatter appends: without it the first line would still be there and the
  // whole-string match would fail.
  line.clear();
  format_log_line(LineStyle::Timestamped, line, log::Level::Error, "x");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+Z ERROR x\n)"))) << line;
}

TEST(RotatingLogFile, RotatesBeforeTheWriteThatPassesTheLimit) {
  TempDir dir;
  // Neither "logs" nor "nested" exists yet, so open has to create them.
  const std::string path = (dir / "logs" / "nested" / "server.log").string();
  auto file = RotatingLogFile::open(path, 20);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->write(std::string(15, 'a')));
  ASSERT_TRUE(file->write(std::string(5, 'b')));  // exactly the limit: no rotation
  EXPECT_EQ(read_text(path), std::string(15, 'a') + std::string(5, 'b'));
  // 20 + 1 passes the limit of 20, so the full file moves to ".1" first and the "c" starts a new
  // one.
  ASSERT_TRUE(file->write("c"));
  EXPECT_EQ(read_text(path + ".1"), std::string(15, 'a') + std::string(5, 'b'));
  EXPECT_EQ(read_text(path), "c");
  ASSERT_TRUE(file->write(std::string(30, 'd')));  // replaces the older rotated file
  EXPECT_EQ(read_text(path + ".1"), "c");
  EXPECT_EQ(read_text(path), std::string(30, 'd'));
}

TEST(RotatingLogFile, EmptyFileTakesALongLineWhole) {
  TempDir dir;
  const std::string path = (dir / "server.log").string();
  auto file = RotatingLogFile::open(path, 10);
  ASSERT_TRUE(file);
  // 50 is over the limit of 10, but the file is empty, and rotating would only put an empty file
  // in place of the older one.
  ASSERT_TRUE(file->write(std::string(50, 'x')));
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  EXPECT_EQ(file->size(), 50u);
}

TEST(RotatingLogFile, SizeOfAnExistingFileCounts) {
  TempDir dir;
  const std::string path = (dir / "server.log").string();
  write_text(path, std::string(95, 'o'));
  auto file = RotatingLogFile::open(path, 100);
  ASSERT_TRUE(file);
  // 95 + 11 = 106 passes 100. If the count began at zero on open, the 11 bytes would fit and
  // nothing would rotate.
  ASSERT_TRUE(file->write(std::string(11, 'n')));
  EXPECT_EQ(read_text(path + ".1"), std::string(95, 'o'));
  EXPECT_EQ(read_text(path), std::string(11, 'n'));
}

TEST(RotatingLogFile, UnwritableDirectoryFails) {
  TempDir dir;
  // A plain file where a directory is needed makes open fail for root as well, which removing
  // permissions would not.
  write_text(dir / "file", "x");
  EXPECT_FALSE(RotatingLogFile::open((dir / "file" / "server.log").string()));
}

TEST(JournalStream, NamesStandardErrorOnlyWhenDeviceAndInodeMatch) {
  struct stat st {};
  ASSERT_EQ(::fstat(2, &st), 0);
  // The value is device and inode in decimal, joined by a colon, and is compared with what fstat
  // reports for descriptor 2.
  const std::string exact = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  EXPECT_TRUE(journal_stream_names_stderr(exact.c_str()));
  EXPECT_TRUE(journal_stream_names_stderr(("+" + exact).c_str()));
  EXPECT_FALSE(journal_stream_names_stderr(nullptr));
  EXPECT_FALSE(journal_stream_names_stderr(""));
  EXPECT_FALSE(journal_stream_names_stderr(std::to_string(st.st_dev).c_str()));
  EXPECT_FALSE(journal_stream_names_stderr((exact + "1").c_str()));
  EXPECT_FALSE(journal_stream_names_stderr(("x" + exact).c_str()));
}

TEST(ServeTimers, TestTick) {
  using std::chrono::milliseconds;
  const ServeTimers defaults = serve_timers_from(nullptr);
  EXPECT_EQ(defaults.retry, milliseconds(2000));
  EXPECT_EQ(defaults.extend, milliseconds(30000));
  EXPECT_EQ(defaults.check, milliseconds(60000));
  // Text that is not a whole number, is negative or does not fit falls back to the defaults and
  // raises no error.
  for (const char* bad : {"abc", "", "+", "-", "-5", "1.5", "99999999999999999999"}) {
    EXPECT_EQ(serve_timers_from(bad).check, milliseconds(60000)) << bad;
  }
  const ServeTimers tick = serve_timers_from("250");
  EXPECT_EQ(tick.retry, milliseconds(250));
  EXPECT_EQ(tick.extend, milliseconds(250));
  EXPECT_EQ(tick.check, milliseconds(250));
  // Zero is a valid tick and must not be taken for a missing one.
  EXPECT_EQ(serve_timers_from("+0").retry, milliseconds(0));
}

}  // namespace
}  // namespace tavrin_host::server
