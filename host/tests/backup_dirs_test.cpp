/*
 * Covers how backup folders are recognised by name, listed, sorted, removed and described to the
 * user. A name counts only with the exact prefix, a well-shaped stamp and at most one known
 * suffix, and the entry itself must be a real directory. The listings come back without a promised
 * order, so callers sort them before comparing. Removal works on the path as given and reports
 * through the log instead of a return value, which is why those tests read a log capture.
 */
#include "backup/dirs.hpp"

#include <gtest/gtest.h>

#include "backup/report.hpp"
#include "export/format.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::backup {
namespace {

namespace fs = std::filesystem;
using tavrin_test::LogCapture;
using tavrin_test::TempDir;

// Makes the parent folders first, so a nested path works in a fresh temp directory. The qualified
// call is needed: without it the function would call itself.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  tavrin_test::write_text(path, text);
}

// Takes the paths by value, so sorting never touches the caller's list. Pass false only where the
// order cannot matter, as with a list of one name.
std::vector<std::string> names(std::vector<fs::path> paths, bool sort) {
  if (sort) sort_backup_paths(paths);
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(BackupStamp, ShapeOnly) {
  // Eight digits, a capital T, six digits and a capital Z are required, but the digits are not
  // checked as a date: month 13, day 99 at 99:99:99 passes.
  const std::pair<const char*, bool> cases[] = {
      {"20250102T030405Z", true},   {"20251399T999999Z", true},   {"20250102t030405Z", false},
      {"20250102T030405z", false},  {"20250102T03040Z", false},   {"20250102T0304050Z", false},
      {"2025010aT030405Z", false},  {"20250102-030405Z", false},  {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_backup_stamp(text), ok) << text;
}

TEST(BackupListing, OnlyDirectoriesOfTheRightNames) {
  TempDir dir;
  // Near misses of a good name: dashes in the date, wrong case in prefix, T or suffix, text after
  // the suffix, and a byte that is not valid UTF-8 where a digit belongs. The last one also shows
  // that a listing copes with names that are not text.
  for (const char* name : {"tavrin-backup-20250102T030405Z", "tavrin-backup-20250101T235959Z.incomplete",
                           "tavrin-backup-20250103T000000Z.partial", "tavrin-backup-2025-01-05",
                           "tavrin-backup-20251399T999999Z", "TAVRIN-BACKUP-20250106T000000Z",
                           "tavrin-backup-20250107T000000Z.incomplete.old", "tavrin-backup-20250108t000000Z",
                           "tavrin-backup-20250109T000000Z.INCOMPLETE", "tavrin-backup-2025011\xffT000000Z"}) {
    fs::create_directories(dir / name);
  }
  // A plain file and a link to a real backup, both with perfect names. Neither shows up below, so
  // the entry itself is judged and links are not followed.
  write_text(dir / "tavrin-backup-20250104T000000Z", "a file");
  fs::create_directory_symlink(dir / "tavrin-backup-20250102T030405Z", dir / "tavrin-backup-20250110T000000Z");

  EXPECT_EQ(names(complete_backups(dir.path()), true),
            (std::vector<std::string>{"tavrin-backup-20250102T030405Z", "tavrin-backup-20251399T999999Z"}));
  // Finished means complete or `.incomplete`; a `.partial` folder is in neither list and has to be
  // asked for by its suffix.
  EXPECT_EQ(names(finished_backups(dir.path()), true),
            (std::vector<std::string>{"tavrin-backup-20250101T235959Z.incomplete", "tavrin-backup-20250102T030405Z",
                                      "tavrin-backup-20251399T999999Z"}));
  EXPECT_EQ(names(list_backups(dir.path(), kPartialSuffix), false),
            (std::vector<std::string>{"tavrin-backup-20250103T000000Z.partial"}));
  EXPECT_EQ(names(list_backups(dir.path(), kIncompleteSuffix), false),
            (std::vector<std::string>{"tavrin-backup-20250101T235959Z.incomplete"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_backups(dir / "missing", kPartialSuffix).empty());
  EXPECT_TRUE(complete_backups(dir / "missing").empty());
}

TEST(BackupListing, SortsByComponentBytesStably) {
  std::vector<fs::path> paths{"/b/tavrin-backup-20250102T000000Z.incomplete", "/b/tavrin-backup-20250102T000000Z",
                              "/b/tavrin-backup-20250101T000000Z", "/a/z", "/a.b/c", "/a/z"};
  // Comparing component by component puts /a/z before /a.b/c, since "a" is a prefix of "a.b".
  // Comparing whole strings would turn them round, because '.' sorts before '/'. For the same
  // stamp, the bare name comes before the one with a suffix.
  sort_backup_paths(paths);
  EXPECT_EQ(paths, (std::vector<fs::path>{"/a/z", "/a/z", "/a.b/c", "/b/tavrin-backup-20250101T000000Z",
                                          "/b/tavrin-backup-20250102T000000Z",
                                          "/b/tavrin-backup-20250102T000000Z.incomplete"}));
}

TEST(RemoveBackup, RemovesTheTreeWithoutFollowingLinks) {
  TempDir dir;
  LogCapture log;
  const fs::path backup = dir / "tavrin-backup-20250102T030405Z";
  write_text(dir / "kept/file.txt", "kept");
  write_text(backup / "Office/index.md", "x");
  // The link leads out of the backup to a folder that must survive. Only the link may be deleted,
  // not what it points to.
  fs::create_directory_symlink(dir / "kept", backup / "Office/link");
  remove_backup(backup);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(tavrin_test::read_text(dir / "kept/file.txt"), "kept");
  EXPECT_EQ(log.messages("tavrin_host::backup"), (std::vector<std::string>{"Removed the backup " + backup.string()}));
  EXPECT_TRUE(log.contains("tavrin_host::backup", log::Level::Info, "Removed the backup " + backup.string()));

  // The first removal's message has to be cleared, as the next check expects an empty log:
  // removing a path that is already gone is silent, neither a success nor a warning.
  log.clear();
  remove_backup(backup);
  EXPECT_TRUE(log.messages("tavrin_host::backup").empty());

  // A link named like a backup goes, its target stays.
  fs::create_directory_symlink(dir / "kept", backup);
  remove_backup(backup);
  // Looks at the link itself. A plain exists() follows links, so it would also report a dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  EXPECT_TRUE(fs::exists(dir / "kept/file.txt"));
}

TEST(RemoveBackup, AFailureIsAWarning) {
  TempDir dir;
  LogCapture log;
  write_text(dir / "file", "x");
  // The parent is a regular file, so the system answers "Not a directory". Unlike a missing path,
  // this is logged as a warning, and the call still returns normally.
  const fs::path path = dir / "file/tavrin-backup-20250102T030405Z";
  remove_backup(path);
  EXPECT_TRUE(log.contains("tavrin_host::backup", log::Level::Warn,
                           "Cannot remove the backup " + path.string() + ": Not a directory (os error 20)"))
      << (log.messages("tavrin_host::backup").empty() ? "" : log.messages("tavrin_host::backup")[0]);
}

TEST(DescribeBackup, CompleteAndIncompleteReports) {
  BackupReport report;
  report.target_dir = "/b/tavrin-backup-20250102T030405Z/Tenants";
  report.exported = {{"/x/a.md", "a1", "A"}, {"/x/b.md", "b1", "B"}, {"/x/c.md", "c1", "C"}};
  report.index_path = "/x/index.md";
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(describe_backup(report), "Backed up 3 case files and the index to /b/tavrin-backup-20250102T030405Z/Tenants");

  // A missing index path alone makes the report incomplete, even with all three case files
  // exported.
  BackupReport no_index = report;
  no_index.index_path.reset();
  EXPECT_EQ(describe_backup(no_index),
            "The backup in /b/tavrin-backup-20250102T030405Z/Tenants is incomplete. It does not hold all of: the index");

  // The names are joined in a fixed order: skipped, partial, then the index. Here the index file
  // was written but is partial, and it is named just like a missing one.
  BackupReport mixed = report;
  mixed.skipped = {"Repairs (r1)"};
  mixed.partial = {"Rent (a1)"};
  mixed.index_partial = true;
  EXPECT_EQ(describe_backup(mixed), "The backup in /b/tavrin-backup-20250102T030405Z/Tenants is incomplete. It does not "
                                    "hold all of: Repairs (r1), Rent (a1), the index");
}

TEST(ExportFormatNames, ExactNamesOnly) {
  EXPECT_EQ(parse_export_format("markdown"), ExportFormat::Markdown);
  EXPECT_EQ(parse_export_format("md"), ExportFormat::Markdown);
  EXPECT_EQ(parse_export_format("json"), ExportFormat::Json);
  // Neither case nor surrounding space is forgiven, and the error repeats the input unchanged.
  for (const char* text : {"Markdown", "JSON", " md", ""}) {
    auto parsed = parse_export_format(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("unknown export format: ") + text);
  }
}

}  // namespace
}  // namespace tavrin_host::backup
