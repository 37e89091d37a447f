/*
 * Decides where the serve run's log lines go and turns each record into one finished line.
 * install_server_logging settles the filter, the line style and the destination, then hands a
 * LineSink to the log module. A named log file takes precedence over standard error, and journal
 * prefixes are used only when standard error is the journal's own stream. Records are formatted
 * before the sink's mutex is taken and written under it, because the log file's descriptor and
 * size counter have no lock of their own.
 */
#include "server/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace tavrin_host::server {
namespace {

// These are the syslog priorities that the journal reads from the start of a line: 3 error, 4
// warning, 6 informational, 7 debug. Trace shares 7 because the scale has nothing below debug.
std::string_view journal_prefix(log::Level level) {
  switch (level) {
    case log::Level::Error: return "<3>";
    case log::Level::Warn: return "<4>";
    case log::Level::Info: return "<6>";
    case log::Level::Debug:
    case log::Level::Trace: return "<7>";
  }
  return "<6>";
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::gmtime_r(&now, &tm) == nullptr) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Writes finished lines to standard error, or to the log file.
class LineSink final : public log::Sink {
 public:
  LineSink(LineStyle style, std::optional<RotatingLogFile> file) : style_(style), file_(std::move(file)) {}

  void write(const log::Record& record) override {
    std::string line;
    format_log_line(style_, line, record.level, record.message);
    // Taken after formatting, so threads wait only for the write. Without it two threads could
    // rotate the file at once or lose an update to its size.
    std::lock_guard lock(mutex_);
    if (file_) {
      (void)file_->write(line);
    } else {
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
  }

 private:
  LineStyle style_;
  std::mutex mutex_;
  std::optional<RotatingLogFile> file_;
};

}  // namespace

void format_log_line(LineStyle style, std::string& out, log::Level level, std::string_view message) {
  if (style == LineStyle::Journal) {
    out += fmt::format("{}{}\n", journal_prefix(level), message);
  } else {
    out += fmt::format("{} {:<5} {}\n", utc_now(), log::level_name(level), message);
  }
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most one plus sign has been removed by now, so "+7" goes on as 7, while "++7", "-7", " 7"
  // and a lone "+" end here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: the error code catches a number too large for 64 bits, and the end
  // pointer catches trailing text, as in "12x", where from_chars stops happily after 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the first colon, so "8:1234" means device 8 and inode 1234, and compares both with
// what fstat reports. The variable alone proves little, since child processes inherit it even when
// their standard error has been redirected.
bool journal_stream_names_stderr(const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view value = journal_stream;
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const auto device = parse_u64(value.substr(0, colon));
  const auto inode = parse_u64(value.substr(colon + 1));
  if (!device || !inode) return false;
  // Works on a duplicate that can be closed afterwards without closing standard error itself. The
  // call fails when standard error is closed, and the answer is then false.
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok && static_cast<std::uint64_t>(st.st_dev) == *device && static_cast<std::uint64_t>(st.st_ino) == *inode;
}

RotatingLogFile::RotatingLogFile(std::string path, int fd, std::uint64_t size, std::uint64_t limit)
    : path_(std::move(path)), fd_(fd), size_(size), limit_(limit) {}

RotatingLogFile::RotatingLogFile(RotatingLogFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_), limit_(other.limit_) {
  // Marks the moved-from object as owning nothing, so its destructor does not close the descriptor
  // now used here.
  other.fd_ = -1;
}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RotatingLogFile, IoError> RotatingLogFile::open(std::string path, std::uint64_t limit) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError{ec, {}});
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Read before close, which may overwrite errno.
    const IoError error = IoError::from_errno();
    ::close(fd);
    return std::unexpected(error);
  }
  // Counting starts from the size the file already has, so output from earlier runs counts towards
  // the limit.
  return RotatingLogFile(std::move(path), fd, static_cast<std::uint64_t>(st.st_size), limit);
}

// Renames first, then opens a new file, and gives up the old descriptor only once the new one
// exists. If either step fails, fd_ stays valid and lines still have somewhere to go. An older
// "<path>.1" is replaced by the rename.
void RotatingLogFile::rotate() {
  const std::string rotated = path_ + ".1";
  if (::rename(path_.c_str(), rotated.c_str()) != 0) return;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
}

std::expected<std::size_t, IoError> RotatingLogFile::write(std::string_view bytes) {
  // With a limit of 100 and 90 bytes in the file, a 10-byte line still fits and an 11-byte line
  // rotates first. An empty file is not rotated, so a line longer than the limit goes out without
  // a pointless rename.
  if (size_ > 0 && size_ + bytes.size() > limit_) rotate();
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(IoError::from_errno());
  size_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::expected<void, CliError> install_server_logging(const std::optional<std::string>& log_file) {
  if (log::installed()) return {};
  const char* spec = std::getenv("RUST_LOG");
  std::vector<std::string> warnings;
  log::Filter filter = log::Filter::parse(spec != nullptr ? spec : "info", &warnings);
  // Printed directly, because no logger is installed yet to carry them.
  for (const auto& w : warnings) std::fprintf(stderr, "warning: %s, ignoring it\n", w.c_str());

  std::optional<RotatingLogFile> file;
  LineStyle style = LineStyle::Timestamped;
  if (log_file) {
    // Opened before log::install, so a path that cannot be used ends the command without leaving a
    // logger behind.
    auto opened = RotatingLogFile::open(*log_file);
    if (!opened) {
      return std::unexpected(
          CliError{fmt::format("Cannot write the log file {}: {}.", *log_file, opened.error().text()), kExitUnusable});
    }
    file.emplace(std::move(*opened));
  } else if (journal_stream_names_stderr(std::getenv("JOURNAL_STREAM"))) {
    style = LineStyle::Journal;
  }
  log::install(std::make_shared<LineSink>(style, std::move(file)), std::move(filter));
  return {};
}

}  // namespace tavrin_host::server
