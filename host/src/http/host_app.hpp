#pragma once

#include <filesystem>

#include "http/router.hpp"

namespace tavrin_host::http_server {

// The host's layer order around its API and media routes: the routes get the cross-origin layer and the
// access log; then "/200" and the web-root fallback are added unlogged; the gate wraps everything.
Service finish_host_app(Router routes, const std::filesystem::path& web_root);

}  // namespace tavrin_host::http_server
