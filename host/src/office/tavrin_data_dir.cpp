/*
 * Keeps the list of known offices as a JSON file and works out the data directory it lives in.
 * Text becomes an OfficeRegister through parse_register and goes back through register_json into
 * an atomic write. Both public writers hold the mutex of the normalised path, and an update holds
 * it across reading, changing and writing. read_office_register turns failures into an empty
 * register, while app_register_lookup just leaves its register unset.
 */
#include "office/tavrin_data_dir.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "office/error.hpp"
#include "office/locations.hpp"
#include "util/clock.hpp"
#include "util/fsx.hpp"
#include "util/log.hpp"
#include "util/path_mutex.hpp"
#include "util/read_file.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::tavrin_data_dir {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrin_host::office";
constexpr std::string_view kKeyVersion = "version";
constexpr std::string_view kKeyLastOpenedId = "lastOpenedId";
constexpr std::string_view kKeyOffices = "offices";
constexpr std::string_view kKeyId = "id";
constexpr std::string_view kKeyPath = "path";
constexpr std::string_view kKeyLastOpenedAt = "lastOpenedAt";
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// Checks the shape first so that a wrong type is reported as "a list of offices". An entry that
// fails to read fails the whole register, not just itself.
json::Result<void> read_entries(json::Reader& reader, std::vector<OfficeEntry>& out) {
  auto shape = reader.peek_shape();
  if (!shape) return std::unexpected(shape.error());
  if (*shape != json::Reader::Shape::Array) return std::unexpected(reader.invalid_type("a list of offices"));
  if (auto e = reader.begin_array(); !e) return e;
  bool first = true;
  while (true) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // The fields below write straight into these locals, so each element starts from fresh ones
    // and inherits nothing from the one before.
    OfficeEntry entry;
    std::string path;
    const json::Field fields[] = {
        json::string_field(kKeyId, entry.id),
        json::string_field(kKeyPath, path),
        json::unsigned_field(kKeyLastOpenedAt, std::numeric_limits<std::uint64_t>::max(), "u64",
                             [&](std::uint64_t v) { entry.last_opened_at = v; }),
    };
    if (auto r = json::read_record(reader, "an office entry", fields); !r) return r;
    entry.path = std::move(path);
    out.push_back(std::move(entry));
  }
}

// Two writers of one register in this process would share its temporary file and lose changes.
std::shared_ptr<std::mutex> register_mutex(const fs::path& path) { return path_mutex(office::normalize_path(path)); }

// The caller must already hold the register's mutex. The JSON is built before the disk is touched,
// so a path that cannot be encoded leaves the old file as it was.
std::expected<void, std::string> write_unlocked(const fs::path& path, const OfficeRegister& reg) {
  const auto fail = [](std::string_view text) {
    return std::unexpected(fmt::format("Cannot write the office register: {}", text));
  };
  auto text = register_json(reg);
  if (!text) return fail(text.error());
  // A bare file name has no parent directory to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(IoError{ec, {}}.text());
  }
  auto written = fsx::write_file_atomically(path, *text);
  if (!written) return fail(written.error().text());
  return {};
}

}  // namespace

void OfficeRegister::record_open(std::string_view id, const fs::path& path) {
  const auto now = now_millis();
  // Matching is by id, not by path, so an office that moved keeps its entry and gets the new path.
  // With entries a, b, opening a leaves the order a, b, and opening c gives a, b, c.
  auto it = std::find_if(offices.begin(), offices.end(), [&](const OfficeEntry& e) { return e.id == id; });
  if (it != offices.end()) {
    it->path = path;
    it->last_opened_at = now;
  } else {
    offices.push_back({std::string(id), path, now});
  }
  last_opened_id = std::string(id);
}

// Without a last opened office the key is still written, with the value null.
std::expected<std::string, std::string> register_json(const OfficeRegister& reg) {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  w.key(kKeyVersion);
  w.unsigned_int(reg.version);
  w.key(kKeyLastOpenedId);
  if (reg.last_opened_id) {
    w.string(*reg.last_opened_id);
  } else {
    w.null();
  }
  w.key(kKeyOffices);
  w.begin_array();
  for (const auto& entry : reg.offices) {
    // A POSIX path may hold arbitrary bytes, but a JSON string must be Unicode. One such path
    // fails the whole register, and the text built so far is dropped.
    if (!utf8::is_valid(entry.path.native())) return std::unexpected(std::string(kInvalidPath));
    w.begin_object();
    w.key(kKeyId);
    w.string(entry.id);
    w.key(kKeyPath);
    w.string(entry.path.native());
    w.key(kKeyLastOpenedAt);
    w.unsigned_int(entry.last_opened_at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::expected<OfficeRegister, IoError> parse_register(std::string_view text) {
  OfficeRegister reg;
  const json::Field fields[] = {
      json::unsigned_field(kKeyVersion, std::numeric_limits<std::uint32_t>::max(), "u32",
                           [&](std::uint64_t v) { reg.version = static_cast<std::uint32_t>(v); }),
      json::optional_string_field(kKeyLastOpenedId, reg.last_opened_id),
      {kKeyOffices, json::Presence::Required, [&](json::Reader& r) { return read_entries(r, reg.offices); }},
  };
  json::Reader reader(text);
  if (auto r = json::read_record(reader, "an office register", fields); !r) {
    return std::unexpected(json::to_io_error(r.error()));
  }
  if (auto r = reader.finish(); !r) return std::unexpected(json::to_io_error(r.error()));
  return reg;
}

// A missing file is an empty optional rather than an error, so callers can tell a first run from a
// failed read.
std::expected<std::optional<OfficeRegister>, IoError> read_register_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (is_not_found(bytes.error())) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  auto reg = parse_register(*bytes);
  if (!reg) return std::unexpected(reg.error());
  return std::optional<OfficeRegister>(std::move(*reg));
}

OfficeRegister read_office_register(const fs::path& path) {
  auto read = read_register_file(path);
  // A missing file gives the default register: version 1, no last opened office, no entries.
  if (read) return read->value_or(OfficeRegister{});
  const IoError& error = read.error();
  // Content that does not parse is moved out of the way. Other failures, such as a denied read,
  // leave the file in place because its content may be fine.
  if (json::is_invalid_data(error)) {
    fs::path bad = path;
    // The existing extension is replaced and the dot is added, so offices.json becomes
    // offices.json.bad.
    bad.replace_extension("json.bad");
    log::error(kTarget, "{} does not parse ({}); moved to {}", office::display_path(path), error.text(),
               office::display_path(bad));
    std::error_code ec;
    // On POSIX the rename replaces an earlier .bad file, so one damaged copy is kept at most.
    fs::rename(path, bad, ec);
  } else {
    log::error(kTarget, "Cannot read {}: {}", office::display_path(path), error.text());
  }
  return OfficeRegister{};
}

std::expected<void, std::string> write_office_register(const fs::path& path, const OfficeRegister& reg) {
  const auto mutex = register_mutex(path);
  std::lock_guard guard(*mutex);
  return write_unlocked(path, reg);
}

std::expected<OfficeRegister, std::string> update_office_register(const fs::path& path,
                                                                  const std::function<void(OfficeRegister&)>& change) {
  // The mutex is not recursive. That is why the write below goes through write_unlocked, and why
  // `change` must not itself write or update the same register: it would wait for itself.
  const auto mutex = register_mutex(path);
  std::lock_guard guard(*mutex);
  // An unreadable register arrives as an empty one, so `change` must not count on an entry being
  // there.
  OfficeRegister reg = read_office_register(path);
  change(reg);
  if (auto written = write_unlocked(path, reg); !written) return std::unexpected(written.error());
  return reg;
}

std::optional<fs::path> app_data_dir(const char* xdg_data_home, const char* home) {
  // An unset, empty or relative value falls through to the home directory. "/data" gives
  // /data/app.tavrin.desktop.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return fs::path(xdg_data_home) / kAppFolder;
  fs::path home_dir;
  if (home != nullptr && home[0] != '\0') {
    home_dir = home;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
    // pw_dir points into `buffer`, so it is copied into home_dir before the buffer goes out of
    // scope.
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        pw.pw_dir == nullptr || pw.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    home_dir = pw.pw_dir;
  }
  return home_dir / ".local" / "share" / kAppFolder;
}

AppRegisterLookup app_register_lookup(std::optional<fs::path> office, std::optional<fs::path> data_dir) {
  AppRegisterLookup lookup{std::move(office), std::move(data_dir), std::nullopt};
  if (!lookup.office && lookup.data_dir) {
    auto read = read_register_file(*lookup.data_dir / kRegisterFile);
    // Two layers are tested: the read succeeded, and the file existed.
    if (read && *read) lookup.office_register = std::move(**read);
  }
  return lookup;
}

AppRegisterLookup read_app_register(std::optional<fs::path> office) {
  // getenv gives null for an unset variable, which app_data_dir accepts for both arguments.
  return app_register_lookup(std::move(office), app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
}

}  // namespace tavrin_host::tavrin_data_dir
