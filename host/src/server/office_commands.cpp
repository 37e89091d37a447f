/*
 * Carries out the commands that show and rename an office, and builds the report that an import
 * prints too. Both commands first get a path from office_for_command. Showing gathers everything
 * into an OfficeInfo and formats it separately; renaming goes through prepare_office first, so an
 * office in use is refused before its manifest is rewritten.
 */
#include "server/office_commands.hpp"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "office/error.hpp"
#include "office/folder.hpp"
#include "office/open.hpp"
#include "server/office_choice.hpp"
#include "util/fsx.hpp"
#include "util/io_error.hpp"
#include "util/names.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using office::display_path;

// Milliseconds from the start of 1970 to the start of the year 10000, the first moment whose date
// would need a five-digit year.
constexpr std::uint64_t kYear10000 = 253'402'300'800'000;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string open_line(const OfficeInfo& info) {
  constexpr std::string_view kLabel = "  open        ";
  switch (info.open) {
    case OfficeInfo::Open::No: return fmt::format("{}no\n", kLabel);
    case OfficeInfo::Open::Unreadable: return fmt::format("{}in another Tavrin\n", kLabel);
    case OfficeInfo::Open::Holder: break;
  }
  // Read without a check, so open may be Holder only when holder has a value. gather_office_info
  // sets the two together, and other code that fills an OfficeInfo must do the same.
  const office::LockHolder& h = *info.holder;
  const std::string_view app = h.kind == office::HolderKind::Server ? "Tavrin Server" : "Tavrin";
  std::string line = fmt::format("{}in {} {} (process {} on {}", kLabel, app, h.version, h.pid, h.host);
  if (h.http_port) line += fmt::format(", port {}", *h.http_port);
  return line + ")\n";
}

}  // namespace

// Units go up in steps of 1000, not 1024. For 1,500,000 bytes the value starts as 1500.0 KB, and
// one more division gives 1.5 MB.
std::string size_text(std::uint64_t bytes) {
  if (bytes <= 999) return fmt::format("{} bytes", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes keep growing in TB: 5,000,000,000,000,000 bytes print
  // as "5000.0 TB".
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// Takes milliseconds and gives the UTC date, so the result does not depend on the machine's time
// zone: 86,400,000 gives 1970-01-02.
std::string creation_date(std::uint64_t created_at) {
  if (created_at >= kYear10000) return "an unknown date";
  const std::time_t seconds = static_cast<std::time_t>(created_at / 1000);
  std::tm tm{};
  if (::gmtime_r(&seconds, &tm) == nullptr) return "an unknown date";
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Only the manifest is required. If folders.json cannot be read both counts stay 0, and if the
// lock probe fails open stays No, so a report is still made.
std::expected<OfficeInfo, CliError> gather_office_info(const fs::path& path) {
  auto manifest = office::read_office_manifest(path);
  if (!manifest) return std::unexpected(office_error_exit(manifest.error(), path));
  OfficeInfo info;
  info.manifest = std::move(*manifest);
  info.path = path;
  if (auto folders = folder::read_folders_file(path / "folders.json")) {
    info.case_files = folders->size();
    for (const auto& f : *folders) info.archived += f.archived ? 1 : 0;
  }
  info.size_on_disk = fsx::dir_size(path);
  if (auto probe = office::probe_office_lock(path); probe && probe->held) {
    // The lock can be held without details of its holder; that becomes Unreadable and prints as
    // "in another Tavrin".
    info.open = probe->holder ? OfficeInfo::Open::Holder : OfficeInfo::Open::Unreadable;
    info.holder = probe->holder;
  }
  return info;
}

// Each label is padded to 14 characters, the width of kLabel in open_line, so a new row must use
// the same width to line up.
std::string format_office_info(const OfficeInfo& info) {
  const office::OfficeManifest& m = info.manifest;
  std::string text = fmt::format("{}\n", m.name);
  text += fmt::format("  id          {}\n", m.id);
  text += fmt::format("  path        {}\n", display_path(info.path));
  text += fmt::format("  created     {}, by Tavrin {}\n", creation_date(m.created_at), m.created_by);
  text += fmt::format("  case files  {}", info.case_files);
  if (info.archived != 0) text += fmt::format(" ({} archived)", info.archived);
  text += "\n";
  text += fmt::format("  on disk     {}\n", size_text(info.size_on_disk));
  return text + open_line(info);
}

std::expected<void, CliError> office_info(std::optional<fs::path> office) {
  auto path = office_for_command(std::move(office));
  if (!path) return std::unexpected(path.error());
  auto info = gather_office_info(*path);
  if (!info) return std::unexpected(info.error());
  print(format_office_info(*info));
  return {};
}

std::expected<void, CliError> office_rename(std::optional<fs::path> office, const std::string& name) {
  auto path = office_for_command(std::move(office));
  if (!path) return std::unexpected(path.error());
  // The handle stays alive until the function returns, and so spans the manifest's rewrite.
  auto handle = office::prepare_office(*path, std::nullopt);
  if (!handle) {
    const office::OfficeError& e = handle.error();
    // Handled here because office_error_exit would suggest --wait for a busy lock, while
    // refuse_open_office says which program to stop.
    if (e.kind == office::OfficeError::Kind::Lock && e.lock.kind == office::LockError::Kind::Busy) {
      return std::unexpected(refuse_open_office(e.lock.holder));
    }
    return std::unexpected(office_error_exit(e, *path));
  }
  // Changes a copy of the whole manifest, so the id, creation time and other fields are written
  // back as they were.
  office::OfficeManifest manifest = handle->manifest();
  manifest.name = normalize_office_name(name);
  if (auto written = office::write_office_manifest(*path, manifest); !written) {
    return std::unexpected(CliError{
        fmt::format("Cannot write {}/office.json: {}.", display_path(*path), written.error().text()), kExitUnusable});
  }
  // Shows the normalized name, which may differ from the argument.
  print(fmt::format("The office at {} is now called {}.\n", display_path(*path), manifest.name));
  return {};
}

}  // namespace tavrin_host::server
