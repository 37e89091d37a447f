/*
 * Collects routes into path groups, then turns them into one service that picks a path and, within
 * it, a method. Registration order matters twice: layers wrap just the groups that exist when they
 * are added, and at request time the first matching path wins. build() moves the groups into a
 * shared table that requests only read, so the router is spent afterwards.
 */
#include "http/router.hpp"

#include <algorithm>

#include "http/percent.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// The size check must come first: "/" splits into one empty segment, and front() on an empty
// string is undefined.
bool is_param(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// The result has at least one segment: "/" gives {""} and "/a/" gives {"a", ""}, so a trailing
// slash makes a different path.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool match_path(const std::vector<std::string>& pattern, std::string_view path, PathParams& params) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  PathParams found;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    auto slash = path.find('/');
    const bool last = i + 1 == pattern.size();
    // The last pattern segment must meet the last path segment, so a longer or shorter path fails
    // here. Pattern "/a" refuses "/a/".
    if (last != (slash == std::string_view::npos)) return false;
    std::string_view segment = path.substr(0, slash);
    if (is_param(pattern[i])) {
      if (segment.empty()) return false;
      // Decoding after the split lets "%2F" put a slash into a value without adding a segment.
      // Literal segments are compared undecoded.
      found.emplace_back(pattern[i].substr(1, pattern[i].size() - 2), percent_decode(segment));
    } else if (segment != pattern[i]) {
      return false;
    }
    if (!last) path.remove_prefix(slash + 1);
  }
  // Written only on a full match, so a failed attempt leaves the caller's parameters alone.
  params = std::move(found);
  return true;
}

std::string allow_header(const std::vector<http::verb>& methods) {
  std::string out;
  auto add = [&out](std::string_view name) {
    if (!out.empty()) out += ',';
    out += name;
  };
  const bool has_head = std::find(methods.begin(), methods.end(), http::verb::head) != methods.end();
  for (auto method : methods) {
    if (method == http::verb::head) continue;
    auto name = http::to_string(method);
    add(std::string_view(name.data(), name.size()));
    if (method == http::verb::get) add("HEAD");
  }
  // HEAD was skipped in the loop, so without a GET it goes last: {HEAD, POST} gives "POST,HEAD".
  if (has_head && std::find(methods.begin(), methods.end(), http::verb::get) == methods.end()) add("HEAD");
  return out;
}

// A group is reused only while it has no layers and no catch-all service; otherwise a new one goes
// to the end, behind the earlier group for the same path. Add all methods of a path before calling
// layer(). The reference is good only until groups_ grows.
Router::PathGroup& Router::group_for(std::string_view pattern) {
  auto segments = split_path(pattern);
  for (auto& group : groups_) {
    if (group.segments == segments && group.layers.empty() && !group.any) return group;
  }
  groups_.push_back(PathGroup{std::move(segments), {}, {}, {}});
  return groups_.back();
}

Router& Router::route(http::verb method, std::string_view pattern, Service handler, RouteOptions options) {
  group_for(pattern).methods.push_back({method, std::move(handler), options.body_limit});
  return *this;
}

Router& Router::route_any(std::string_view path, Service handler) {
  groups_.push_back(PathGroup{split_path(path), {}, std::move(handler), {}});
  return *this;
}

Router& Router::layer(const Layer& layer) {
  for (auto& group : groups_) group.layers.push_back(layer);
  return *this;
}

Router& Router::fallback(Service service) {
  fallback_ = std::move(service);
  return *this;
}

namespace {

struct Handler {
  http::verb method;
  Service service;
  std::uint64_t body_limit;
};

struct Dispatch {
  std::vector<Handler> handlers;
  std::string allow;

  const Handler* find(http::verb method) const {
    for (const auto& handler : handlers) {
      if (handler.method == method) return &handler;
    }
    return nullptr;
  }
};

Service method_dispatcher(std::shared_ptr<const Dispatch> table) {
  return [table](Request& request) -> net::awaitable<Response> {
    const Handler* chosen = table->find(request.method());
    // An explicit HEAD handler was tried first; the GET handler stands in only when there is none.
    if (chosen == nullptr && request.method() == http::verb::head) chosen = table->find(http::verb::get);
    if (chosen == nullptr) {
      Response response = make_response(http::status::method_not_allowed);
      response.message.set(http::field::allow, table->allow);
      co_return response;
    }
    // Set before the handler starts pulling the body. Layers around this dispatcher run earlier,
    // while the reader still has its previous limit.
    if (request.body != nullptr) request.body->set_limit(chosen->body_limit);
    co_return co_await chosen->service(request);
  };
}

struct Table {
  std::vector<std::pair<std::vector<std::string>, Service>> paths;
  Service fallback;
};

}  // namespace

Service Router::build(const Layer& outer) && {
  auto table = std::make_shared<Table>();
  for (auto& group : groups_) {
    Service service = std::move(group.any);
    if (!service) {
      auto dispatch = std::make_shared<Dispatch>();
      std::vector<http::verb> verbs;
      for (auto& entry : group.methods) {
        verbs.push_back(entry.method);
        dispatch->handlers.push_back({entry.method, std::move(entry.handler), entry.body_limit});
      }
      dispatch->allow = allow_header(verbs);
      service = method_dispatcher(std::move(dispatch));
    }
    // Each layer wraps the result so far, so the last one added is outermost: A then B gives
    // B(A(service)).
    for (const auto& layer : group.layers) service = layer(std::move(service));
    table->paths.emplace_back(std::move(group.segments), std::move(service));
  }
  table->fallback = std::move(fallback_);
  if (!table->fallback) {
    table->fallback = [](Request&) -> net::awaitable<Response> { co_return make_response(http::status::not_found); };
  }
  // Copies of the service share one table through the pointer. The coroutine reads it from the
  // closure, which must therefore outlive the request.
  Service app = [table = std::shared_ptr<const Table>(std::move(table))](Request& request) -> net::awaitable<Response> {
    for (const auto& [segments, service] : table->paths) {
      // A linear scan in registration order: "/a/b" must be added before "/a/{x}" to be reached.
      if (match_path(segments, request.path, request.params)) co_return co_await service(request);
    }
    co_return co_await table->fallback(request);
  };
  if (outer) app = outer(std::move(app));
  return app;
}

Service cors_layer(Service inner) {
  return [inner = std::move(inner)](Request& request) -> net::awaitable<Response> {
    // Every OPTIONS request ends here, so the inner service never sees one.
    if (request.method() == http::verb::options) {
      Response preflight = make_response(http::status::ok);
      preflight.message.set(http::field::access_control_allow_origin, "*");
      preflight.message.set(http::field::vary, kVary);
      preflight.message.set(http::field::access_control_allow_methods, "*");
      preflight.message.set(http::field::access_control_allow_headers, "*");
      co_return preflight;
    }
    Response response = co_await inner(request);
    // set() replaces values the inner service gave these fields. If the inner service throws, this
    // point is not reached and the exception passes on to the caller.
    response.message.set(http::field::access_control_allow_origin, "*");
    response.message.set(http::field::vary, kVary);
    response.message.set(http::field::access_control_expose_headers, "*");
    co_return response;
  };
}

}  // namespace tavrin_host::http_server
