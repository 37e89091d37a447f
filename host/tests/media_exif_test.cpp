/*
 * Checks exif_orientation on hand-built TIFF blocks: bytes go in, an orientation comes out, and
 * damaged or out-of-range input yields Upright instead of an error. The tiff helper writes a small
 * block in either byte order and with_header puts the Exif prefix before it. The tests then change
 * single bytes, the entry count or the length, so they rely on the byte offsets that tiff lays
 * down.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/exif.hpp"

namespace tavrin_host::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A little- or big-endian TIFF block with one IFD0 entry.
Bytes tiff(bool big, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint16_t value,
           std::uint16_t entries = 1) {
  const auto u16 = [&](Bytes& b, std::uint16_t v) {
    if (big) {
      b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](Bytes& b, std::uint32_t v) {
    if (big) {
      u16(b, static_cast<std::uint16_t>(v >> 16)), u16(b, static_cast<std::uint16_t>(v));
    } else {
      u16(b, static_cast<std::uint16_t>(v)), u16(b, static_cast<std::uint16_t>(v >> 16));
    }
  };
  Bytes b = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  u16(b, 42);
  u32(b, 8);
  u16(b, entries);
  // This entry is written whatever `entries` says, so the tag under test stands second: a count of
  // 1 hides it, and a reader must step over 12 bytes to reach it.
  u16(b, 0x010F);  // a make tag first
  u16(b, 2);
  u32(b, 4);
  u32(b, 0);
  u16(b, tag);
  u16(b, type);
  u32(b, count);
  u16(b, value);
  // A 2-byte value fills the front of the 4-byte value field in both byte orders, so the padding
  // comes after it.
  u16(b, 0);
  u32(b, 0);
  return b;
}

Bytes with_header(Bytes b) {
  Bytes out;
  out.reserve(b.size() + 6);
  for (const std::uint8_t c : {'E', 'x', 'i', 'f', '\0', '\0'}) out.push_back(c);
  for (const std::uint8_t c : b) out.push_back(c);
  return out;
}

TEST(ExifOrientation, ReadsTheTagOrFallsBackToUpright) {
  struct Case {
    std::string what;
    Bytes data;
    Orientation want;
  };
  // The whole block is 8 + 2 + 12 + 12 + 4 = 38 bytes. Dropping 8 leaves 30, which cuts the second
  // entry exactly where its value starts.
  Bytes truncated = tiff(true, 0x0112, 3, 1, 6, 2);
  truncated.resize(truncated.size() - 8);
  Bytes far_ifd = tiff(false, 0x0112, 3, 1, 6, 2);
  // The IFD offset becomes 0xFFFFFFF0; adding 16 to it in 32 bits would wrap to 0 and seem to lie
  // inside the block.
  far_ifd[4] = 0xF0, far_ifd[5] = 0xFF, far_ifd[6] = 0xFF, far_ifd[7] = 0xFF;
  Bytes bad_magic = tiff(false, 0x0112, 3, 1, 6, 2);
  bad_magic[2] = 43;
  const std::vector<Case> cases = {
      {"big-endian 6", tiff(true, 0x0112, 3, 1, 6, 2), Orientation::Rotate90},
      {"little-endian 8", tiff(false, 0x0112, 3, 1, 8, 2), Orientation::Rotate270},
      {"with the Exif header", with_header(tiff(false, 0x0112, 3, 1, 3, 2)), Orientation::Rotate180},
      {"every value", tiff(true, 0x0112, 3, 1, 5, 2), Orientation::Transpose},
      {"zero", tiff(true, 0x0112, 3, 1, 0, 2), Orientation::Upright},
      {"nine", tiff(true, 0x0112, 3, 1, 9, 2), Orientation::Upright},
      {"wrong type", tiff(true, 0x0112, 4, 1, 6, 2), Orientation::Upright},
      {"count zero", tiff(true, 0x0112, 3, 0, 6, 2), Orientation::Upright},
      {"no orientation tag", tiff(true, 0x0113, 3, 1, 6, 2), Orientation::Upright},
      {"entry cut off", truncated, Orientation::Upright},
      {"count beyond the data", tiff(true, 0x0112, 3, 1, 6, 0xFFFF), Orientation::Rotate90},
      {"count short of the tag", tiff(true, 0x0112, 3, 1, 6, 1), Orientation::Upright},
      {"IFD beyond the data", far_ifd, Orientation::Upright},
      {"bad magic", bad_magic, Orientation::Upright},
      {"not TIFF", Bytes{'X', 'X', 0, 42, 0, 0, 0, 8}, Orientation::Upright},
      {"empty", Bytes{}, Orientation::Upright},
      {"header only", Bytes{'E', 'x', 'i', 'f', 0, 0}, Orientation::Upright},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.data), c.want) << c.what;
}

TEST(ExifOrientation, NeverReadsPastAnyPrefixOfTheData) {
  // Every cut of a valid block is read without fault (the sanitizer build checks the reads).
  const Bytes full = with_header(tiff(false, 0x0112, 3, 1, 7, 2));
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Each cut gets its own buffer, so a read past n leaves the allocation instead of landing in
    // the rest of the block.
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    // The orientation entry ends 4 bytes before the end (the next-IFD offset follows it).
    EXPECT_EQ(exif_orientation(cut), n >= full.size() - 4 ? Orientation::Transverse : Orientation::Upright) << n;
  }
  EXPECT_EQ(exif_orientation(full), Orientation::Transverse);
}

}  // namespace
}  // namespace tavrin_host::media
