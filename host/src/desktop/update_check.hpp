#pragma once

// Whether a newer version is out: one HTTPS GET of "/version.json" on the update site, compared
// with our own version. Nothing is downloaded or run; the answer only reports.
//
//   UpdateSite site;                          // the built-in site, 10 s, the system's trust store
//   auto answer = check_update(site);         // blocking: run it on the blocking pool
//   // {"current":"1.7.1","latest":"1.8.0","updateAvailable":true} or "Couldn't reach tavrin.app."

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/bridge.hpp"

namespace tavrin_host::desktop {

// The update site's host name, a build setting (TAVRIN_UPDATE_HOST); the web client's version
// plate names the same site.
extern const std::string_view kUpdateHost;

struct UpdateSite {
  std::string host{kUpdateHost};
  std::string own_version;  // empty: this build's version
  // From connecting to the last byte of the body.
  std::chrono::milliseconds limit{10'000};
  std::size_t body_limit = 4096;
  // Trust only this CA file instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
  // Connect to this "address:port" instead of the host's own port 443; the URL, the name sent in
  // the handshake and the certificate check stay the host's.
  std::optional<std::string> connect_to;
};

// "MAJOR.MINOR.PATCH": three parts of 1 to 6 ASCII digits; anything else none.
std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text);

// The answer {"current","latest","updateAvailable"} or the sentence the page shows. Blocking.
Answer check_update(const UpdateSite& site);

// check_update on the blocking pool.
boost::asio::awaitable<Answer> check_for_update(UpdateSite site);

}  // namespace tavrin_host::desktop
