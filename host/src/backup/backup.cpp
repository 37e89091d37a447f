/*
 * Writes a readable copy of an office: a folder for each case file, holding a Markdown or JSON
 * document and its media, and beside them the index with its own media. run_backup loads the
 * folder list and creates the office folder, and only a failure in those two steps ends the run
 * with an error. It then handles the case files one at a time and the index last, and both stages
 * record their outcome in one shared BackupReport. Each document is built from a snapshot of the
 * room state, which may be incomplete; that is reported as partial, not as a failure. Directory
 * creation and document writes run on the blocking pool.
 */
#include "backup/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "export/index.hpp"
#include "export/json.hpp"
#include "export/markdown.hpp"
#include "export/media.hpp"
#include "export/record.hpp"
#include "export/records.hpp"
#include "media/media_path.hpp"
#include "media/media_types.hpp"
#include "media/naming.hpp"
#include "office/folder_store.hpp"
#include "office/layout.hpp"
#include "rt/blocking.hpp"
#include "sync/room_state.hpp"
#include "util/ids.hpp"
#include "util/io_error.hpp"
#include "util/log.hpp"
#include "util/names.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::backup {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using export_::Json;

constexpr std::string_view kTarget = "tavrin_host::backup";
constexpr std::string_view kIndexLabel = "the index";
// These three names sit in the same directory as the case folders, so backup_folder_names reserves
// them. A new entry written beside them has to be reserved there as well.
constexpr std::string_view kIndexMarkdown = "index.md";
constexpr std::string_view kIndexJson = "index.json";
constexpr std::string_view kIndexMedia = "index-media";
constexpr std::string_view kBoardMedia = "media";
// Counted in characters, not bytes, when a suffix has to fit into a folder name.
constexpr std::size_t kMaxNameLength = 64;

using Step = std::expected<void, std::string>;

// For text in reports and messages only: a Linux path may hold bytes that are not valid UTF-8.
// File operations keep using the path itself.
std::string display(const fs::path& path) { return media::repair_utf8(path.native()); }

// Replaces an existing file in place. Blocking, so coroutines reach it through write_file.
std::expected<void, IoError> write_whole(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked for, so the loop goes on from the count done so far.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is saved first because close may overwrite errno.
      const IoError error = IoError::from_errno();
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

// Directories that already exist are no error, so a backup can run again into the same target. The
// path is taken by value because the job on the pool thread must own it.
asio::awaitable<std::expected<void, std::string>> create_dirs(fs::path dir) {
  auto job = [dir = std::move(dir)]() -> std::expected<void, std::string> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(IoError{ec, {}}.text());
    return {};
  };
  auto done = co_await rt::run_blocking(std::move(job));
  // Two failures are told apart here: the outer one means the job itself did not complete, the
  // inner one is the result the job returned.
  if (!done) co_return std::unexpected(done.error().text());
  co_return std::move(*done);
}

asio::awaitable<std::expected<void, std::string>> write_file(fs::path path, std::string bytes) {
  auto job = [path = std::move(path), bytes = std::move(bytes)]() -> std::expected<void, std::string> {
    auto written = write_whole(path, bytes);
    if (!written) return std::unexpected(written.error().text());
    return {};
  };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done) co_return std::unexpected(done.error().text());
  co_return std::move(*done);
}

// Markdown or JSON text to a file, with the failure texts of the backup.
asio::awaitable<Step> write_document(fs::path path, ExportFormat format, std::string markdown, const Json* json) {
  // Only the argument that matches the format is used. Callers pass both and leave the other
  // empty, and json must not be null for the JSON format.
  if (format == ExportFormat::Markdown) {
    auto written = co_await write_file(std::move(path), std::move(markdown));
    if (!written) co_return std::unexpected(fmt::format("Failed to write Markdown: {}", written.error()));
    co_return Step{};
  }
  auto text = export_::render_json(*json);
  if (!text) co_return std::unexpected(fmt::format("Failed to render JSON: {}", text.error()));
  auto written = co_await write_file(std::move(path), std::move(*text));
  if (!written) co_return std::unexpected(fmt::format("Failed to write JSON: {}", written.error()));
  co_return Step{};
}

std::string_view extension_of(ExportFormat format) { return format == ExportFormat::Markdown ? ".md" : ".json"; }

// The file names, in the board's "media" folder, of the pictures and videos its records show.
asio::awaitable<void> fill_media_names(export_::BoardExport& board, const fs::path& office_dir) {
  for (const Json& record : board.objects) {
    const auto type = export_::text_at(record, "type");
    if (!type || (*type != "pinMap" && *type != "image" && *type != "video")) continue;
    // The path is taken from "filePath" first and from "content" only when that is absent.
    const std::string_view path =
        export_::text_at(record, "filePath").value_or(export_::text_at(record, "content").value_or(""));
    const auto ref = media::parse_media_path(path);
    // A record can point at a file of another board, which would not be in this board's media
    // folder, so it gets no name.
    if (!ref || ref->folder_id != board.board_id) continue;
    const auto id = export_::text_at(record, "id");
    if (!id) continue;
    const fs::path dir = office::board_media_dir(office_dir, board.board_id) / std::string(media::kind_name(ref->kind));
    // Keyed by the record's id, not the media id, so two records that show one file each get an
    // entry. A file that is not found leaves its record without one.
    if (auto name = co_await export_::media_export_name(dir, ref->media_id)) board.media_names[std::string(*id)] = *name;
  }
}

// A case file that was written. whole is false when part of the stored state could not be read,
// and the caller then lists it as partial.
struct CaseFileResult {
  ExportedCaseFile exported;
  bool whole = true;
};

// Stops at the first step that fails, and the caller then counts the case file as skipped, even if
// its document is already on disk. The reference and view parameters must stay valid until the
// coroutine ends.
asio::awaitable<std::expected<CaseFileResult, std::string>> back_up_case_file(
    const folder::Folder& folder, const fs::path& case_dir, const fs::path& office_dir, std::string_view office_id,
    std::string_view office_name, RoomServices& host, ExportFormat format) {
  if (auto made = co_await create_dirs(case_dir); !made) {
    co_return std::unexpected(fmt::format("Failed to create target dir: {}", made.error()));
  }
  auto state = co_await board_state(host, folder.id);
  if (!state) co_return std::unexpected(fmt::format("Failed to snapshot folder state: {}", state.error().text()));
  auto board = export_::snapshot_board(office_id, office_name, folder, state->update);
  if (!board) co_return std::unexpected(std::move(board.error()));
  // Must come before the export below, which builds the document from this board.
  co_await fill_media_names(*board, office_dir);

  // The document repeats its folder's name, as in "Smith/Smith.md". The extension is appended
  // rather than replaced, so a folder named "v1.2" gives "v1.2.md" and not "v1.md".
  const fs::path file = case_dir / (case_dir.filename().native() + std::string(extension_of(format)));
  std::string markdown;
  Json json;
  if (format == ExportFormat::Markdown) {
    markdown = export_::export_markdown(*board);
  } else {
    json = export_::export_json(*board);
  }
  if (auto written = co_await write_document(file, format, std::move(markdown), &json); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  fs::path media_source = office::board_media_dir(office_dir, folder.id);
  fs::path media_copy = case_dir / kBoardMedia;
  if (auto copied = co_await export_::copy_media_dir(std::move(media_source), std::move(media_copy)); !copied) {
    co_return std::unexpected(std::move(copied.error()));
  }
  co_return CaseFileResult{{display(file), folder.id, folder.name}, state->whole};
}

// The photograph file names of the cards, for the Markdown index.
asio::awaitable<std::map<std::string, std::string>> photo_names(const std::vector<Json>& cards, const fs::path& office_dir) {
  std::map<std::string, std::string> names;
  const fs::path dir = media::index_media_dir(office_dir, media::MediaKind::Images);
  for (const Json& card : cards) {
    const std::string id = export_::path_file_name(export_::text_at(card, "photoPath").value_or(""));
    // Only a last path part that parses as an id is looked up in the media folder.
    if (!parse_id(id)) continue;
    if (auto name = co_await export_::media_export_name(dir, id)) {
      names[std::string(export_::text_at(card, "id").value_or(""))] = *name;
    }
  }
  co_return names;
}

// Pairs the index document's display path with the same whole flag that CaseFileResult carries.
struct IndexResult {
  std::string path;
  bool whole = true;
};

// Follows the same steps as back_up_case_file, but for the index room and its cards. An error
// leaves the case files already written untouched.
asio::awaitable<std::expected<IndexResult, std::string>> back_up_index(const fs::path& office_folder,
                                                                     const fs::path& office_dir, std::string_view office_id,
                                                                     std::string_view office_name, RoomServices& host,
                                                                     ExportFormat format) {
  RoomId room = RoomId::index();
  auto state = co_await room_state(std::move(room), host);
  if (!state) co_return std::unexpected(fmt::format("Failed to snapshot the index: {}", state.error().text()));
  auto cards = export_::index_cards(state->update);
  if (!cards) co_return std::unexpected(std::move(cards.error()));

  fs::path file;
  std::string markdown;
  Json json;
  if (format == ExportFormat::Markdown) {
    file = office_folder / kIndexMarkdown;
    // Looked up only for Markdown; the JSON index is built from the cards alone.
    const auto photos = co_await photo_names(*cards, office_dir);
    markdown = export_::render_index_markdown(office_name, *cards, photos);
  } else {
    file = office_folder / kIndexJson;
    // The cards are moved away here and must not be used after this point.
    json = export_::index_json(office_id, office_name, std::move(*cards));
  }
  if (auto written = co_await write_document(file, format, std::move(markdown), &json); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  fs::path media_source = office_dir / office::kIndexDir / office::kMediaDir;
  fs::path media_copy = office_folder / kIndexMedia;
  if (auto copied = co_await export_::copy_media_dir(std::move(media_source), std::move(media_copy)); !copied) {
    co_return std::unexpected(std::move(copied.error()));
  }
  co_return IndexResult{display(file), state->whole};
}

void warn_partial(std::string_view what) {
  log::warn(kTarget, "The host cannot read every change stored for {}. The backup holds the rest.", what);
}

// Every case file in list order; one that fails is logged and listed, never fatal.
asio::awaitable<void> back_up_case_files(BackupReport& report, const folder::FolderList& folders,
                                         const fs::path& office_folder, const BackupOffice& office,
                                         std::string_view office_name, RoomServices& host, ExportFormat format) {
  // Runs parallel to the folder list: names[i] belongs to folders[i]. All names are chosen up
  // front because each depends on those before it.
  const std::vector<std::string> names = backup_folder_names(folders);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const folder::Folder& folder = folders[i];
    const std::string label = fmt::format("{} ({})", folder.name, folder.id);
    const fs::path case_dir = office_folder / names[i];
    auto result = co_await back_up_case_file(folder, case_dir, office.dir, office.id, office_name, host, format);
    // A skipped case file appears in neither the exported nor the partial list.
    if (!result) {
      log::warn(kTarget, "Cannot back up {}: {}", label, result.error());
      report.skipped.push_back(label);
      continue;
    }
    // A partial case file is listed twice, here and among the exported ones below, since its
    // document was written.
    if (!result->whole) {
      warn_partial(label);
      report.partial.push_back(label);
    }
    report.exported.push_back(std::move(result->exported));
  }
}

asio::awaitable<void> back_up_index_into(BackupReport& report, const fs::path& office_folder, const BackupOffice& office,
                                         std::string_view office_name, RoomServices& host, ExportFormat format) {
  auto index = co_await back_up_index(office_folder, office.dir, office.id, office_name, host, format);
  // The failure is only logged. index_path keeps its default value, which is how the report shows
  // that there is no index.
  if (!index) {
    log::warn(kTarget, "Cannot back up the index: {}", index.error());
    co_return;
  }
  if (!index->whole) {
    warn_partial(kIndexLabel);
    report.index_partial = true;
  }
  report.index_path = std::move(index->path);
}

}  // namespace

// Gives each case file a folder name in list order. The first to use a name keeps it plain and
// later ones get their id added, so reordering the list can change which folder carries the
// suffix.
std::vector<std::string> backup_folder_names(const folder::FolderList& folders) {
  std::set<std::string> taken{std::string(kIndexMarkdown), std::string(kIndexJson), std::string(kIndexMedia)};
  std::vector<std::string> names;
  names.reserve(folders.size());
  for (const folder::Folder& folder : folders) {
    std::string name = safe_file_name(folder.name, folder.id);
    // Compared in lower case because "Notes" and "notes" are one folder on a target that ignores
    // case, such as a FAT drive.
    if (taken.contains(utf8::to_lower(name))) {
      const std::string suffix = fmt::format(" ({})", folder.id);
      const std::size_t suffix_length = utf8::length(suffix);
      // An id of 36 characters makes a suffix of 39, which leaves 64 - 39 = 25 characters of the
      // name. A suffix that fills the limit alone leaves none.
      const std::size_t keep = suffix_length >= kMaxNameLength ? 0 : kMaxNameLength - suffix_length;
      std::size_t end = 0;
      // Steps over whole characters while end counts bytes, so the cut never falls inside a
      // multi-byte character.
      for (std::size_t kept = 0; kept < keep && end < name.size(); ++kept) utf8::next(name, end);
      name = safe_file_name(name.substr(0, end) + suffix, folder.id);
    }
    // The final name is recorded, with any suffix, so later folders are compared with what is
    // really used.
    taken.insert(utf8::to_lower(name));
    names.push_back(std::move(name));
  }
  return names;
}

asio::awaitable<std::expected<BackupReport, std::string>> run_backup(fs::path target_dir, RoomServices& host,
                                                                   BackupOffice office, ExportFormat format) {
  folder::FolderStore store(office::folders_path(office.dir));
  auto folders = co_await folder::load_folders(store);
  if (!folders) co_return std::unexpected(fmt::format("Cannot read the list of case files: {}", folders.error().text()));

  // A copy, so one name serves the whole run even if the manifest changes while the coroutine is
  // suspended. The views handed to the steps below point into it.
  const std::string office_name = office.manifest->get().name;
  const fs::path office_folder = target_dir / safe_file_name(office_name, office.id);
  if (auto made = co_await create_dirs(office_folder); !made) {
    co_return std::unexpected(fmt::format("Cannot create {}: {}", display(office_folder), made.error()));
  }

  BackupReport report;
  report.target_dir = display(office_folder);
  // Neither stage returns an error, so a report comes back even when every case file was skipped;
  // callers have to look at its lists.
  co_await back_up_case_files(report, *folders, office_folder, office, office_name, host, format);
  co_await back_up_index_into(report, office_folder, office, office_name, host, format);
  co_return report;
}

}  // namespace tavrin_host::backup
