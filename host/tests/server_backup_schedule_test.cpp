/*
 * Tests scheduled backups: the check of the target directory, a single run with its pruning, and
 * the wait before the first run. The directories are real ones under a TempDir, while the backup
 * itself is a fake RunBackup that writes a small tree and returns a report. Outcomes are read from
 * the directory names left on disk and from captured log lines. A name is "tavrin-backup-" plus a
 * UTC stamp, with ".incomplete" added when something was skipped and ".partial" while it is
 * unfinished.
 */
#include "server/backup_schedule.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using tavrin_test::LogCapture;
using tavrin_test::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  // Directory iteration has no fixed order, so the names are sorted. Stamps run from year down to
  // second, which makes name order time order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes what a backup run writes and reports it complete or not.
RunBackup fake_run(bool complete, std::vector<fs::path>* written = nullptr) {
  // The captures live in the returned function object, not in the coroutine, so that object has to
  // outlive the run. run_once keeps it alive across block_on.
  return [complete, written](fs::path dir, ExportFormat) -> boost::asio::awaitable<std::expected<backup::BackupReport, std::string>> {
    fs::create_directories(dir / "Lab");
    if (written != nullptr) written->push_back(dir);
    backup::BackupReport report;
    report.target_dir = (dir / "Lab").string();
    report.index_path = (dir / "Lab" / "index.md").string();
    // One skipped entry is enough to make the run count as incomplete.
    if (!complete) report.skipped.push_back("Broken (b1)");
    co_return report;
  };
}

void run_once(const BackupSchedule& s, const fs::path& office, const RunBackup& run) {
  // A new runtime for each run, and block_on returns only when the run has ended, so callers can
  // look at the disk right away.
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  rt::block_on(runtime.executor(), run_scheduled_backup(s, office, run));
}

TEST(PrepareBackupDir, InsideTheOfficeIsRefusedAndASiblingCreated) {
  TempDir dir;
  fs::create_directories(dir / "office");
  ServeArgs args;
  // The result has two layers: the star opens the expected, and the empty optional inside means
  // that no backups are scheduled, which is not an error.
  EXPECT_FALSE(*prepare_backup_dir(args, dir / "office"));
  // The office itself, a directory below it that does not exist yet, and another spelling of the
  // office are refused alike.
  for (const fs::path& inside : {dir / "office", dir / "office" / "backups", dir / "office" / "."}) {
    args.backup_dir = inside.string();
    const auto refused = prepare_backup_dir(args, dir / "office");
    ASSERT_FALSE(refused) << inside;
    EXPECT_EQ(refused.error().status, kExitUnusable);
    // The message repeats the path as the user gave it, a trailing "/." included.
    EXPECT_EQ(refused.error().message, "--backup-dir " + inside.string() + " is inside the office. Put the backups beside it.");
  }
  // "office-backups" begins with the text "office" but is a sibling, so the check must compare
  // whole path components and not a text prefix.
  args.backup_dir = (dir / "office-backups" / "deep").string();
  args.backup_keep = 3;
  const auto schedule = prepare_backup_dir(args, dir / "office");
  ASSERT_TRUE(schedule && *schedule);
  EXPECT_EQ((*schedule)->keep, 3u);
  EXPECT_TRUE(fs::is_directory(dir / "office-backups" / "deep"));
}

TEST(BackupSchedule, PruningTable) {
  struct Case {
    std::vector<std::string> before;
    std::uint32_t keep;
    bool complete;
    std::size_t complete_after;   // complete backups left, the new one included
    std::size_t incomplete_after;
  };
  // The new backup counts towards keep: seven old ones plus the new one make eight, and with keep
  // 7 one goes. An incomplete run next to an older incomplete one leaves a single one and does not
  // touch the two complete ones. A complete run clears the incomplete ones.
  const std::vector<Case> cases = {
      {{}, 7, true, 1, 0},
      {{"20260101T000000Z", "20260102T000000Z"}, 0, true, 1, 0},  // keep 0 acts as 1
      {{"20260101T000000Z", "20260102T000000Z", "20260103T000000Z", "20260104T000000Z", "20260105T000000Z",
        "20260106T000000Z", "20260107T000000Z"},
       7, true, 7, 0},
      {{"20260101T000000Z", "20260102T000000Z", "20260103T000000Z.incomplete"}, 7, false, 2, 1},
      {{"20260101T000000Z.incomplete", "20260102T000000Z.incomplete"}, 7, true, 1, 0},
      {{"2026010T000000Z", "20260101T000000"}, 1, true, 1, 0},  // malformed stamps are not backups
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "office");
    const fs::path backups = dir / "backups";
    fs::create_directories(backups);
    for (const auto& stamp : c.before) fs::create_directories(backups / ("tavrin-backup-" + stamp));
    // Planted in each row, so that the sweep of leftovers is checked after complete and incomplete
    // runs alike.
    fs::create_directories(backups / "tavrin-backup-20250101T000000Z.partial");

    BackupSchedule s{backups, Seconds(3600), c.keep, ExportFormat::Markdown};
    run_once(s, dir / "office", fake_run(c.complete));

    std::size_t complete = 0, incomplete = 0, partial = 0;
    for (const auto& name : names_in(backups)) {
      // A complete name has 14 characters of prefix and 16 of stamp, 30 in all. The two malformed
      // stamps are one character short, giving 29, and are not counted here.
      if (!name.starts_with("tavrin-backup-") || name.size() < 30) continue;
      if (name.ends_with(".incomplete")) ++incomplete;
      else if (name.ends_with(".partial")) ++partial;
      else if (name.size() == 30) ++complete;
    }
    EXPECT_EQ(complete, c.complete_after) << c.keep << " " << c.before.size();
    EXPECT_EQ(incomplete, c.incomplete_after) << c.keep << " " << c.before.size();
    EXPECT_EQ(partial, 0u) << "a leftover partial backup is removed first";
  }
}

TEST(BackupSchedule, TheOldestCompleteOnesGo) {
  TempDir dir;
  fs::create_directories(dir / "office");
  const fs::path backups = dir / "backups";
  // Created out of order, so creation time disagrees with the stamps and pruning has to go by the
  // stamp. With keep 2, the stamps of 1 and 2 January go, while 3 January and the new backup stay.
  for (const char* stamp : {"20260103T000000Z", "20260101T000000Z", "20260102T000000Z"}) {
    fs::create_directories(backups / (std::string("tavrin-backup-") + stamp));
  }
  LogCapture capture;
  run_once({backups, Seconds(60), 2, ExportFormat::Json}, dir / "office", fake_run(true));
  const auto left = names_in(backups);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], "tavrin-backup-20260103T000000Z");
  EXPECT_TRUE(capture.contains("tavrin_host::backup", log::Level::Info,
                               "Removed the backup " + (backups / "tavrin-backup-20260101T000000Z").string()));
  // The fake report counts no case files, hence the 0. The path in the message is the directory as
  // it is named on disk after the run.
  const auto infos = capture.messages("tavrin_host::server::serve");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].starts_with("Backed up 0 case files and the index to " + (backups / left[1] / "Lab").string()))
      << infos[0];
}

TEST(BackupSchedule, AFailedRunKeepsEverything) {
  TempDir dir;
  fs::create_directories(dir / "office");
  const fs::path backups = dir / "backups";
  fs::create_directories(backups / "tavrin-backup-20260101T000000Z");
  LogCapture capture;
  const RunBackup failing = [](fs::path, ExportFormat) -> boost::asio::awaitable<std::expected<backup::BackupReport, std::string>> {
    co_return std::unexpected(std::string("Cannot read the list of case files: boom"));
  };
  // With keep 1 a successful run would have pruned the old backup. A failed one must leave it
  // alone, add no directory of its own and report the error through the log.
  run_once({backups, Seconds(60), 1, ExportFormat::Markdown}, dir / "office", failing);
  EXPECT_EQ(names_in(backups), std::vector<std::string>{"tavrin-backup-20260101T000000Z"});
  EXPECT_TRUE(capture.contains("tavrin_host::server::serve", log::Level::Error,
                               "The backup failed: Cannot read the list of case files: boom"));
}

TEST(BackupSchedule, FirstWait) {
  TempDir dir;
  const fs::path backups = dir / "backups";
  fs::create_directories(backups);
  const BackupSchedule s{backups, Seconds(24 * 3600), 7, ExportFormat::Markdown};
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(first_backup_wait(s, now).count(), 0) << "no backup yet";

  const fs::path newest = backups / "tavrin-backup-20260102T000000Z.incomplete";
  // This directory and the partial one have just been created, so their modification times are
  // about now. The expected 23 hours therefore show that the newest backup is picked by its stamp,
  // and that only then is its time read.
  fs::create_directories(backups / "tavrin-backup-20260101T000000Z");
  fs::create_directories(newest);
  fs::create_directories(backups / "tavrin-backup-20991231T000000Z.partial");  // not finished: not counted
  const auto hour_ago = std::chrono::system_clock::to_time_t(now) - 3600;
  const utimbuf times{hour_ago, hour_ago};
  ASSERT_EQ(::utime(newest.c_str(), &times), 0);
  const auto wait = first_backup_wait(s, now);
  // The interval is 24 hours and the newest backup, though incomplete, is one hour old, which
  // leaves 23. The second either way covers the fraction lost in whole-second file times.
  EXPECT_GE(wait.count(), 23 * 3600 - 1);
  EXPECT_LE(wait.count(), 23 * 3600 + 1);

  // One hour after now. Plain subtraction would give a wait of 25 hours, so a time in the future
  // counts as due at once.
  const utimbuf future{hour_ago + 7200, hour_ago + 7200};
  ASSERT_EQ(::utime(newest.c_str(), &future), 0);
  EXPECT_EQ(first_backup_wait(s, now).count(), 0) << "a time after now waits nothing";
}

}  // namespace
}  // namespace tavrin_host::server
