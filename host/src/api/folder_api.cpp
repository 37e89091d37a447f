/*
 * Answers the four folder requests by reading or editing the list behind the shared folder store.
 * The three that change something first read their JSON fields against a fixed table, then pass
 * edit_folders a callback that alters the list and returns whether it did. What the callback found
 * comes back through captured locals, which decide between the reply and not_found. Deleting goes
 * on, once the list is written, to the open room and the board's directory.
 */
#include "api/folder_api.hpp"

#include <array>
#include <filesystem>

#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "office/layout.hpp"
#include "rooms/room_eviction.hpp"
#include "rt/blocking.hpp"
#include "util/clock.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tavrin_host::host {

namespace {

using http_server::ApiErrorCode;
using http_server::JsonField;
using http_server::Request;
using http_server::Response;
using Type = JsonField::Type;

constexpr std::string_view kCannotRead = "Cannot read folders.json: {}";

// Handlers pick fields by their position in these tables, so reordering one means changing its
// handler too: in kPatchFields, index 3 is archived and index 4 is isTemplate.
constexpr std::array kCreateFields{JsonField{"name", Type::String, true}, JsonField{"color", Type::String, true}};
constexpr std::array kPatchFields{JsonField{"id", Type::String, true}, JsonField{"name", Type::String, false},
                                  JsonField{"color", Type::String, false},
                                  JsonField{"archived", Type::Boolean, false},
                                  JsonField{"isTemplate", Type::Boolean, false}};
constexpr std::array kDeleteFields{JsonField{"id", Type::String, true}};

// For required fields only: the optional must hold a value, and that value must be a JSON string.
std::string text_of(const std::optional<nlohmann::json>& value) { return value->get<std::string>(); }

}  // namespace

Response folder_reply(const folder::Folder& folder) {
  std::string body;
  folder::write_folder_json(body, folder);
  return http_server::json_response(http_server::http::status::ok, std::move(body));
}

boost::asio::awaitable<Response> list_folders(const ApiState& api, Request&) {
  auto list = co_await folder::load_folders(*api.folders);
  if (!list) {
    log::error(kHttpTarget, kCannotRead, list.error().text());
    // The body stays an array even on failure, the same shape as a successful answer.
    co_return http_server::json_response(http_server::http::status::internal_server_error, "[]");
  }
  co_return http_server::json_response(http_server::http::status::ok, folder::folders_compact(*list));
}

boost::asio::awaitable<Response> create_folder(const ApiState& api, Request& request) {
  auto fields = co_await http_server::read_json_fields(request, kCreateFields);
  if (!fields) co_return std::move(fields.error());
  folder::Folder created{.id = new_id(),
                         .name = text_of((*fields)[0]),
                         .color = text_of((*fields)[1]),
                         .created_at = now_millis(),
                         .archived = false,
                         .is_template = false};
  // The callback holds created by reference; that works because this coroutine's frame keeps it
  // alive until edit_folders has finished. The same folder is then sent as the reply, so the
  // client gets the generated id and time.
  std::function<bool(folder::FolderList&)> change = [&created](folder::FolderList& list) {
    list.push_back(created);
    return true;
  };
  auto written = co_await folder::edit_folders(*api.folders, std::move(change));
  if (!written) co_return http_server::api_error_reply(ApiErrorCode::failed, written.error().text());
  co_return folder_reply(created);
}

boost::asio::awaitable<Response> patch_folder(const ApiState& api, Request& request) {
  auto fields = co_await http_server::read_json_fields(request, kPatchFields);
  if (!fields) co_return std::move(fields.error());
  const std::string id = text_of((*fields)[0]);
  std::optional<folder::Folder> changed;
  std::function<bool(folder::FolderList&)> change = [&](folder::FolderList& list) {
    // The list is in createdAt order: the first match is the earliest entry with the id.
    for (auto& entry : list) {
      if (entry.id != id) continue;
      const auto& f = *fields;
      // A field left out of the request keeps its old value: a body with only id and archived
      // changes archived and leaves name, color and is_template alone.
      if (f[1]) entry.name = f[1]->get<std::string>();
      if (f[2]) entry.color = f[2]->get<std::string>();
      if (f[3]) entry.archived = f[3]->get<bool>();
      if (f[4]) entry.is_template = f[4]->get<bool>();
      // Copied out while the list is at hand, because the reply is built after the edit, when the
      // reference to the entry can no longer be used.
      changed = entry;
      return true;
    }
    return false;
  };
  auto written = co_await folder::edit_folders(*api.folders, std::move(change));
  if (!written) co_return http_server::api_error_reply(ApiErrorCode::failed, written.error().text());
  // Checked after the write error, so an edit that failed answers failed even if the id was found.
  if (!changed) co_return http_server::api_error_reply(ApiErrorCode::not_found);
  co_return folder_reply(*changed);
}

boost::asio::awaitable<Response> delete_folder(const ApiState& api, Request& request) {
  auto fields = co_await http_server::read_json_fields(request, kDeleteFields);
  if (!fields) co_return std::move(fields.error());
  // The id also names the board's directory further down, so it has to parse before anything is
  // touched.
  const auto id = parse_id(text_of((*fields)[0]));
  if (!id) co_return http_server::api_error_reply(ApiErrorCode::invalid_id);
  bool removed = false;
  std::function<bool(folder::FolderList&)> change = [&](folder::FolderList& list) {
    auto before = list.size();
    // Drops every entry with the id, where patch_folder changes only the first.
    std::erase_if(list, [&](const folder::Folder& f) { return f.id == *id; });
    removed = list.size() != before;
    return removed;
  };
  auto written = co_await folder::edit_folders(*api.folders, std::move(change));
  if (!written) co_return http_server::api_error_reply(ApiErrorCode::failed, written.error().text());
  if (!removed) co_return http_server::api_error_reply(ApiErrorCode::not_found);

  // The list entry is gone by now, so the rest is clearing up: the room first, then the files it
  // belongs to.
  co_await remove_room(api.services.rooms->rooms, *id);
  auto board = office::board_dir(api.host_state.office_dir, *id);
  auto job = [board] {
    // Errors land in ec instead of being thrown, and the answer stays ok because the folder has
    // already left the list.
    std::error_code ec;
    std::filesystem::remove_all(board, ec);
  };
  co_await rt::run_blocking(std::move(job));
  co_return http_server::json_response(http_server::http::status::ok, R"({"ok":true})");
}

}  // namespace tavrin_host::host
