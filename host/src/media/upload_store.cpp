/*
 * Carries an upload from its first checks to the stored media item, as a coroutine over the form
 * body. It walks the parts until it meets the file part, streams that part's content into the
 * store, and turns a store error into a refusal. The shorter overload supplies the real statvfs
 * and delegates to the other.
 */
#include "media/upload_store.hpp"

namespace tavrin_host::media {

// Parameters are taken by value because the coroutine suspends, and references to a caller's
// objects could dangle by the time it resumes.
boost::asio::awaitable<std::expected<MediaItem, UploadRefusal>> store_upload(std::filesystem::path office_dir,
                                                                              std::optional<std::string> content_length,
                                                                              MediaScope scope, FormBody body,
                                                                              StatVfs stat) {
  if (auto refused = check_upload_start(content_length, office_dir, stat))
    co_return std::unexpected(UploadRefusal{*refused, std::nullopt});

  std::optional<FormPart> file;
  for (;;) {
    auto part = co_await body.next_part();
    // A broken body and a body without further parts give the same refusal, and the read error is
    // dropped.
    if (!part || !*part) co_return std::unexpected(UploadRefusal{UploadFailure::MissingFile, std::nullopt});
    // A part without a name compares unequal and is skipped.
    if ((*part)->name == kFilePartName) {
      file = std::move(**part);
      break;
    }
  }

  // next_piece reads the current part, so next_part must not be called between finding the file
  // and this copy.
  auto saved = co_await save_media(std::move(office_dir), std::move(scope), upload_file_name(file->file_name),
                                   upload_content_type(file->media_type), body.next_piece, kUploadLimit);
  if (!saved) {
    const UploadFailure failure = upload_failure_for(saved.error());
    std::optional<IoError> cause;
    // Only a host-side failure carries its cause; the other refusals are explained by their code
    // alone.
    if (failure == UploadFailure::Failed) cause = saved.error().cause;
    co_return std::unexpected(UploadRefusal{failure, std::move(cause)});
  }
  co_return std::move(*saved);
}

boost::asio::awaitable<std::expected<MediaItem, UploadRefusal>> store_upload(std::filesystem::path office_dir,
                                                                              std::optional<std::string> content_length,
                                                                              MediaScope scope, FormBody body) {
  StatVfs stat = [](const char* path, struct statvfs* out) { return ::statvfs(path, out); };
  co_return co_await store_upload(std::move(office_dir), std::move(content_length), std::move(scope), std::move(body),
                                  std::move(stat));
}

}  // namespace tavrin_host::media
