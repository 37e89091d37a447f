// Backups of a served office whose rooms are open and live, in both formats.
#include "backup/backup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "office/folder.hpp"
#include "office/manifest.hpp"
#include "rooms/room_eviction.hpp"
#include "rooms/rooms.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/room_host.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::backup {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using tavrin_test::LogCapture;
using tavrin_test::read_fixture;
using tavrin_test::read_text;
using tavrin_test::RoomHost;
using tavrin_test::TempDir;

// Used for both the snapshot and the eviction delay, so neither timer fires during a test and the
// rooms stay open and live while the backup runs.
constexpr auto kNever = std::chrono::hours(24);
constexpr std::string_view kTarget = "tavrin_host::backup";
// Has the same 24 characters as the time it replaces in a written document.
constexpr const char* kGoldenTime = "2026-02-03T04:05:06.789Z";

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  tavrin_test::write_text(path, text);
}

// A set, because directory order is not fixed. It looks one level deep and throws if the folder is
// missing, so a folder that was never written fails the test.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

// The export time a written document holds, replaced by the golden files' one.
std::string golden_time_md(std::string text) {
  // The marker is 10 characters long, so the time starts at at + 10 and runs for 24. Text without
  // the marker comes back unchanged and then fails the comparison with the golden file.
  const auto at = text.find("_Exported ");
  if (at == std::string::npos) return text;
  return text.replace(at + 10, 24, kGoldenTime);
}
std::string golden_time_json(const std::string& text) {
  // Parsing only finds the timestamp; the replacement is made in the raw text. That way the
  // comparison still covers key order and whitespace, which writing the parsed value out again
  // would lose.
  const auto stamp = nlohmann::json::parse(text).at("timestamp").get<std::string>();
  return replace_all(text, stamp, kGoldenTime);
}

// An office served by a live room host, with the backup target in a temp directory of its own.
// Tests fill the office first, then call back_up, which blocks until the run has ended. `h` is
// declared before `manifest` and is ready when the constructor body reads its office id.
class Backup : public testing::Test {
 protected:
  Backup() {
    office::OfficeManifest stored;
    stored.id = h.office.id;
    // Becomes the name of the folder the backup makes inside the target, apostrophe and space
    // included.
    stored.name = "Tenants' Union";
    manifest = std::make_shared<office::SharedManifest>(stored);
  }

  const fs::path& office_dir() { return h.office.root; }

  void write_folders(const folder::FolderList& folders) {
    // A failed ASSERT in a helper leaves only the helper, not the test that called it.
    ASSERT_TRUE(folder::write_folders_file(office_dir() / "folders.json", folders));
  }

  // Opens the room as a device would and applies `update` to its live document.
  void load_live(RoomId room, std::string update) {
    // Runs the coroutine to its end before returning, so capturing by reference is fine. Failures
    // use EXPECT and co_return because ASSERT expands to a plain return, which a coroutine cannot
    // contain. The write lock is taken before the document is changed and held until the coroutine
    // ends.
    h.run([&]() -> awaitable<void> {
      RoomId id = room;
      auto opened = co_await open_room(std::move(id), h.rooms(), h.office, true);
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
      if (!opened) co_return;
      auto guard = co_await (*opened)->doc->lock.write();
      const std::vector<std::uint8_t> bytes(update.begin(), update.end());
      EXPECT_TRUE((*opened)->doc->doc.apply_update_v1(bytes));
    }());
  }

  std::expected<BackupReport, std::string> back_up(const fs::path& target, ExportFormat format) {
    // Starts as an error, so a run that never assigns its result cannot pass for a success.
    std::expected<BackupReport, std::string> report = std::unexpected(std::string("not run"));
    h.run([&]() -> awaitable<void> {
      BackupOffice office{office_dir(), h.office.id, manifest};
      fs::path into = target;
      report = co_await run_backup(std::move(into), h.host, std::move(office), format);
    }());
    return report;
  }

  // The office of the tests: case files with clashing, reserved, blank and bad names, a board with
  // every record kind and its media, a board that cannot read one stored change, and the index.
  void make_office() {
    // "rent strike" clashes with "Rent strike" when case is ignored, "Index.md" with the index's
    // own file, and " .. " leaves no usable folder name. "Not-An-Id" is refused as a room id. The
    // third and fifth get no content, so they are backed up as empty boards.
    write_folders({
        {"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL},
        {"b2b2b2b2b2", "rent strike", "#c5d4be", 1735689600001ULL},
        {"c3c3c3c3c3", "Index.md", "#c4ccd8", 1735689600002ULL},
        {"Not-An-Id", "Bad", "#c4ccd8", 1735689600003ULL},
        {"p1p1p1p1p1", "Partial", "#c4ccd8", 1735689600004ULL},
        {"e5e5e5e5e5", " .. ", "#c4ccd8", 1735689600005ULL},
    });
    // The upper-case extensions are deliberate: the backup writes them in lower case. Images and
    // files sit in separate folders here but end up together in one media folder.
    const fs::path media = office_dir() / "boards/a1b2c3d4e5/media";
    put(media / "images/k2k2k2k2k2.JPG", "lobby");
    put(media / "images/k2k2k2k2k2.board.jpg", "preview");
    put(media / "images/m4m4m4m4m4.png", "map");
    put(media / "files/d5d5d5d5d5.pdf", "lease");
    put(office_dir() / "index/media/images/p6p6p6p6p6.JPG", "portrait");
    put(office_dir() / "index/media/files/x1x1x1x1x1.pdf", "file");

    load_live(RoomId::board("a1b2c3d4e5"), read_fixture("export/rich-board.yjs"));
    load_live(RoomId::board("b2b2b2b2b2"), read_fixture("web/board-all-kinds.yjs"));
    load_live(RoomId::index(), read_fixture("export/index.yjs"));
    const RoomId partial = RoomId::board("p1p1p1p1p1");
    const auto updates = tavrin_test::object_updates({{"kept", "yes"}});
    // Both rows go straight into the store, before the room is first opened. The first is a valid
    // change; the three 0xff bytes of the second cannot be read as one. The room still opens with
    // the first, which makes this board partial and not skipped.
    h.put(partial, partial.text() + "|u|0000000000000100|00000001", updates[0]);
    h.put(partial, partial.text() + "|u|0000000000000200|00000001", std::string("\xff\xff\xff", 3));
  }

  RoomHost h{RoomConfig{.snapshot_delay = kNever, .eviction_delay = kNever}};
  std::shared_ptr<office::SharedManifest> manifest;
  TempDir target;
};

TEST_F(Backup, MarkdownOfALiveOffice) {
  make_office();
  LogCapture log;
  auto report = back_up(target / "out", ExportFormat::Markdown);
  ASSERT_TRUE(report) << report.error();

  const fs::path office = target / "out/Tenants' Union";
  EXPECT_EQ(report->target_dir, office.string());
  // Follows the order of folders.json, without the refused id. The partial board counts as
  // exported and is listed again under partial. For " .. " the path falls back to the id, while
  // the reported name stays as stored.
  const std::vector<ExportedCaseFile> exported{
      {(office / "Rent strike/Rent strike.md").string(), "a1b2c3d4e5", "Rent strike"},
      {(office / "rent strike (b2b2b2b2b2)/rent strike (b2b2b2b2b2).md").string(), "b2b2b2b2b2", "rent strike"},
      {(office / "Index.md (c3c3c3c3c3)/Index.md (c3c3c3c3c3).md").string(), "c3c3c3c3c3", "Index.md"},
      {(office / "Partial/Partial.md").string(), "p1p1p1p1p1", "Partial"},
      {(office / "e5e5e5e5e5/e5e5e5e5e5.md").string(), "e5e5e5e5e5", " .. "},
  };
  EXPECT_EQ(report->exported, exported);
  EXPECT_EQ(report->skipped, (std::vector<std::string>{"Bad (Not-An-Id)"}));
  EXPECT_EQ(report->partial, (std::vector<std::string>{"Partial (p1p1p1p1p1)"}));
  EXPECT_EQ(report->index_path, (office / "index.md").string());
  EXPECT_FALSE(report->index_partial);
  EXPECT_EQ(describe_backup(*report), "The backup in " + office.string() +
                                          " is incomplete. It does not hold all of: Bad (Not-An-Id), Partial (p1p1p1p1p1)");

  // "Bad" is present although it was skipped: its folder is made before the snapshot fails and
  // then stays empty.
  EXPECT_EQ(names_in(office), (std::set<std::string>{"Rent strike", "rent strike (b2b2b2b2b2)", "Index.md (c3c3c3c3c3)",
                                                     "Bad", "Partial", "e5e5e5e5e5", "index.md", "index-media"}));
  EXPECT_EQ(golden_time_md(read_text(office / "Rent strike/Rent strike.md")), read_fixture("export/rich-board.md"));
  EXPECT_EQ(names_in(office / "Rent strike/media"),
            (std::set<std::string>{"k2k2k2k2k2.jpg", "k2k2k2k2k2.board.jpg", "m4m4m4m4m4.png", "d5d5d5d5d5.pdf"}));
  EXPECT_EQ(read_text(office / "Rent strike/media/k2k2k2k2k2.jpg"), "lobby");
  // The golden file was written for another id and title, so those two places are adapted first.
  // The rest must match byte for byte.
  EXPECT_EQ(golden_time_md(read_text(office / "rent strike (b2b2b2b2b2)/rent strike (b2b2b2b2b2).md")),
            replace_all(replace_all(read_fixture("export/board-all-kinds.md"), "folder id `a1b2c3d4e5`", "folder id `b2b2b2b2b2`"),
                        "# Rent strike\n", "# rent strike\n"));
  // A board without media files gets no media folder at all.
  EXPECT_FALSE(fs::exists(office / "rent strike (b2b2b2b2b2)/media"));
  EXPECT_TRUE(names_in(office / "Bad").empty());
  EXPECT_EQ(golden_time_md(read_text(office / "index.md")), read_fixture("export/index.md"));
  EXPECT_EQ(names_in(office / "index-media"), (std::set<std::string>{"p6p6p6p6p6.jpg", "x1x1x1x1x1.pdf"}));
  // Position 0 means the document starts with its heading and then the export line. The rest is
  // not compared here.
  EXPECT_EQ(read_text(office / "Partial/Partial.md").find("# Partial\n\n_Exported "), 0u);

  // The whole list is compared, so the order counts and further messages from this target would
  // fail the test.
  EXPECT_EQ(log.messages(kTarget),
            (std::vector<std::string>{
                "Cannot back up Bad (Not-An-Id): Failed to snapshot folder state: not a folder id",
                "The host cannot read every change stored for Partial (p1p1p1p1p1). The backup holds the rest.",
            }));
  for (const auto& record : log.records()) {
    if (record.target == kTarget) {
      EXPECT_EQ(record.level, log::Level::Warn) << record.message;
    }
  }
}

TEST_F(Backup, JsonOfALiveOfficeAndTwoRunsIntoOneTarget) {
  make_office();
  // Put in place before the first run, in the very folder that run writes to. It has to survive
  // both runs, so a backup may overwrite its own files but not clear the folder.
  put(target / "out/Tenants' Union/Rent strike/left-over.txt", "kept");
  auto report = back_up(target / "out", ExportFormat::Json);
  ASSERT_TRUE(report) << report.error();
  const fs::path office = target / "out/Tenants' Union";
  EXPECT_EQ(report->exported.size(), 5u);
  EXPECT_EQ(report->exported[0].primary_path, (office / "Rent strike/Rent strike.json").string());
  EXPECT_EQ(report->index_path, (office / "index.json").string());
  EXPECT_EQ(names_in(office), (std::set<std::string>{"Rent strike", "rent strike (b2b2b2b2b2)", "Index.md (c3c3c3c3c3)",
                                                     "Bad", "Partial", "e5e5e5e5e5", "index.json", "index-media"}));
  const std::string board = read_text(office / "Rent strike/Rent strike.json");
  EXPECT_EQ(golden_time_json(board), read_fixture("export/rich-board.json"));
  EXPECT_EQ(golden_time_json(read_text(office / "index.json")), read_fixture("export/index.json"));

  // The live document changed since: the next run holds the change and rewrites in place.
  h.run([&]() -> awaitable<void> {
    RoomId id = RoomId::board("a1b2c3d4e5");
    auto room = co_await open_room(std::move(id), h.rooms(), h.office, false);
    EXPECT_TRUE(room);
    if (room) co_await tavrin_test::edit(**room, "late-1", "added");
  }());
  auto again = back_up(target / "out", ExportFormat::Json);
  ASSERT_TRUE(again);
  // The same paths again: names taken by an earlier run do not count as clashes, so no id is
  // appended.
  EXPECT_EQ(again->exported, report->exported);
  const auto rewritten = nlohmann::json::parse(read_text(office / "Rent strike/Rent strike.json"));
  // Looks for the value anywhere in the list, since the place of the new object is not fixed.
  bool found = false;
  for (const auto& object : rewritten.at("objects")) found = found || object == "added";
  EXPECT_TRUE(found);
  EXPECT_EQ(read_text(office / "Rent strike/left-over.txt"), "kept");
}

TEST_F(Backup, WithoutAWebSocketServerEveryCaseFileIsSkipped) {
  make_office();
  // Comes after make_office, which needs the server to open its rooms. From here on no snapshot
  // can be taken, yet the run still returns a report and not an error.
  h.host.served.reset();
  LogCapture log;
  auto report = back_up(target / "out", ExportFormat::Markdown);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->exported.empty());
  // All six entries are skipped, the bad id among them.
  EXPECT_EQ(report->skipped.size(), 6u);
  EXPECT_FALSE(report->index_path);
  EXPECT_TRUE(log.contains(kTarget, log::Level::Warn,
                           "Cannot back up Rent strike (a1b2c3d4e5): Failed to snapshot folder state: WebSocket server not started"));
  EXPECT_TRUE(log.contains(kTarget, log::Level::Warn, "Cannot back up the index: Failed to snapshot the index: WebSocket server not started"));
}

TEST_F(Backup, NoCaseFileListStillWritesTheIndex) {
  // This test writes no folders.json. A missing list counts as an empty one, and a backup of zero
  // case files plus the index is complete.
  load_live(RoomId::index(), read_fixture("export/index.yjs"));
  auto report = back_up(target / "out", ExportFormat::Markdown);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->exported.empty());
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_TRUE(report->complete());
  EXPECT_EQ(describe_backup(*report), "Backed up 0 case files and the index to " + (target / "out/Tenants' Union").string());
  EXPECT_FALSE(fs::exists(target / "out/Tenants' Union/index-media"));
}

TEST_F(Backup, RunFailures) {
  // Cut-off JSON. Unlike a missing list, an unreadable one stops the run, as otherwise the backup
  // would silently lack every case file.
  put(office_dir() / "folders.json", "[{");
  auto unreadable = back_up(target / "out", ExportFormat::Markdown);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Cannot read the list of case files: ")) << unreadable.error();

  // Replaces the broken list, so the next run gets past reading it and fails at the target
  // instead.
  write_folders({});
  put(target / "file", "x");
  auto blocked = back_up(target / "file", ExportFormat::Markdown);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Cannot create " + (target / "file/Tenants' Union").string() + ": Not a directory (os error 20)");
}

TEST_F(Backup, ATargetInsideABoardsMediaCopiesNothingOntoItself) {
  make_office();
  // The target lies inside the folder whose media is being copied, so the backup writes into its
  // own source. The second run also finds the output of the first there; both must export all five
  // boards without a failed copy.
  const fs::path inside = office_dir() / "boards/a1b2c3d4e5/media/images/backups";
  LogCapture log;
  for (int run = 0; run < 2; ++run) {
    auto report = back_up(inside, ExportFormat::Markdown);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->exported.size(), 5u) << run;
  }
  const fs::path copied = inside / "Tenants' Union/Rent strike/media";
  EXPECT_EQ(read_text(copied / "k2k2k2k2k2.jpg"), "lobby");
  EXPECT_EQ(read_text(office_dir() / "boards/a1b2c3d4e5/media/images/k2k2k2k2k2.JPG"), "lobby");
  for (const auto& message : log.messages(kTarget)) EXPECT_EQ(message.find("Failed to copy"), std::string::npos) << message;
}

TEST(BackupFolderNames, ClashesReservedNamesAndLengths) {
  // The longest name allowed here. The second board of that name is cut so that the id still fits:
  // 51 characters plus the 13 of " (h8h8h8h8h8)" make 64 again.
  const std::string long_name(64, 'x');
  const folder::FolderList folders{
      {"a1", "Notes", "", 1},       {"b2", "notes", "", 2},       {"c3", "Index.md", "", 3},
      {"d4", "INDEX-MEDIA", "", 4}, {"e5", "", "", 5},            {"f6", " .. ", "", 6},
      {"g7g7g7g7g7", long_name, "", 7}, {"h8h8h8h8h8", long_name, "", 8}, {"i9", "Notes (b2)", "", 9},
      {"j0", "Ärger", "", 10},      {"k1", "ärger", "", 11},
  };
  // Names are given in list order and the first comer keeps its own. A generated name is taken as
  // well: "notes (b2)" forces the later "Notes (b2)" to become "Notes (b2) (i9)". Case is ignored
  // beyond ASCII too, so "ärger" clashes with "Ärger".
  EXPECT_EQ(backup_folder_names(folders),
            (std::vector<std::string>{"Notes", "notes (b2)", "Index.md (c3)", "INDEX-MEDIA (d4)", "e5", "f6", long_name,
                                      std::string(51, 'x') + " (h8h8h8h8h8)", "Notes (b2) (i9)", "Ärger", "ärger (k1)"}));
}

}  // namespace
}  // namespace tavrin_host::backup
