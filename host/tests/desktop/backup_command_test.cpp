/*
 * Drives the backup command the way the desktop page does, by name with JSON arguments, and checks
 * the JSON report or error text that comes back. The host must be started first; until then the
 * command is refused whatever its arguments. Case files that cannot be backed up are listed in a
 * successful report, while a bad format, a missing argument or an unusable target fails the whole
 * command.
 */
#include "desktop/backup_command.hpp"

#include "host_commands_fixture.hpp"
#include "office/folder.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
using testing::HostCommandsTest;

class BackupCommand : public HostCommandsTest {
 protected:
  void write_folders(const folder::FolderList& folders) {
    ASSERT_TRUE(folder::write_folders_file(run.office_dir / "folders.json", folders));
  }
  Answer back_up(std::string_view format, const fs::path& target) {
    return call("backup_all_folders", {{"format", format}, {"targetDir", target.string()}});
  }
};

// Keeps the order in which the object holds its keys. The checks expect an order that is not
// alphabetical, so they rely on a JSON type that preserves insertion order.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(BackupCommand, BacksUpEveryCaseFileAndTheIndexIntoTheChosenFolder) {
  start();
  write_folders({{"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL},
                 {"b2b2b2b2b2", "Food bank", "#c5d4be", 1735689600001ULL},
                 {"Not-An-Id", "Bad", "#c4ccd8", 1735689600002ULL}});
  // Neither this folder nor its parent exists yet; the run has to create both.
  const fs::path chosen = run.dir / "backups" / "not yet made";

  const auto report = back_up("md", chosen);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(keys(*report), (std::vector<std::string>{"targetDir", "exported", "skipped", "partial", "indexPath", "indexPartial"}));
  const fs::path office_folder = (*report)["targetDir"].get<std::string>();
  // The report names the office's own folder inside the chosen one, not the chosen folder itself.
  EXPECT_EQ(office_folder.parent_path(), chosen);
  EXPECT_TRUE(fs::is_directory(office_folder));
  ASSERT_EQ((*report)["exported"].size(), 2u);
  const Json& first = (*report)["exported"][0];
  EXPECT_EQ(keys(first), (std::vector<std::string>{"primaryPath", "folderId", "folderName"}));
  EXPECT_EQ(first["folderId"], "a1b2c3d4e5");
  EXPECT_EQ(first["folderName"], "Rent strike");
  const fs::path board_file = first["primaryPath"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(board_file));
  EXPECT_EQ(board_file.extension(), ".md");
  EXPECT_EQ((*report)["skipped"], Json::array({"Bad (Not-An-Id)"}));
  EXPECT_EQ((*report)["partial"], Json::array());
  // Checked first because the path is null when the index was not written, and reading null as a
  // string would throw.
  ASSERT_TRUE((*report)["indexPath"].is_string());
  EXPECT_TRUE(fs::is_regular_file((*report)["indexPath"].get<std::string>()));
  EXPECT_EQ((*report)["indexPartial"], false);

  // Again, as JSON, into the same folder.
  const auto again = back_up("json", chosen);
  ASSERT_TRUE(again) << again.error();
  // A second run reuses the same office folder, even in another format.
  EXPECT_EQ((*again)["targetDir"], (*report)["targetDir"]);
  const fs::path json_file = (*again)["exported"][0]["primaryPath"].get<std::string>();
  EXPECT_EQ(json_file.extension(), ".json");
  EXPECT_TRUE(Json::parse(tavrin_test::read_text(json_file)).is_object());
}

TEST_F(BackupCommand, CaseFilesThatAllFailStillAnswerAReport) {
  start();
  // Neither id is valid, so nothing can be exported. The answer is still a report, which lets the
  // page name what is missing.
  write_folders({{"Bad-1", "One", "#dcc4c4", 1ULL}, {"Bad-2", "Two", "#dcc4c4", 2ULL}});
  const auto report = back_up("markdown", run.dir / "out");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["exported"], Json::array());
  EXPECT_EQ((*report)["skipped"], Json::array({"One (Bad-1)", "Two (Bad-2)"}));
}

TEST_F(BackupCommand, Refusals) {
  // No host: said before the format is looked at.
  EXPECT_EQ(back_up("docx", run.dir / "out"), failure(kNotStarted));
  start();
  EXPECT_EQ(back_up("Markdown", run.dir / "out"), failure("unknown export format: Markdown"));
  // The format is checked before the disk is touched, so no target folder is left behind.
  EXPECT_FALSE(fs::exists(run.dir / "out"));
  tavrin_test::write_text(run.dir / "a file", "in the way");
  const auto blocked = back_up("md", run.dir / "a file");
  ASSERT_FALSE(blocked);
  // Only the start is compared, since the office's folder name and the system's reason follow the
  // slash.
  EXPECT_TRUE(blocked.error().starts_with("Cannot create " + (run.dir / "a file").string() + "/")) << blocked.error();
  // A NUL would cut the path short at the system: refused, nothing written.
  const std::string cut = (run.dir / "cut").string() + std::string(1, '\0') + "tail";
  // The error repeats the full path, NUL and tail included.
  EXPECT_EQ(back_up("md", cut), failure("Cannot create " + cut + ": Invalid argument (os error 22)"));
  EXPECT_FALSE(fs::exists(run.dir / "cut"));
  EXPECT_EQ(call("backup_all_folders", {{"targetDir", "/tmp"}}),
            failure("Command backup_all_folders is missing its argument format."));
}

}  // namespace
}  // namespace tavrin_host::desktop
