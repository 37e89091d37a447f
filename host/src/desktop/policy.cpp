/*
 * Decides what a page in the window may open, call and load. Address and origin checks compare
 * text with kOrigin, while shell operations are looked up by name in the table of app_context,
 * where an entry may carry a scope that limits its addresses. find_asset maps a request path to an
 * embedded file and asset_headers builds the headers for such a file. Nothing is remembered
 * between calls.
 */
#include "desktop/policy.hpp"

#include <algorithm>

namespace tavrin_host::desktop {

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation navigation_verdict(std::string_view uri, bool main_frame) {
  if (is_app_page(uri)) return Navigation::Allow;
  if (main_frame && openable_url(uri)) return Navigation::OpenOutside;
  return Navigation::Refuse;
}

const tavrin_web::Permission* granted(std::string_view operation) {
  // Taken by reference, because the returned pointer must aim into the table and not at a loop
  // copy.
  for (const auto& p : tavrin_web::app_context().permissions) {
    if (p.operation == operation) return &p;
  }
  return nullptr;
}

bool scope_admits(const tavrin_web::Permission& permission, std::string_view url) {
  if (permission.scope.empty()) return true;
  return std::any_of(permission.scope.begin(), permission.scope.end(), [url](std::string_view pattern) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return url == pattern;
    // The length test stops the two halves from sharing characters: without it ab*ba would admit
    // aba, which has 3 characters where 4 are needed.
    return url.starts_with(pattern.substr(0, star)) && url.ends_with(pattern.substr(star + 1)) &&
           url.size() >= pattern.size() - 1;
  });
}

bool openable_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return false;
  if (rest.empty() || rest.front() == '/') return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast and be
    // refused as a control.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

namespace {

const tavrin_web::WebAsset* exact(std::string_view path) {
  const auto assets = tavrin_web::web_assets();
  // This binary search needs web_assets sorted by path in byte order; otherwise it would miss
  // files that exist.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const tavrin_web::WebAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

const tavrin_web::WebAsset* find_asset(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) return nullptr;
  if (!path.ends_with('/')) {
    if (auto* a = exact(path)) return a;
  }
  std::string index(path);
  if (!index.ends_with('/')) index += '/';
  index += "index.html";
  if (auto* a = exact(index)) return a;
  const auto slash = path.rfind('/');
  // Only the last segment is tested for a dot: /boards/7 tries itself, then /boards/7/index.html,
  // then /200.html, while a missing /app.js ends as not found.
  if (path.substr(slash).find('.') == std::string_view::npos) return exact("/200.html");
  return nullptr;
}

bool origin_admitted(std::optional<std::string_view> origin) { return !origin || *origin == kOrigin; }

std::vector<std::pair<std::string, std::string>> asset_headers(const tavrin_web::WebAsset& asset) {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(asset.content_type)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  std::string policy(tavrin_web::content_security_policy(asset.path));
  if (!policy.empty()) {
    // Without frame-src a browser falls back to broader directives such as default-src, which may
    // allow frames.
    if (policy.find("frame-src") == std::string::npos) policy += "; frame-src 'none'";
    headers.emplace_back("Content-Security-Policy", std::move(policy));
  }
  return headers;
}

}  // namespace tavrin_host::desktop
