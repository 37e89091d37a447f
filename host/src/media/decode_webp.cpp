/*
 * Decodes a WebP file from memory and passes its rows to a RowSink. decode_webp loads the whole
 * file, opens a demuxer to read the EXIF orientation and the format flags, then chooses between
 * the still and the animated path. Both check the size before allocating, start the sink, decode a
 * full picture and only then send rows, so a Failed result means the sink got no rows. The demuxer
 * and the decoders work on the loaded bytes, which must outlive them.
 */
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "media/decode_formats.hpp"

namespace tavrin_host::media::detail {
namespace {

// Chunk numbers start at 1, so this takes the first EXIF chunk. Its bytes are borrowed, so the
// orientation is worked out before the iterator is released.
Orientation orientation_of(const WebPDemuxer* demux) {
  WebPChunkIterator chunk{};
  Orientation orientation = Orientation::Upright;
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    orientation = exif_orientation(std::span<const std::uint8_t>(chunk.chunk.bytes, chunk.chunk.size));
  }
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

// Expects rows packed without padding, top row first. The offset is computed in size_t, so it does
// not wrap at 32 bits.
void send_rows(RowSink& sink, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, unsigned channels) {
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  for (std::uint32_t y = 0; y < height; ++y) sink.row(pixels + stride * y);
}

DecodeResult decode_still(const WebPData& data, RowSink& sink, std::uint64_t limit, Orientation orientation) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK) return DecodeResult::Failed;
  // The library reports sides as signed ints. Ruling out zero and negatives makes the unsigned
  // casts below exact.
  if (features.width <= 0 || features.height <= 0) return DecodeResult::Failed;
  const unsigned channels = features.has_alpha ? 4 : 3;
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  if (!fits_limit(width, height, channels, limit)) return DecodeResult::Failed;

  ImageInfo info;
  info.width = width;
  info.height = height;
  info.channels = channels;
  info.orientation = orientation;
  if (!sink.start(info)) return DecodeResult::Stopped;

  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  // This is the allocation that fits_limit bounded: stride × height equals width × height ×
  // channels.
  std::vector<std::uint8_t> pixels(stride * height);
  const std::uint8_t* ok =
      channels == 4 ? WebPDecodeRGBAInto(data.bytes, data.size, pixels.data(), pixels.size(), static_cast<int>(stride))
                    : WebPDecodeRGBInto(data.bytes, data.size, pixels.data(), pixels.size(), static_cast<int>(stride));
  if (ok == nullptr) return DecodeResult::Failed;
  send_rows(sink, pixels.data(), width, height, channels);
  return DecodeResult::Done;
}

// The still image of an animation: its first frame on the canvas.
DecodeResult decode_animated(const WebPData& data, RowSink& sink, std::uint64_t limit, Orientation orientation,
                             std::uint32_t width, std::uint32_t height) {
  // The animation decoder keeps the current and the previous canvas.
  if (width == 0 || height == 0 || !fits_limit(width, height, 8, limit)) return DecodeResult::Failed;
  WebPAnimDecoderOptions options;
  // Init fills every option with its default, so the changes must come after it.
  if (!WebPAnimDecoderOptionsInit(&options)) return DecodeResult::Failed;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return DecodeResult::Failed;
  struct Delete {
    WebPAnimDecoder* decoder;
    ~Delete() { WebPAnimDecoderDelete(decoder); }
  } remove{decoder};

  ImageInfo info;
  info.width = width;
  info.height = height;
  info.channels = 4;
  info.orientation = orientation;
  if (!sink.start(info)) return DecodeResult::Stopped;
  std::uint8_t* pixels = nullptr;
  int timestamp = 0;
  // The frame arrives already composed on the full canvas, so its rows are canvas width × 4 bytes
  // even if the frame covers less. The decoder owns `pixels`, so they must be sent before `remove`
  // deletes it. The timestamp is required by the call but not used.
  if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp) || pixels == nullptr) return DecodeResult::Failed;
  send_rows(sink, pixels, width, height, 4);
  return DecodeResult::Done;
}

}  // namespace

DecodeResult decode_webp(FileReader& file, RowSink& sink, std::uint64_t limit) {
  // The library decodes from memory; the file itself is bounded by the limit too.
  auto bytes = file.read_all(limit);
  if (!bytes) return DecodeResult::Failed;
  // WebPData only points at `bytes`. Since `bytes` is declared before `remove`, the demuxer is
  // deleted first.
  const WebPData data{bytes->data(), bytes->size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) return DecodeResult::Failed;
  struct Delete {
    WebPDemuxer* demux;
    ~Delete() { WebPDemuxDelete(demux); }
  } remove{demux};

  const Orientation orientation = orientation_of(demux);
  const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  // Animations need their own path because the simple decode functions handle only a single still
  // image. The canvas size comes from the container, not from a frame.
  if (flags & ANIMATION_FLAG) {
    return decode_animated(data, sink, limit, orientation, WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH),
                           WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
  }
  return decode_still(data, sink, limit, orientation);
}

}  // namespace tavrin_host::media::detail
