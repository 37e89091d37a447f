/*
 * Puts the host's own services on the page's command table. Commands that take arguments go
 * through a small coroutine that unpacks each named text from Args and then awaits the service;
 * the others call their service directly. A missing or mistyped argument becomes the command's
 * error answer. The closures hold the server state by reference, and the arguments move into the
 * coroutine, so they stay valid while it is suspended.
 */
#include "desktop/host_commands.hpp"

#include "desktop/backup_command.hpp"
#include "desktop/host_session.hpp"
#include "desktop/media_commands.hpp"

namespace tavrin_host::desktop {
namespace {

using boost::asio::awaitable;

// Each reads its arguments in order; the first missing or mistyped one answers and nothing runs.

awaitable<Answer> backup_call(ServerState& state, Args args) {
  auto format = args.text("format");
  if (!format) co_return std::unexpected(format.error());
  auto target_dir = args.text("targetDir");
  if (!target_dir) co_return std::unexpected(target_dir.error());
  // Both values were checked above, so unwrapping them is valid here; moving hands the strings on
  // without a copy.
  co_return co_await backup_all_folders(state, std::move(*format), std::move(*target_dir));
}

awaitable<Answer> import_call(ServerState& state, Args args) {
  auto folder_id = args.text("folderId");
  if (!folder_id) co_return std::unexpected(folder_id.error());
  auto file_path = args.text("filePath");
  if (!file_path) co_return std::unexpected(file_path.error());
  co_return co_await import_media(state, std::move(*folder_id), std::move(*file_path));
}

awaitable<Answer> import_index_call(ServerState& state, Args args) {
  auto file_path = args.text("filePath");
  if (!file_path) co_return std::unexpected(file_path.error());
  co_return co_await import_index_media(state, std::move(*file_path));
}

awaitable<Answer> save_copy_call(ServerState& state, Args args) {
  auto media_path = args.text("mediaPath");
  if (!media_path) co_return std::unexpected(media_path.error());
  auto destination = args.text("destination");
  if (!destination) co_return std::unexpected(destination.error());
  co_return co_await save_media_copy(state, std::move(*media_path), std::move(*destination));
}

}  // namespace

void add_host_commands(CommandTable& table, ServerState& state, UpdateSite update_site) {
  table.add_task("backup_all_folders", [&state](Args args) { return backup_call(state, std::move(args)); });
  table.add_task("import_media", [&state](Args args) { return import_call(state, std::move(args)); });
  table.add_task("import_index_media", [&state](Args args) { return import_index_call(state, std::move(args)); });
  table.add_task("save_media_copy", [&state](Args args) { return save_copy_call(state, std::move(args)); });
  // Takes no arguments, so whatever the page sends is ignored; the default wait of kSessionWait
  // applies.
  table.add_task("get_host_session", [&state](Args) { return get_host_session(state); });
  table.add_task("discover_hosts", [&state](Args) { return discover_hosts(state); });
  // The closure owns the site, because the parameter is gone once this function returns while the
  // command can run much later.
  table.add_task("check_for_update", [site = std::move(update_site)](Args) { return check_for_update(site); });
}

}  // namespace tavrin_host::desktop
