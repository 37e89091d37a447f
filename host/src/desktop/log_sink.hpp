#pragma once

// The desktop face's log: "[2026-01-31][09:05:00][target][INFO] message" lines (UTC) to standard
// output and to one file that is begun afresh before it would pass its limit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "util/io_error.hpp"
#include "util/log.hpp"

namespace tavrin_host::desktop {

inline constexpr std::uint64_t kLogFileLimit = 5'000'000;
inline constexpr std::string_view kLogFileName = "tavrin.log";

// One line, with its line feed, for a record at `unix_millis`.
std::string desktop_log_line(const log::Record& record, std::uint64_t unix_millis);

class DesktopLogSink : public log::Sink {
 public:
  // Opens (creating the directory and the file when missing) `file` for appending; a file already
  // at the limit is begun afresh.
  static std::expected<std::shared_ptr<DesktopLogSink>, IoError> open(const std::filesystem::path& file,
                                                                       bool to_stdout = true,
                                                                       std::uint64_t limit = kLogFileLimit);
  ~DesktopLogSink() override;

  void write(const log::Record& record) override;

  DesktopLogSink(int fd, std::filesystem::path path, std::uint64_t size, bool to_stdout, std::uint64_t limit);

 private:
  void restart_file();

  std::mutex mutex_;
  int fd_;
  std::filesystem::path path_;
  std::uint64_t size_;
  bool to_stdout_;
  std::uint64_t limit_;
};

// Installs the sink at level Info (debug and trace dropped).
std::expected<void, std::string> install_desktop_logging(const std::filesystem::path& log_dir);

}  // namespace tavrin_host::desktop
