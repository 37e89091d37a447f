/*
 * Turns the routes and the web root into one service. The root is made absolute first, or kept as
 * given if that fails, so a later change of working directory does not move it.
 */
#include "http/host_app.hpp"

#include "http/access_log.hpp"
#include "http/file_responder.hpp"
#include "http/gate_middleware.hpp"

namespace tavrin_host::http_server {

Service finish_host_app(Router routes, const std::filesystem::path& web_root) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(web_root, ec);
  if (ec) root = web_root;
  routes.layer(cors_layer);
  routes.layer(access_log);
  routes.route_any("/200", single_file_service(root / "200.html"));
  routes.fallback(web_root_service(root));
  return std::move(routes).build(gate::gate_middleware);
}

}  // namespace tavrin_host::http_server
