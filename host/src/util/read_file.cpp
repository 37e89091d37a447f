/*
 * Reads a file in pieces of up to 16,384 bytes until read reports the end, so its size need not be
 * known beforehand.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tavrin_host {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const IoError error = IoError::from_errno();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_not_found(const IoError& error) {
  // Matches codes from from_errno, which uses the same category; an error made with other has no
  // code.
  return error.code == std::error_code(ENOENT, std::generic_category());
}

}  // namespace tavrin_host
