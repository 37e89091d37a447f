/*
 * Follows a stored picture to its board preview: decoding row by row into a sink, shrinking with a
 * triangle filter, turning upright and writing a JPEG named after the id. The size rule and the
 * resizer are tested alone first, the resizer byte for byte against a plain two-pass version kept
 * here; later tests write pictures into temporary directories and read the preview back.
 * make_board_preview answers with a bool, so several tests also look at what is left in the
 * directory. Colours are compared with a tolerance because the preview is a lossy JPEG.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "media/image_decode.hpp"
#include "media/preview.hpp"
#include "media/resize.hpp"
#include "media_support/image_files.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;
using media_test::Rgba;
using tavrin_test::TempDir;

constexpr char kId[] = "p1p2p3p4p5";

// Sorted because directory_iterator gives no fixed order. Tests compare the whole listing, so a
// leftover temporary file shows as well.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Left half one colour, right half another.
media_test::PixelFn halves(Rgba left, Rgba right, std::uint32_t width) {
  // Captures by value: the returned function is called after the parameters are gone.
  return [=](std::uint32_t x, std::uint32_t) { return x < width / 2 ? left : right; };
}

void expect_near(const std::uint8_t* px, int r, int g, int b, int tolerance, const std::string& what) {
  EXPECT_NEAR(px[0], r, tolerance) << what;
  EXPECT_NEAR(px[1], g, tolerance) << what;
  EXPECT_NEAR(px[2], b, tolerance) << what;
}

TEST(FitInside, KeepsTheAspectAndRoundsHalvesUp) {
  struct Case {
    std::uint32_t w, h;
    unsigned side;
    std::uint32_t ew, eh;
  };
  // Each result is source side × limit / longer side, rounded, and at least 1. 3000 × 100 in 640
  // gives 21.33, so 21; 1000 × 15 in 100 gives 1.5, so 2; 10000 × 1 in 2048 gives 0.2, which is
  // raised to 1.
  const Case cases[] = {
      {4000, 3000, 2048, 2048, 1536}, {4000, 3000, 640, 640, 480}, {3000, 100, 640, 640, 21},
      {10000, 1, 2048, 2048, 1},      {3000, 4000, 2048, 1536, 2048}, {2049, 2049, 2048, 2048, 2048},
      {641, 3, 640, 640, 3},          {1281, 1, 640, 640, 1},       {4000, 2250, 2048, 2048, 1152},
      {999, 666, 100, 100, 67},       {1000, 10, 100, 100, 1},      {1000, 5, 100, 100, 1},
      {1000, 15, 100, 100, 2},
  };
  for (const Case& c : cases) {
    const auto [w, h] = fit_inside(c.w, c.h, c.side);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " in " << c.side;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " in " << c.side;
  }
}

TEST(TriangleTaps, WeighByDistanceFromTheCentre) {
  // Weights of all outputs lie in one flat list: those of output i start at offset[i], number
  // count[i], and apply to source samples from first[i] on.
  const FilterTaps taps = triangle_taps(4, 2);
  ASSERT_EQ(taps.first.size(), 2u);
  // Output 0 is centred on 1.0 with s = 2: samples 0..2 weigh 0.75, 0.75, 0.25 before normalising.
  EXPECT_EQ(taps.first[0], 0u);
  ASSERT_EQ(taps.count[0], 3u);
  EXPECT_FLOAT_EQ(taps.weights[taps.offset[0] + 0], 0.75f / 1.75f);
  EXPECT_FLOAT_EQ(taps.weights[taps.offset[0] + 1], 0.75f / 1.75f);
  EXPECT_FLOAT_EQ(taps.weights[taps.offset[0] + 2], 0.25f / 1.75f);
  // Output 1 is centred on 3.0: samples 1..3 (4 and 5 are outside), 0.25, 0.75, 0.75.
  EXPECT_EQ(taps.first[1], 1u);
  ASSERT_EQ(taps.count[1], 3u);
  EXPECT_FLOAT_EQ(taps.weights[taps.offset[1] + 0], 0.25f / 1.75f);
  EXPECT_FLOAT_EQ(taps.weights[taps.offset[1] + 2], 0.75f / 1.75f);

  // Enlarging never happens in a preview, but the weights stay sound there too.
  for (const auto& [source, target] :
       {std::pair{4000u, 2048u}, std::pair{3000u, 21u}, std::pair{7u, 7u}, std::pair{10u, 64u}, std::pair{1u, 5u}}) {
    const FilterTaps t = triangle_taps(source, target);
    for (std::uint32_t i = 0; i < target; ++i) {
      // Weights that sum to 1 keep a flat area at its own brightness, also at the borders, where
      // part of the triangle is cut off.
      float sum = 0;
      for (std::uint32_t k = 0; k < t.count[i]; ++k) sum += t.weights[t.offset[i] + k];
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
}

// The filter written the plain way: whole vertical pass into a float picture, then the horizontal.
std::vector<std::uint8_t> reference_resize(const std::vector<std::uint16_t>& src, std::uint32_t w, std::uint32_t h,
                                           unsigned channels, bool wide, std::uint32_t tw, std::uint32_t th) {
  // Gives the first source sample and the normalised weights for output i. The centre c lies in
  // edge coordinates, where sample j is centred on j + 0.5, hence the c - 0.5 below. s is the
  // half-width of the triangle, and its floor of 1 keeps the nearest samples in reach when
  // enlarging.
  const auto weights = [](std::uint32_t source, std::uint32_t target, std::uint32_t i) {
    const float s = std::max(1.0f, static_cast<float>(source) / static_cast<float>(target));
    const float c = (static_cast<float>(i) + 0.5f) * s;
    const auto left = static_cast<std::uint32_t>(std::max<long>(0, static_cast<long>(std::floor(c - s))));
    const auto right = static_cast<std::uint32_t>(
        std::clamp<long>(static_cast<long>(std::ceil(c + s)), static_cast<long>(left) + 1, static_cast<long>(source)));
    std::vector<float> ws;
    float sum = 0;
    for (std::uint32_t j = left; j < right; ++j) {
      ws.push_back(std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - (c - 0.5f)) / s)));
      sum += ws.back();
    }
    for (float& x : ws) x /= sum;
    return std::pair{left, ws};
  };
  // Alpha is dropped: 4 channels give 3 and 2 give 1, while reading still steps by the full source
  // pixel.
  const unsigned cn = channels >= 3 ? 3 : 1;
  std::vector<float> mid(static_cast<std::size_t>(w) * th * cn);
  // The result is compared for exact equality, so the order of the passes and of the sums matters:
  // float sums can change in the last bits when regrouped.
  for (std::uint32_t i = 0; i < th; ++i) {
    const auto [left, ws] = weights(h, th, i);
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < cn; ++c) {
        float t = 0;
        for (std::size_t k = 0; k < ws.size(); ++k)
          t += ws[k] * static_cast<float>(src[((left + k) * w + x) * channels + c]);
        mid[(static_cast<std::size_t>(i) * w + x) * cn + c] = t;
      }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 3);
  const float max = wide ? 65535.0f : 255.0f;
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x) {
      const auto [left, ws] = weights(w, tw, x);
      for (unsigned c = 0; c < cn; ++c) {
        float t = 0;
        for (std::size_t k = 0; k < ws.size(); ++k) t += ws[k] * mid[(static_cast<std::size_t>(y) * w + left + k) * cn + c];
        // The clamp comes before the rounding, so an 8-bit sum reaches at most 255.5 and truncates
        // to 255, not 256.
        const auto v = static_cast<std::uint32_t>(std::clamp(t, 0.0f, max) + 0.5f);
        // Scales 16 bits to 8 with rounding: 128 gives 0, 129 gives 1 and 65535 gives 255. The
        // product stays below 2^32.
        const auto b = static_cast<std::uint8_t>(wide ? (v * 255 + 32767) / 65535 : v);
        for (unsigned o = 0; o < 3; ++o)
          if (cn == 3 ? o == c : true) out[(static_cast<std::size_t>(y) * tw + x) * 3 + o] = b;
      }
    }
  return out;
}

TEST(StreamingResizer, MatchesTheTwoPassFilterExactly) {
  struct Case {
    std::uint32_t w, h;
    unsigned channels;
    bool wide;
    std::uint32_t tw, th;
  };
  // The rows mix colour, alpha, grey and 16-bit input, and two of them leave one side unchanged
  // (61 rows stay 61, 64 columns stay 64), so a pass with a scale of 1 is covered.
  const Case cases[] = {
      {97, 61, 3, false, 40, 25}, {97, 61, 4, false, 13, 61}, {50, 300, 1, true, 7, 42},
      {64, 64, 2, false, 64, 1},  {31, 17, 3, true, 30, 16},
  };
  // A fixed seed gives the same noise on each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " to " << c.tw << "x" << c.th);
    const std::uint32_t max = c.wide ? 65535 : 255;
    std::vector<std::uint16_t> src(static_cast<std::size_t>(c.w) * c.h * c.channels);
    for (auto& v : src) v = static_cast<std::uint16_t>(rng() % (max + 1));
    ImageInfo info{c.w, c.h, c.channels, c.wide ? SampleType::U16 : SampleType::U8, Orientation::Upright};
    StreamingResizer resizer(info, c.tw, c.th);
    // src holds 16-bit samples for both depths, so 8-bit rows are narrowed to the layout that info
    // names. The buffer is overwritten for each row, so the resizer must be done with it when
    // push_row returns.
    std::vector<std::uint8_t> narrow(static_cast<std::size_t>(c.w) * c.channels);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      const std::uint16_t* row = src.data() + static_cast<std::size_t>(y) * c.w * c.channels;
      if (c.wide) {
        resizer.push_row(row);
      } else {
        for (std::size_t k = 0; k < narrow.size(); ++k) narrow[k] = static_cast<std::uint8_t>(row[k]);
        resizer.push_row(narrow.data());
      }
    }
    ASSERT_TRUE(resizer.complete());
    const RgbImage out = resizer.take();
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
    EXPECT_EQ(out.pixels, reference_resize(src, c.w, c.h, c.channels, c.wide, c.tw, c.th));
  }
}

struct SizeCase {
  std::uint32_t w, h;
  unsigned side;
  // Empty when no preview is wanted, otherwise its width and height.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> preview;
};

TEST(MakeBoardPreview, FitsTheLongerSideOrMakesNone) {
  // A longer side equal to the limit makes no preview; one pixel more does: 641 × 640 in 640
  // becomes 640 × 639, from 639.002.
  const SizeCase cases[] = {
      {2048, 1000, 2048, std::nullopt},
      {640, 640, 640, std::nullopt},
      {3000, 100, 640, std::pair{640u, 21u}},
      {10000, 1, 2048, std::pair{2048u, 1u}},
      {1, 2049, 2048, std::pair{1u, 2048u}},
      {641, 640, 640, std::pair{640u, 639u}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.side);
    TempDir dir;
    const fs::path stored = dir / (std::string(kId) + ".png");
    media_test::write_png_file(stored, c.w, c.h, [](std::uint32_t x, std::uint32_t y) {
      return Rgba{static_cast<std::uint16_t>(x & 255), static_cast<std::uint16_t>(y & 255), 7, 255};
    });
    const bool made = make_board_preview(dir.path(), kId, stored, c.side);
    EXPECT_EQ(made, c.preview.has_value());
    const fs::path preview = dir / (std::string(kId) + ".board.jpg");
    if (c.preview) {
      const auto image = media_test::read_jpeg_file(preview);
      EXPECT_EQ(image.width, c.preview->first);
      EXPECT_EQ(image.height, c.preview->second);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{std::string(kId) + ".board.jpg", std::string(kId) + ".png"}));
    } else {
      EXPECT_FALSE(fs::exists(preview));
      EXPECT_EQ(names_in(dir.path()).size(), 1u);
    }
  }
}

// Stored corners: top-left red, top-right green, bottom-left blue, bottom-right white.
Rgba quadrant(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {255, 0, 0, 255};
  if (right && !bottom) return {0, 255, 0, 255};
  if (!right && bottom) return {0, 0, 255, 255};
  return {255, 255, 255, 255};
}

enum Corner { TL, TR, BL, BR };

const std::uint8_t* corner_of(const media_test::Decoded& image, Corner corner) {
  // Takes a pixel two steps in from both edges of the corner, clear of the border and far from the
  // colour boundary in the middle.
  const std::uint32_t x = (corner == TR || corner == BR) ? image.width - 3 : 2;
  const std::uint32_t y = (corner == BL || corner == BR) ? image.height - 3 : 2;
  return image.at(x, y);
}

TEST(MakeBoardPreview, TurnsEveryExifOrientationUpright) {
  struct Case {
    std::uint16_t orientation;
    bool swapped;
    Corner stored_top_left;   // where the stored top-left (red) stands upright
    Corner stored_top_right;  // where the stored top-right (green) stands upright
  };
  // The two corners in a row tell all eight orientations apart, mirrored ones included: 3 and 4
  // both move the stored top to the bottom, but red stands right in one and left in the other.
  const Case cases[] = {
      {1, false, TL, TR}, {2, false, TR, TL}, {3, false, BR, BL}, {4, false, BL, BR},
      {5, true, TL, BL},  {6, true, TR, BR},  {7, true, BR, TR},  {8, true, BL, TL},
  };
  constexpr std::uint32_t w = 120, h = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
    TempDir dir;
    const fs::path stored = dir / (std::string(kId) + ".jpg");
    media_test::write_jpeg_file(stored, w, h, [](std::uint32_t x, std::uint32_t y) { return quadrant(x, y, w, h); },
                                media_test::JpegOptions().set_orientation(c.orientation));
    ASSERT_TRUE(make_board_preview(dir.path(), kId, stored, 60));
    const auto image = media_test::read_jpeg_file(dir / (std::string(kId) + ".board.jpg"));
    // 120 × 80 fits in 60 as 60 × 40; orientations 5 to 8 swap the sides to 40 × 60.
    EXPECT_EQ(image.width, c.swapped ? 40u : 60u);
    EXPECT_EQ(image.height, c.swapped ? 60u : 40u);
    expect_near(corner_of(image, c.stored_top_left), 255, 0, 0, 40, "red corner");
    expect_near(corner_of(image, c.stored_top_right), 0, 255, 0, 40, "green corner");
  }
}

TEST(MakeBoardPreview, ReadsOrientationFromPngAndTreatsBadValuesAsUpright) {
  struct Case {
    std::optional<std::uint16_t> orientation;
    bool swapped;
  };
  // Width alone shows the outcome: 40 means the picture was turned, 60 that the value was ignored.
  // 0, 9 and 0xFFFF lie outside the valid 1 to 8.
  const Case cases[] = {{6, true}, {8, true}, {0, false}, {9, false}, {0xFFFF, false}};
  constexpr std::uint32_t w = 120, h = 80;
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path stored = dir / (std::string(kId) + ".png");
    media_test::write_png_file(stored, w, h, [](std::uint32_t x, std::uint32_t y) { return quadrant(x, y, w, h); },
                               media_test::PngOptions().set_orientation(c.orientation));
    ASSERT_TRUE(make_board_preview(dir.path(), kId, stored, 60)) << *c.orientation;
    const auto image = media_test::read_jpeg_file(dir / (std::string(kId) + ".board.jpg"));
    EXPECT_EQ(image.width, c.swapped ? 40u : 60u) << *c.orientation;
  }
}

TEST(MakeBoardPreview, DecodesEveryColourTypeOfEachFormat) {
  constexpr std::uint32_t w = 300, h = 200;
  const Rgba a{200, 30, 60, 255}, b{20, 120, 240, 255};
  struct Case {
    // Doubles as the file's extension, so spellings such as JFIF and WebP also test that the
    // lookup ignores case.
    std::string name;
    std::function<void(const fs::path&)> write;
    Rgba left, right;  // expected colours of the preview's halves
  };
  const auto grey = [](std::uint16_t v) { return Rgba{v, v, v, 255}; };
  const std::vector<Case> cases = {
      {"png", [&](const fs::path& p) { media_test::write_png_file(p, w, h, halves(a, b, w)); }, a, b},
      {"png", [&](const fs::path& p) { media_test::write_png_file(p, w, h, halves(a, b, w), media_test::PngOptions().set_interlace(true)); }, a, b},
      {"png",
       [&](const fs::path& p) {
         // The left half is stored with alpha 0 and must still show its colour: alpha is dropped,
         // not blended with a background.
         media_test::write_png_file(p, w, h, halves({200, 30, 60, 0}, b, w), media_test::PngOptions().set_color_type(PNG_COLOR_TYPE_RGB_ALPHA));
       },
       a, b},
      {"png",
       [&](const fs::path& p) {
         // 51400 is 200 × 257, the 16-bit form of 200; the other channels use the same factor.
         media_test::write_png_file(p, w, h, halves({51400, 7710, 15420, 65535}, {5140, 30840, 61680, 65535}, w),
                                    media_test::PngOptions().set_bit_depth(16));
       },
       a, b},
      {"apng",
       [&](const fs::path& p) {
         media_test::write_png_file(p, w, h, halves(grey(40), grey(220), w), media_test::PngOptions().set_color_type(PNG_COLOR_TYPE_GRAY));
       },
       grey(40), grey(220)},
      {"png",
       [&](const fs::path& p) {
         // The grey level is taken from red: 10280 is 40 × 257. The low alpha of 2570 must not
         // darken it.
         media_test::write_png_file(p, w, h, halves({10280, 0, 0, 2570}, {56540, 0, 0, 65535}, w),
                                    media_test::PngOptions().set_color_type(PNG_COLOR_TYPE_GRAY_ALPHA).set_bit_depth(16));
       },
       grey(40), grey(220)},
      {"png",
       [&](const fs::path& p) {
         // Red serves as the palette index here and in the GIF cases: index 10 must show as (10,
         // 245, 5) in this PNG, index 30 as (30, 225, 0) in a GIF. The GIF case that passes 30 as
         // an extra argument wants that index black instead.
         media_test::write_png_file(p, w, h, halves({10, 0, 0, 0}, {200, 0, 0, 0}, w),
                                    media_test::PngOptions().set_color_type(PNG_COLOR_TYPE_PALETTE));
       },
       {10, 245, 5, 255}, {200, 55, 100, 255}},
      {"jpg", [&](const fs::path& p) { media_test::write_jpeg_file(p, w, h, halves(a, b, w)); }, a, b},
      {"jpeg",
       [&](const fs::path& p) { media_test::write_jpeg_file(p, w, h, halves(a, b, w), media_test::JpegOptions().set_progressive(true)); }, a, b},
      {"JFIF",
       [&](const fs::path& p) { media_test::write_jpeg_file(p, w, h, halves(grey(40), grey(220), w), media_test::JpegOptions().set_grey(true)); },
       grey(40), grey(220)},
      {"gif", [&](const fs::path& p) { media_test::write_gif_file(p, w, h, halves({30, 0, 0, 0}, {200, 0, 0, 0}, w)); },
       {30, 225, 0, 255}, {200, 55, 0, 255}},
      {"gif",
       [&](const fs::path& p) { media_test::write_gif_file(p, w, h, halves({30, 0, 0, 0}, {200, 0, 0, 0}, w), true, -1, 3); },
       {30, 225, 0, 255}, {200, 55, 0, 255}},
      {"gif",
       [&](const fs::path& p) { media_test::write_gif_file(p, w, h, halves({30, 0, 0, 0}, {200, 0, 0, 0}, w), false, 30); },
       {0, 0, 0, 255}, {200, 55, 0, 255}},
      {"webp", [&](const fs::path& p) { media_test::write_webp_file(p, w, h, halves(a, b, w)); }, a, b},
      {"WebP",
       [&](const fs::path& p) { media_test::write_webp_file(p, w, h, halves({200, 30, 60, 0}, b, w), true); }, a, b},
      {"webp", [&](const fs::path& p) { media_test::write_animated_webp_file(p, w, h, halves(a, b, w)); }, a, b},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " (" << c.name << ")");
    TempDir dir;
    const fs::path stored = dir / (std::string(kId) + "." + c.name);
    c.write(stored);
    ASSERT_TRUE(make_board_preview(dir.path(), kId, stored, 100));
    const auto image = media_test::read_jpeg_file(dir / (std::string(kId) + ".board.jpg"));
    // 200 × 100 / 300 = 66.67 rounds to 67. The samples at x = 20 and x = 80 keep 30 pixels from
    // the seam at 50, so filter and JPEG blur do not reach them.
    EXPECT_EQ(image.width, 100u);
    EXPECT_EQ(image.height, 67u);
    const auto* left = image.at(20, 33);
    const auto* right = image.at(80, 33);
    expect_near(left, c.left.r, c.left.g, c.left.b, 12, "left");
    expect_near(right, c.right.r, c.right.g, c.right.b, 12, "right");
  }
}

TEST(MakeBoardPreview, ChoosesTheDecoderByExtensionOnly) {
  const auto px = [](std::uint32_t x, std::uint32_t) { return Rgba{static_cast<std::uint16_t>(x & 255), 0, 0, 255}; };
  // The content is a valid PNG each time and 300 is over the limit of 100, so a false comes from
  // the name. A PNG called .jpg is refused because its content does not choose the decoder.
  const std::pair<std::string, bool> cases[] = {
      {".png", true}, {".PNG", true}, {".bmp", false}, {".tif", false}, {".heic", false},
      {"", false},    {".jpg", false}, {".svg", false}, {".png.txt", false},
  };
  for (const auto& [suffix, made] : cases) {
    TempDir dir;
    const fs::path stored = dir / (std::string(kId) + suffix);
    media_test::write_png_file(stored, 300, 20, px);
    EXPECT_EQ(make_board_preview(dir.path(), kId, stored, 100), made) << "png stored as '" << suffix << "'";
  }
  TempDir dir;
  // Neither file is written: the call must return false for them and not throw.
  EXPECT_FALSE(make_board_preview(dir.path(), kId, dir / ".png", 100));
  EXPECT_FALSE(make_board_preview(dir.path(), kId, dir / "missing.png", 100));
}

// Accepts any picture and counts its rows. If started stays false, the decoder gave up on the
// header, before it offered a row.
class CountingSink final : public RowSink {
 public:
  bool start(const ImageInfo& info) override {
    started = true;
    this->info = info;
    return true;
  }
  void row(const void*) override { ++rows; }
  bool started = false;
  ImageInfo info;
  std::uint32_t rows = 0;
};

TEST(DecodeImage, RefusesAPictureOverTheLimitBeforeAnyPixel) {
  TempDir dir;
  // 20000 × 20000 RGBA is 1.6 GB decoded; the file is only its header.
  const fs::path huge = dir / "huge.png";
  media_test::write_png_file(huge, 20000, 20000, {}, media_test::PngOptions().set_color_type(PNG_COLOR_TYPE_RGB_ALPHA).set_header_only(true));
  EXPECT_LT(fs::file_size(huge), 100u);
  CountingSink sink;
  EXPECT_EQ(decode_image(huge, ImageFormat::Png, sink), DecodeResult::Failed);
  EXPECT_FALSE(sink.started);
  EXPECT_FALSE(make_board_preview(dir.path(), "huge", huge, 2048));
  EXPECT_FALSE(fs::exists(dir / "huge.board.jpg"));

  // Each decoder checks the limit from the header: one byte short fails, exactly enough decodes.
  constexpr std::uint32_t w = 30, h = 20;
  const auto px = [](std::uint32_t x, std::uint32_t y) {
    // Alpha runs from 100 to 129, so the WebP picture is not opaque and counts 4 bytes a pixel.
    return Rgba{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 0, static_cast<std::uint16_t>(100 + x)};
  };
  struct Case {
    std::string file;
    ImageFormat format;
    std::uint64_t exact;
  };
  media_test::write_png_file(dir / "a.png", w, h, px, media_test::PngOptions().set_bit_depth(16));
  media_test::write_jpeg_file(dir / "a.jpg", w, h, px);
  media_test::write_gif_file(dir / "a.gif", w, h, px);
  media_test::write_webp_file(dir / "a.webp", w, h, px, true);
  // exact is the decoded size in bytes: 6 a pixel for 16-bit RGB, 3 for JPEG, 4 for GIF and for
  // WebP with alpha. For the PNG that is 30 × 20 × 6 = 3600, so a limit of 3599 fails and 3600
  // passes.
  const Case cases[] = {
      {"a.png", ImageFormat::Png, w * h * 6},
      {"a.jpg", ImageFormat::Jpeg, w * h * 3},
      {"a.gif", ImageFormat::Gif, w * h * 4},
      {"a.webp", ImageFormat::WebP, w * h * 4},
  };
  for (const Case& c : cases) {
    CountingSink short_sink;
    EXPECT_EQ(decode_image(dir / c.file, c.format, short_sink, c.exact - 1), DecodeResult::Failed) << c.file;
    EXPECT_FALSE(short_sink.started) << c.file;
    CountingSink exact_sink;
    EXPECT_EQ(decode_image(dir / c.file, c.format, exact_sink, c.exact), DecodeResult::Done) << c.file;
    EXPECT_EQ(exact_sink.rows, h) << c.file;
  }
}

TEST(DecodeImage, RefusesHugeJpegAndGifHeadersWithoutDecoding) {
  TempDir dir;
  const auto px = [](std::uint32_t, std::uint32_t) { return Rgba{9, 9, 9, 255}; };
  // A JPEG whose frame header claims 60000 × 60000.
  const fs::path jpeg = dir / "big.jpg";
  media_test::write_jpeg_file(jpeg, 16, 16, px);
  auto bytes = media_test::read_bytes(jpeg);
  // Finds the baseline frame header by its marker. Two length bytes and one precision byte follow,
  // so height and width start at i + 5; 0xEA60 is 60000. Three bytes a pixel would make 10.8
  // billion, more than 32 bits hold.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = 0xEA, bytes[i + 6] = 0x60, bytes[i + 7] = 0xEA, bytes[i + 8] = 0x60;
      break;
    }
  }
  // The temporary stream is flushed and closed at the end of this statement, before the decoder
  // opens the file.
  std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A GIF whose screen claims 65535 × 65535.
  const fs::path gif = dir / "big.gif";
  media_test::write_gif_file(gif, 16, 16, px);
  bytes = media_test::read_bytes(gif);
  // The GIF screen width and height are two 16-bit numbers right after the 6-byte signature.
  bytes[6] = bytes[7] = bytes[8] = bytes[9] = 0xFF;
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  for (const auto& [path, format] : {std::pair{jpeg, ImageFormat::Jpeg}, std::pair{gif, ImageFormat::Gif}}) {
    CountingSink sink;
    EXPECT_EQ(decode_image(path, format, sink), DecodeResult::Failed) << path;
    EXPECT_FALSE(sink.started) << path;
  }
}

TEST(MakeBoardPreview, MakesNoPreviewOfATruncatedOrBrokenFile) {
  constexpr std::uint32_t w = 300, h = 200;
  const auto px = [](std::uint32_t x, std::uint32_t y) {
    return Rgba{static_cast<std::uint16_t>((x * 7) & 255), static_cast<std::uint16_t>((y * 3) & 255), 50, 255};
  };
  // Interlaced PNG and progressive JPEG are cut as well because they spread the picture over
  // several passes: half a file can still hold a coarse picture of all rows, and that must not
  // become a preview.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> writers = {
      {"png", [&](const fs::path& p) { media_test::write_png_file(p, w, h, px); }},
      {"png", [&](const fs::path& p) { media_test::write_png_file(p, w, h, px, media_test::PngOptions().set_interlace(true)); }},
      {"jpg", [&](const fs::path& p) { media_test::write_jpeg_file(p, w, h, px); }},
      {"jpg", [&](const fs::path& p) { media_test::write_jpeg_file(p, w, h, px, media_test::JpegOptions().set_progressive(true)); }},
      {"gif", [&](const fs::path& p) { media_test::write_gif_file(p, w, h, px); }},
      {"webp", [&](const fs::path& p) { media_test::write_webp_file(p, w, h, px); }},
  };
  for (const double keep : {0.5, 0.02, 0.0}) {
    for (const auto& [ext, write] : writers) {
      SCOPED_TRACE(testing::Message() << ext << " cut to " << keep);
      TempDir dir;
      const fs::path stored = dir / (std::string(kId) + "." + ext);
      write(stored);
      media_test::truncate_file(stored, keep);
      EXPECT_FALSE(make_board_preview(dir.path(), kId, stored, 100));
      // The listing must hold the damaged original alone: no preview and no temporary file may
      // stay behind.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{stored.filename().string()});
    }
  }
  TempDir dir;
  const fs::path garbage = dir / "x.jpg";
  tavrin_test::write_text(garbage, std::string(5000, 'z'));
  EXPECT_FALSE(make_board_preview(dir.path(), "x", garbage, 100));
}

TEST(MakeBoardPreview, ReportsAPreviewItCannotWrite) {
  TempDir dir;
  const fs::path stored = dir / (std::string(kId) + ".png");
  media_test::write_png_file(stored, 300, 20, [](std::uint32_t, std::uint32_t) { return Rgba{1, 2, 3, 255}; });
  // The picture is decodable and wider than 100, so the missing output directory is what makes
  // this false.
  EXPECT_FALSE(make_board_preview(dir / "gone", kId, stored, 100));
}

}  // namespace
}  // namespace tavrin_host::media
