/*
 * Pins down what the desktop window may open, call and serve, by feeding tables of literal inputs
 * to the policy functions and comparing their verdicts. Navigation, grants and origins are judged
 * from strings alone, while the asset tests need a web client built in and skip themselves when
 * web_assets() is empty. The page test recomputes a script hash from the page's own bytes, so the
 * policy header is checked against the content and not against a stored value.
 */
#include "desktop/policy.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <string>

namespace tavrin_host::desktop {
namespace {

TEST(NavigationVerdict, TheWindowStaysOnTheClientsPages) {
  struct Case {
    const char* uri;
    bool by_user;
    Navigation verdict;
  };
  const Case cases[] = {
      {"tavrin://localhost/", false, Navigation::Allow},
      {"tavrin://localhost/board/abc?x=1#y", false, Navigation::Allow},
      {"tavrin://localhost", false, Navigation::Allow},
      {"tavrin://localhost.evil/", false, Navigation::Refuse},
      {"tavrin://localhostx/", true, Navigation::Refuse},
      {"tavrin://other/", true, Navigation::Refuse},
      {"https://example.org/page", true, Navigation::OpenOutside},
      {"http://192.168.1.4:3883/", true, Navigation::OpenOutside},
      {"https://example.org/page", false, Navigation::Refuse},  // only a person's click leaves
      {"https://", true, Navigation::Refuse},
      {"https:///path", true, Navigation::Refuse},
      {"https://exa mple.org/", true, Navigation::Refuse},
      {"mailto:someone@example.org", true, Navigation::Refuse},
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"data:text/html,hi", true, Navigation::Refuse},
      {"javascript:alert(1)", true, Navigation::Refuse},
      {"about:blank", true, Navigation::Refuse},
      {"", true, Navigation::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(c.uri, c.by_user), c.verdict) << c.uri;
}

TEST(Grants, OnlyListedOperationsAndTheOpenersScope) {
  for (const char* op : {"window:close", "window:minimize", "window:toggle-maximize", "window:start-dragging",
                         "window:is-fullscreen", "window:is-maximized", "dialog:open", "dialog:save",
                         "opener:open-url", "app:version"}) {
    EXPECT_NE(granted(op), nullptr) << op;
  }
  // Names match whole and by case, so "Window:close" gets null although "window:close" is granted.
  for (const char* op : {"window:set-title", "window:set-size", "dialog:message", "dialog:ask", "opener:open-path",
                         "opener:reveal-item-in-dir", "log:log", "window-state:save", "Window:close", ""}) {
    EXPECT_EQ(granted(op), nullptr) << op;
  }
  const tavrin_web::Permission* opener = granted("opener:open-url");
  // Stops the test here, since the loops below dereference the pointer.
  ASSERT_NE(opener, nullptr);
  for (const char* url : {"http://example.org", "https://example.org/a?b#c"}) EXPECT_TRUE(scope_admits(*opener, url)) << url;
  for (const char* url : {"mailto:a@b", "file:///x", "ftp://x", "HTTPS://x", "tel:123", "httpx://y"}) {
    EXPECT_FALSE(scope_admits(*opener, url)) << url;
  }
}

TEST(SchemeRequests, ForeignOriginsAreRefused) {
  // An absent origin is admitted while an empty one is refused below, so callers must keep nullopt
  // and "" apart.
  EXPECT_TRUE(origin_admitted(std::nullopt));
  EXPECT_TRUE(origin_admitted("tavrin://localhost"));
  for (const char* origin : {"null", "http://127.0.0.1:3883", "tavrin://localhost.evil", "https://example.org", ""}) {
    EXPECT_FALSE(origin_admitted(std::string_view(origin))) << origin;
  }
}

TEST(SchemeRequests, PathsFindTheirFileOrTheClientsFallback) {
  if (tavrin_web::web_assets().empty()) GTEST_SKIP() << "this build has no web client";
  struct Case {
    const char* path;
    const char* found;  // null: not found
  };
  // A missing route gets the fallback page, but a missing .js file must be not found, or a script
  // request would be answered with HTML. A path with ".." finds nothing even where it would lead
  // to a real asset, as "/_nuxt/../index.html" does.
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/folders", "/folders/index.html"},
      {"/folders/", "/folders/index.html"},
      {"/no-such-route", "/200.html"},  // a route the build did not prerender: the client's fallback page
      {"/board/abc123", "/200.html"},
      {"/no-such-file.js", nullptr},
      {"/../etc/passwd", nullptr},
      {"/_nuxt/../index.html", nullptr},
      {"relative", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const tavrin_web::WebAsset* a = find_asset(c.path);
    if (!c.found) {
      EXPECT_EQ(a, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->path, c.found) << c.path;
  }
}

// Gives the first value under exactly this name, case included, or an empty string when there is
// none, so an absent header and an empty one look alike to the tests.
std::string header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

TEST(SchemeRequests, PagesCarryTheirPolicyAndInlineScriptHashes) {
  if (tavrin_web::web_assets().empty()) GTEST_SKIP() << "this build has no web client";
  const tavrin_web::WebAsset* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  const auto headers = asset_headers(*page);
  EXPECT_EQ(header(headers, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(headers, "X-Content-Type-Options"), "nosniff");
  const std::string csp = header(headers, "Content-Security-Policy");
  // Searched as substrings, so the order of directives and any sources that follow these are left
  // open.
  for (const char* directive : {"base-uri 'none'", "default-src 'self'", "font-src 'self'", "form-action 'none'",
                                "object-src 'none'", "style-src 'self' 'unsafe-inline'", "frame-src 'none'",
                                "img-src 'self' data: blob: http://127.0.0.1:*",
                                "media-src 'self' blob: http://127.0.0.1:*"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive << " in " << csp;
  }
  // Every inline script of the page is admitted by its own hash, and nothing else inline is.
  const std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
  const auto open = html.find("<script>");
  ASSERT_NE(open, std::string::npos);
  // Skips the 8 characters of "<script>". The browser hashes exactly the text between the tags, so
  // each space and newline there counts.
  const auto body_start = open + 8;
  const std::string body = html.substr(body_start, html.find("</script>", body_start) - body_start);
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, body.c_str(), static_cast<gssize>(body.size()));
  guint8 digest[32];
  // GLib gives the checksum as 64 hex digits, but a policy's hash source is the base64 of the 32
  // raw bytes. Each pair of digits is turned back into one byte, "9f" into 159 for instance.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<guint8>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  g_free(hex);
  gchar* b64 = g_base64_encode(digest, sizeof digest);
  EXPECT_NE(csp.find(std::string("'sha256-") + b64 + "'"), std::string::npos) << csp;
  g_free(b64);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Cuts out this one directive up to its semicolon, because style-src does carry 'unsafe-inline'
  // and a search of the whole header would find it there. Without any script-src, substr throws
  // and the test fails.
  const auto script_src = csp.substr(csp.find("script-src"));
  EXPECT_EQ(script_src.substr(0, script_src.find(';')).find("unsafe-inline"), std::string::npos);

  const tavrin_web::WebAsset* script = nullptr;
  for (const auto& a : tavrin_web::web_assets()) {
    if (a.path.ends_with(".js")) script = &a;
  }
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(header(asset_headers(*script), "Content-Security-Policy"), "");
  EXPECT_EQ(header(asset_headers(*script), "Content-Type"), "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace tavrin_host::desktop
