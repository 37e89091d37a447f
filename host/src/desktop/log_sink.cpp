/*
 * Writes log records as text lines to standard output and to a size-limited file.
 * install_desktop_logging opens the sink and makes it the program's log target; from then on write
 * formats each record and appends it under a mutex. The sink counts the file's bytes itself,
 * starting from the size found on opening, and replaces the file when the next line would pass the
 * limit.
 */
#include "desktop/log_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "util/clock.hpp"

namespace tavrin_host::desktop {
namespace {

// A write may take only part of the bytes or be interrupted by a signal, so this goes on with the
// rest until nothing is left. False means an error, possibly after some bytes were written.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int open_append(const std::filesystem::path& path, bool truncate) {
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out of
  // programs the host starts.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  return ::open(path.c_str(), flags, 0666);
}

}  // namespace

std::string desktop_log_line(const log::Record& record, std::uint64_t unix_millis) {
  // Milliseconds are cut off, not rounded: 1769850300999 gives 2026-01-31 09:05:00.
  const std::time_t seconds = static_cast<std::time_t>(unix_millis / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as 2026-01.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, record.target, log::level_name(record.level), record.message);
}

std::expected<std::shared_ptr<DesktopLogSink>, IoError> DesktopLogSink::open(const std::filesystem::path& file,
                                                                              bool to_stdout, std::uint64_t limit) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  int fd = open_append(file, false);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  struct stat st {};
  // A failed fstat counts as an empty file, so logging still starts.
  std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size >= limit) {
    ::close(fd);
    ::unlink(file.c_str());
    fd = open_append(file, true);
    if (fd < 0) return std::unexpected(IoError::from_errno());
    size = 0;
  }
  return std::make_shared<DesktopLogSink>(fd, file, size, to_stdout, limit);
}

// Takes over the descriptor; `size` must be the bytes already in the file, or the limit is
// measured wrongly.
DesktopLogSink::DesktopLogSink(int fd, std::filesystem::path path, std::uint64_t size, bool to_stdout,
                               std::uint64_t limit)
    : fd_(fd), path_(std::move(path)), size_(size), to_stdout_(to_stdout), limit_(limit) {}

DesktopLogSink::~DesktopLogSink() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller holds the mutex. If the file cannot be opened again, fd_ is -1 and write leaves the
// file out.
void DesktopLogSink::restart_file() {
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = open_append(path_, true);
  size_ = 0;
}

void DesktopLogSink::write(const log::Record& record) {
  // Formatted before the lock is taken, so threads wait only for the output itself.
  const std::string line = desktop_log_line(record, now_millis());
  std::lock_guard lock(mutex_);
  if (to_stdout_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // With a limit of 100, 90 bytes plus a line of 20 starts a new file, while a line of 10 still
  // fits. An empty file takes a line of whatever length, since a restart would gain nothing.
  if (size_ > 0 && size_ + line.size() > limit_) restart_file();
  if (fd_ >= 0 && write_all(fd_, line)) size_ += line.size();
}

std::expected<void, std::string> install_desktop_logging(const std::filesystem::path& log_dir) {
  auto sink = DesktopLogSink::open(log_dir / kLogFileName);
  if (!sink) return std::unexpected(fmt::format("Cannot open the log file in {}: {}", log_dir.string(), sink.error().text()));
  log::install(*sink, log::Filter::parse("info"));
  return {};
}

}  // namespace tavrin_host::desktop
