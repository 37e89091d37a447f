/*
 * Checks how the desktop program picks an office folder from its arguments and where it finds the
 * web client on disk. Both answers depend on which files and directories exist, so each test
 * builds its own tree in a temporary directory and passes the paths in. The tests of the web root
 * also depend on order, because entries created between calls change the answer to the same
 * question.
 */
#include "desktop/startup_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

TEST(OfficePathFromArgs, FirstMatchingArgumentDecides) {
  tavrin_test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  tavrin_test::write_text(dir / "file", "x");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), file = (dir / "file").string();
  struct Case {
    std::vector<std::string> args;  // after the program path
    std::optional<std::string> expected;
  };
  // An --office value is taken as it stands, even "" or "-dash", while a bare argument counts only
  // if it is an existing directory; files, missing paths and unknown flags are passed over. The
  // earlier match wins, so {a, "--office=" + b} gives a and the reverse order gives b. In the last
  // row a stray byte in front keeps the text from being the option.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--office=" + a}, a},
      {{"--office="}, ""},
      {{"--office", b}, b},
      {{"--office", "-dash"}, "-dash"},
      {{"--office"}, std::nullopt},
      {{a, "--office=" + b}, a},
      {{"--office=" + b, a}, b},
      {{"-v", a}, a},
      {{"--verbose", "--office", a}, a},
      {{file, b}, b},
      {{file}, std::nullopt},
      {{"", a}, a},
      {{(dir / "missing").string()}, std::nullopt},
      {{std::string("\xff--office=") + a, b}, b},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"/usr/bin/tavrin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto got = office_path_from_args(args);
    std::string shown;
    for (const auto& s : c.args) shown += "[" + s + "]";
    // Presence is compared apart from the value, because "--office=" yields an empty path, which
    // is an answer and not the same as none.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << shown;
    if (got) {
      EXPECT_EQ(got->string(), *c.expected) << shown;
    }
  }
  // The program path itself never counts, even when it is a directory.
  EXPECT_EQ(office_path_from_args(std::vector<std::string>{a}), std::nullopt);
}

TEST(OfficePathFromArgs, AHandedOverWorkingDirectoryResolvesRelativePaths) {
  tavrin_test::TempDir dir;
  fs::create_directories(dir / "there" / "Some office");
  const fs::path base = dir / "there";
  const fs::path office = base / "Some office";
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> expected;
  };
  // Paths compare element by element, so "." and ".." must already be folded away in the result. A
  // trailing slash survives as an empty last element, hence office / "". An absolute value ignores
  // the base, and an empty one stays empty instead of turning into the base.
  const Case cases[] = {
      {{"tavrin", "Some office"}, office},
      {{"tavrin", "./Some office/"}, office / ""},
      {{"tavrin", "--office=Some office"}, office},
      {{"tavrin", "--office", "../there/Some office"}, office},
      {{"tavrin", "--office=/abs/elsewhere"}, fs::path("/abs/elsewhere")},
      {{"tavrin", "--office="}, fs::path()},
      // Judged in the handed-over directory, not in this process's.
      {{"tavrin", "there"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(office_path_from_args(c.args, base), c.expected) << c.args.back();
  }
}

TEST(ResolveWebRoot, FirstExistingCandidateElseTheBuildPath) {
  tavrin_test::TempDir dir;
  fs::create_directories(dir / "prefix" / "bin");
  fs::create_directories(dir / "res");
  const fs::path exe = dir / "prefix" / "bin" / "tavrin";
  EXPECT_EQ(resolve_web_root(dir / "res", exe), fs::path("../.output/public"));
  EXPECT_EQ(resolve_web_root(std::nullopt, std::nullopt), fs::path("../.output/public"));

  // Candidates are created from the lowest rank upwards, so each new one must displace the answer
  // before it: beside bin, then inside bin, then in the resource directory. The other way round,
  // the first would hide the rest.
  tavrin_test::write_text(dir / "prefix" / "tavrin-web", "any kind of entry counts");
  EXPECT_EQ(resolve_web_root(dir / "res", exe), dir / "prefix" / "tavrin-web");
  fs::create_directories(dir / "prefix" / "bin" / "tavrin-web");
  EXPECT_EQ(resolve_web_root(dir / "res", exe), dir / "prefix" / "bin" / "tavrin-web");
  fs::create_directories(dir / "res" / "tavrin-web");
  EXPECT_EQ(resolve_web_root(dir / "res", exe), dir / "res" / "tavrin-web");
  EXPECT_EQ(resolve_web_root(std::nullopt, exe), dir / "prefix" / "bin" / "tavrin-web");
}

TEST(ResolveWebRoot, AnInstalledDesktopFindsTheClientTheServerServes) {
  // The installed layout: the client under share/tavrin-server/web, linked from lib/Tavrin.
  tavrin_test::TempDir dir;
  const fs::path prefix = dir / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "tavrin-server" / "web");
  tavrin_test::write_text(prefix / "share" / "tavrin-server" / "web" / "index.html", "<!doctype html>");
  fs::create_directories(prefix / "lib" / "Tavrin");
  // A link's relative target counts from the directory that holds the link: two steps up from
  // lib/Tavrin is usr, and from there the path leads to the client.
  fs::create_directory_symlink("../../share/tavrin-server/web", prefix / "lib" / "Tavrin" / "tavrin-web");
  const fs::path exe = prefix / "bin" / "tavrin";
  EXPECT_EQ(installed_resource_dir(exe), prefix / "lib" / "Tavrin");
  const fs::path root = resolve_web_root(installed_resource_dir(exe), exe);
  // The root keeps the link's own path; only resolving both sides with canonical shows that they
  // are one directory.
  EXPECT_EQ(root, prefix / "lib" / "Tavrin" / "tavrin-web");
  EXPECT_EQ(fs::canonical(root), fs::canonical(prefix / "share" / "tavrin-server" / "web"));

  EXPECT_EQ(installed_resource_dir(std::nullopt), std::nullopt);
  // Neither a bare name nor a program directly under the root directory has a prefix to derive
  // lib/Tavrin from.
  EXPECT_EQ(installed_resource_dir(fs::path("tavrin")), std::nullopt);
  EXPECT_EQ(installed_resource_dir(fs::path("/tavrin")), std::nullopt);
}

}  // namespace
}  // namespace tavrin_host::desktop
