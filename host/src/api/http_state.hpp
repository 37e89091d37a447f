#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "office/open.hpp"

namespace tavrin_host::host {

// The running host as the HTTP side sees it. Copies share the manifest, so a rename shows at once.
struct HttpState {
  std::filesystem::path web_root;
  std::filesystem::path office_dir;
  std::string office_id;
  std::shared_ptr<office::SharedManifest> manifest;
  std::uint16_t http_port = 0;
  std::uint16_t ws_port = 0;
};

}  // namespace tavrin_host::host
