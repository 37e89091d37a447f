#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace tavrin_host::http_server {

// Turns a request into its answer. A service must outlive every request it serves.
using Service = std::function<net::awaitable<Response>(Request&)>;
// Wraps a service in another (CORS, the access log, the gate).
using Layer = std::function<Service(Service)>;

struct RouteOptions {
  std::uint64_t body_limit = kDefaultBodyLimit;
};

// Routes by path (with "{name}" standing for one segment) and then by method. A GET route also answers
// HEAD; a method the path does not list is answered 405 with "Allow". Paths outside the table go to the
// fallback.
class Router {
 public:
  Router& route(http::verb method, std::string_view pattern, Service handler, RouteOptions options = {});
  // One service for every method of a path; it answers unsupported methods itself.
  Router& route_any(std::string_view path, Service handler);
  // Wraps every path added so far; later paths are not wrapped.
  Router& layer(const Layer& layer);
  Router& fallback(Service service);
  // The whole application; `outer`, when given, wraps the paths and the fallback alike.
  Service build(const Layer& outer = {}) &&;

 private:
  struct MethodRoute {
    http::verb method;
    Service handler;
    std::uint64_t body_limit;
  };
  struct PathGroup {
    std::vector<std::string> segments;
    std::vector<MethodRoute> methods;
    Service any;
    std::vector<Layer> layers;
  };
  PathGroup& group_for(std::string_view pattern);

  std::vector<PathGroup> groups_;
  Service fallback_;
};

// Splits "/a/{b}/c" into its segments; a path parameter stays as "{b}".
std::vector<std::string> split_path(std::string_view path);
// Matches a request path against pattern segments, collecting the decoded parameters.
bool match_path(const std::vector<std::string>& pattern, std::string_view path, PathParams& params);
// "GET,HEAD,POST" for the methods in table order, HEAD right after GET.
std::string allow_header(const std::vector<http::verb>& methods);

// Permissive cross-origin headers; answers OPTIONS itself as a preflight.
Service cors_layer(Service inner);

}  // namespace tavrin_host::http_server
