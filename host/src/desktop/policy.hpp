#pragma once

// What the window lets a page do: which addresses it may show, which shell operations it may
// call, which embedded file a tavrin://localhost request gets and with which headers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web_assets.hpp"

namespace tavrin_host::desktop {

inline constexpr std::string_view kScheme = "tavrin";
inline constexpr std::string_view kOrigin = "tavrin://localhost";
inline constexpr std::string_view kStartUri = "tavrin://localhost/";

// A page of the embedded client: tavrin://localhost with a path.
bool is_app_page(std::string_view uri);

enum class Navigation { Allow, OpenOutside, Refuse };
// The main frame stays on the client's pages; an http or https address it is sent to opens in the
// system browser; a subframe may show nothing but the client's pages; everything else is refused.
Navigation navigation_verdict(std::string_view uri, bool main_frame);

// The grant of a shell operation to the window's pages, or none.
const tavrin_web::Permission* granted(std::string_view operation);
// A scope pattern ("https://*": the text up to "*" is a prefix) admits the address.
bool scope_admits(const tavrin_web::Permission& permission, std::string_view url);
// An address the opener may hand to the system browser: http or https, a host, no blanks or controls.
bool openable_url(std::string_view url);

// The embedded file for a request path: the file itself, a directory's index.html, else for a
// path without an extension the client's fallback page. None: not found.
const tavrin_web::WebAsset* find_asset(std::string_view path);
// A scheme request may carry no Origin, or the client's own.
bool origin_admitted(std::optional<std::string_view> origin);
// The response headers of an embedded file: its type, nosniff, and for a page its policy (with
// frames shut off when the policy does not say).
std::vector<std::pair<std::string, std::string>> asset_headers(const tavrin_web::WebAsset& asset);

}  // namespace tavrin_host::desktop
