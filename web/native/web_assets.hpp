#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrin_web {

// One file of the built web client, embedded for the desktop window.
struct WebAsset {
  std::string_view path;          // "/index.html", "/_nuxt/entry.js"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::span<const unsigned char> bytes;
};

// Every embedded file, sorted by path; empty when the build had no web client.
std::span<const WebAsset> web_assets();

struct WindowSpec {
  std::string_view label;  // "main"
  std::string_view title;  // "Tavrin"
  std::string_view page;   // "index.html"
  int width, height;         // 1200 x 800
  int min_width, min_height; // 800 x 600
  bool centred;              // true
  bool decorations;          // false
};
struct Permission {
  std::string_view operation;          // e.g. "window:close", "dialog:open", "opener:open-url"
  std::span<const std::string_view> scope;  // e.g. {"http://*", "https://*"}; empty: no scope
};
struct AppContext {
  std::string_view product_name, version, identifier, description, licence;
  WindowSpec window;
  std::span<const Permission> permissions;  // the granted operations of window "main"
};
const AppContext& app_context();
// The Content-Security-Policy header value the desktop window serves this embedded page with (its path as in
// WebAsset::path, e.g. "/index.html", "/board/index.html"): the ten directives, with the hashes of every script
// file and of this page's inline scripts added to script-src. Empty when the path is not an HTML page.
std::string_view content_security_policy(std::string_view path);

}  // namespace tavrin_web
