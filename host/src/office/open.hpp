#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "office/error.hpp"
#include "office/lock.hpp"
#include "office/manifest.hpp"

namespace tavrin_host::office {

// The open office's one in-memory manifest, shared by the host and the desktop's commands.
// The lock is held only to copy or assign, never across file work or a wait.
class SharedManifest {
 public:
  explicit SharedManifest(OfficeManifest manifest) : manifest_(std::move(manifest)) {}

  OfficeManifest get() const {
    std::shared_lock lock(mutex_);
    return manifest_;
  }
  void update(const std::function<void(OfficeManifest&)>& change) {
    std::unique_lock lock(mutex_);
    change(manifest_);
  }

 private:
  mutable std::shared_mutex mutex_;
  OfficeManifest manifest_;
};

// An open office: locked for this process exactly as long as the handle lives.
class OfficeHandle {
 public:
  OfficeHandle(std::string id, std::filesystem::path root, OfficeLock lock, OfficeManifest manifest)
      : id_(std::move(id)),
        root_(std::move(root)),
        lock_(std::move(lock)),
        manifest_(std::make_shared<SharedManifest>(std::move(manifest))) {}

  OfficeHandle(OfficeHandle&&) noexcept = default;
  OfficeHandle& operator=(OfficeHandle&&) noexcept = default;

  const std::string& id() const { return id_; }
  // As the caller gave it; not canonicalised.
  const std::filesystem::path& root() const { return root_; }
  // A copy of the shared manifest.
  OfficeManifest manifest() const { return manifest_->get(); }
  const std::shared_ptr<SharedManifest>& shared_manifest() const { return manifest_; }
  // The owner sets the holder's kind and port once its host runs, then rewrites the record.
  OfficeLock& lock() { return lock_; }

 private:
  std::string id_;
  std::filesystem::path root_;
  OfficeLock lock_;
  std::shared_ptr<SharedManifest> manifest_;
};

// Opens an office for this process. With a creation name the directory is created or adopted
// (the lock is taken before a manifest can be written); without one it must already be an office,
// and a directory that is not one is left untouched. Blocking.
std::expected<OfficeHandle, OfficeError> prepare_office(const std::filesystem::path& root,
                                                        std::optional<std::string_view> creation_name);

// The manifest, created and stored when office.json does not exist. Blocking.
std::expected<OfficeManifest, OfficeError> load_or_create_manifest(const std::filesystem::path& root,
                                                                   std::string_view name);

}  // namespace tavrin_host::office
