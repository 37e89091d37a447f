#pragma once

#include "http/router.hpp"

namespace tavrin_host::http_server {

// One line per request, "HTTP {method} {path} -> {status} ({ms}ms)": debug for a successful
// "/api/session", info otherwise. The time runs until the answer's head is ready.
Service access_log(Service inner);

}  // namespace tavrin_host::http_server
