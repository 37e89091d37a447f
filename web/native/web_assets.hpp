#pragma once

#include <span>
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

}  // namespace tavrin_web
