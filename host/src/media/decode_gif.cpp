/*
 * Decodes the first image of a GIF to RGBA rows and hands them to a sink from top to bottom.
 * decode_gif opens the stream through giflib, walks the records before the image and keeps the
 * transparent colour index it meets on the way. decode_first_frame then sizes the canvas, checks
 * it against the limit, starts the sink and has paint turn colour indices into pixels. A sink may
 * have been started, and have received rows, before a failure is returned.
 */
#include <algorithm>
#include <vector>

#include <gif_lib.h>

#include "media/decode_formats.hpp"

namespace tavrin_host::media::detail {
namespace {

constexpr unsigned kChannels = 4;

// The callback giflib uses to fetch input. The reader passed to DGifOpen comes back as UserData.
int read_data(GifFileType* gif, GifByteType* into, int n) {
  auto* file = static_cast<FileReader*>(gif->UserData);
  return static_cast<int>(file->read(into, static_cast<std::size_t>(n)));
}

// The colour map belongs to giflib, so a Frame must not be used after the file is closed.
struct Frame {
  std::uint32_t left, top, width, height;
  const ColorMapObject* map;
  int transparent;
};

// Writes f.width pixels from f.left on without checking the row's size. The caller makes the
// canvas at least left + width wide. An index beyond the colour map becomes a transparent pixel,
// so the map is not read past its end.
void paint(const Frame& f, const GifByteType* indices, std::uint8_t* canvas_row) {
  std::uint8_t* out = canvas_row + static_cast<std::size_t>(f.left) * kChannels;
  for (std::uint32_t x = 0; x < f.width; ++x, out += kChannels) {
    const int index = indices[x];
    if (index == f.transparent || index >= f.map->ColorCount) {
      std::fill(out, out + kChannels, 0);
      continue;
    }
    const GifColorType& c = f.map->Colors[index];
    out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
  }
}

// The first frame on its canvas; what lies outside the frame is transparent.
DecodeResult decode_first_frame(GifFileType* gif, RowSink& sink, std::uint64_t limit, int transparent) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return DecodeResult::Failed;
  const GifImageDesc& d = gif->Image;
  if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0) return DecodeResult::Failed;
  Frame f{static_cast<std::uint32_t>(d.Left), static_cast<std::uint32_t>(d.Top), static_cast<std::uint32_t>(d.Width),
          static_cast<std::uint32_t>(d.Height), d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap, transparent};
  if (f.map == nullptr) return DecodeResult::Failed;
  // The canvas grows when the frame sticks out of the screen size: a screen 10 wide with a frame 5
  // wide at left 8 gives 13. GIF sizes and offsets have 16 bits, so the sums fit.
  const std::uint32_t width = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)), f.left + f.width);
  const std::uint32_t height = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), f.top + f.height);
  if (!fits_limit(width, height, kChannels, limit)) return DecodeResult::Failed;
  // An interlaced frame also needs one byte per pixel for its indices, and this must fit in what
  // the canvas leaves of the limit. The check above keeps the subtraction from going below zero.
  if (d.Interlace && !fits_limit(f.width, f.height, 1, limit - std::uint64_t{width} * height * kChannels))
    return DecodeResult::Failed;

  ImageInfo info;
  info.width = width;
  info.height = height;
  info.channels = kChannels;
  if (!sink.start(info)) return DecodeResult::Stopped;

  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * kChannels);
  std::vector<GifByteType> line(f.width);
  std::vector<GifByteType> frame;
  if (d.Interlace) {
    // Interlaced lines come in four passes, so the frame's colour indices are held whole.
    frame.resize(static_cast<std::size_t>(f.width) * f.height);
    // For a height of 10 the passes fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and
    // 9. The data arrives in this order, so it must be read in this order.
    static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t y = kStart[pass]; y < f.height; y += kStep[pass]) {
        if (DGifGetLine(gif, frame.data() + static_cast<std::size_t>(y) * f.width, static_cast<int>(f.width)) ==
            GIF_ERROR)
          return DecodeResult::Failed;
      }
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    // The row buffer is reused, so it is cleared to keep pixels of the previous row out of the
    // areas beside and below the frame.
    std::fill(row.begin(), row.end(), 0);
    if (y >= f.top && y < f.top + f.height) {
      const GifByteType* indices = nullptr;
      if (d.Interlace) {
        indices = frame.data() + static_cast<std::size_t>(y - f.top) * f.width;
      } else {
        // Without interlacing, lines arrive from top to bottom, so one is read for each canvas row
        // that crosses the frame.
        if (DGifGetLine(gif, line.data(), static_cast<int>(f.width)) == GIF_ERROR) return DecodeResult::Failed;
        indices = line.data();
      }
      paint(f, indices, row.data());
    }
    sink.row(row.data());
  }
  return DecodeResult::Done;
}

}  // namespace

DecodeResult decode_gif(FileReader& file, RowSink& sink, std::uint64_t limit) {
  int error = 0;
  GifFileType* gif = DGifOpen(&file, read_data, &error);
  if (gif == nullptr) return DecodeResult::Failed;
  // Closes the file on each return below. The frame is decoded inside the return expression, so
  // the colour maps are still alive while it runs.
  struct Close {
    GifFileType* gif;
    ~Close() {
      int ignored = 0;
      DGifCloseFile(gif, &ignored);
    }
  } close{gif};

  // Records are read one by one up to the first image, so later frames are never touched.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return DecodeResult::Failed;
    if (type == IMAGE_DESC_RECORD_TYPE) return decode_first_frame(gif, sink, limit, transparent);
    // Reaching the end of the file before an image also ends here.
    if (type != EXTENSION_RECORD_TYPE) return DecodeResult::Failed;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return DecodeResult::Failed;
    // The first byte of a block is its size, and the data starts after it. If several such
    // extensions come before the image, the last one that parses decides.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      GraphicsControlBlock gcb{};
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    }
    // The remaining sub-blocks must be read until giflib reports none, or the next record type
    // would be taken from the middle of the extension.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return DecodeResult::Failed;
    }
  }
}

}  // namespace tavrin_host::media::detail
