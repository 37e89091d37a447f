#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.hpp"

namespace tavrin_host::tavrin_data_dir {

inline constexpr std::string_view kRegisterFile = "offices.json";
inline constexpr std::string_view kAppFolder = "app.tavrin.desktop";

struct OfficeEntry {
  std::string id;
  std::filesystem::path path;
  std::uint64_t last_opened_at = 0;

  bool operator==(const OfficeEntry&) const = default;
};

// offices.json: the offices the desktop knows, in the order first recorded.
struct OfficeRegister {
  std::uint32_t version = 1;
  std::optional<std::string> last_opened_id;
  std::vector<OfficeEntry> offices;

  // Marks the office as opened now: its entry keeps its place (path and time updated), or a new
  // entry is appended; it becomes the last opened.
  void record_open(std::string_view id, const std::filesystem::path& path);

  bool operator==(const OfficeRegister&) const = default;
};

// The pretty file form; fails with "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> register_json(const OfficeRegister& office_register);

// The register, nothing when the file does not exist, or an I/O error (invalid data or unexpected
// end of file for JSON that does not parse or fit). Blocking.
std::expected<std::optional<OfficeRegister>, IoError> read_register_file(const std::filesystem::path& path);
std::expected<OfficeRegister, IoError> parse_register(std::string_view text);

// Never fails: a missing, damaged or cut-off register reads as an empty one; a damaged one is moved
// aside to offices.json.bad, a cut-off one stays. Logs what it does. Blocking.
OfficeRegister read_office_register(const std::filesystem::path& path);

// Creates the data directory and writes the register atomically; the error is the whole text
// "Cannot write the office register: {}". Blocking.
std::expected<void, std::string> write_office_register(const std::filesystem::path& path,
                                                       const OfficeRegister& office_register);

// Read, change and write the register under this process's one mutex of that file, so that two
// changes never lose each other. Returns the register as written. Blocking.
std::expected<OfficeRegister, std::string> update_office_register(
    const std::filesystem::path& path, const std::function<void(OfficeRegister&)>& change);

// What the server learns of the desktop's register.
struct AppRegisterLookup {
  std::optional<std::filesystem::path> office;    // named on the command line
  std::optional<std::filesystem::path> data_dir;  // the desktop's data directory
  std::optional<OfficeRegister> office_register;
};

// The desktop's data directory: $XDG_DATA_HOME when absolute, else the home directory's
// .local/share, then the application folder. `home` falls back to the password database.
std::optional<std::filesystem::path> app_data_dir(const char* xdg_data_home, const char* home);

// Reads the register only when no office was named and a data directory is known; every read
// failure counts as no register, silently. Blocking.
AppRegisterLookup app_register_lookup(std::optional<std::filesystem::path> office,
                                      std::optional<std::filesystem::path> data_dir);

// The lookup with the data directory found from the environment. Blocking.
AppRegisterLookup read_app_register(std::optional<std::filesystem::path> office);

}  // namespace tavrin_host::tavrin_data_dir
