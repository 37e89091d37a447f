/*
 * Builds the HTTP service of a running host from one shared, read-only state and a table of
 * routes. build_router makes the folder store and the seed claims for this start, binds the
 * handlers to the state and hands the finished table, with the web root, to finish_host_app. A
 * request then reaches its handler through the closure that bind made. The two handlers written
 * here answer with JSON about the host itself.
 */
#include "api/api.hpp"

#include "api/folder_api.hpp"
#include "api/folder_stats.hpp"
#include "api/media_routes.hpp"
#include "api/seed_folder.hpp"
#include "api/session.hpp"
#include "http/host_app.hpp"
#include "mdns/mdns.hpp"
#include "util/clock.hpp"

namespace tavrin_host::host {

namespace {

namespace http = http_server::http;
using http_server::Request;
using http_server::Response;
using Handler = boost::asio::awaitable<Response> (*)(const ApiState&, Request&);

boost::asio::awaitable<Response> get_health(const ApiState& api, Request&) {
  co_return http_server::json_response(
      http::status::ok, session::health_json(api.host_state.http_port, api.host_state.ws_port, now_millis()));
}

boost::asio::awaitable<Response> get_session(const ApiState& api, Request& request) {
  auto local_ips = session::session_local_ips(request.reached.address, [] { return mdns::lan_ipv4_addresses(); });
  auto host_text = session::session_host_text(request.header(http::field::host));
  // Loaded anew for each request, so the answer carries the flag as it stands now.
  bool degraded = api.services.rooms->persistence_degraded()->load();
  auto network = co_await session::network_facts(*api.services.network, api.services.probe);
  co_return http_server::json_response(
      http::status::ok, session::host_session_json(api.host_state, host_text, local_ips, degraded, network));
}

// The awaitable a handler returns refers to the state and the request instead of copying them. The
// closure owns a share of the state, so it has to outlive the handler's run.
http_server::Service bind(std::shared_ptr<const ApiState> api, Handler handler) {
  return [api = std::move(api), handler](Request& request) { return handler(*api, request); };
}

}  // namespace

http_server::Service build_router(HttpState state, ApiServices services) {
  auto folders = folder::make_folder_store(state.office_dir);
  // The state is copied here, not moved, because its web_root is still needed in the last step.
  auto api = std::make_shared<const ApiState>(
      ApiState{state, std::move(folders), std::move(services), std::make_shared<SeedClaims>()});
  // Given only to the seed route and the two media uploads; the other routes, POST "/api/folders"
  // among them, keep the default options.
  const http_server::RouteOptions upload{.body_limit = http_server::kUploadBodyLimit};
  http_server::Router routes;
  routes.route(http::verb::get, "/api/session", bind(api, get_session));
  routes.route(http::verb::get, "/api/health", bind(api, get_health));
  routes.route(http::verb::get, "/api/folders", bind(api, list_folders));
  routes.route(http::verb::post, "/api/folders", bind(api, create_folder));
  routes.route(http::verb::patch, "/api/folders", bind(api, patch_folder));
  routes.route(http::verb::delete_, "/api/folders", bind(api, delete_folder));
  routes.route(http::verb::get, "/api/folders/stats", bind(api, folder_stats));
  routes.route(http::verb::post, "/api/folders/seeded", bind(api, seed_folder), upload);
  routes.route(http::verb::post, "/api/folders/{folder_id}/media", bind(api, upload_folder_media), upload);
  routes.route(http::verb::post, "/api/index/media", bind(api, upload_index_media), upload);
  routes.route(http::verb::get, "/media/folders/{folder_id}/{kind}/{id}", bind(api, get_folder_media));
  routes.route(http::verb::get, "/media/index/{kind}/{id}", bind(api, get_index_media));
  return http_server::finish_host_app(std::move(routes), state.web_root);
}

}  // namespace tavrin_host::host
