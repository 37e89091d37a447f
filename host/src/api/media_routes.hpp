/*
 * Declares the handlers that build_router binds to the media upload and download paths.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include "api/api.hpp"
#include "http/message.hpp"

namespace tavrin_host::host {

// POST "/api/folders/{folder_id}/media" and "/api/index/media": the part "file" stored.
boost::asio::awaitable<http_server::Response> upload_folder_media(const ApiState& api, http_server::Request& request);
// Takes no folder from the path: the scope is the index.
boost::asio::awaitable<http_server::Response> upload_index_media(const ApiState& api, http_server::Request& request);

// GET "/media/folders/{folder_id}/{kind}/{id}" and "/media/index/{kind}/{id}".
boost::asio::awaitable<http_server::Response> get_folder_media(const ApiState& api, http_server::Request& request);
// Shares its answering code with get_folder_media, but passes no folder id.
boost::asio::awaitable<http_server::Response> get_index_media(const ApiState& api, http_server::Request& request);

}  // namespace tavrin_host::host
