// Writes the seed files of the media fuzz targets: a small picture per decoder, led by the byte
// that selects the decoder, and a few EXIF blocks.
//   g++ -std=c++2b -Ihost/tests tools/media/make_fuzz_seeds.cpp -ljpeg -lpng -lgif -lwebp -lwebpmux \
//       -o /tmp/make_fuzz_seeds && /tmp/make_fuzz_seeds host/fuzz/media/seeds
#include <fstream>

#include "media_support/image_files.hpp"

namespace fs = std::filesystem;

namespace {

// Turns a plain picture file into a seed: the selector byte first, then the unchanged picture. The
// source is deleted at the end, so main can use one temporary path for every picture and leaves
// none behind.
void prefixed(const fs::path& from, const fs::path& to, char selector) {
  const auto bytes = media_test::read_bytes(from);
  std::ofstream out(to, std::ios::binary);
  out.put(selector);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  fs::remove(from);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  const fs::path decode = root / "media_decode", exif = root / "media_exif";
  fs::create_directories(decode);
  fs::create_directories(exif);
  // In a 24 by 16 picture x ends at 23 and y at 15, so red reaches 207, green 75 and alpha 223.
  // All values fit in 8 bits, and alpha is never fully opaque.
  const auto px = [](std::uint32_t x, std::uint32_t y) {
    return media_test::Rgba{static_cast<std::uint16_t>(x * 9), static_cast<std::uint16_t>(y * 5), 77,
                            static_cast<std::uint16_t>(200 + x)};
  };
  const fs::path tmp = root / "tmp.bin";
  media_test::write_png_file(tmp, 24, 16, px, media_test::PngOptions().set_orientation(6));
  // The selectors used here are 0 for PNG, 1 for JPEG, 2 for GIF and 3 for WebP; variants of a
  // format share one. They must match the numbering of the fuzz target that reads the seeds.
  prefixed(tmp, decode / "png", 0);
  media_test::write_png_file(tmp, 24, 16, px, media_test::PngOptions().set_interlace(true).set_color_type(PNG_COLOR_TYPE_RGB_ALPHA));
  prefixed(tmp, decode / "png_interlaced", 0);
  media_test::write_jpeg_file(tmp, 24, 16, px, media_test::JpegOptions().set_orientation(8).set_quality(50));
  prefixed(tmp, decode / "jpeg", 1);
  media_test::write_jpeg_file(tmp, 24, 16, px, media_test::JpegOptions().set_progressive(true).set_quality(50));
  prefixed(tmp, decode / "jpeg_progressive", 1);
  media_test::write_gif_file(tmp, 24, 16, px, true, 3, 2);
  prefixed(tmp, decode / "gif", 2);
  media_test::write_webp_file(tmp, 24, 16, px, true);
  prefixed(tmp, decode / "webp", 3);
  media_test::write_animated_webp_file(tmp, 24, 16, px, 2);
  prefixed(tmp, decode / "webp_animated", 3);
  // EXIF defines orientations 1 to 8, so 9 is a value outside the range; it also gets the other
  // setting of the second argument.
  for (const std::uint16_t o : {1, 6, 9}) {
    const auto block = media_test::exif_block(o, o != 9);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(exif / ("orientation_" + std::to_string(o)), std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  return 0;
}
