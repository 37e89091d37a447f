/*
 * Chooses the office directory a command works on and turns failures to use it into messages with
 * exit statuses. A path given by the user wins; otherwise resolve_office works from the app's
 * register, which is looked up for the account behind sudo when there is one. office_for_command
 * tries the system office between those two. The error functions keep an office that is in use
 * (kExitBusy) apart from one that cannot be used (kExitUnusable).
 */
#include "server/office_choice.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using office::display_path;

constexpr std::string_view kLockedTag = "TAVRIN_HOST_SERVICES_LOCKED";

// The error code keeps status from throwing. A path that is missing or cannot be examined has no
// regular-file type, so it simply counts as false.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool permission_denied(const IoError& e) { return e.code == std::errc::permission_denied; }

// Under sudo the process runs as root, so the home directory is looked up from SUDO_USER in the
// account database. Gives nothing when not root, or when the name is missing, empty, "root", not
// valid UTF-8 or unknown; the caller then uses the ordinary lookup.
std::optional<fs::path> sudo_user_data_dir() {
  if (::geteuid() != 0) return std::nullopt;
  const char* user = std::getenv("SUDO_USER");
  if (user == nullptr || *user == '\0' || std::string_view(user) == "root") return std::nullopt;
  if (!utf8::is_valid(user)) return std::nullopt;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown user gives a zero return with a null result, so both are checked. The strings in
  // entry point into buffer, which must outlive their use below.
  if (::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (entry.pw_dir == nullptr || *entry.pw_dir == '\0') return std::nullopt;
  return fs::path(entry.pw_dir) / ".local" / "share" / "app.tavrin.desktop";
}

}  // namespace

std::string_view office_source_text(OfficeSource source) {
  switch (source) {
    case OfficeSource::Named: return "named by --office";
    case OfficeSource::AppLastOffice: return "the office the Tavrin app opened last";
    case OfficeSource::AppDataDir: return "the Tavrin app's own data directory";
  }
  return {};
}

// The order of the tests decides: a directory with both office.json and folders.json is an Office,
// and folders.json alone makes it LegacyData. Only a directory with neither is listed, and a
// single entry of any kind then makes it OtherFiles.
std::expected<OfficeDirState, std::error_code> probe_office_dir(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) {
    // Only absence counts as empty. Other failures, such as a refused permission, go back to the
    // caller so that an unreadable place is not mistaken for a free one.
    if (ec == std::errc::no_such_file_or_directory) return OfficeDirState::MissingOrEmpty;
    return std::unexpected(ec);
  }
  if (!fs::exists(st)) return OfficeDirState::MissingOrEmpty;
  if (!fs::is_directory(st)) return OfficeDirState::OtherFiles;
  if (regular_file_at(path / "office.json")) return OfficeDirState::Office;
  if (regular_file_at(path / "folders.json")) return OfficeDirState::LegacyData;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(ec);
  return it == fs::directory_iterator() ? OfficeDirState::MissingOrEmpty : OfficeDirState::OtherFiles;
}

std::expected<std::pair<fs::path, OfficeSource>, CliError> resolve_office(
    const tavrin_data_dir::AppRegisterLookup& lookup) {
  // Returned without a look at the disk, so a named path may turn out not to exist.
  if (lookup.office) return std::pair{*lookup.office, OfficeSource::Named};
  if (lookup.office_register && lookup.office_register->last_opened_id) {
    const auto& reg = *lookup.office_register;
    for (const auto& entry : reg.offices) {
      if (entry.id != *reg.last_opened_id) continue;
      if (directory_at(entry.path)) return std::pair{entry.path, OfficeSource::AppLastOffice};
      // Stops here and does not fall back to the data directory, which could quietly serve a
      // different office. An id that matches no entry in the register does fall through to it.
      return std::unexpected(CliError{
          fmt::format("The office the Tavrin app opened last, at {}, is not there. Reconnect its drive, or pass --office.",
                      display_path(entry.path)),
          kExitUnusable});
    }
  }
  if (!lookup.data_dir) {
    return std::unexpected(
        CliError{"This account has no home directory to look for an office in. Pass --office.", kExitUnusable});
  }
  return std::pair{*lookup.data_dir, OfficeSource::AppDataDir};
}

tavrin_data_dir::AppRegisterLookup read_invoking_user_register(std::optional<fs::path> office) {
  if (auto data_dir = sudo_user_data_dir()) return tavrin_data_dir::app_register_lookup(std::move(office), data_dir);
  return tavrin_data_dir::read_app_register(std::move(office));
}

// The system office only has to exist as a directory to be chosen; whether it holds an office
// shows later, when its manifest is read.
std::expected<fs::path, CliError> office_for_command(std::optional<fs::path> office) {
  if (!office && directory_at(fs::path(kSystemOffice))) return fs::path(kSystemOffice);
  auto resolved = resolve_office(read_invoking_user_register(std::move(office)));
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->first;
}

// Special wording covers a missing manifest, a busy lock and a refused permission. Every other
// error leaves the switch and is reported in its own words as kExitUnusable.
CliError office_error_exit(const office::OfficeError& error, const fs::path& path) {
  using Kind = office::OfficeError::Kind;
  switch (error.kind) {
    case Kind::NoManifest:
      return {fmt::format("{} holds no office.json. Pass --create to make an office there.", display_path(path)),
              kExitUnusable};
    case Kind::Lock:
      if (error.lock.kind == office::LockError::Kind::Busy) {
        return {fmt::format("{} {} Stop it first, or pass --wait.", kLockedTag, error.lock.text()), kExitBusy};
      }
      if (permission_denied(error.lock.io)) {
        return {fmt::format("Cannot use {}: {}.", display_path(path), error.lock.io.text()), kExitUnusable};
      }
      break;
    case Kind::Io:
      if (permission_denied(error.io)) {
        return {fmt::format("Cannot use {}: {}.", display_path(path), error.io.text()), kExitUnusable};
      }
      break;
    default:
      break;
  }
  return {error.text(), kExitUnusable};
}

// An unknown holder gets the app's hint, because the service hint is given only when the holder is
// known to be a server.
CliError refuse_open_office(const std::optional<office::LockHolder>& holder) {
  const bool service = holder && holder->kind == office::HolderKind::Server;
  const std::string hint =
      service ? std::string("Stop the service first: sudo systemctl stop tavrin-server.") : std::string("Quit Tavrin first.");
  return {fmt::format("{} {}", office::LockError::busy(holder).text(), hint), kExitBusy};
}

// An Io error means the lock could not be tried, so it is wrapped as an office error to reuse the
// permission message. Any other kind is treated as an office in use.
CliError check_office_free(const fs::path& path, const office::LockError& error) {
  if (error.kind == office::LockError::Kind::Io) {
    return office_error_exit(office::OfficeError::io_error(error.io), path);
  }
  return refuse_open_office(error.holder);
}

}  // namespace tavrin_host::server
