/*
 * Reads a file through one buffer and serves it as copies, borrowed pieces or the whole rest. The
 * unread bytes are those from `pos_` up to `end_`; all three ways of reading share that range and
 * can be mixed without losing or repeating data. refill discards the old contents, so it is called
 * only when the range is empty. End of file and errors look alike to callers except through
 * `failed_`, which stays set once an error occurs.
 */
#include "media/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin_host::media {

std::optional<FileReader> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return FileReader(fd);
}

FileReader::FileReader(int fd) : fd_(fd), buffer_(kBufferSize) {}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), pos_(other.pos_), end_(other.end_), failed_(other.failed_) {
  // Leaves one owner of the descriptor; otherwise both destructors would close it.
  other.fd_ = -1;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::refill() {
  pos_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n >= 0) {
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
    // A read interrupted by a signal is simply tried again.
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

std::size_t FileReader::read(void* into, std::size_t n) {
  auto* out = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  // A request may cross refills: 10000 bytes with 1192 buffered takes 1192, then 8192, then 616
  // when the refills are full.
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    const std::size_t take = std::min(n - done, end_ - pos_);
    std::memcpy(out + done, buffer_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

std::pair<const std::uint8_t*, std::size_t> FileReader::next_piece() {
  if (pos_ == end_ && !refill()) return {nullptr, 0};
  const std::pair<const std::uint8_t*, std::size_t> piece{buffer_.data() + pos_, end_ - pos_};
  // Marks the piece as used at once. The pointer stays good only until the next refill overwrites
  // the buffer.
  pos_ = end_;
  return piece;
}

std::optional<std::vector<std::uint8_t>> FileReader::read_all(std::uint64_t limit) {
  struct stat st {};
  // The size check avoids a large reserve. It is repeated in the loop because a file can grow or
  // report a size of 0.
  if (::fstat(fd_, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  bytes.insert(bytes.end(), buffer_.begin() + static_cast<long>(pos_), buffer_.begin() + static_cast<long>(end_));
  pos_ = end_;
  std::uint8_t chunk[kBufferSize];
  for (;;) {
    const std::size_t n = read(chunk, sizeof chunk);
    // Tested before `n`, since read can return some bytes and still have failed.
    if (failed_) return std::nullopt;
    if (n == 0) break;
    if (bytes.size() + n > limit) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace tavrin_host::media
