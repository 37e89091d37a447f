/*
 * Wraps a service so that each finished request leaves one log line with its method, path, status
 * and duration; the answer passes through unchanged.
 */
#include "http/access_log.hpp"

#include <chrono>

#include "util/log.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::string_view kTarget = "tavrin_host::http_server";

}  // namespace

Service access_log(Service inner) {
  return [inner = std::move(inner)](Request& request) -> net::awaitable<Response> {
    const auto start = std::chrono::steady_clock::now();
    // Copied first, since the inner service gets the request by mutable reference and may change
    // it before the line is written.
    std::string method(request.method_text());
    std::string path = request.path;
    Response response = co_await inner(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto millis = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const unsigned status = response.message.result_int();
    const auto level = path == "/api/session" && status >= 200 && status <= 299 ? log::Level::Debug : log::Level::Info;
    log::emit(kTarget, level, "HTTP {} {} -> {} ({}ms)", method, path, status, millis);
    co_return response;
  };
}

}  // namespace tavrin_host::http_server
