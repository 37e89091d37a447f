/*
 * Finds the orientation tag in a block of EXIF data and turns it into an Orientation.
 * exif_orientation checks the TIFF header, follows its offset to the first directory and scans the
 * entries, while TiffReader does the byte-order work and bounds checks. A read outside the data
 * gives an empty optional, which ends in Upright instead of an error.
 */
#include "media/exif.hpp"

#include <cstring>
#include <optional>

namespace tavrin_host::media {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
// Tag (2 bytes), type (2), value count (4) and the value or its offset (4).
constexpr std::size_t kEntrySize = 12;

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_endian_(big_endian) {}

  std::optional<std::uint16_t> u16(std::size_t at) const {
    // Compares by subtraction because `at + 2` could wrap for a huge offset. The first test keeps
    // the subtraction from going below zero.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    const std::uint16_t a = data_[at], b = data_[at + 1];
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
  }

  std::optional<std::uint32_t> u32(std::size_t at) const {
    // Built from two u16 reads, so only the order of the halves has to be chosen here; each half
    // swaps its own bytes.
    const auto hi = u16(big_endian_ ? at : at + 2);
    const auto lo = u16(big_endian_ ? at + 2 : at);
    if (!hi || !lo) return std::nullopt;
    return (static_cast<std::uint32_t>(*hi) << 16) | *lo;
  }

  std::size_t size() const { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  bool big_endian_;
};

}  // namespace

// A 4000×3000 picture with one of these orientations is shown as 3000×4000.
bool swaps_sides(Orientation orientation) {
  return orientation == Orientation::Transpose || orientation == Orientation::Rotate90 ||
         orientation == Orientation::Transverse || orientation == Orientation::Rotate270;
}

Orientation exif_orientation(std::span<const std::uint8_t> exif) {
  static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  // Offsets inside the block count from the byte-order mark, so the header has to be cut off
  // before anything is read.
  if (exif.size() >= sizeof kHeader && std::memcmp(exif.data(), kHeader, sizeof kHeader) == 0)
    exif = exif.subspan(sizeof kHeader);
  if (exif.size() < 8) return Orientation::Upright;

  bool big_endian = false;
  if (exif[0] == 'M' && exif[1] == 'M') {
    big_endian = true;
  } else if (!(exif[0] == 'I' && exif[1] == 'I')) {
    return Orientation::Upright;
  }
  const TiffReader tiff(exif, big_endian);
  // An empty optional also compares unequal to 42.
  if (tiff.u16(2) != 42) return Orientation::Upright;
  const auto ifd = tiff.u32(4);
  if (!ifd) return Orientation::Upright;
  const auto count = tiff.u16(*ifd);
  if (!count) return Orientation::Upright;

  // Entries past the end of the data are not there; the count cannot make us read beyond it.
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(*ifd) + 2 + i * kEntrySize;
    if (entry + kEntrySize > tiff.size()) break;
    if (tiff.u16(entry) != kOrientationTag) continue;
    const auto type = tiff.u16(entry + 2);
    const auto n = tiff.u32(entry + 4);
    // A single SHORT sits in the first two bytes of the value field in either byte order. With
    // "II", a directory at 8 and this tag first, the entry starts at 10 and the value at 18; bytes
    // 06 00 there give Rotate90. The first orientation entry decides, even when it is malformed.
    const auto value = tiff.u16(entry + 8);
    if (type != kTypeShort || !n || *n < 1 || !value) return Orientation::Upright;
    if (*value < 1 || *value > 8) return Orientation::Upright;
    return static_cast<Orientation>(*value);
  }
  return Orientation::Upright;
}

}  // namespace tavrin_host::media
