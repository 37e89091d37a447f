/*
 * Builds the errors of office operations and renders them as text for users. Each factory sets the
 * kind and just the fields that kind uses, and text() switches on the kind to read those same
 * fields, so a new kind needs both sides changed together.
 */
#include "office/error.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrin_host::office {

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  // A starting size only: a replaced byte grows to the three bytes of U+FFFD, so the text can end
  // up longer than the path.
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) utf8::append(out, utf8::next(raw, pos));
  return out;
}

OfficeError OfficeError::no_manifest(std::filesystem::path root) {
  OfficeError e;
  e.kind = Kind::NoManifest;
  e.root = std::move(root);
  return e;
}

OfficeError OfficeError::unreadable(std::filesystem::path root, std::string detail) {
  OfficeError e;
  e.kind = Kind::Unreadable;
  e.root = std::move(root);
  e.detail = std::move(detail);
  return e;
}

OfficeError OfficeError::not_registered() {
  OfficeError e;
  e.kind = Kind::NotRegistered;
  return e;
}

OfficeError OfficeError::lock_error(LockError error) {
  OfficeError e;
  e.kind = Kind::Lock;
  e.lock = std::move(error);
  return e;
}

OfficeError OfficeError::io_error(IoError error) {
  OfficeError e;
  e.kind = Kind::Io;
  e.io = std::move(error);
  return e;
}

// Lock and Io errors pass on the text of the error they wrap; the manifest errors put the path
// through display_path, so the message stays valid UTF-8 there.
std::string OfficeError::text() const {
  switch (kind) {
    case Kind::NoManifest: return fmt::format("{} holds no office.json.", display_path(root));
    case Kind::Unreadable: return fmt::format("Cannot read {}/office.json: {}", display_path(root), detail);
    case Kind::NotRegistered: return "That office is not in the register.";
    case Kind::Lock: return lock.text();
    case Kind::Io: return io.text();
  }
  return {};
}

}  // namespace tavrin_host::office
