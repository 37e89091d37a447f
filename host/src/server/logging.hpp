#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/cli_error.hpp"
#include "util/io_error.hpp"
#include "util/log.hpp"

namespace tavrin_host::server {

// Time-stamped lines for a terminal or a file; priority prefixes for the service manager's journal.
enum class LineStyle { Timestamped, Journal };

// Appends one whole line for a record: "2026-12-19T15:46:11Z INFO  message" or "<6>message".
void format_log_line(LineStyle style, std::string& out, log::Level level, std::string_view message);

// The log file of --log-file: appended to, and renamed to "<path>.1" before a write would take
// it past the limit.
class RotatingLogFile {
 public:
  static constexpr std::uint64_t kLimit = 5'000'000;

  // Creates the parent directories and opens the file for appending.
  static std::expected<RotatingLogFile, IoError> open(std::string path, std::uint64_t limit = kLimit);

  RotatingLogFile(RotatingLogFile&& other) noexcept;
  RotatingLogFile& operator=(RotatingLogFile&&) = delete;
  ~RotatingLogFile();

  // One system write of `bytes`, after rotating when needed.
  std::expected<std::size_t, IoError> write(std::string_view bytes);
  std::uint64_t size() const { return size_; }

 private:
  RotatingLogFile(std::string path, int fd, std::uint64_t size, std::uint64_t limit);
  void rotate();

  std::string path_;
  int fd_;
  std::uint64_t size_;
  std::uint64_t limit_;
};

// True when JOURNAL_STREAM ("<device>:<inode>") names the file behind standard error.
bool journal_stream_names_stderr(const char* journal_stream);

// A whole decimal number that fits in 64 bits, with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Installs the serve run's logger: the filter from RUST_LOG (default "info"), the line style and
// the sink (standard error, or the rotating file of `log_file`). Nothing changes when a logger
// is installed already.
std::expected<void, CliError> install_server_logging(const std::optional<std::string>& log_file);

}  // namespace tavrin_host::server
