#pragma once

#include <memory>

#include "folder_store.hpp"
#include "http_state.hpp"
#include "router.hpp"

namespace tavrin_host::host {

class HostServices;
class SeedClaims;

inline constexpr std::string_view kHttpTarget = "tavrin_host::http_server";

// What every API handler gets: the running host's facts, this start's folders.json store, and the
// host's services (rooms, failed-write flag, network cache).
struct ApiState {
  HttpState host_state;
  std::shared_ptr<folder::FolderStore> folders;
  std::shared_ptr<HostServices> services;
  std::shared_ptr<SeedClaims> seeds;  // this start's seeds in progress
};

// The whole HTTP application of a running host: the API and media routes behind CORS and the access
// log, "/200" and the web root beside them, the gate around everything.
http_server::Service build_router(HttpState state, std::shared_ptr<HostServices> services);

}  // namespace tavrin_host::host
