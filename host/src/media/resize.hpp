#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "media/image_decode.hpp"

namespace tavrin_host::media {

// An 8-bit RGB picture, rows top to bottom.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 3
};

// The size that fits inside side × side with the aspect kept: each side times
// min(side / w, side / h), rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height, unsigned side);

// The triangle-filter weights of one pass from `source` samples to `target` samples: with
// r = source / target and s = max(1, r), output i is centred on c = (i + 0.5) × r (= s when
// reducing), takes the samples floor(c − s) to ceil(c + s) (clamped) and weighs sample j by
// max(0, 1 − |(j − (c − 0.5)) / s|), normalised to sum 1. Single precision throughout.
struct FilterTaps {
  std::vector<std::uint32_t> first;   // per output: first source sample
  std::vector<std::uint32_t> offset;  // per output: index of its first weight in `weights`
  std::vector<std::uint32_t> count;   // per output: number of source samples
  std::vector<float> weights;
};
FilterTaps triangle_taps(std::uint32_t source, std::uint32_t target);

// Resizes a picture as its rows arrive: the vertical pass accumulates each source row into the
// few output rows it contributes to, and every finished row gets its horizontal pass at once,
// so only a handful of rows are held. The result is converted to 8-bit RGB: 16-bit samples
// scaled, grey expanded, alpha dropped (the colour channels are filtered on their own).
class StreamingResizer {
 public:
  StreamingResizer(const ImageInfo& source, std::uint32_t target_width, std::uint32_t target_height);

  void push_row(const void* samples);
  bool complete() const { return next_source_row_ == source_.height; }
  RgbImage take() { return std::move(out_); }

 private:
  struct Accumulator {
    std::uint32_t row;
    std::vector<float> sums;
  };

  void load_row(const void* samples);
  void finish_row(Accumulator& acc);

  ImageInfo source_;
  unsigned colours_;  // channels filtered: 1 for grey, 3 for colour
  float max_sample_;
  FilterTaps vertical_;
  FilterTaps horizontal_;
  std::vector<float> row_;  // the current source row, colour channels only
  std::vector<float> scratch_;
  std::deque<Accumulator> open_;
  std::vector<std::vector<float>> spare_;
  std::uint32_t next_source_row_ = 0;
  std::uint32_t next_open_ = 0;
  RgbImage out_;
};

}  // namespace tavrin_host::media
