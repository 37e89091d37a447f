/*
 * Checks how state messages reach the service manager's socket. from_env turns the address into a
 * notifier, sd_notify sends the text as one datagram, and a failed delivery ends in the debug log
 * instead of reaching the caller. The tests bind a real Unix socket as the receiving end, with a
 * path or an abstract address.
 */
#include "server/notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::server {
namespace {

// A bound datagram socket standing in for the service manager.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len = 0;
    // An abstract name starts with a zero byte where the '@' stood, and addr{} has already put it
    // there. Each byte within the length belongs to such a name, so no terminator is counted:
    // "@ab" takes 3 bytes. A path counts one more for its closing zero.
    if (address.starts_with('@')) {
      std::memcpy(addr.sun_path + 1, address.data() + 1, address.size() - 1);
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    } else {
      std::memcpy(addr.sun_path, address.data(), address.size());
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
    }
    // Kept as a flag because a constructor cannot use ASSERT; the tests check bound() instead.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::string receive() {
    char buf[4096];
    // A Unix datagram is queued at the receiver before the send returns, so there is no need to
    // wait, and a missing message fails the test instead of hanging it.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(Notify, NoVariableNoNotifier) {
  EXPECT_FALSE(ServiceNotifier::from_env(nullptr));
  EXPECT_FALSE(ServiceNotifier::from_env(""));
  // Without a notifier this has to do nothing, so callers need no check of their own.
  sd_notify(std::nullopt, "READY=1");
}

TEST(Notify, PathSocketReceivesOneDatagram) {
  tavrin_test::TempDir dir;
  const std::string path = (dir / "notify").string();
  Listener listener(path);
  ASSERT_TRUE(listener.bound());
  const auto notifier = ServiceNotifier::from_env(path.c_str());
  ASSERT_TRUE(notifier);
  // A line break separates fields in this protocol, so one inside the status would start a new
  // field.
  sd_notify(notifier, "READY=1\nSTATUS=" + status_line("Serving Lab\r\non port 3883"));
  EXPECT_EQ(listener.receive(), "READY=1\nSTATUS=Serving Lab  on port 3883");
}

TEST(Notify, AbstractSocketWithoutTheAt) {
  // Abstract names are not files in the TempDir, so the process id keeps parallel runs apart.
  const std::string address = "@tavrin-notify-test-" + std::to_string(::getpid());
  Listener listener(address);
  ASSERT_TRUE(listener.bound());
  sd_notify(ServiceNotifier::from_env(address.c_str()), "STOPPING=1");
  EXPECT_EQ(listener.receive(), "STOPPING=1");
}

TEST(Notify, AddressLimits) {
  // sun_path holds 108 bytes: the leading zero and 107 characters just fit. Nothing listens there,
  // so the send still fails, but for another reason.
  const std::string longest_abstract = "@" + std::string(107, 'a');
  EXPECT_TRUE(ServiceNotifier::from_env(longest_abstract.c_str())->send("x").error() != "abstract socket name must be shorter than SUN_LEN");
  const std::string too_long_abstract = "@" + std::string(108, 'a');
  EXPECT_EQ(ServiceNotifier::from_env(too_long_abstract.c_str())->send("x").error(),
            "abstract socket name must be shorter than SUN_LEN");
  // 108 characters in total fill sun_path and leave no room for the closing zero.
  const std::string too_long_path = "/" + std::string(107, 'p');
  EXPECT_EQ(ServiceNotifier::from_env(too_long_path.c_str())->send("x").error(), "path must be shorter than SUN_LEN");
}

TEST(Notify, UndeliverableIsLoggedAtDebugWithTheQuotedText) {
  tavrin_test::LogCapture capture;
  const std::string too_long = "@" + std::string(108, 'a');
  sd_notify(ServiceNotifier::from_env(too_long.c_str()), "READY=1\nSTATUS=\"x\"");
  // The line break and the quotes are escaped, which keeps the log entry on one line.
  EXPECT_TRUE(capture.contains("tavrin_host::server::notify", log::Level::Debug,
                               "sd_notify \"READY=1\\nSTATUS=\\\"x\\\"\" not delivered: abstract socket name must be "
                               "shorter than SUN_LEN"));
}

TEST(StatusLine, LineBreaksBecomeSpaces) {
  // Each break character is replaced separately, so "\r\n" leaves two spaces.
  EXPECT_EQ(status_line("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(status_line("plain"), "plain");
}

}  // namespace
}  // namespace tavrin_host::server
