/*
 * Puts the header check of gate_check in front of a service; the wrapper must outlive its running
 * coroutines, because they read inner through it.
 */
#include "http/gate_middleware.hpp"

#include "http/api_error.hpp"
#include "http/gate.hpp"

namespace tavrin_host::gate {

http_server::Service gate_middleware(http_server::Service inner) {
  return [inner = std::move(inner)](http_server::Request& request) -> http_server::net::awaitable<http_server::Response> {
    if (!gate_check(request.head)) co_return http_server::api_error_reply(http_server::ApiErrorCode::forbidden);
    co_return co_await inner(request);
  };
}

}  // namespace tavrin_host::gate
