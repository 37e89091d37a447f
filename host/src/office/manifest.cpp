/*
 * Creates, reads and changes the manifest that makes a directory an office. The writing functions
 * take a mutex chosen by the manifest's normalised path and then use write_unlocked; reading takes
 * no mutex, which lets update_office_manifest read while it holds one. The mutex orders writers
 * within this process only. Text read from disk passes through parse_office_manifest, which also
 * checks the form of the id.
 */
#include "office/manifest.hpp"

#include <limits>
#include <memory>
#include <mutex>

#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "office/layout.hpp"
#include "office/locations.hpp"
#include "util/clock.hpp"
#include "util/fsx.hpp"
#include "util/ids.hpp"
#include "util/names.hpp"
#include "util/path_mutex.hpp"
#include "util/read_file.hpp"
#include "version.hpp"

namespace tavrin_host::office {
namespace {

constexpr std::string_view kKeyOffice = "office";
constexpr std::string_view kKeyId = "id";
constexpr std::string_view kKeyName = "name";
constexpr std::string_view kKeyCreatedAt = "createdAt";
constexpr std::string_view kKeyCreatedBy = "createdBy";
constexpr std::string_view kKeyShade = "shade";
constexpr std::string_view kKeyCabinet = "cabinet";

constexpr std::string_view kBadOfficeId = "the office id is not ten characters of [0-9a-z].";

// Tests bytes, not characters: "a1b2c3d4e5" passes, while an upper-case letter, a hyphen or a
// ninth or eleventh byte too few or too many fails.
bool is_office_id(std::string_view id) {
  if (id.size() != 10) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Two writers of one office.json in this process would share its temporary file.
std::shared_ptr<std::mutex> manifest_mutex(const std::filesystem::path& root) {
  // The root is normalised so that two spellings of one directory, such as a link and its target,
  // lead to the same mutex.
  return path_mutex(manifest_path(normalize_path(root)));
}

// The caller must already hold the manifest mutex. It is a plain std::mutex, so going through
// write_office_manifest from a function that holds it would lock it twice on one thread.
std::expected<void, IoError> write_unlocked(const std::filesystem::path& root, const OfficeManifest& manifest) {
  return fsx::write_file_atomically(manifest_path(root), manifest_json(manifest));
}

}  // namespace

// Fills a manifest in memory only; nothing reaches the disk until it is passed to a writing
// function. Shade and cabinet are not set here.
OfficeManifest OfficeManifest::create(std::string_view name) {
  OfficeManifest m;
  m.office = 1;
  m.id = new_id();
  m.name = normalize_office_name(name);
  m.created_at = now_millis();
  m.created_by = std::string(kVersion);
  return m;
}

std::string manifest_json(const OfficeManifest& m) {
  std::string out;
  out.reserve(128);
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key(kKeyOffice);
  w.unsigned_int(m.office);
  w.key(kKeyId);
  w.string(m.id);
  w.key(kKeyName);
  w.string(m.name);
  w.key(kKeyCreatedAt);
  w.unsigned_int(m.created_at);
  w.key(kKeyCreatedBy);
  w.string(m.created_by);
  // Shade and cabinet are left out when unset instead of being written as empty text, so an unset
  // value and an empty one stay distinct in the file.
  if (m.shade) {
    w.key(kKeyShade);
    w.string(*m.shade);
  }
  if (m.cabinet) {
    w.key(kKeyCabinet);
    w.string(*m.cabinet);
  }
  w.end_object();
  return out;
}

std::expected<OfficeManifest, std::string> parse_office_manifest(std::string_view text) {
  OfficeManifest m;
  const json::Field fields[] = {
      json::unsigned_field(kKeyOffice, std::numeric_limits<std::uint32_t>::max(), "u32",
                           [&](std::uint64_t v) { m.office = static_cast<std::uint32_t>(v); }),
      json::string_field(kKeyId, m.id),
      json::string_field(kKeyName, m.name),
      json::unsigned_field(kKeyCreatedAt, std::numeric_limits<std::uint64_t>::max(), "u64",
                           [&](std::uint64_t v) { m.created_at = v; }),
      json::string_field(kKeyCreatedBy, m.created_by),
      json::optional_string_field(kKeyShade, m.shade),
      json::optional_string_field(kKeyCabinet, m.cabinet),
  };
  json::Reader reader(text);
  if (auto r = json::read_record(reader, "an office manifest", fields); !r) return std::unexpected(r.error().message);
  if (auto r = reader.finish(); !r) return std::unexpected(r.error().message);
  // The id is checked after the JSON has been accepted, so a syntax or field error is reported
  // before a malformed id.
  if (!is_office_id(m.id)) return std::unexpected(std::string(kBadOfficeId));
  return m;
}

std::expected<OfficeManifest, OfficeError> read_office_manifest(const std::filesystem::path& root) {
  auto bytes = read_file(manifest_path(root));
  if (!bytes) {
    // A missing manifest gets its own error, so callers can tell a directory that is no office
    // from an office whose manifest cannot be read or parsed.
    if (is_not_found(bytes.error())) return std::unexpected(OfficeError::no_manifest(root));
    return std::unexpected(OfficeError::unreadable(root, bytes.error().text()));
  }
  auto manifest = parse_office_manifest(*bytes);
  if (!manifest) return std::unexpected(OfficeError::unreadable(root, std::move(manifest.error())));
  return std::move(*manifest);
}

std::expected<void, IoError> write_office_manifest(const std::filesystem::path& root, const OfficeManifest& manifest) {
  const auto mutex = manifest_mutex(root);
  std::lock_guard guard(*mutex);
  return write_unlocked(root, manifest);
}

std::expected<void, NewOfficeError> create_office_manifest(const std::filesystem::path& root,
                                                           const OfficeManifest& manifest) {
  // Held from the checks to the write; otherwise two creations in this process could both find the
  // directory free and the second would replace the first manifest.
  const auto mutex = manifest_mutex(root);
  std::lock_guard guard(*mutex);
  std::error_code ec;
  // This test has to come before the one for entries: an existing office also has entries and
  // would be reported as HoldsFiles. The error code is not looked at here, and create_directories
  // sets it anew.
  if (std::filesystem::is_regular_file(manifest_path(root), ec)) {
    return std::unexpected(NewOfficeError{NewOfficeRefusal::AlreadyOffice, {}});
  }
  if (fsx::dir_has_entries(root)) return std::unexpected(NewOfficeError{NewOfficeRefusal::HoldsFiles, {}});
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(NewOfficeError{NewOfficeRefusal::CannotCreate, IoError{ec, {}}});
  if (auto written = write_unlocked(root, manifest); !written) {
    return std::unexpected(NewOfficeError{NewOfficeRefusal::CannotWrite, written.error()});
  }
  return {};
}

std::expected<OfficeManifest, OfficeError> update_office_manifest(const std::filesystem::path& root,
                                                                  const std::function<void(OfficeManifest&)>& change) {
  const auto mutex = manifest_mutex(root);
  std::lock_guard guard(*mutex);
  // Reading under the mutex makes the change start from the latest manifest written through these
  // functions. If reading fails, the change is not called and nothing is written.
  auto manifest = read_office_manifest(root);
  if (!manifest) return manifest;
  // The callback runs with the mutex held, so it must not call a writing function for the same
  // office, which would wait for that mutex. It should alter just the manifest it is given.
  change(*manifest);
  if (auto written = write_unlocked(root, *manifest); !written) {
    return std::unexpected(OfficeError::io_error(written.error()));
  }
  return manifest;
}

}  // namespace tavrin_host::office
