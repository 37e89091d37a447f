#pragma once

#include <memory>

#include "api/http_state.hpp"
#include "api/session.hpp"
#include "http/router.hpp"
#include "office/folder_store.hpp"
#include "sync/websocket.hpp"

namespace tavrin_host::host {

class SeedClaims;

inline constexpr std::string_view kHttpTarget = "tavrin_host::http_server";

// What the API uses of the host beyond one start; the host keeps them between starts.
struct ApiServices {
  std::shared_ptr<RoomServices> rooms;  // the live documents and their failed-write flag
  std::shared_ptr<session::NetworkCache> network;
  session::ProbeConfig probe;
};

// What every API handler gets: the running host's facts, this start's folders.json store, and the
// host's services.
struct ApiState {
  HttpState host_state;
  std::shared_ptr<folder::FolderStore> folders;
  ApiServices services;
  std::shared_ptr<SeedClaims> seeds;  // this start's seeds in progress
};

// The whole HTTP application of a running host: the API and media routes behind CORS and the access
// log, "/200" and the web root beside them, the gate around everything.
http_server::Service build_router(HttpState state, ApiServices services);

}  // namespace tavrin_host::host
