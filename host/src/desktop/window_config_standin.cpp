// Stand-in for the window configuration that the embed step generates; removed once it does.
// The policy's script hashes are worked out from the embedded pages at first use.
#include <glib.h>

#include <map>
#include <mutex>
#include <string>

#include "web_assets.hpp"

namespace tavrin_web {
namespace {

// scope_admits matches the text before the star as a prefix, so these admit addresses of either
// scheme; openable_url makes the stricter test of their form.
constexpr std::string_view kOpenerScope[] = {"http://*", "https://*"};
// granted compares these names exactly, so an operation not listed here has no grant. An empty
// scope puts no limit on the address in scope_admits.
constexpr Permission kPermissions[] = {
    {"app:version", {}},
    {"event:listen", {}},
    {"window:is-fullscreen", {}},
    {"window:is-maximized", {}},
    {"window:close", {}},
    {"window:minimize", {}},
    {"window:toggle-maximize", {}},
    {"window:start-dragging", {}},
    {"dialog:open", {}},
    {"dialog:save", {}},
    {"opener:open-url", kOpenerScope},
};

constexpr AppContext kContext{
    "Tavrin",
    "1.7.1",
    "app.tavrin.desktop",
    "A shared board for groups that organise on their own local network",
    "GPL-3.0-or-later",
    {"main", "Tavrin", "index.html", 1200, 800, 800, 600, true, false},
    kPermissions,
};

// script-src is absent because it differs by page: content_security_policy inserts it just before
// the style-src entry. Removing or renaming that entry would drop the script hashes from the
// policy, and inline scripts would then be blocked under default-src.
constexpr std::string_view kDirectives[] = {
    "base-uri 'none'",
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*",
    "default-src 'self'",
    "font-src 'self'",
    "form-action 'none'",
    "img-src 'self' data: blob: http://127.0.0.1:*",
    "media-src 'self' blob: http://127.0.0.1:*",
    "object-src 'none'",
    "style-src 'self' 'unsafe-inline'",
};

// Builds a CSP hash source from the exact bytes given. A browser hashes a script's text with its
// white space, so trimming it would make the hashes differ.
std::string sha256_source(std::string_view text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  // Goes in as the room in digest and comes back as the number of bytes written.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// The texts of the page's inline script elements.
std::string inline_script_hashes(std::string_view html) {
  std::string out;
  std::size_t at = 0;
  // Each hash is added with a leading space, so the result can be appended straight to 'self'; a
  // page without inline scripts gives an empty string. An unclosed tag or element ends the scan
  // with the hashes found so far.
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const std::size_t open_end = html.find('>', at);
    if (open_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, open_end - at);
    const std::size_t close = html.find("</script>", open_end);
    if (close == std::string_view::npos) break;
    // A script with a src attribute is loaded by address and falls under 'self', so only inline
    // text needs a hash.
    if (tag.find(" src=") == std::string_view::npos) {
      out += ' ';
      out += sha256_source(html.substr(open_end + 1, close - open_end - 1));
    }
    // Steps over the 9 characters of the closing tag, so script text that itself contains
    // "<script" is not scanned as another element.
    at = close + 9;
  }
  return out;
}

}  // namespace

const AppContext& app_context() { return kContext; }

std::string_view content_security_policy(std::string_view path) {
  if (!path.ends_with(".html")) return {};
  static std::mutex mutex;
  // Returned views point into these strings. Entries are never changed or erased and map nodes do
  // not move, so a view stays valid after the lock is released.
  static std::map<std::string, std::string, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::string hashes;
  bool found = false;
  for (const WebAsset& asset : web_assets()) {
    if (asset.path != path) continue;
    found = true;
    hashes = inline_script_hashes({reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()});
  }
  // A page that is not embedded gets no policy and is not cached, so the map holds embedded pages
  // only.
  if (!found) return {};
  std::string policy;
  for (std::string_view d : kDirectives) {
    // The result reads "...; object-src 'none'; script-src 'self' 'sha256-...'; style-src ...",
    // with the separator before style-src added by the next line.
    if (d.starts_with("style-src")) policy += "; script-src 'self'" + hashes;
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return cache.emplace(std::string(path), std::move(policy)).first->second;
}

}  // namespace tavrin_web
