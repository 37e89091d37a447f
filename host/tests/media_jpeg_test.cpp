/*
 * Makes one board preview from a JPEG and takes the written file apart, to pin its headers,
 * sampling, quantisation and Huffman tables. parse walks the marker segments up to the start of
 * scan and sorts their bodies into a JpegLayout, which the test compares with tables spelled out
 * here. Those are in natural order while the file stores zig-zag order, so kZigZag joins the two.
 * A second test checks the spelled-out AC symbol lists themselves, so a slip in them is not taken
 * for an encoder fault.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>

#include "media/preview.hpp"
#include "media_support/image_files.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;

// ITU T.81 Annex K.1, in natural (row by row) order.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural index of the k-th coefficient in zig-zag order, the order tables are stored in.
constexpr std::array<int, 64> kZigZag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.3: code counts per length and the symbols of the four standard tables.
std::vector<int> ascending(std::initializer_list<std::pair<int, int>> ranges) {
  // Both ends of a range are included, so {0x34, 0x3a} gives 7 values and {0, 11} gives the 12 DC
  // symbols.
  std::vector<int> out;
  for (const auto& [from, to] : ranges)
    for (int v = from; v <= to; ++v) out.push_back(v);
  return out;
}
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Entry k counts the codes of length k + 1. The counts must add up to the number of symbols: 1 + 5
// + 6 × 1 = 12 here, and 3 + 9 × 1 = 12 for chroma.
const std::vector<int> kDcBitsLuma = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::vector<int> kDcBitsChroma = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const std::vector<int> kDcValues = ascending({{0, 11}});
const std::vector<int> kAcBitsLuma = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::vector<int> kAcBitsChroma = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
// Symbols stand in order of rising code length, so their order matters as much as their presence.
// The 50 listed ones and the 112 from the ranges make the 162 that kAcBitsLuma counts.
const std::vector<int> kAcValuesLuma = concat(
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
     0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
     0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a},
    ascending({{0x34, 0x3a}, {0x43, 0x4a}, {0x53, 0x5a}, {0x63, 0x6a}, {0x73, 0x7a}, {0x83, 0x8a}, {0x92, 0x9a},
               {0xa2, 0xaa}, {0xb2, 0xba}, {0xc2, 0xca}, {0xd2, 0xda}, {0xe1, 0xea}, {0xf1, 0xfa}}));
const std::vector<int> kAcValuesChroma = concat(
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
     0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
     0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a},
    ascending({{0x35, 0x3a}, {0x43, 0x4a}, {0x53, 0x5a}, {0x63, 0x6a}, {0x73, 0x7a}, {0x82, 0x8a}, {0x92, 0x9a},
               {0xa2, 0xaa}, {0xb2, 0xba}, {0xc2, 0xca}, {0xd2, 0xda}, {0xe2, 0xea}, {0xf2, 0xfa}}));

struct Huffman {
  std::vector<int> bits, values;
};

struct JpegLayout {
  std::vector<int> markers;  // in file order
  std::vector<std::uint8_t> app0;
  std::map<int, std::vector<int>> quant;  // by table id, zig-zag order
  std::vector<std::uint8_t> frame;
  std::map<int, Huffman> huffman;  // class << 4 | id
  // Read from the last two bytes of the file, not from the walk, which stops at the start of scan.
  bool ends_with_eoi = false;
};

JpegLayout parse(const std::vector<std::uint8_t>& b) {
  JpegLayout out;
  EXPECT_GE(b.size(), 4u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xD8);
  out.markers.push_back(0xD8);
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    EXPECT_EQ(b[pos], 0xFF) << "at " << pos;
    const int marker = b[pos + 1];
    out.markers.push_back(marker);
    // The big-endian length counts its own two bytes but not the marker, so the body starts at pos
    // + 4 and ends at pos + 2 + len, where the next marker stands.
    const std::size_t len = (b[pos + 2] << 8) | b[pos + 3];
    const std::vector<std::uint8_t> body(b.begin() + static_cast<long>(pos) + 4, b.begin() + static_cast<long>(pos + 2 + len));
    if (marker == 0xE0) out.app0 = body;
    if (marker == 0xC0) out.frame = body;
    if (marker == 0xDB) {
      // One segment may carry several tables, each a byte of precision and id followed by 64
      // one-byte entries.
      for (std::size_t i = 0; i < body.size(); i += 65) {
        EXPECT_EQ(body[i] >> 4, 0) << "8-bit table";
        out.quant[body[i] & 15] = std::vector<int>(body.begin() + static_cast<long>(i) + 1, body.begin() + static_cast<long>(i) + 65);
      }
    }
    if (marker == 0xC4) {
      // Each table is one key byte, 16 counts and as many symbols as the counts add up to, so the
      // step to the next is known only after summing. A DC table of 12 symbols takes 17 + 12 = 29
      // bytes.
      for (std::size_t i = 0; i < body.size();) {
        Huffman h;
        const int key = body[i];
        int total = 0;
        for (int k = 0; k < 16; ++k) total += body[i + 1 + k], h.bits.push_back(body[i + 1 + k]);
        h.values.assign(body.begin() + static_cast<long>(i) + 17, body.begin() + static_cast<long>(i) + 17 + total);
        out.huffman[key] = h;
        i += 17 + static_cast<std::size_t>(total);
      }
    }
    // Entropy-coded data follows the scan header and has no length field, so the walk cannot go on
    // past it.
    if (marker == 0xDA) break;
    pos += 2 + len;
  }
  out.ends_with_eoi = b.size() >= 2 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
  return out;
}

// Follows libjpeg's scaling at quality 82: the factor is 200 - 2 × 82 = 36 percent, rounded. An
// entry of 16 gives (576 + 50) / 100 = 6, and the largest, 121, gives 44, so neither clamp bound
// is reached with these tables.
int scaled82(int entry) { return std::clamp((entry * 36 + 50) / 100, 1, 255); }

TEST(PreviewJpeg, IsBaselineJfifWithFullColourSamplingAndStandardTables) {
  tavrin_test::TempDir dir;
  const fs::path stored = dir / "jjjjjjjjjj.jpg";
  // A 4:2:0 source with EXIF: the preview shares neither.
  media_test::write_jpeg_file(stored, 400, 300, [](std::uint32_t x, std::uint32_t y) {
    return media_test::Rgba{static_cast<std::uint16_t>(x % 256), static_cast<std::uint16_t>(y % 256), 128, 255};
  }, media_test::JpegOptions().set_orientation(6));
  ASSERT_TRUE(make_board_preview(dir.path(), "jjjjjjjjjj", stored, 200));
  const JpegLayout jpeg = parse(media_test::read_bytes(dir / "jjjjjjjjjj.board.jpg"));

  // SOI, APP0, two DQT, SOF0, DHT, SOS; no APP1, no other frame type, no restart interval.
  EXPECT_EQ(jpeg.markers[1], 0xE0);
  for (int m : jpeg.markers) {
    EXPECT_TRUE(m == 0xD8 || m == 0xE0 || m == 0xDB || m == 0xC0 || m == 0xC4 || m == 0xDA) << std::hex << m;
  }
  EXPECT_TRUE(jpeg.ends_with_eoi);

  ASSERT_GE(jpeg.app0.size(), 12u);
  EXPECT_EQ(std::string(jpeg.app0.begin(), jpeg.app0.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(jpeg.app0[7], 0) << "density without unit: an aspect ratio";
  EXPECT_EQ((jpeg.app0[8] << 8) | jpeg.app0[9], 1);
  EXPECT_EQ((jpeg.app0[10] << 8) | jpeg.app0[11], 1);

  ASSERT_EQ(jpeg.frame.size(), 6u + 9u);
  EXPECT_EQ(jpeg.frame[0], 8);
  // Orientation 6 turns the 400 × 300 source into 300 × 400; a longer side of 200 then gives 150 ×
  // 200.
  EXPECT_EQ((jpeg.frame[1] << 8) | jpeg.frame[2], 200) << "height: turned upright";
  EXPECT_EQ((jpeg.frame[3] << 8) | jpeg.frame[4], 150) << "width";
  EXPECT_EQ(jpeg.frame[5], 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(jpeg.frame[6 + c * 3 + 1], 0x11) << "component " << c << " sampled 1x1";
    EXPECT_EQ(jpeg.frame[6 + c * 3 + 2], c == 0 ? 0 : 1) << "component " << c << " table";
  }

  ASSERT_EQ(jpeg.quant.size(), 2u);
  EXPECT_EQ(jpeg.quant.at(0)[0], 6);
  // Entry k in the file belongs to natural position kZigZag[k]: k = 2 maps to 8, where luminance
  // is 12, so 4 is stored.
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(jpeg.quant.at(0)[k], scaled82(kLuminance[kZigZag[k]])) << "luminance " << k;
    EXPECT_EQ(jpeg.quant.at(1)[k], scaled82(kChrominance[kZigZag[k]])) << "chrominance " << k;
  }

  ASSERT_EQ(kAcValuesLuma.size(), 162u);
  ASSERT_EQ(kAcValuesChroma.size(), 162u);
  ASSERT_EQ(jpeg.huffman.size(), 4u);
  EXPECT_EQ(jpeg.huffman.at(0x00).bits, kDcBitsLuma);
  EXPECT_EQ(jpeg.huffman.at(0x00).values, kDcValues);
  EXPECT_EQ(jpeg.huffman.at(0x01).bits, kDcBitsChroma);
  EXPECT_EQ(jpeg.huffman.at(0x01).values, kDcValues);
  EXPECT_EQ(jpeg.huffman.at(0x10).bits, kAcBitsLuma);
  EXPECT_EQ(jpeg.huffman.at(0x10).values, kAcValuesLuma);
  EXPECT_EQ(jpeg.huffman.at(0x11).bits, kAcBitsChroma);
  EXPECT_EQ(jpeg.huffman.at(0x11).values, kAcValuesChroma);
}

TEST(PreviewJpeg, AcTablesCoverEveryRunAndSizeOnce) {
  // An independent check of the transcribed symbol lists: EOB, ZRL and every run 0..15 with size 1..10.
  std::set<int> expected = {0x00, 0xF0};
  // 16 runs × 10 sizes plus the two special symbols make 162. A set drops repeats, so together
  // with the list length of 162 asserted above, equality means that no symbol occurs twice.
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 10; ++size) expected.insert(run << 4 | size);
  EXPECT_EQ(std::set<int>(kAcValuesLuma.begin(), kAcValuesLuma.end()), expected);
  EXPECT_EQ(std::set<int>(kAcValuesChroma.begin(), kAcValuesChroma.end()), expected);
}

}  // namespace
}  // namespace tavrin_host::media
