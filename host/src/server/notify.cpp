/*
 * Sends state messages to the service manager as Unix datagrams. from_env opens the socket and
 * keeps the address as text; each send rebuilds the socket address from that text, and the socket
 * itself is never connected. sd_notify sits on top so that callers need not handle a missing
 * manager or a failed send.
 */
#include "server/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "util/io_error.hpp"
#include "util/log.hpp"

namespace tavrin_host::server {
namespace {

constexpr std::string_view kTarget = "tavrin_host::server::notify";
constexpr std::size_t kSunPathSize = sizeof(sockaddr_un::sun_path);  // 108

// The notification as a quoted string: "READY=1\nSTATUS=..." with escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<ServiceNotifier> ServiceNotifier::from_env(const char* notify_socket) {
  if (notify_socket == nullptr || *notify_socket == '\0') return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return ServiceNotifier(fd, notify_socket);
}

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : fd_(other.fd_), address_(std::move(other.address_)) {
  // Leaves the moved-from notifier with nothing to close, so the socket has a single owner.
  other.fd_ = -1;
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> ServiceNotifier::send(std::string_view text) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (address_.starts_with('@')) {
    // The "@" stands for the zero byte that marks an abstract name, so its place in sun_path is
    // reused: 108 characters including the "@" fit, 109 do not.
    if (address_.size() > kSunPathSize) {
      return std::unexpected(std::string("abstract socket name must be shorter than SUN_LEN"));
    }
    const std::string_view name = std::string_view(address_).substr(1);
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // Ends exactly at the name's last byte, since in an abstract address any zero bytes counted
    // after it would become part of the name.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  } else {
    // A zero byte would end the path early and address a different socket.
    if (address_.find('\0') != std::string::npos) {
      return std::unexpected(std::string("paths must not contain interior null bytes"));
    }
    // A path also needs its terminating zero, so 107 characters is the longest that fits. That
    // zero comes from the cleared addr and is counted in length.
    if (address_.size() >= kSunPathSize) return std::unexpected(std::string("path must be shorter than SUN_LEN"));
    std::memcpy(addr.sun_path, address_.data(), address_.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
  }
  const ssize_t n =
      ::sendto(fd_, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), length);
  if (n < 0) return std::unexpected(IoError::from_errno().text());
  return {};
}

void sd_notify(const std::optional<ServiceNotifier>& notifier, std::string_view text) {
  if (!notifier) return;
  if (auto sent = notifier->send(text); !sent) {
    log::debug(kTarget, "sd_notify {} not delivered: {}", quoted(text), sent.error());
  }
}

// The manager reads one assignment per line, so a line break inside a status would cut it short
// and start another field. Replacement is byte for byte, so "\r\n" becomes two spaces.
std::string status_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace tavrin_host::server
