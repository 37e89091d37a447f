/*
 * Runs the media copy and the export-name lookup against real files in a temporary folder. The
 * fixture wraps both coroutines in blocking calls, so each test builds a source tree, copies it
 * and then compares the names and contents in the destination. The copy flattens nested folders
 * into one, which is why name clashes, links and a destination inside the source need tests of
 * their own. Error texts are compared whole, including the system's number for the error.
 */
#include "export/media.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::export_ {
namespace {

namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;

// A file with its missing folders.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  tavrin_test::write_text(path, text);
}

// Lists one level only and includes folders, so comparing the whole set also catches a subfolder
// or a leftover file in the destination.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class MediaCopy : public testing::Test {
 protected:
  std::expected<void, std::string> copy(const fs::path& from, const fs::path& to) {
    std::expected<void, std::string> result;
    // The coroutine reads its captures through the lambda object, a temporary that lives until the
    // end of this statement. Creating the coroutine in one statement and running it in another
    // would leave it with a destroyed lambda.
    rt::block_on(runtime.executor(), [&]() -> boost::asio::awaitable<void> { result = co_await copy_media_dir(from, to); }());
    return result;
  }
  std::optional<std::string> export_name(const fs::path& dir, const std::string& id) {
    std::optional<std::string> result;
    rt::block_on(runtime.executor(), [&]() -> boost::asio::awaitable<void> { result = co_await media_export_name(dir, id); }());
    return result;
  }

  // Declared before the runtime and so destroyed after it: the folder object outlives the runtime
  // that works in it.
  TempDir dir;
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 2}};
};

// A missing source is a success that does not even create the destination's parent, while an
// existing empty source yields an empty folder.
TEST_F(MediaCopy, MissingSourceCreatesNothingEmptySourceAnEmptyFolder) {
  EXPECT_TRUE(copy(dir / "none", dir / "out/media"));
  EXPECT_FALSE(fs::exists(dir / "out"));
  fs::create_directories(dir / "empty");
  EXPECT_TRUE(copy(dir / "empty", dir / "out/media"));
  EXPECT_TRUE(fs::is_directory(dir / "out/media"));
  EXPECT_TRUE(names_in(dir / "out/media").empty());
}

TEST_F(MediaCopy, EveryFileLandsFlatUnderItsExportName) {
  const fs::path src = dir / "media";
  write_text(src / "images/k3v9.JPG", "upper");
  write_text(src / "images/k3v9.board.jpg", "preview");
  write_text(src / "files/.Profile.JPG", "profile");
  write_text(src / "files/.JPG", "dot");
  write_text(src / "a/b/c/f.PNG", "deep");
  write_text(src / "files/noext", "bare");
  write_text(src / "videos/bad\xff.MP4", "bytes");
  ::chmod((src / "files/noext").c_str(), 0640);
  write_text(dir / "out/keep.txt", "kept");
  // f.PNG exports as f.png, so this older file is replaced, while keep.txt, which matches no
  // source file, stays.
  write_text(dir / "out/f.png", "old");

  ASSERT_TRUE(copy(src, dir / "out"));
  EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"k3v9.jpg", "k3v9.board.jpg", ".Profile.jpg", ".JPG", "f.png",
                                                         "noext", "bad\xff.MP4", "keep.txt"}));
  EXPECT_EQ(read_text(dir / "out/f.png"), "deep");
  EXPECT_EQ(read_text(dir / "out/keep.txt"), "kept");
  EXPECT_EQ(read_text(dir / "out/bad\xff.MP4"), "bytes");
  // The copy takes over the source's permission bits.
  EXPECT_EQ(fs::status(dir / "out/noext").permissions() & fs::perms::mask, fs::perms(0640));
}

// Both files export as k3v9.jpg. Which one wins is left open, but the result must be one of them
// whole, not a mixture.
TEST_F(MediaCopy, NameClashesKeepOneOfTheFiles) {
  write_text(dir / "media/images/k3v9.JPG", "image");
  write_text(dir / "media/videos/k3v9.jpg", "video");
  ASSERT_TRUE(copy(dir / "media", dir / "out"));
  EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"k3v9.jpg"}));
  const std::string kept = read_text(dir / "out/k3v9.jpg");
  EXPECT_TRUE(kept == "image" || kept == "video") << kept;
}

TEST_F(MediaCopy, SymbolicLinksAreNeitherCopiedNorFollowed) {
  write_text(dir / "outside/secret.txt", "secret");
  write_text(dir / "media/images/real.png", "real");
  fs::create_symlink(dir / "outside/secret.txt", dir / "media/images/link.png");
  fs::create_directory_symlink(dir / "outside", dir / "media/files");
  // A link back to its own ancestor: a walk that followed it would go round in circles.
  fs::create_directory_symlink(dir / "media", dir / "media/images/loop");
  ASSERT_TRUE(copy(dir / "media", dir / "out"));
  EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"real.png"}));

  // The source folder itself may be a link to a folder.
  fs::create_directory_symlink(dir / "media", dir / "linked");
  ASSERT_TRUE(copy(dir / "linked", dir / "out2"));
  EXPECT_EQ(names_in(dir / "out2"), (std::set<std::string>{"real.png"}));
}

TEST_F(MediaCopy, ADestinationInsideTheSourceIsNeverCopiedOntoItself) {
  const fs::path src = dir / "boards/a1/media";
  write_text(src / "images/k3.PNG", "picture");
  write_text(src / "files/d5.pdf", "document");
  // The walk through the source also reaches this folder. On the second run it finds k3.png there,
  // whose export name leads back to the same file; opening that for writing would empty it before
  // it was read.
  const fs::path out = src / "images/backup/Office/Case/media";
  ASSERT_TRUE(copy(src, out));
  EXPECT_EQ(names_in(out), (std::set<std::string>{"k3.png", "d5.pdf"}));
  // A second run meets its own earlier copies in the walk and leaves them whole.
  ASSERT_TRUE(copy(src, out));
  EXPECT_EQ(names_in(out), (std::set<std::string>{"k3.png", "d5.pdf"}));
  EXPECT_EQ(read_text(out / "k3.png"), "picture");
  EXPECT_EQ(read_text(out / "d5.pdf"), "document");

  // The destination is the source itself.
  ASSERT_TRUE(copy(src / "files", src / "files"));
  EXPECT_EQ(read_text(src / "files/d5.pdf"), "document");
}

TEST_F(MediaCopy, AHardLinkIntoTheDestinationIsLeftWhole) {
  write_text(dir / "media/photo.png", "picture");
  fs::create_directories(dir / "out");
  // Two names for one file, so comparing paths cannot tell that source and destination are the
  // same. Truncating the destination would wipe the source.
  fs::create_hard_link(dir / "media/photo.png", dir / "out/photo.png");
  ASSERT_TRUE(copy(dir / "media", dir / "out"));
  EXPECT_EQ(read_text(dir / "media/photo.png"), "picture");
}

TEST_F(MediaCopy, FailuresNameTheirStep) {
  write_text(dir / "media/a.png", "x");
  write_text(dir / "blocker", "file");
  // A regular file stands where a parent folder is needed, so creating the destination fails.
  auto created = copy(dir / "media", dir / "blocker/media");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Failed to create media dir: Not a directory (os error 20)");

  auto listed = copy(dir / "blocker", dir / "out");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Failed to read media dir: Not a directory (os error 20)");

  // A path below a regular file is an error, unlike a source that is simply missing, which counts
  // as success.
  auto looked = copy(dir / "blocker/media", dir / "out");
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error(), "Failed to read media dir: Not a directory (os error 20)");
}

TEST_F(MediaCopy, ExportNameOfAStoredFile) {
  const fs::path images = dir / "images";
  // This name also starts with the id, but its stem is k3v9q0x2ma.board, so the lookup must pass
  // over it and find the .JPG file.
  write_text(images / "k3v9q0x2ma.board.jpg", "preview");
  write_text(images / "k3v9q0x2ma.JPG", "photo");
  write_text(images / "bare0id000", "bare");
  write_text(images / "bad0name00.\xff", "bytes");
  EXPECT_EQ(export_name(images, "k3v9q0x2ma"), "k3v9q0x2ma.jpg");
  EXPECT_EQ(export_name(images, "bare0id000"), "bare0id000");
  // A file with this id exists, but its ending is not valid UTF-8 and no name is returned.
  EXPECT_EQ(export_name(images, "bad0name00"), std::nullopt);
  EXPECT_EQ(export_name(images, "missing000"), std::nullopt);
  EXPECT_EQ(export_name(dir / "no-folder", "k3v9q0x2ma"), std::nullopt);
}

}  // namespace
}  // namespace tavrin_host::export_
