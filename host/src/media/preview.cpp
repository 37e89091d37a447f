/*
 * Makes a reduced JPEG of a stored picture while it is being decoded. The decoder hands rows to a
 * sink that resizes them as they come; the result is then turned upright, written under a
 * temporary name and renamed. start has to accept the picture before a row arrives, because it
 * builds the resizer that row uses.
 */
#include "media/preview.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "media/image_decode.hpp"
#include "media/jpeg_writer.hpp"
#include "media/media_types.hpp"
#include "media/orientation.hpp"
#include "media/resize.hpp"

namespace tavrin_host::media {
namespace {

namespace fs = std::filesystem;

class PreviewSink final : public RowSink {
 public:
  explicit PreviewSink(unsigned side) : side_(side) {}

  bool start(const ImageInfo& info) override {
    // Previews only shrink. With a side of 640, a 640 by 480 picture is refused, while 641 by 480
    // becomes 640 by 479.
    if (std::max(info.width, info.height) <= side_) return false;
    orientation_ = info.orientation;
    // Fitted before turning; the bound is a square, so swapping the sides later cannot break it.
    const auto [w, h] = fit_inside(info.width, info.height, side_);
    resizer_.emplace(info, w, h);
    return true;
  }

  void row(const void* samples) override { resizer_->push_row(samples); }

  std::optional<RgbImage> result() {
    // No resizer means that start refused or never ran; an incomplete one means that rows are
    // missing.
    if (!resizer_ || !resizer_->complete()) return std::nullopt;
    return apply_orientation(resizer_->take(), orientation_);
  }

 private:
  unsigned side_;
  Orientation orientation_ = Orientation::Upright;
  std::optional<StreamingResizer> resizer_;
};

// Hidden, and not "<id>." followed by anything, so a left-over never passes for the stored file.
std::string temporary_name(std::string_view id) { return "." + preview_file_name(id) + ".tmp"; }

bool write_preview(const fs::path& dir, std::string_view id, const RgbImage& image) {
  const fs::path target = dir / preview_file_name(id);
  // In the same folder as the target, so the rename stays within one file system and replaces an
  // older preview in one step.
  const fs::path tmp = dir / temporary_name(id);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_jpeg(fd, image);
  // close can report a write error that came late, so its failure counts as well.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

bool make_board_preview(const fs::path& dir, std::string_view id, const fs::path& stored_path, unsigned side) {
  const auto format = image_format_for_path(stored_path);
  if (!format) return false;
  PreviewSink sink(side);
  if (decode_image(stored_path, *format, sink) != DecodeResult::Done) return false;
  const auto image = sink.result();
  if (!image) return false;
  return write_preview(dir, id, *image);
}

}  // namespace tavrin_host::media
