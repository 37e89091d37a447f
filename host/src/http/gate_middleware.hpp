#pragma once

#include "http/router.hpp"

namespace tavrin_host::gate {

// Runs the request check first: a refused request is answered 403 {"error":"forbidden"} and goes no further.
http_server::Service gate_middleware(http_server::Service inner);

}  // namespace tavrin_host::gate
