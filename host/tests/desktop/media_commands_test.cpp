/*
 * Runs the media import and save commands on a real office folder and compares the answers, the
 * files on disk and the log. Sources are made under the run's "picked" directory and imported by
 * path; the copy is then looked for under boards/FOLDER/media/KIND or index/media/KIND, named by
 * the id in the answer. The commands need a running host, so their tests call start() first,
 * except the one that expects the refusal. The name and scope helpers are tested at the end
 * without a host.
 */
#include "desktop/media_commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "host_commands_fixture.hpp"
#include "media_support/image_files.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;
using testing::HostCommandsTest;
using tavrin_host::log::Level;

media_test::Rgba gradient(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint16_t>(x % 256), static_cast<std::uint16_t>(y % 256), 90, 255};
}

// The length test also keeps an empty text out, which the search for a foreign character alone
// would let through.
bool is_new_id(const std::string& id) {
  return id.size() == 10 && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

class MediaCommands : public HostCommandsTest {
 protected:
  // Names a path only; a test has to create the "picked" directory before it writes there.
  fs::path source(const std::string& name) { return run.dir / "picked" / name; }
  fs::path office() const { return run.office_dir; }

  // For imports that are meant to succeed: no folder means the index command, and a failure
  // throws, so the test ends there instead of going on without an id. Expected failures go through
  // call() directly.
  Json import(const std::optional<std::string>& folder, const fs::path& file) {
    auto answer = folder ? call("import_media", {{"folderId", *folder}, {"filePath", file.string()}})
                         : call("import_index_media", {{"filePath", file.string()}});
    if (!answer) throw std::runtime_error("import failed: " + answer.error());
    return *answer;
  }
};

TEST_F(MediaCommands, ImportsStoreLikeUploadsWithPreviews) {
  start();
  fs::create_directories(run.dir / "picked");
  media_test::write_jpeg_file(source("Lobby.JPG"), 3000, 1500, gradient);
  media_test::write_png_file(source("map.png"), 120, 80, gradient);
  tavrin_test::write_text(source("notes"), "no extension");
  tavrin_test::write_text(source("drawing.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  tavrin_test::write_text(source("empty.txt"), "");
  tavrin_test::write_text(source("clip.mp4"), "not really a film");

  struct Case {
    std::optional<std::string> folder;  // none: the index
    std::string file;
    std::string kind, mime, extension;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> preview;
  };
  // Previews keep the proportions: 3000 x 1500 becomes 2048 x 1024 on a board and 640 x 320 in the
  // index, while 120 x 80 is small enough to get none. The type follows the name, not the
  // contents: the text in clip.mp4 is stored as a video, a name without an extension becomes
  // application/octet-stream, and the capitals of .JPG are lowered in the stored name but kept in
  // fileName.
  const std::vector<Case> cases = {
      {"a1b2c3", "Lobby.JPG", "images", "image/jpeg", ".jpg", std::pair{2048u, 1024u}},
      {std::nullopt, "Lobby.JPG", "images", "image/jpeg", ".jpg", std::pair{640u, 320u}},
      {"a1b2c3", "map.png", "images", "image/png", ".png", std::nullopt},
      {"a1b2c3", "notes", "files", "application/octet-stream", "", std::nullopt},
      {"a1b2c3", "drawing.svg", "images", "image/svg+xml", ".svg", std::nullopt},
      {std::nullopt, "empty.txt", "files", "text/plain; charset=utf-8", ".txt", std::nullopt},
      {"zz9", "clip.mp4", "videos", "video/mp4", ".mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.folder ? " on a board" : " in the index"));
    const Json item = import(c.folder, source(c.file));
    ASSERT_TRUE(is_new_id(item["id"])) << item;
    const std::string id = item["id"];
    const std::uintmax_t size = fs::file_size(source(c.file));
    // Compared as text, so the order of the keys counts too.
    EXPECT_EQ(item.dump(), Json({{"id", id}, {"kind", c.kind}, {"fileName", c.file}, {"mime", c.mime}, {"size", size}}).dump());
    const fs::path dir = c.folder ? office() / "boards" / *c.folder / "media" / c.kind : office() / "index/media" / c.kind;
    const fs::path stored = dir / (id + c.extension);
    ASSERT_TRUE(fs::is_regular_file(stored));
    // The copy is byte for byte the source; an image is not encoded again on its way in.
    EXPECT_EQ(media_test::read_bytes(stored), media_test::read_bytes(source(c.file)));
    // A preview lies beside its copy under the same id, in the index as on a board.
    const fs::path preview = dir / (id + ".board.jpg");
    if (c.preview) {
      ASSERT_TRUE(fs::exists(preview));
      const auto decoded = media_test::read_jpeg_file(preview);
      EXPECT_EQ(std::pair(decoded.width, decoded.height), *c.preview);
    } else {
      EXPECT_FALSE(fs::exists(preview));
    }
  }

  // The same file twice: two copies under two ids.
  const Json again = import("a1b2c3", source("map.png"));
  const Json twice = import("a1b2c3", source("map.png"));
  // The id does not come from the contents or the name, so a second import cannot replace the
  // first.
  EXPECT_NE(again["id"], twice["id"]);
  EXPECT_TRUE(fs::exists(office() / "boards/a1b2c3/media/images" / (again["id"].get<std::string>() + ".png")));
  EXPECT_TRUE(fs::exists(office() / "boards/a1b2c3/media/images" / (twice["id"].get<std::string>() + ".png")));

  // The log names a board scope with the word Folder, the same text import_scope_text gives in the
  // last test.
  EXPECT_TRUE(logs.contains("app_lib", Level::Info,
                            "import_media request scope=Folder(SegmentId(\"a1b2c3\")) file_path=" + source("map.png").string()));
  EXPECT_TRUE(logs.contains("app_lib", Level::Info, "import_media request scope=Index file_path=" + source("empty.txt").string()));
}

TEST_F(MediaCommands, ImportsTakeFilesOfAnySize) {
  start();
  fs::create_directories(run.dir / "picked");
  const fs::path big = source("archive.zip");
  { std::ofstream(big) << "PK"; }
  // Growing the file fills it with zeros, which spares the test from writing 105 x 1,048,576 =
  // 110,100,480 bytes itself.
  fs::resize_file(big, 105ULL * 1024 * 1024);  // past the upload limit
  const Json item = import("b0b0", big);
  EXPECT_EQ(item["size"], 105ULL * 1024 * 1024);
  EXPECT_EQ(item["mime"], "application/zip");
  EXPECT_EQ(fs::file_size(office() / "boards/b0b0/media/files" / (item["id"].get<std::string>() + ".zip")), 105ULL * 1024 * 1024);
}

TEST_F(MediaCommands, ImportFailuresLeaveNoCopy) {
  start();
  fs::create_directories(run.dir / "picked");
  tavrin_test::write_text(source("ok.txt"), "fine");

  // Empty, one character too long, a capital letter and a hyphen. The import further down with 64
  // letters shows that 64 is still allowed.
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("Abc"), std::string("a-b")}) {
    EXPECT_EQ(call("import_media", {{"folderId", id}, {"filePath", source("ok.txt").string()}}), failure(kNoCaseFile)) << id;
  }
  // These ids are refused before the request is logged, unlike a source that cannot be read, which
  // leaves its request line.
  EXPECT_TRUE(logs.messages("app_lib").empty());
  EXPECT_EQ(call("import_media", {{"folderId", std::string(64, 'a')}, {"filePath", source("ok.txt").string()}})->at("size"), 4);

  // A source that does not open: nothing is made, only the request is logged.
  logs.clear();
  const fs::path missing = source("gone.png");
  EXPECT_EQ(call("import_media", {{"folderId", "c0c0"}, {"filePath", missing.string()}}),
            failure("Cannot read the file: No such file or directory (os error 2)"));
  // The source is opened before any folder is made, so a wrong path leaves no trace in the office.
  EXPECT_FALSE(fs::exists(office() / "boards/c0c0"));
  EXPECT_EQ(logs.messages("app_lib").size(), 1u);

  // A directory opens but does not read: the empty copy goes, the folder stays, the failure is logged.
  const fs::path folder = run.dir / "picked";
  EXPECT_EQ(call("import_index_media", {{"filePath", folder.string()}}),
            failure("Cannot read the file: Is a directory (os error 21)"));
  // The name "picked" has no extension, so the import goes to files, as "notes" does in the first
  // test.
  EXPECT_TRUE(fs::is_directory(office() / "index/media/files"));
  EXPECT_TRUE(fs::is_empty(office() / "index/media/files"));
  EXPECT_TRUE(logs.contains("app_lib", Level::Error,
                            "import_media failed src=" + folder.string() + " err=Cannot read the file: Is a directory (os error 21)"));

  // A media folder that cannot be made.
  fs::create_directories(office() / "boards/d0d0");
  // A plain file stands where the media directory should be. Only the start of the sentence is
  // compared below, as the system's reason follows it.
  tavrin_test::write_text(office() / "boards/d0d0/media", "in the way");
  const auto blocked = call("import_media", {{"folderId", "d0d0"}, {"filePath", source("ok.txt").string()}});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Cannot write the copy: ")) << blocked.error();

  // A NUL would name another file at the system: refused, nothing read.
  EXPECT_EQ(call("import_media", {{"folderId", "f0f0"}, {"filePath", source("ok.txt").string() + std::string(1, '\0') + "x"}}),
            failure("Cannot read the file: Invalid argument (os error 22)"));
  // The part before the NUL names a file that exists, so importing by the shortened path would
  // have succeeded and made this folder.
  EXPECT_FALSE(fs::exists(office() / "boards/f0f0"));

  // The bridge reads the arguments in order.
  EXPECT_EQ(call("import_media", Json::object()), failure("Command import_media is missing its argument folderId."));
  // A number is refused, not turned into text.
  EXPECT_EQ(call("import_media", {{"folderId", "abc"}, {"filePath", 7}}),
            failure("Command import_media: the argument filePath must be a text."));
}

TEST_F(MediaCommands, SaveCopyWritesTheStoredFileNeverThePreview) {
  start();
  fs::create_directories(run.dir / "picked");
  // At 2600 pixels the image is wider than the 2048 of a board preview, so a preview is made and
  // the command has a wrong file it could pick.
  media_test::write_jpeg_file(source("wall.jpg"), 2600, 900, gradient);
  const Json item = import("e0e0", source("wall.jpg"));
  const std::string id = item["id"];
  const fs::path stored = office() / "boards/e0e0/media/images" / (id + ".jpg");
  ASSERT_TRUE(fs::exists(office() / "boards/e0e0/media/images" / (id + ".board.jpg")));
  // Mode 0640 is set on the stored file, so that the check after the save has a definite mode to
  // find on the copy.
  fs::permissions(stored, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const fs::path out = run.dir / "out.jpg";
  // Even raw, at three bytes a pixel, 2600 x 900 pixels take 7,020,000 bytes. The old text is
  // longer than that, so a tail left behind would show in the comparison.
  tavrin_test::write_text(out, std::string(10'000'000, 'x'));  // replaced, not appended to
  // The media path has no extension; the command finds the stored .jpg by the id, and the query
  // added below does not get in its way.
  const std::string path = "/media/folders/e0e0/images/" + id;
  EXPECT_EQ(call("save_media_copy", {{"mediaPath", path + "?original=1&name=wall.jpg"}, {"destination", out.string()}}),
            Answer(Json()));
  EXPECT_EQ(media_test::read_bytes(out), media_test::read_bytes(source("wall.jpg")));
  EXPECT_EQ(fs::status(out).permissions(), fs::status(stored).permissions());

  const fs::path nowhere = run.dir / "no-such-folder" / "out.jpg";
  // An index path or an unknown kind is not a board file at all. A well-formed path with an
  // unknown id, or with the right id under another kind, is a file that is gone. The last three
  // rows fail on the destination: its directory is missing, it holds a NUL, or it was not given.
  const std::vector<std::pair<Json, Answer>> cases = {
      {{{"mediaPath", "/media/index/images/" + id}, {"destination", out.string()}}, failure(kNotBoardFile)},
      {{{"mediaPath", "/media/folders/e0e0/pictures/" + id}, {"destination", out.string()}}, failure(kNotBoardFile)},
      {{{"mediaPath", "/media/folders/e0e0/images/zzzz"}, {"destination", out.string()}}, failure(kFileGone)},
      {{{"mediaPath", "/media/folders/e0e0/files/" + id}, {"destination", out.string()}}, failure(kFileGone)},
      {{{"mediaPath", path}, {"destination", nowhere.string()}},
       failure(fmt::format("Cannot write {}: No such file or directory (os error 2)", nowhere.string()))},
      {{{"mediaPath", path}, {"destination", out.string() + std::string(1, '\0') + ".txt"}},
       failure(fmt::format("Cannot write {}: Invalid argument (os error 22)", out.string() + std::string(1, '\0') + ".txt"))},
      {{{"mediaPath", path}}, failure("Command save_media_copy is missing its argument destination.")},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(call("save_media_copy", args), expected) << args;
  // A refused save must not empty the destination first. The row with the NUL matters here as
  // well, because its path cut short would name this very file.
  EXPECT_EQ(media_test::read_bytes(out), media_test::read_bytes(source("wall.jpg")));
}

TEST_F(MediaCommands, NothingRunsWithoutAHost) {
  fs::create_directories(run.dir / "picked");
  // The source is there, so the missing host is the only reason left to refuse the import.
  tavrin_test::write_text(source("ok.txt"), "fine");
  EXPECT_EQ(call("import_media", {{"folderId", "abc"}, {"filePath", source("ok.txt").string()}}), failure(kNotStarted));
  EXPECT_EQ(call("import_index_media", {{"filePath", source("ok.txt").string()}}), failure(kNotStarted));
  EXPECT_EQ(call("save_media_copy", {{"mediaPath", "/media/folders/abc/files/def"}, {"destination", (run.dir / "x").string()}}),
            failure(kNotStarted));
  EXPECT_FALSE(fs::exists(office() / "boards/abc"));
  EXPECT_FALSE(fs::exists(run.dir / "x"));
}

TEST(MediaImportNames, LastComponentOrUpload) {
  // A trailing slash is ignored and still gives "dir". Where no usable last component is left, as
  // for the root, an empty path or "..", the name falls back to "upload".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ana/Pictures/Lobby.JPG", "Lobby.JPG"}, {"relative/notes", "notes"}, {"/home/ana/dir/", "dir"},
      {"/home/ana/./x.png", "x.png"},                 {"/", "upload"},            {"", "upload"},
      {"/home/ana/..", "upload"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(import_file_name(path), name) << path;
  EXPECT_EQ(import_scope_text(media::MediaScope::index()), "Index");
  EXPECT_EQ(import_scope_text(media::MediaScope::board("k3")), "Folder(SegmentId(\"k3\"))");
}

}  // namespace
}  // namespace tavrin_host::desktop
