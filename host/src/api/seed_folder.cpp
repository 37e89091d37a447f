/*
 * Creates a folder together with a finished board, from one multipart request carrying "meta" and
 * "update". validate_seed checks everything and claims the new id, write_seed links or copies the
 * listed media and fills the room, and only then does seed_folder add the entry to the folder
 * list, so a folder is not listed before its board is written. A failure in write_seed removes the
 * room and the board's directory again. The claim travels inside ValidSeed and is held until the
 * request ends, which keeps two seeds of the same new id apart.
 */
#include "api/seed_folder.hpp"

#include <array>
#include <system_error>
#include <vector>
#include <ycrdt/doc.hpp>

#include "api/folder_api.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "media/free_space.hpp"
#include "media/media_async.hpp"
#include "office/layout.hpp"
#include "rooms/room_eviction.hpp"
#include "rooms/room_snapshot.hpp"
#include "rt/blocking.hpp"
#include "util/clock.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tavrin_host::host {

namespace {

namespace fs = std::filesystem;
using http_server::ApiErrorCode;
using http_server::JsonField;
using http_server::Request;
using http_server::Response;
using Type = JsonField::Type;

constexpr std::string_view kMediaTarget = "tavrin_host::media";
constexpr std::string_view kNoStoredFile = "No stored file for {}/{}/{}";
constexpr std::string_view kNotStarted = "WebSocket server not started";
constexpr std::size_t kSeedIdLength = 10;

// parse_meta reads these by position: 0 id, 1 name, 2 color, 3 media. Only media may be missing,
// and the list is then empty.
constexpr std::array kMetaFields{JsonField{"id", Type::String, true}, JsonField{"name", Type::String, true},
                                 JsonField{"color", Type::String, true},
                                 JsonField{"media", Type::StringList, false}};

struct SeedMeta {
  std::string id;
  std::string name;
  std::string color;
  std::vector<std::string> media;
};

// An empty member means that the part did not arrive; validate_seed decides what that leads to.
struct SeedParts {
  std::optional<SeedMeta> meta;
  std::optional<std::string> update;
};

// Exactly ten characters from a to z and 0 to 9: abc123def4 passes, while ABC123DEF4 and
// abc-123def fail. The id becomes a directory name, and this alphabet has no dots or separators.
bool is_seed_id(std::string_view id) {
  if (id.size() != kSeedIdLength) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<SeedMeta> parse_meta(std::string_view text) {
  auto fields = http_server::parse_json_fields(text, kMetaFields);
  if (!fields) return std::nullopt;
  SeedMeta meta{(*fields)[0]->get<std::string>(), (*fields)[1]->get<std::string>(),
                (*fields)[2]->get<std::string>(), {}};
  if ((*fields)[3]) meta.media = (*fields)[3]->get<std::vector<std::string>>();
  return meta;
}

// The parts by name, later ones replacing earlier ones; none when a part cannot be read or the
// meta does not parse (invalid_upload). A broken stream ends the reading with what was read.
boost::asio::awaitable<std::optional<SeedParts>> read_seed_parts(Request& request) {
  SeedParts parts;
  auto reader = http_server::MultipartReader::open(request);
  if (!reader) co_return parts;
  for (;;) {
    auto next = co_await reader->next_part();
    // The end of the form and a break between parts both stop the loop and keep what was read. A
    // break inside a wanted part returns nothing at all, so half an update is never passed on.
    if (!next || !*next) break;
    const auto& name = (*next)->name;
    // Other parts are passed over without reading their content here; the next call to next_part
    // moves on.
    if (name != "meta" && name != "update") continue;
    std::string content;
    for (;;) {
      auto piece = co_await reader->next_chunk();
      if (!piece) co_return std::nullopt;
      // An empty piece marks the end of the part.
      if (piece->empty()) break;
      content.append(*piece);
    }
    if (*name == "meta") {
      auto meta = parse_meta(content);
      if (!meta) co_return std::nullopt;
      parts.meta = std::move(meta);
    } else {
      parts.update = std::move(content);
    }
  }
  co_return parts;
}

// A trial run in a throwaway document, so that bad bytes are refused before a room is opened or a
// file is placed.
bool decodes_as_update(std::string_view bytes) {
  ycrdt::Doc scratch;
  return static_cast<bool>(
      scratch.apply_update_v1({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Releases a claimed id when the request ends, however it ends.
struct ClaimGuard {
  ClaimGuard(std::shared_ptr<SeedClaims> c, std::string i) : claims(std::move(c)), id(std::move(i)) {}
  // Moving empties the source's pointer, so its destructor does nothing and the id is released
  // once, by the last holder.
  ClaimGuard(ClaimGuard&& other) noexcept : claims(std::move(other.claims)), id(std::move(other.id)) {}
  ClaimGuard& operator=(ClaimGuard&&) = delete;
  ~ClaimGuard() {
    if (claims) claims->release(id);
  }
  std::shared_ptr<SeedClaims> claims;
  std::string id;
};

// Links, else copies, one file. A target that exists and a source without metadata (a missing
// preview) are skipped.
std::expected<void, PlaceMediaError> place_file(const fs::path& source, const fs::path& target_dir,
                                                const fs::path& office_dir) {
  if (!source.has_filename()) return {};
  const fs::path target = target_dir / source.filename();
  std::error_code ec;
  // Makes repeats harmless: a media path listed twice finds its file in place the second time.
  if (fs::exists(target, ec)) return {};
  // The size is read before linking because the space check below needs it; an error here is how a
  // missing preview is noticed.
  const std::uint64_t size = fs::file_size(source, ec);
  if (ec) return {};
  // A link takes no room for the content, so free space matters only once linking has failed, for
  // instance across two file systems.
  fs::create_hard_link(source, target, ec);
  if (!ec) return {};
  if (!media::has_free_space(office_dir, size)) {
    return std::unexpected(PlaceMediaError{true, IoError::other("not enough free space")});
  }
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) {
    // Removes what a broken copy may have left. A second error code keeps the copy's own error for
    // the answer.
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::unexpected(PlaceMediaError{false, IoError{ec, {}}});
  }
  return {};
}

Response refuse(ApiErrorCode code, std::string_view detail = {}) { return http_server::api_error_reply(code, detail); }

// Undoes a seed that failed partway. The room goes before the directory, so that no open room is
// left over files already deleted.
boost::asio::awaitable<void> clean_up(const ApiState& api, const std::string& id) {
  co_await remove_room(api.services.rooms->rooms, id);
  auto board = office::board_dir(api.host_state.office_dir, id);
  auto job = [board] {
    std::error_code ec;
    fs::remove_all(board, ec);
  };
  co_await rt::run_blocking(std::move(job));
}

// The room step: the update applied in one transaction, the snapshot written, the eviction armed.
boost::asio::awaitable<std::expected<void, std::string>> fill_board(const ApiState& api, const std::string& id,
                                                                    const std::string& update) {
  auto& registry = *api.services.rooms;
  std::shared_ptr<const ServedOffice> served;
  {
    // The lock covers only the copying of the pointer. The shared pointer then keeps the served
    // office alive while the room opens, without holding up others who need the lock.
    auto guard = co_await registry.served_lock.read();
    served = registry.served;
  }
  if (!served) co_return std::unexpected(std::string(kNotStarted));
  RoomId room_id = RoomId::board(id);
  auto room = co_await open_room(std::move(room_id), registry.rooms, *served, false);
  if (!room) co_return std::unexpected(room.error().text());
  {
    // The write lock ends with this block, before the same document is handed to snapshot_room.
    auto guard = co_await (*room)->doc->lock.write();
    auto txn = (*room)->doc->doc.transact();
    auto applied =
        txn.apply_update_v1({reinterpret_cast<const std::uint8_t*>(update.data()), update.size()});
    // The transaction is closed before the result is looked at, so the error path leaves none
    // open.
    txn.commit();
    if (!applied) co_return std::unexpected(applied.error().text());
  }
  auto snapshot = co_await snapshot_room((*room)->store, (*room)->doc);
  if (!snapshot) co_return std::unexpected(snapshot.error().text());
  // Nobody need ever connect to the new board, so its eviction is scheduled here instead of
  // waiting for a client to leave.
  co_await schedule_room_eviction((*room)->env.config.eviction_delay, registry.rooms, *room);
  co_return std::expected<void, std::string>{};
}

}  // namespace

// True only for the caller that put the id in; a second caller gets false until release. The mutex
// makes the test and the insertion one step.
bool SeedClaims::claim(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

void SeedClaims::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

// The path, the reference and the id are taken by value, so they live in the coroutine's frame
// across its awaits. A media id with no stored file is logged and counts as success: the seed goes
// on without it.
boost::asio::awaitable<std::expected<void, PlaceMediaError>> link_or_copy_media(fs::path office_dir, MediaRef ref,
                                                                                 std::string new_id) {
  const fs::path source_dir = media::media_dir(media::MediaScope::board(ref.folder_id), office_dir, ref.kind);
  const fs::path target_dir = media::media_dir(media::MediaScope::board(new_id), office_dir, ref.kind);
  auto stored = co_await media::find_stored_media_async(source_dir, ref.media_id);
  if (!stored) {
    log::warn(kMediaTarget, kNoStoredFile, ref.folder_id, media::kind_name(ref.kind), ref.media_id);
    co_return std::expected<void, PlaceMediaError>{};
  }
  const fs::path preview = source_dir / media::preview_file_name(ref.media_id);
  auto job = [office_dir, target_dir, full = *stored, preview]() -> std::expected<void, PlaceMediaError> {
    std::error_code ec;
    // Existing directories are no error, so each reference can call this for the same target.
    fs::create_directories(target_dir, ec);
    if (ec) return std::unexpected(PlaceMediaError{false, IoError{ec, {}}});
    if (auto placed = place_file(full, target_dir, office_dir); !placed) return placed;
    // The preview comes second, and place_file accepts that there is none.
    return place_file(preview, target_dir, office_dir);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  // This is the job itself failing; what place_file reported is inside the value returned below.
  if (!done) co_return std::unexpected(PlaceMediaError{false, IoError::other(done.error().text())});
  co_return std::move(*done);
}

namespace {

// What the later steps may rely on: a well-formed id, parsed media references and an update that
// decodes. While it lives, the id stays claimed.
struct ValidSeed {
  SeedMeta meta;
  std::vector<MediaRef> refs;
  std::string update;
  ClaimGuard claim;
};

// Everything checked in order before anything is written; the new id claimed.
boost::asio::awaitable<std::expected<ValidSeed, Response>> validate_seed(const ApiState& api, Request& request) {
  auto parts = co_await read_seed_parts(request);
  if (!parts || !parts->meta) co_return std::unexpected(refuse(ApiErrorCode::invalid_upload));
  SeedMeta& meta = *parts->meta;
  if (!is_seed_id(meta.id)) co_return std::unexpected(refuse(ApiErrorCode::invalid_folder_id));

  auto listed = co_await folder::load_folders(*api.folders);
  if (!listed) co_return std::unexpected(refuse(ApiErrorCode::failed, listed.error().text()));
  for (const auto& f : *listed) {
    if (f.id == meta.id) co_return std::unexpected(refuse(ApiErrorCode::id_taken));
  }
  // A second seed of the same new id while the first is under way.
  if (!api.seeds->claim(meta.id)) co_return std::unexpected(refuse(ApiErrorCode::id_taken));
  // Made right after the claim, so that each refusal below gives the id back on return. It holds
  // its own copy of the id, which is why meta can be moved out at the end.
  ClaimGuard claim{api.seeds, meta.id};

  std::vector<MediaRef> refs;
  for (const auto& path : meta.media) {
    auto ref = parse_media_path(path);
    if (!ref) co_return std::unexpected(refuse(ApiErrorCode::invalid_id));
    refs.push_back(std::move(*ref));
  }
  if (!parts->update || !decodes_as_update(*parts->update)) {
    co_return std::unexpected(refuse(ApiErrorCode::invalid_update));
  }
  co_return ValidSeed{std::move(meta), std::move(refs), std::move(*parts->update), std::move(claim)};
}

// The media placed and the board filled, or the error answer after the clean-up.
boost::asio::awaitable<std::optional<Response>> write_seed(const ApiState& api, const ValidSeed& seed) {
  // Stops at the first reference that fails. Files placed by earlier rounds lie in the new board's
  // directory, so clean_up takes them along.
  for (const auto& ref : seed.refs) {
    auto placed = co_await link_or_copy_media(api.host_state.office_dir, ref, seed.meta.id);
    if (!placed) {
      co_await clean_up(api, seed.meta.id);
      if (placed.error().no_space) co_return refuse(ApiErrorCode::insufficient_storage);
      co_return refuse(ApiErrorCode::failed, placed.error().error.text());
    }
  }
  auto filled = co_await fill_board(api, seed.meta.id, seed.update);
  if (!filled) {
    co_await clean_up(api, seed.meta.id);
    co_return refuse(ApiErrorCode::failed, filled.error());
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Response> seed_folder(const ApiState& api, Request& request) {
  auto seed = co_await validate_seed(api, request);
  if (!seed) co_return std::move(seed.error());
  if (auto refused = co_await write_seed(api, *seed)) co_return std::move(*refused);

  const SeedMeta& meta = seed->meta;
  folder::Folder created{.id = meta.id,
                         .name = meta.name,
                         .color = meta.color,
                         .created_at = now_millis(),
                         .archived = false,
                         .is_template = false};
  // The list is checked again inside the edit because validate_seed saw an earlier copy of it, and
  // an entry with this id may have been added while media and board were being written.
  bool taken = false;
  std::function<bool(folder::FolderList&)> change = [&](folder::FolderList& list) {
    for (const auto& f : list) {
      if (f.id == created.id) {
        taken = true;
        return false;
      }
    }
    list.push_back(created);
    return true;
  };
  auto written = co_await folder::edit_folders(*api.folders, std::move(change));
  if (!written) co_return refuse(ApiErrorCode::failed, written.error().text());
  // Returning false from the callback is not a write error, so this flag is what tells a taken id
  // from success.
  if (taken) co_return refuse(ApiErrorCode::id_taken);
  co_return folder_reply(created);
}

}  // namespace tavrin_host::host
