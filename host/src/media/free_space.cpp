/*
 * Tells whether a file system can take a number of bytes and still keep the reserve free. The sums
 * saturate instead of wrapping, and a path that cannot be measured counts as having room.
 */
#include "media/free_space.hpp"

#include <limits>

namespace tavrin_host::media {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

}  // namespace

bool has_free_space(const std::filesystem::path& path, std::uint64_t bytes) {
  return has_free_space(path, bytes, [](const char* p, struct statvfs* out) { return ::statvfs(p, out); });
}

bool has_free_space(const std::filesystem::path& path, std::uint64_t bytes, const StatVfs& stat) {
  const std::string& text = path.native();
  // c_str() would end at the embedded NUL, and statvfs would then measure a different path.
  if (text.find('\0') != std::string::npos) return true;
  struct statvfs st {};
  if (stat(text.c_str(), &st) != 0) return true;
  // f_bavail counts in f_frsize units; f_bsize steps in when that is zero.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const std::uint64_t available = saturating_mul(st.f_bavail, unit);
  // The bound is inclusive: 1 GiB plus the 2 GiB reserve fits in exactly 786,432 free blocks of
  // 4096 bytes, but not in one fewer.
  return saturating_add(bytes, kFreeSpaceReserve) <= available;
}

}  // namespace tavrin_host::media
