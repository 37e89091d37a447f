/*
 * Compares the assets and settings embedded in the program with what the build and the desktop
 * window should have. The asset tests walk the built client on disk and look each file up in the
 * embedded list, the window tests check size, page and granted operations, and the last one checks
 * the security policy of every embedded page. The first test needs TAVRIN_WEB_ROOT to name the
 * built client's directory.
 */
#include "web_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
    // Embedded paths start with a slash and use forward slashes on every platform, so
    // _nuxt/entry.js under the root is looked up as /_nuxt/entry.js.
    const std::string path = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    const auto assets = tavrin_web::web_assets();
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.path == path; });
    ASSERT_NE(found, assets.end()) << path;
    const auto bytes = read_file(entry.path());
    // The form with both end iterators also compares the lengths, so a truncated or extended asset
    // fails too.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), found->bytes.begin(), found->bytes.end())) << path;
  }
  // The loop proves that each file on disk is embedded; the equal count shows that nothing beyond
  // them is, such as a file left from an earlier build.
  EXPECT_EQ(tavrin_web::web_assets().size(), on_disk);
}

TEST(WebAssets, NamesContentTypesOfTheShell) {
  const auto assets = tavrin_web::web_assets();
  auto type_of = [&](std::string_view path) {
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.path == path; });
    // A missing asset yields a word that matches no content type, so the check fails readably and
    // the end iterator is not dereferenced.
    return found == assets.end() ? std::string_view("missing") : found->content_type;
  };
  EXPECT_EQ(type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(type_of("/200.html"), "text/html; charset=utf-8");
  EXPECT_EQ(type_of("/board/paper.webp"), "image/webp");
  EXPECT_EQ(type_of("/manifest.webmanifest"), "application/manifest+json");
}

TEST(WindowConfig, OneFramelessWindowAndTheOpenerScopedToTheWeb) {
  const auto& app = tavrin_web::app_context();
  EXPECT_EQ(app.product_name, "Tavrin");
  EXPECT_EQ(app.identifier, "app.tavrin.desktop");
  EXPECT_EQ(app.window.label, "main");
  EXPECT_EQ(app.window.page, "index.html");
  EXPECT_EQ(std::pair(app.window.width, app.window.height), std::pair(1200, 800));
  EXPECT_EQ(std::pair(app.window.min_width, app.window.min_height), std::pair(800, 600));
  EXPECT_TRUE(app.window.centred);
  EXPECT_FALSE(app.window.decorations);
  auto granted = [&](std::string_view op) {
    return std::find_if(app.permissions.begin(), app.permissions.end(), [&](const auto& p) { return p.operation == op; });
  };
  // Has to be an ASSERT, since the next line dereferences the iterator.
  ASSERT_NE(granted("opener:open-url"), app.permissions.end());
  const auto scope = granted("opener:open-url")->scope;
  EXPECT_EQ(std::vector<std::string_view>(scope.begin(), scope.end()), (std::vector<std::string_view>{"http://*", "https://*"}));
  // An operation is refused by being absent from the list; there is no entry that denies it.
  for (std::string_view refused : {"window:set-title", "dialog:message", "opener:open-path", "log:log"}) {
    EXPECT_EQ(granted(refused), app.permissions.end()) << refused;
  }
}

TEST(WindowConfig, EveryPageHasItsPolicyWithItsInlineScripts) {
  const auto assets = tavrin_web::web_assets();
  size_t pages = 0;
  for (const auto& asset : assets) {
    const auto policy = tavrin_web::content_security_policy(asset.path);
    if (!asset.path.ends_with(".html")) {
      EXPECT_TRUE(policy.empty()) << asset.path;
      continue;
    }
    ++pages;
    EXPECT_TRUE(policy.starts_with("base-uri 'none'; connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*")) << asset.path;
    EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'"), std::string_view::npos) << asset.path;
    // A space after 'unsafe-inline' would mean that another source follows. Browsers ignore
    // 'unsafe-inline' once a hash or nonce stands in the same directive, so a hash added here
    // would disable inline styles.
    EXPECT_EQ(policy.find("style-src 'self' 'unsafe-inline' "), std::string_view::npos) << "nothing added to style-src";
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string_view::npos) << asset.path;
  }
  // Without this, a build with no pages would pass because the loop had nothing to check.
  EXPECT_GT(pages, 0u);
  EXPECT_TRUE(tavrin_web::content_security_policy("/no-such-page.html").empty());
}

}  // namespace
