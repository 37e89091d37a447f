/*
 * Resizes a picture with a triangle filter while its rows arrive, top to bottom. The taps for both
 * directions are worked out up front. Each pushed row is converted to floats, opens the output
 * rows that begin with it, is added to every open one, and closes those that have had their last
 * source row. A closed row is filtered across and stored as 8-bit RGB, so the picture is ready to
 * take once complete is true.
 */
#include "media/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin_host::media {

std::pair<std::uint32_t, std::uint32_t> fit_inside(std::uint32_t width, std::uint32_t height, unsigned side) {
  // The smaller ratio makes both sides fit: 4000 by 3000 into 2048 has ratio 0.512 and gives 2048
  // by 1536. Both sides must be above zero, as they are divisors.
  const double ratio = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  const auto scale = [&](std::uint32_t n) {
    const double v = std::round(static_cast<double>(n) * ratio);
    // A strip of 5000 by 1 fitted into 640 would round to height 0; the floor of 1 keeps it a
    // picture.
    return static_cast<std::uint32_t>(std::max(1.0, v));
  };
  return {scale(width), scale(height)};
}

FilterTaps triangle_taps(std::uint32_t source, std::uint32_t target) {
  FilterTaps taps;
  taps.first.reserve(target);
  taps.offset.reserve(target);
  taps.count.reserve(target);
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  const float s = std::max(1.0f, ratio);
  const auto last = static_cast<std::int64_t>(source);
  for (std::uint32_t i = 0; i < target; ++i) {
    // The centre moves by the true ratio: the same as s when reducing, and inside the picture when not.
    const float c = (static_cast<float>(i) + 0.5f) * ratio;
    // Reducing 4 samples to 2 makes ratio and s both 2. Output 0 has c = 1, so it takes samples 0
    // to 2; around centre 0.5 they weigh 0.75, 0.75 and 0.25 before the division by 1.75.
    const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(c - s)), 0, last - 1);
    // The lower bound of left + 1 gives each output at least one sample.
    const std::int64_t right = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(c + s)), left + 1, last);
    const float centre = c - 0.5f;
    const auto offset = static_cast<std::uint32_t>(taps.weights.size());
    float sum = 0.0f;
    for (std::int64_t j = left; j < right; ++j) {
      const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - centre) / s));
      taps.weights.push_back(w);
      sum += w;
    }
    // At the edges part of the triangle is cut off; dividing by the sum keeps the brightness
    // there.
    for (std::size_t k = offset; k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.offset.push_back(offset);
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
  }
  return taps;
}

// Members are initialised in declaration order, so colours_ must stay declared ahead of row_ and
// scratch_, which are sized from it. With two channels only the first is filtered.
StreamingResizer::StreamingResizer(const ImageInfo& source, std::uint32_t target_width, std::uint32_t target_height)
    : source_(source),
      colours_(source.channels >= 3 ? 3 : 1),
      max_sample_(source.sample == SampleType::U16 ? 65535.0f : 255.0f),
      vertical_(triangle_taps(source.height, target_height)),
      horizontal_(triangle_taps(source.width, target_width)),
      row_(static_cast<std::size_t>(source.width) * colours_),
      scratch_(static_cast<std::size_t>(target_width) * colours_) {
  out_.width = target_width;
  out_.height = target_height;
  out_.pixels.resize(static_cast<std::size_t>(target_width) * target_height * 3);
}

namespace {

// Converts one row's colour channels to float; the common layouts get straight loops the compiler vectorises.
template <typename Sample>
void load_samples(const Sample* __restrict in, float* __restrict out, std::size_t width, unsigned stride,
                  unsigned colours) {
  if (stride == colours) {
    const std::size_t n = width * colours;
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(in[k]);
    return;
  }
  // The stride steps over the channels that are not filtered, such as alpha.
  for (std::size_t x = 0; x < width; ++x, in += stride)
    for (unsigned c = 0; c < colours; ++c) *out++ = static_cast<float>(in[c]);
}

// sums and row must not overlap: __restrict promises that to the compiler.
void accumulate(float* __restrict sums, const float* __restrict row, float weight, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) sums[k] += weight * row[k];
}

// The channel count is a template argument so that the inner loops have a fixed length. first
// counts pixels, hence the multiplication to reach a float.
template <unsigned Colours>
void horizontal_pass(const FilterTaps& taps, const float* __restrict src, float* __restrict dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = taps.weights.data() + taps.offset[x];
    const float* in = src + static_cast<std::size_t>(taps.first[x]) * Colours;
    const std::uint32_t count = taps.count[x];
    float t[Colours] = {};
    for (std::uint32_t k = 0; k < count; ++k, in += Colours)
      for (unsigned c = 0; c < Colours; ++c) t[c] += w[k] * in[c];
    for (unsigned c = 0; c < Colours; ++c) dst[static_cast<std::size_t>(x) * Colours + c] = t[c];
  }
}

}  // namespace

void StreamingResizer::load_row(const void* samples) {
  if (source_.sample == SampleType::U16) {
    load_samples(static_cast<const std::uint16_t*>(samples), row_.data(), source_.width, source_.channels, colours_);
  } else {
    load_samples(static_cast<const std::uint8_t*>(samples), row_.data(), source_.width, source_.channels, colours_);
  }
}

void StreamingResizer::push_row(const void* samples) {
  // Rows beyond the declared height are ignored.
  if (complete()) return;
  const std::uint32_t j = next_source_row_++;
  load_row(samples);

  // first never falls from one output row to the next, so the scan may stop at the first row not
  // yet due. Going from 4 rows to 2, output 0 needs source rows 0 to 2 and output 1 needs 1 to 3,
  // so both are open for rows 1 and 2.
  while (next_open_ < out_.height && vertical_.first[next_open_] <= j) {
    std::vector<float> sums;
    if (!spare_.empty()) {
      sums = std::move(spare_.back());
      spare_.pop_back();
    }
    // Zeroes a reused buffer too, which still holds the sums of a finished row.
    sums.assign(row_.size(), 0.0f);
    open_.push_back({next_open_++, std::move(sums)});
  }

  for (Accumulator& acc : open_) {
    const std::uint32_t i = acc.row;
    // The index stays within the row's own weights: a row is opened at its first tap and removed
    // below right after its last.
    accumulate(acc.sums.data(), row_.data(), vertical_.weights[vertical_.offset[i] + (j - vertical_.first[i])],
               row_.size());
  }

  // Rows also end in order, so looking at the front is enough. Several can end on the same source
  // row when the picture is enlarged.
  while (!open_.empty()) {
    const std::uint32_t i = open_.front().row;
    if (vertical_.first[i] + vertical_.count[i] != j + 1) break;
    finish_row(open_.front());
    spare_.push_back(std::move(open_.front().sums));
    open_.pop_front();
  }
}

void StreamingResizer::finish_row(Accumulator& acc) {
  const unsigned cn = colours_;
  const float* dst = scratch_.data();
  if (cn == 3) {
    horizontal_pass<3>(horizontal_, acc.sums.data(), scratch_.data(), out_.width);
  } else {
    horizontal_pass<1>(horizontal_, acc.sums.data(), scratch_.data(), out_.width);
  }

  // Round to the picture's own sample range first, then scale to 8 bits.
  const bool wide = source_.sample == SampleType::U16;
  std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(acc.row) * out_.width * 3;
  for (std::uint32_t x = 0; x < out_.width; ++x) {
    std::uint8_t rgb[3];
    for (unsigned c = 0; c < cn; ++c) {
      const float v = std::clamp(dst[static_cast<std::size_t>(x) * cn + c], 0.0f, max_sample_);
      // Adding 0.5 makes the truncating cast round to nearest. The clamp has to come first, since
      // casting a negative or oversized float would be undefined.
      const auto sample = static_cast<std::uint32_t>(v + 0.5f);
      // Integer scaling with rounding: 65535 becomes 255 and 32768 becomes 128. The largest
      // product still fits in 32 bits.
      rgb[c] = static_cast<std::uint8_t>(wide ? (sample * 255 + 32767) / 65535 : sample);
    }
    if (cn == 1) rgb[1] = rgb[2] = rgb[0];
    std::memcpy(out + static_cast<std::size_t>(x) * 3, rgb, 3);
  }
}

}  // namespace tavrin_host::media
