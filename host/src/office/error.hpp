#pragma once

#include <filesystem>
#include <string>

#include "office/lock.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::office {

// A path as text for messages, invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The failure of every office-level operation, with the text users see.
struct OfficeError {
  enum class Kind { NoManifest, Unreadable, NotRegistered, Lock, Io };
  Kind kind = Kind::Io;
  std::filesystem::path root;  // NoManifest, Unreadable
  std::string detail;          // Unreadable: the reader's text
  LockError lock = LockError::busy(std::nullopt);  // Lock
  IoError io;                  // Io

  static OfficeError no_manifest(std::filesystem::path root);
  static OfficeError unreadable(std::filesystem::path root, std::string detail);
  static OfficeError not_registered();
  static OfficeError lock_error(LockError error);
  static OfficeError io_error(IoError error);

  std::string text() const;
};

}  // namespace tavrin_host::office
