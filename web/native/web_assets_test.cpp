#include "web_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebAssets, HoldsEveryBuiltFileByteForByte) {
  const char* root = std::getenv("TAVRIN_WEB_ROOT");
  ASSERT_NE(root, nullptr);
  size_t on_disk = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    const auto assets = tavrin_web::web_assets();
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.path == path; });
    ASSERT_NE(found, assets.end()) << path;
    const auto bytes = read_file(entry.path());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), found->bytes.begin(), found->bytes.end())) << path;
  }
  EXPECT_EQ(tavrin_web::web_assets().size(), on_disk);
}

TEST(WebAssets, NamesContentTypesOfTheShell) {
  const auto assets = tavrin_web::web_assets();
  auto type_of = [&](std::string_view path) {
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.path == path; });
    return found == assets.end() ? std::string_view("missing") : found->content_type;
  };
  EXPECT_EQ(type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(type_of("/200.html"), "text/html; charset=utf-8");
  EXPECT_EQ(type_of("/board/paper.webp"), "image/webp");
  EXPECT_EQ(type_of("/manifest.webmanifest"), "application/manifest+json");
}

}  // namespace
