#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "office/error.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::office {

// office.json: what makes a directory an office.
struct OfficeManifest {
  std::uint32_t office = 1;  // format number; read and carried, nothing acts on it
  std::string id;            // ten characters of [0-9a-z], never changed
  std::string name;
  std::uint64_t created_at = 0;
  std::string created_by;
  std::optional<std::string> shade;
  std::optional<std::string> cabinet;

  // A new manifest: format 1, a new id, the normalised name, now, this version.
  static OfficeManifest create(std::string_view name);

  bool operator==(const OfficeManifest&) const = default;
};

// The pretty file form; absent shade and cabinet are left out.
std::string manifest_json(const OfficeManifest& manifest);
// The manifest, or the reader's message (with line and column) or the id check's text.
std::expected<OfficeManifest, std::string> parse_office_manifest(std::string_view text);

// NoManifest when root/office.json does not exist, else Unreadable on any failure. Blocking.
std::expected<OfficeManifest, OfficeError> read_office_manifest(const std::filesystem::path& root);
// Writes root/office.json atomically. Blocking.
std::expected<void, IoError> write_office_manifest(const std::filesystem::path& root, const OfficeManifest& manifest);

// Makes root (and its parents) and writes its first office.json, when root is missing or empty.
// Checked and written under the same mutex as every write of office.json: of two creations of one
// office exactly one writes, the other finds an office. Blocking.
enum class NewOfficeRefusal { AlreadyOffice, HoldsFiles, CannotCreate, CannotWrite };
struct NewOfficeError {
  NewOfficeRefusal refusal;
  IoError io;  // CannotCreate, CannotWrite
};
std::expected<void, NewOfficeError> create_office_manifest(const std::filesystem::path& root,
                                                           const OfficeManifest& manifest);

// Reads office.json, lets `change` edit it and writes it back, holding this process's one mutex of
// that office directory throughout, so that two changes never lose each other. Read failures come
// back as NoManifest or Unreadable, a failed write as Io. Blocking.
std::expected<OfficeManifest, OfficeError> update_office_manifest(const std::filesystem::path& root,
                                                                  const std::function<void(OfficeManifest&)>& change);

}  // namespace tavrin_host::office
