#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavrin_host::media {

// A file read through one 8 KiB buffer, for the image decoders' callbacks.
class FileReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static std::optional<FileReader> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();

  // Copies up to `n` bytes; fewer only at the end of the file or on an error.
  std::size_t read(void* into, std::size_t n);
  // The next buffered piece (refilled when empty); empty at the end of the file or on an error.
  std::pair<const std::uint8_t*, std::size_t> next_piece();
  bool failed() const { return failed_; }
  // The whole rest of the file, when it is at most `limit` bytes.
  std::optional<std::vector<std::uint8_t>> read_all(std::uint64_t limit);

 private:
  explicit FileReader(int fd);
  bool refill();

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace tavrin_host::media
