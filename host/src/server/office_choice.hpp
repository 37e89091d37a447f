#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "office/error.hpp"
#include "office/lock.hpp"
#include "office/tavrin_data_dir.hpp"
#include "server/cli_error.hpp"

namespace tavrin_host::server {

// The office the Linux service serves, and the default target of an import.
inline constexpr std::string_view kSystemOffice = "/var/lib/tavrin/office";

// What a candidate office directory holds; symbolic links are followed.
enum class OfficeDirState { Office, LegacyData, MissingOrEmpty, OtherFiles };

// How the served office was chosen.
enum class OfficeSource { Named, AppLastOffice, AppDataDir };
std::string_view office_source_text(OfficeSource source);

std::expected<OfficeDirState, std::error_code> probe_office_dir(const std::filesystem::path& path);

// The office named, else the register's last office, else the desktop's data directory.
std::expected<std::pair<std::filesystem::path, OfficeSource>, CliError> resolve_office(
    const tavrin_data_dir::AppRegisterLookup& lookup);

// The register of the account that ran the command: under sudo, SUDO_USER's.
tavrin_data_dir::AppRegisterLookup read_invoking_user_register(std::optional<std::filesystem::path> office);

// The office of `office info` and `office rename`: the named one, else the system office when it
// exists, else as resolve_office chooses.
std::expected<std::filesystem::path, CliError> office_for_command(std::optional<std::filesystem::path> office);

CliError office_error_exit(const office::OfficeError& error, const std::filesystem::path& path);
CliError refuse_open_office(const std::optional<office::LockHolder>& holder);
CliError check_office_free(const std::filesystem::path& path, const office::LockError& error);

}  // namespace tavrin_host::server
