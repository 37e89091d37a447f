#pragma once

#include <boost/asio/awaitable.hpp>

#include "api/api.hpp"
#include "http/message.hpp"

namespace tavrin_host::host {

// GET, POST, PATCH and DELETE "/api/folders".
boost::asio::awaitable<http_server::Response> list_folders(const ApiState& api, http_server::Request& request);
boost::asio::awaitable<http_server::Response> create_folder(const ApiState& api, http_server::Request& request);
boost::asio::awaitable<http_server::Response> patch_folder(const ApiState& api, http_server::Request& request);
boost::asio::awaitable<http_server::Response> delete_folder(const ApiState& api, http_server::Request& request);

// A folder as its compact JSON with 200.
http_server::Response folder_reply(const folder::Folder& folder);

}  // namespace tavrin_host::host
