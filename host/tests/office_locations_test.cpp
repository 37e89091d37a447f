/*
 * Checks how office paths are brought to one form, compared with known offices and matched against
 * cloud sync folders. The normalization tests build real directories and a symlink, because the
 * result depends on what exists on disk. The overlap and provider tests use paths whose folders
 * are not created.
 */
#include "office/locations.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tavrin_host::office {
namespace {

namespace fs = std::filesystem;
using tavrin_test::TempDir;

// Runs a block with the working directory moved, and moves it back.
class InDirectory {
 public:
  // The old directory is saved in the initializer, before the body moves away from it. The working
  // directory belongs to the whole process, so it must be restored for later tests.
  explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(NormalizePath, ExistingPartCanonicalMissingRestAppended) {
  TempDir dir;
  // The temporary path may itself run through a symlink, so expected values start from its
  // canonical form.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "target");
  fs::create_directory_symlink(real / "target", real / "link");

  EXPECT_EQ(normalize_path(real / "link"), real / "target");
  EXPECT_EQ(normalize_path(real / "link" / "new" / "sub"), real / "target" / "new" / "sub");
  EXPECT_EQ(normalize_path(real / "target" / "." / ".." / "target/"), real / "target");
  // Nothing can be resolved below a missing directory, so ".." stays in the result instead of
  // cancelling "missing".
  EXPECT_EQ(normalize_path(real / "missing" / ".." / "x"), real / "missing" / ".." / "x");
  EXPECT_EQ(normalize_path(""), fs::path(""));
  EXPECT_EQ(normalize_path("/"), fs::path("/"));
}

TEST(NormalizePath, RelativePaths) {
  TempDir dir;
  const fs::path real = fs::canonical(dir.path());
  fs::create_directory(real / "here");
  InDirectory cd(real);
  EXPECT_EQ(normalize_path("./nope/deeper/"), fs::path("nope/deeper"));
  EXPECT_EQ(normalize_path("nope//x/./y"), fs::path("nope/x/y"));
  // An existing first component makes the result absolute; the two paths above have none and stay
  // relative.
  EXPECT_EQ(normalize_path("here/new"), real / "here" / "new");
}

TEST(OverlappingOffice, ContainsOrInsideButNotEqualOrSibling) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path()) / "data" / "offices";
  const std::vector<fs::path> known = {base / "a"};
  EXPECT_EQ(overlapping_office(base / "a" / "b", known), base / "a");
  EXPECT_EQ(overlapping_office(base, known), base / "a");
  EXPECT_EQ(overlapping_office(base / "a", known), std::nullopt);
  // Comparison goes by whole components: "ab" starts with "a" as text but is a sibling.
  EXPECT_EQ(overlapping_office(base / "ab", known), std::nullopt);
  EXPECT_EQ(overlapping_office(base / "a/", known), std::nullopt);

  const std::vector<fs::path> two = {base / "x", base / "a" / "b" / "c", base / "a" / "b"};
  // The first overlap in list order is returned, not the nearest: "a/b/c" precedes "a/b".
  EXPECT_EQ(overlapping_office(base / "a", two), base / "a" / "b" / "c");
}

TEST(CloudSyncProvider, Table) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/home/u/Dropbox/Office", "Dropbox"},
      {"/home/u/OneDrive - Firm/x", "OneDrive"},
      {"/home/u/Library/Mobile Documents/com~apple~CloudDocs/x", "iCloud Drive"},
      {"/home/u/Mobile Documents/x", std::nullopt},
      {"/home/u/Google Drive/My Drive/x", "Google Drive"},
      {"/home/u/dropbox-old/x", std::nullopt},
      {"/home/u/DROPBOX", "Dropbox"},
      {"/home/u/iCloud Drive/a", "iCloud Drive"},
      {"/home/u/com~apple~CloudDocs.x/a", "iCloud Drive"},
      {"/home/u/GoogleDrive", "Google Drive"},
      {"/home/u/Documents/office", std::nullopt},
  };
  for (const auto& [path, provider] : cases) EXPECT_EQ(cloud_sync_provider(path), provider) << path;
}

}  // namespace
}  // namespace tavrin_host::office
