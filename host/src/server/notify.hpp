#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_host::server {

// The serve run's line to the service manager: an unbound Unix datagram socket and the address
// that NOTIFY_SOCKET names (a path, or "@" and an abstract name).
class ServiceNotifier {
 public:
  // None when the variable is missing or empty, or no socket can be opened.
  static std::optional<ServiceNotifier> from_env(const char* notify_socket);

  ServiceNotifier(ServiceNotifier&& other) noexcept;
  ServiceNotifier& operator=(ServiceNotifier&&) = delete;
  ~ServiceNotifier();

  // One datagram; the error text when it could not be sent.
  std::expected<void, std::string> send(std::string_view text) const;

 private:
  ServiceNotifier(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}

  int fd_;
  std::string address_;
};

// Sends a notification; a failure is only logged at debug level.
void sd_notify(const std::optional<ServiceNotifier>& notifier, std::string_view text);

// The text with every carriage return and line feed turned into a space.
std::string status_line(std::string_view text);

}  // namespace tavrin_host::server
