/*
 * Lets one holder at a time have an office, by means of flock on its lock file, and keeps a JSON
 * record there that tells others who it is. The flock alone decides whether the office is held;
 * the record is information, so one left behind by an ended process blocks nobody.
 * take_office_lock hands the locked descriptor to an OfficeLock, which owns it until release,
 * while probe_office_lock looks from outside and lets go at once.
 */
#include "office/lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "office/layout.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"
#include "version.hpp"

namespace tavrin_host::office {
namespace {

constexpr std::string_view kKeyPid = "pid";
constexpr std::string_view kKeyHost = "host";
constexpr std::string_view kKeyVersion = "version";
constexpr std::string_view kKeyOpenedAt = "openedAt";
constexpr std::string_view kKeyKind = "kind";
constexpr std::string_view kKeyHttpPort = "httpPort";

// Repeats a system call that a signal interrupted before it did its work. The call must report
// failure as a negative number with errno set; other errors are passed on with errno untouched.
int retry_eintr(auto call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::string_view holder_kind_text(HolderKind kind) { return kind == HolderKind::Desktop ? "desktop" : "server"; }

std::string lock_holder_json(const LockHolder& holder) {
  std::string out;
  out.reserve(128);
  json::Writer w(out, json::Writer::Style::Compact);
  w.begin_object();
  w.key(kKeyPid);
  w.unsigned_int(holder.pid);
  w.key(kKeyHost);
  w.string(holder.host);
  w.key(kKeyVersion);
  w.string(holder.version);
  w.key(kKeyOpenedAt);
  w.unsigned_int(holder.opened_at);
  // A record fresh from take_office_lock has neither kind nor port, so these keys appear only
  // after the owner has set them and called write_holder.
  if (holder.kind) {
    w.key(kKeyKind);
    w.string(holder_kind_text(*holder.kind));
  }
  if (holder.http_port) {
    w.key(kKeyHttpPort);
    w.unsigned_int(*holder.http_port);
  }
  w.end_object();
  return out;
}

std::optional<LockHolder> parse_lock_holder(std::string_view text) {
  LockHolder h;
  const json::Field fields[] = {
      json::unsigned_field(kKeyPid, std::numeric_limits<std::uint32_t>::max(), "u32",
                           [&](std::uint64_t v) { h.pid = static_cast<std::uint32_t>(v); }),
      json::string_field(kKeyHost, h.host),
      json::string_field(kKeyVersion, h.version),
      json::unsigned_field(kKeyOpenedAt, std::numeric_limits<std::uint64_t>::max(), "u64",
                           [&](std::uint64_t v) { h.opened_at = v; }),
      {kKeyKind, json::Presence::Nullable,
       [&](json::Reader& r) -> json::Result<void> {
         auto s = r.read_string();
         if (!s) return std::unexpected(s.error());
         if (*s == "desktop") {
           h.kind = HolderKind::Desktop;
         } else if (*s == "server") {
           h.kind = HolderKind::Server;
         } else {
           // An unknown kind fails the whole record, not just this field, so parse_lock_holder
           // then returns nothing.
           return std::unexpected(
               r.error_here(fmt::format("unknown variant `{}`, expected `desktop` or `server`", *s)));
         }
         return {};
       }},
      {kKeyHttpPort, json::Presence::Nullable,
       [&](json::Reader& r) -> json::Result<void> {
         // The limit is the largest uint16_t, 65535, to match the narrowing cast below.
         auto v = r.read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16");
         if (!v) return std::unexpected(v.error());
         h.http_port = static_cast<std::uint16_t>(*v);
         return {};
       }},
  };
  json::Reader reader(text);
  // The fields are filled in while reading, so h may be half set when an error occurs. It is
  // handed out only after both the record and finish() have succeeded.
  if (!json::read_record(reader, "a lock holder", fields) || !reader.finish()) return std::nullopt;
  return h;
}

std::string LockError::text() const {
  if (kind == Kind::Io) return fmt::format("Cannot take the office lock: {}", io.text());
  const std::string who = holder ? fmt::format(" (process {} on {})", holder->pid, holder->host) : std::string();
  return fmt::format("This office is open in another Tavrin{}.", who);
}

OfficeLock::OfficeLock(OfficeLock&& other) noexcept : fd_(other.fd_), holder_(std::move(other.holder_)) {
  // The descriptor must have one owner: if the source kept it, its destructor would unlock and
  // close the lock that has just moved here.
  other.fd_ = -1;
}

OfficeLock& OfficeLock::operator=(OfficeLock&& other) noexcept {
  // Without this test a self-assignment would release the lock and then keep a closed state. For
  // two distinct objects, the lock held here is given up before the other is taken over.
  if (this != &other) {
    release();
    fd_ = other.fd_;
    holder_ = std::move(other.holder_);
    other.fd_ = -1;
  }
  return *this;
}

std::expected<void, IoError> OfficeLock::write_holder() {
  // After release, or after being moved from, there is no file to write to, and the caller gets
  // EBADF.
  if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
  return write_lock_holder(fd_, holder_);
}

void OfficeLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Marks the lock as gone, so a second release or the destructor does nothing. Otherwise it could
  // close a descriptor number that has since been reused for another file.
  fd_ = -1;
}

std::expected<void, IoError> write_lock_holder(int fd, const LockHolder& holder) {
  const std::string bytes = lock_holder_json(holder);
  // Emptying the file first keeps the tail of a longer old record from remaining behind a shorter
  // new one. A reader that comes in between finds an incomplete text, which parse_lock_holder
  // turns into nothing.
  if (retry_eintr([&] { return ::ftruncate(fd, 0); }) < 0) return std::unexpected(IoError::from_errno());
  // Truncating does not move the file offset. After an earlier write it still stands at the old
  // end, and writing there would put a gap of zero bytes before the record.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(IoError::from_errno());
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so the loop goes on from the first byte not yet
  // written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno());
    }
    if (n == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<LockHolder> read_lock_holder(int fd) {
  // Reading starts at the beginning wherever the offset stands, and leaves it at the end;
  // write_lock_holder rewinds for itself.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return parse_lock_holder(text);
}

std::expected<OfficeLock, LockError> take_office_lock(const std::filesystem::path& root) {
  const auto path = lock_path(root);
  // The file is opened without truncation because at this point the record may belong to a current
  // holder. O_CLOEXEC matters as well: a program started by exec would otherwise inherit the
  // descriptor, and the lock would last as long as its copy stayed open.
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  if (fd < 0) return std::unexpected(LockError::io_error(IoError::from_errno()));
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    // Kept before close, which may change errno.
    const int err = errno;
    if (err == EWOULDBLOCK) {
      auto holder = read_lock_holder(fd);
      ::close(fd);
      return std::unexpected(LockError::busy(std::move(holder)));
    }
    ::close(fd);
    return std::unexpected(LockError::io_error(IoError::from_errno(err)));
  }
  // Kind and port stay empty until the owner sets them. A failed write of the record does not fail
  // the call, since the lock is already held.
  LockHolder holder{static_cast<std::uint32_t>(::getpid()), host_name(), std::string(tavrin_host::kVersion), now_millis(), {}, {}};
  (void)write_lock_holder(fd, holder);
  return OfficeLock(fd, std::move(holder));
}

std::expected<LockProbe, IoError> probe_office_lock(const std::filesystem::path& root) {
  const auto path = lock_path(root);
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT) return LockProbe{};
    return std::unexpected(IoError::from_errno());
  }
  LockProbe probe;
  // A shared lock conflicts with the holder's exclusive one but not with other shared ones, so two
  // probes at the same time do not take each other for a holder.
  if (retry_eintr([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) < 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    probe.held = true;
    probe.holder = read_lock_holder(fd);
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return probe;
}

std::string host_name() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  const std::string_view raw(names.nodename);
  std::string out;
  std::size_t pos = 0;
  while (pos < raw.size()) utf8::append(out, utf8::next(raw, pos));
  return out;
}

}  // namespace tavrin_host::office
