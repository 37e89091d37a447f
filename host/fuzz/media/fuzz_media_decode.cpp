// The picture decoders and the preview pipeline on arbitrary files. The first byte picks the
// decoder; the rest is the file. A small decoding limit keeps every run quick.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "media/image_decode.hpp"
#include "media/resize.hpp"

namespace {

using namespace tavrin_host::media;

class Sink final : public RowSink {
 public:
  bool start(const ImageInfo& info) override {
    if (info.width == 0 || info.height == 0) __builtin_trap();
    // Reduce as the preview does, never enlarge.
    const auto [w, h] = fit_inside(info.width, info.height, std::min(64u, std::max(info.width, info.height)));
    resizer_.emplace(info, w, h);
    return true;
  }
  void row(const void* samples) override { resizer_->push_row(samples); }

 private:
  std::optional<StreamingResizer> resizer_;
};

const std::filesystem::path& scratch() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tavrin-fuzz-media-" + std::to_string(::getpid()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::WebP};
  const ImageFormat format = kFormats[data[0] % 4];
  FILE* f = std::fopen(scratch().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  Sink sink;
  decode_image(scratch(), format, sink, 16u << 20);
  return 0;
}
