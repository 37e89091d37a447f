/*
 * Checks the import of an office into the place a server will serve it from. Each test builds a
 * source in a temporary directory, imports it and inspects what arrived on disk. A target may be
 * missing, empty or, with replace, an existing office that is moved aside. Anything else is
 * refused with a status and message. The source has to be closed before the import, so the helper
 * drops its handle first.
 */
#include "server/office_import.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "office/manifest.hpp"
#include "office/open.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

struct Source {
  fs::path root;
  std::string id;
};

// Besides parts that belong in an office, the source gets a stray file and a symbolic link, which
// an import must leave behind.
Source make_source(const TempDir& dir) {
  const fs::path root = dir / "source";
  std::string id;
  {
    auto handle = office::prepare_office(root, "Lab");
    EXPECT_TRUE(handle);
    // The id is kept before the handle goes out of scope, and the office is closed before files
    // are added by hand.
    id = handle->id();
  }
  write_text(root / "folders.json", "[]");
  fs::create_directories(root / "boards/b1/media/images");
  write_text(root / "boards/b1/media/images/pic.png", "png");
  fs::create_directories(root / "index/yjs");
  write_text(root / "index/yjs/CURRENT", "x");
  write_text(root / "stray.txt", "not copied");
  // The link points at a path that is never created, so following it would fail.
  fs::create_symlink(dir / "elsewhere", root / "boards/b1/media/link");
  return {root, id};
}

TEST(OfficeImport, IntoAMissingTargetKeepsIdentityAndCopiesOnlyTheFourParts) {
  TempDir dir;
  const Source source = make_source(dir);
  // A time far in the past cannot be mistaken for the moment of the copy when the modification
  // time is compared below.
  const struct timespec old_time = {1'000'000'000, 0};
  const struct timespec times[2] = {old_time, old_time};
  ASSERT_EQ(::utimensat(AT_FDCWD, (source.root / "boards/b1/media/images/pic.png").c_str(), times, 0), 0);

  // The parent "nested" is missing too, so the import has to create it.
  const fs::path target = dir / "nested" / "served";
  ASSERT_TRUE(import_office(source.root, target, false));
  EXPECT_EQ(office::read_office_manifest(target)->id, source.id);
  EXPECT_EQ(read_text(target / "boards/b1/media/images/pic.png"), "png");
  EXPECT_TRUE(fs::exists(target / "index/yjs/CURRENT"));
  EXPECT_FALSE(fs::exists(target / "stray.txt"));
  EXPECT_FALSE(fs::exists(target / "office.lock"));
  // symlink_status looks at the link itself. A plain exists would follow it to nothing and report
  // false even if the link had been copied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "boards/b1/media/link")));
  struct stat st {};
  ASSERT_EQ(::stat((target / "boards/b1/media/images/pic.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old_time.tv_sec);
  EXPECT_TRUE(fs::exists(source.root / "office.json")) << "the source stays";
}

TEST(OfficeImport, LinkedBoardsFolderIsFollowed) {
  TempDir dir;
  const Source source = make_source(dir);
  // The top-level boards folder may itself be a link, for instance to another drive. It is
  // followed, unlike the link deep inside a board.
  fs::rename(source.root / "boards", dir / "real-boards");
  fs::create_directory_symlink(dir / "real-boards", source.root / "boards");
  ASSERT_TRUE(import_office(source.root, dir / "served", false));
  // The target must hold a real directory and not a copy of the link, or both offices would share
  // their boards.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "served/boards")));
  EXPECT_EQ(read_text(dir / "served/boards/b1/media/images/pic.png"), "png");
}

TEST(OfficeImport, OverAnOfficeNeedsReplaceAndSetsTheOldOneAside) {
  TempDir dir;
  const Source source = make_source(dir);
  const fs::path target = dir / "served";
  { ASSERT_TRUE(office::prepare_office(target, "Old")); }

  const auto refused = import_office(source.root, target, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 2);
  EXPECT_EQ(refused.error().message,
            target.string() + " already holds an office, Old. Pass --replace to set it aside and import over it.");

  ASSERT_TRUE(import_office(source.root, target, true));
  EXPECT_EQ(office::read_office_manifest(target)->name, "Lab");
  int aside = 0;
  // The old office is kept beside the target under a name whose ending varies, so it is found by
  // its prefix.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("served.before-import-")) {
      ++aside;
      // The manifest still reads "Old", so the previous office was moved whole and not merged with
      // the new one.
      EXPECT_EQ(office::read_office_manifest(e.path())->name, "Old");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST(OfficeImport, LegacySourceGetsANewOfficeNamedOffice) {
  TempDir dir;
  fs::create_directories(dir / "legacy");
  // folders.json without a manifest marks the older layout. The import writes a new manifest in
  // the target and adds none to the source.
  write_text(dir / "legacy/folders.json", "[]");
  ASSERT_TRUE(import_office(dir / "legacy", dir / "served", false));
  const auto manifest = office::read_office_manifest(dir / "served");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->name, "Office");
  EXPECT_FALSE(fs::exists(dir / "legacy/office.json"));
}

TEST(OfficeImport, Refusals) {
  TempDir dir;
  const Source source = make_source(dir);
  fs::create_directories(dir / "cluttered");
  write_text(dir / "cluttered/file", "x");
  fs::create_directories(dir / "empty-source");

  struct Case {
    fs::path from;
    fs::path into;
    int status;
    std::string message;
  };
  // The second case adds "/." to the same path, so comparing the two paths as plain text would not
  // catch it.
  const std::vector<Case> cases = {
      {dir / "empty-source", dir / "t1", 78, (dir / "empty-source").string() + " is not an office."},
      {source.root, source.root / ".", 2, "The office to import and the place to import it are the same."},
      {source.root, dir / "cluttered", 78,
       (dir / "cluttered").string() + " holds files and no office. Import into an empty directory, or an office."},
  };
  for (const auto& c : cases) {
    const auto result = import_office(c.from, c.into, false);
    ASSERT_FALSE(result) << c.into;
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().message, c.message);
  }
  // A refusal must not leave a half-made target behind.
  EXPECT_FALSE(fs::exists(dir / "t1"));
}

TEST(OfficeImport, IntoAnEmptyDirectoryReplacesIt) {
  TempDir dir;
  const Source source = make_source(dir);
  // An empty directory needs no replace flag, since nothing in it could be lost.
  fs::create_directories(dir / "served");
  ASSERT_TRUE(import_office(source.root, dir / "served", false));
  EXPECT_TRUE(fs::exists(dir / "served/office.json"));
}

}  // namespace
}  // namespace tavrin_host::server
