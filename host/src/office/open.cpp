/*
 * Pairs an office directory's manifest with its lock and hands both out as one OfficeHandle. When
 * creating, the order is directory, lock, manifest. When opening, the manifest is read first, so a
 * directory without one is refused before the lock is tried.
 */
#include "office/open.hpp"

#include <system_error>

#include "util/log.hpp"

namespace tavrin_host::office {
namespace {

constexpr std::string_view kTarget = "tavrin_host::office";

std::expected<void, IoError> create_root(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // A directory that already exists is no error here, so creating and adopting share this path.
  if (ec) return std::unexpected(IoError{ec, {}});
  return {};
}

}  // namespace

std::expected<OfficeManifest, OfficeError> load_or_create_manifest(const std::filesystem::path& root,
                                                                   std::string_view name) {
  auto existing = read_office_manifest(root);
  // NoManifest alone leads on to creation. An office.json that exists but cannot be read is
  // returned as the error, so it is not overwritten with a new id.
  if (existing || existing.error().kind != OfficeError::Kind::NoManifest) return existing;
  if (auto made = create_root(root); !made) return std::unexpected(OfficeError::io_error(made.error()));
  auto manifest = OfficeManifest::create(name);
  if (auto written = write_office_manifest(root, manifest); !written) {
    return std::unexpected(OfficeError::io_error(written.error()));
  }
  log::info(kTarget, "Adopted {} as office {} ({})", display_path(root), manifest.id, manifest.name);
  return manifest;
}

std::expected<OfficeHandle, OfficeError> prepare_office(const std::filesystem::path& root,
                                                        std::optional<std::string_view> creation_name) {
  if (creation_name) {
    if (auto made = create_root(root); !made) return std::unexpected(OfficeError::io_error(made.error()));
    auto lock = take_office_lock(root);
    if (!lock) return std::unexpected(OfficeError::lock_error(std::move(lock.error())));
    auto manifest = load_or_create_manifest(root, *creation_name);
    if (!manifest) {
      // The lock came before the manifest was known to be usable, so a failure gives it back.
      lock->release();
      return std::unexpected(std::move(manifest.error()));
    }
    // The id is copied out first because the next statement moves the manifest it lives in.
    std::string id = manifest->id;
    return OfficeHandle(std::move(id), root, std::move(*lock), std::move(*manifest));
  }
  auto manifest = read_office_manifest(root);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto lock = take_office_lock(root);
  if (!lock) return std::unexpected(OfficeError::lock_error(std::move(lock.error())));
  std::string id = manifest->id;
  return OfficeHandle(std::move(id), root, std::move(*lock), std::move(*manifest));
}

}  // namespace tavrin_host::office
