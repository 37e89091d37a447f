/*
 * Checks the file helpers against real directories: replacing a file through a temporary one
 * beside it, asking whether a directory has entries, and summing the sizes in a tree. Each test
 * works in its own TempDir and looks at what is left on disk, not just at the returned result. The
 * write tests cover both success and failure, since the temporary file is gone after a success but
 * stays when the rename fails.
 */
#include "util/fsx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tavrin_host::fsx {
namespace {

namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

// Looks at direct entries only. The extension is the last suffix, so office.json.tmp counts.
bool has_tmp_file(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

TEST(WriteFileAtomically, WritesAndLeavesNoTemporary) {
  TempDir dir;
  const auto target = dir / "office.json";
  ASSERT_TRUE(write_file_atomically(target, "{\"a\":1}"));
  EXPECT_EQ(read_text(target), "{\"a\":1}");
  EXPECT_FALSE(has_tmp_file(dir.path()));
}

TEST(WriteFileAtomically, ReplacesLongerContentAndResetsMode) {
  TempDir dir;
  const auto target = dir / "folders.json";
  // The old content is longer than the new, so a write over it without truncation would leave a
  // tail of x behind.
  write_text(target, std::string(1000, 'x'));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

  ASSERT_TRUE(write_file_atomically(target, "short"));
  EXPECT_EQ(read_text(target), "short");

  // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
  // to the process, so files made by another thread in between would get the wrong mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // With a umask of 022 this expects 0644: the mode is that of a new file, not the 0600 of the one
  // replaced.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(WriteFileAtomically, StaleTemporaryDoesNotDisturb) {
  TempDir dir;
  const auto target = dir / "offices.json";
  // This is the name the write itself uses, the target's name plus .tmp. The longer leftover must
  // not leak into the new content.
  write_text(dir / "offices.json.tmp", std::string(5000, 'z'));
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(dir / "offices.json.tmp"));
}

TEST(WriteFileAtomically, PathsWithoutAFileNameFail) {
  TempDir dir;
  // An empty path, the root and a path ending in two dots give no name to write to.
  for (const fs::path& p : {fs::path(""), fs::path("/"), dir / "sub" / ".."}) {
    const auto result = write_file_atomically(p, "x");
    ASSERT_FALSE(result) << p;
    EXPECT_EQ(result.error().text(), "a file to write needs a name");
    // This error carries text but no system error code, so callers cannot rely on the code to
    // describe a failure.
    EXPECT_FALSE(result.error().code);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteFileAtomically, MissingDirectoryFailsWithNotFound) {
  TempDir dir;
  const auto result = write_file_atomically(dir / "missing" / "a.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteFileAtomically, RelativeTargetGoesToTheCurrentDirectory) {
  TempDir dir;
  const auto before = fs::current_path();
  fs::current_path(dir.path());
  const auto result = write_file_atomically("plain.json", "[]");
  // The current directory belongs to the whole process, so it is put back before an assertion can
  // leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(result);
  EXPECT_EQ(read_text(dir / "plain.json"), "[]");
}

TEST(WriteFileAtomically, FailedRenameKeepsTargetAndTemporary) {
  TempDir dir;
  const auto target = dir / "taken";
  fs::create_directories(target / "child");  // a non-empty directory cannot be replaced by a file
  const auto result = write_file_atomically(target, "x");
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_directory(target));
  // The failure comes at the rename, after the temporary was made, and the new content is left
  // there.
  EXPECT_TRUE(fs::exists(dir / "taken.tmp"));
}

TEST(DirHasEntries, Cases) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "hidden");
  write_text(dir / "hidden" / ".dot", "");
  write_text(dir / "file", "x");
  // A missing path and a plain file answer false instead of raising an error.
  EXPECT_FALSE(dir_has_entries(dir / "missing"));
  EXPECT_FALSE(dir_has_entries(dir / "file"));
  EXPECT_FALSE(dir_has_entries(dir / "empty"));
  EXPECT_TRUE(dir_has_entries(dir / "hidden"));
}

TEST(DirSize, SumsRegularFilesAtEveryLevelAndNeverFollowsLinks) {
  TempDir dir;
  const auto tree = dir / "tree";
  fs::create_directories(tree / "a" / "b");
  write_text(tree / "one", std::string(10, 'x'));
  write_text(tree / "a" / "two", std::string(200, 'x'));
  write_text(tree / "a" / "b" / "three", std::string(3000, 'x'));
  write_text(dir / "big", std::string(100000, 'x'));
  fs::create_directories(dir / "outside");
  write_text(dir / "outside" / "more", std::string(50000, 'x'));
  fs::create_symlink(dir / "big", tree / "link-to-file");
  fs::create_directory_symlink(dir / "outside", tree / "link-to-dir");

  // 10 + 200 + 3000 = 3210. Following the links would add 100000 for the file or 50000 for the
  // directory.
  EXPECT_EQ(dir_size(tree), 3210u);
  EXPECT_EQ(dir_size(dir / "missing"), 0u);
  // The root must be a directory: a file given directly counts as 0, not as its own size.
  EXPECT_EQ(dir_size(dir / "big"), 0u);
}

}  // namespace
}  // namespace tavrin_host::fsx
