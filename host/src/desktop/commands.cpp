/*
 * Answers the page's commands about offices: which is open, which are known, and opening,
 * creating, forgetting or changing one. add_desktop_commands wraps the functions in readers that
 * check the arguments first. Commands on a listed office get its id and look up the directory in
 * the register on disk, which is read afresh for each call. The open office in ServerState is read
 * under the open_office lock, while switching, opening and creating leave the change of office to
 * activate_office or open_office_at_path.
 */
#include "desktop/commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "desktop/host_commands.hpp"
#include "desktop/office_runtime.hpp"

#include "mdns/mdns.hpp"
#include "office/error.hpp"
#include "office/locations.hpp"
#include "office/manifest.hpp"
#include "rt/blocking.hpp"
#include "util/fsx.hpp"
#include "util/names.hpp"
#include "util/utf8.hpp"
#include "api/session.hpp"
#include "office/tavrin_data_dir.hpp"

namespace tavrin_host::desktop {
namespace {

// A path with a NUL in it would reach the system cut short, naming another file: refused.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An open office wins over one that is served here. The read slot ends with its block, so it is
// not held while served_mutex is taken.
boost::asio::awaitable<Answer> office_status(ServerState& state) {
  {
    auto slot = co_await state.open_office.read();
    if (state.office) {
      co_return Json{{"state", "open"},
                     {"id", state.office->id()},
                     {"name", state.office->manifest().name},
                     {"path", office::display_path(state.office->root())}};
    }
  }
  // Nothing is awaited while this lock is held: a std::mutex must be unlocked by the thread that
  // locked it, and a coroutine may resume on another.
  std::lock_guard lock(state.served_mutex);
  if (state.served_here) {
    // The text must be a JSON object. Its keys are laid over the answer, so a "state" key in it
    // would replace "servedHere".
    Json served = Json::parse(*state.served_here);
    Json answer{{"state", "servedHere"}};
    for (auto& [k, v] : served.items()) answer[k] = v;
    co_return answer;
  }
  co_return Json{{"state", "none"}};
}

// An empty optional becomes JSON null, so the key is still written.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// The register's offices as the offices room shows them. Blocking.
Json office_list(const AppPaths& paths, const std::optional<std::string>& open_id) {
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths.register_file);
  Json offices = Json::array();
  for (const auto& entry : reg.offices) {
    std::error_code ec;
    // With an error code is_directory returns false instead of throwing, so a directory that
    // cannot be examined counts as missing too.
    const bool missing = !std::filesystem::is_directory(entry.path, ec);
    // A missing directory is given an error without trying a read, so the fields below need to
    // test only manifest.
    auto manifest = missing ? std::expected<office::OfficeManifest, office::OfficeError>(std::unexpected(
                                  office::OfficeError::no_manifest(entry.path)))
                            : office::read_office_manifest(entry.path);
    // Without a readable manifest the directory's own name is shown: an office at /data/Archive
    // appears as Archive.
    const std::string name = manifest ? manifest->name : office::display_path(entry.path.filename());
    Json problem;
    // Stays null for a missing office, which the "missing" key already tells; a text here means
    // the directory is there but its manifest could not be read.
    if (!missing && !manifest) problem = manifest.error().text();
    const auto sync = office::cloud_sync_provider(entry.path);
    offices.push_back(Json{
        {"id", entry.id},
        {"name", name},
        {"path", office::display_path(entry.path)},
        {"lastOpenedAt", entry.last_opened_at},
        {"open", open_id && *open_id == entry.id},
        {"missing", missing},
        {"problem", problem},
        {"syncWarning", sync ? Json(std::string(*sync)) : Json()},
        {"shade", manifest ? nullable(manifest->shade) : Json()},
        {"cabinet", manifest ? nullable(manifest->cabinet) : Json()},
    });
  }
  return Json{{"offices", std::move(offices)}, {"openId", nullable(open_id)}};
}

boost::asio::awaitable<Answer> list_offices(ServerState& state) {
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  std::optional<std::string> open_id;
  {
    // The id is copied and the slot released before the blocking job, so a slow drive does not
    // keep anyone waiting for the open office.
    auto slot = co_await state.open_office.read();
    if (state.office) open_id = state.office->id();
  }
  auto job = [paths, open_id] { return office_list(*paths, open_id); };
  auto listed = co_await rt::run_blocking(std::move(job));
  if (!listed) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*listed);
}

boost::asio::awaitable<Answer> forget_office(ServerState& state, std::string id) {
  {
    auto slot = co_await state.open_office.read();
    if (state.office && state.office->id() == id) {
      co_return std::unexpected(std::string("Close this office before taking it off the list."));
    }
  }
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  // Under the register's own lock, so that an open recorded meanwhile is not lost.
  auto written = tavrin_data_dir::update_office_register(paths->register_file, [&id](tavrin_data_dir::OfficeRegister& r) {
    // An id that is not listed erases nothing and is not an error in itself.
    std::erase_if(r.offices, [&id](const tavrin_data_dir::OfficeEntry& e) { return e.id == id; });
    // Cleared together with the entry, so that the register does not name a last opened office it
    // no longer lists.
    if (r.last_opened_id == id) r.last_opened_id.reset();
  });
  if (!written) co_return std::unexpected(written.error());
  co_return Json();
}

// Gives switching, opening and creating the same answer: the office's id, name and path, or the
// failure's sentence.
Answer ref_answer(const std::expected<OfficeRef, OpenError>& opened) {
  if (!opened) return std::unexpected(opened.error().text());
  return Json{{"id", opened->id}, {"name", opened->name}, {"path", opened->path}};
}

boost::asio::awaitable<Answer> switch_office(ServerState& state, Shell& shell, std::string id) {
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  const tavrin_data_dir::OfficeRegister reg = tavrin_data_dir::read_office_register(paths->register_file);
  auto entry = std::find_if(reg.offices.begin(), reg.offices.end(),
                            [&id](const tavrin_data_dir::OfficeEntry& e) { return e.id == id; });
  if (entry == reg.offices.end()) co_return std::unexpected(std::string("That office is not in the register."));
  std::error_code ec;
  // Tested before activation, so an unplugged drive gets a sentence the user can act on and the
  // office now open is left as it is.
  if (!std::filesystem::is_directory(entry->path, ec)) {
    co_return std::unexpected(fmt::format("{} is not there. Reconnect the drive it lives on, or locate it again.",
                                          office::display_path(entry->path)));
  }
  // The awaitable is named before it is awaited, for the same GCC 12 reason as in
  // CommandTable::dispatch.
  auto activating = activate_office(state, shell, entry->path, std::nullopt);
  auto opened = co_await std::move(activating);
  co_return ref_answer(opened);
}

// Unlike switch_office this takes a path from the page, so the office need not be in the register.
boost::asio::awaitable<Answer> open_office_at(ServerState& state, Shell& shell, std::string path) {
  if (has_nul(path)) co_return std::unexpected(fmt::format("{} is not an office.", office::display_path(path)));
  auto opening = open_office_at_path(state, shell, std::filesystem::path(path));
  auto opened = co_await std::move(opening);
  co_return ref_answer(opened);
}

namespace fs = std::filesystem;

struct PlannedFolder {
  std::string name;  // the office's name
  fs::path folder;
};

// Inspecting and creating both plan through this function, so they start from the same directory
// for the same input. The stored name and the directory name may differ, since only the latter
// goes through safe_file_name.
PlannedFolder plan_folder(const std::string& parent, const std::string& typed) {
  std::string name = normalize_office_name(typed);
  return {name, fs::path(parent) / safe_file_name(name, "Office")};
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Reports what is at the planned location and writes nothing. The directory can change before the
// user confirms, so create_office makes its own checks and does not rely on this answer.
boost::asio::awaitable<Answer> inspect_office_location(ServerState& state, std::string parent, std::string typed) {
  const PlannedFolder plan = plan_folder(parent, typed);
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  // Such a parent can name no directory, so the answer is built without asking the file system.
  if (has_nul(parent)) {
    co_return Json{{"path", office::display_path(plan.folder)}, {"exists", false}, {"isOffice", false},
                   {"notEmpty", false}, {"nestedIn", nullptr}, {"syncWarning", nullptr}};
  }
  const auto reg = tavrin_data_dir::read_office_register(paths->register_file);
  const auto known = known_office_paths(reg.offices, paths->data_dir);
  std::error_code ec;
  // status reports a failure through ec and exists then looks only at the result, so a location
  // that cannot be examined does not throw.
  const bool exists = fs::exists(fs::status(plan.folder, ec));
  const auto nested = office::overlapping_office(plan.folder, known);
  const auto sync = office::cloud_sync_provider(plan.folder);
  co_return Json{
      {"path", office::display_path(plan.folder)},
      {"exists", exists},
      {"isOffice", regular_file(plan.folder / "office.json")},
      {"notEmpty", fsx::dir_has_entries(plan.folder)},
      {"nestedIn", nested ? Json(office::display_path(*nested)) : Json()},
      {"syncWarning", sync ? Json(std::string(*sync)) : Json()},
  };
}

// Checks the planned folder and writes its office.json; of two creations of one folder only one
// writes it, the other is told it is an office already.
std::expected<void, std::string> make_office_folder(const fs::path& folder, const std::string& name,
                                                    const std::vector<fs::path>& known) {
  // Comes before the manifest is created, so a refused overlap leaves nothing on disk.
  if (auto overlap = office::overlapping_office(folder, known)) {
    return std::unexpected(fmt::format("That location overlaps the office at {}. An office cannot hold another one.",
                                       office::display_path(*overlap)));
  }
  auto made = office::create_office_manifest(folder, office::OfficeManifest::create(name));
  if (made) return {};
  const std::string shown = office::display_path(folder);
  switch (made.error().refusal) {
    case office::NewOfficeRefusal::AlreadyOffice: return std::unexpected(fmt::format("{} is already an office.", shown));
    case office::NewOfficeRefusal::HoldsFiles:
      return std::unexpected(fmt::format("{} already holds files. Pick a name nothing else uses.", shown));
    case office::NewOfficeRefusal::CannotCreate:
      return std::unexpected(fmt::format("Cannot create {}: {}", shown, made.error().io.text()));
    // Leaves the switch for the return below it, which also covers a value that matches no case.
    case office::NewOfficeRefusal::CannotWrite: break;
  }
  return std::unexpected(fmt::format("Cannot write {}/office.json: {}", shown, made.error().io.text()));
}

boost::asio::awaitable<Answer> create_office(ServerState& state, Shell& shell, std::string parent, std::string typed) {
  PlannedFolder plan = plan_folder(parent, typed);
  if (has_nul(parent)) {
    co_return std::unexpected(fmt::format("Cannot create {}: {}", office::display_path(plan.folder),
                                          IoError::from_errno(EINVAL).text()));
  }
  // The overlap check, the new office.json and the activation all use this one spelling of the
  // directory. The NUL test has to come first, as its sentence shows the path as planned.
  plan.folder = office::normalize_path(plan.folder);
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  const auto reg = tavrin_data_dir::read_office_register(paths->register_file);
  if (auto made = make_office_folder(plan.folder, plan.name, known_office_paths(reg.offices, paths->data_dir)); !made) {
    co_return std::unexpected(made.error());
  }
  // office.json exists from here on. Nothing in this function removes it when activation fails,
  // and creating at the same place again is then refused as already an office.
  auto activating = activate_office(state, shell, plan.folder, std::nullopt);
  auto opened = co_await std::move(activating);
  co_return ref_answer(opened);
}

enum class Field { Name, Shade, Cabinet };

// The value a command stores, or its refusal.
std::expected<std::optional<std::string>, std::string> field_value(Field field, const std::optional<std::string>& given) {
  // A name skips the blank test below, so what becomes of blank input is up to
  // normalize_office_name. The optional returned is filled in either case.
  if (field == Field::Name) return std::optional<std::string>(normalize_office_name(given.value_or("")));
  const std::string trimmed(utf8::trim_white_space(given.value_or("")));
  // Blank input clears a shade or cabinet: a text of two spaces gives an empty optional, which is
  // stored as no value.
  if (trimmed.empty()) return std::optional<std::string>();
  if (field == Field::Shade) {
    // " red " has been trimmed and passes as "red"; "Red" fails on its capital and "dark red" on
    // its space. The limit of 32 counts bytes, which equal letters here because only a to z pass.
    const bool ok = trimmed.size() <= 32 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!ok) return std::unexpected(std::string("A shade is a short lowercase name."));
  } else if (trimmed != "catalog" && trimmed != "steel" && trimmed != "shelf") {
    return std::unexpected(std::string("A cabinet pattern is catalog, steel or shelf."));
  }
  return std::optional<std::string>(trimmed);
}

void set_field(office::OfficeManifest& m, Field field, const std::optional<std::string>& value) {
  switch (field) {
    // Relies on field_value, which does not return an empty optional for a name.
    case Field::Name: m.name = *value; break;
    case Field::Shade: m.shade = value; break;
    case Field::Cabinet: m.cabinet = value; break;
  }
}

boost::asio::awaitable<Answer> change_office(ServerState& state, std::string id, Field field,
                                             std::optional<std::string> given) {
  // Checked before anything is read or written, so a refused value touches neither the register
  // nor office.json.
  auto value = field_value(field, given);
  if (!value) co_return std::unexpected(value.error());
  const AppPaths* paths = state.paths.get();
  if (!paths) co_return std::unexpected(std::string(kNotStarted));
  const auto reg = tavrin_data_dir::read_office_register(paths->register_file);
  auto entry = std::find_if(reg.offices.begin(), reg.offices.end(),
                            [&id](const tavrin_data_dir::OfficeEntry& e) { return e.id == id; });
  if (entry == reg.offices.end()) co_return std::unexpected(std::string("That office is not in the register."));
  // Read, change and write under the office layer's lock of that office.json.
  auto updated = office::update_office_manifest(entry->path, [&](office::OfficeManifest& m) { set_field(m, field, *value); });
  if (!updated) {
    // An I/O failure is worded as a failed write with the system's text; the other kinds bring
    // their own sentence.
    if (updated.error().kind == office::OfficeError::Kind::Io) {
      co_return std::unexpected(fmt::format("Cannot write office.json: {}", updated.error().io.text()));
    }
    co_return std::unexpected(updated.error().text());
  }
  {
    // The file comes first: a failed update has already returned, so the open office's shared
    // manifest keeps its old value. An office that is not open needs only the file.
    auto slot = co_await state.open_office.read();
    if (state.office && state.office->id() == id) {
      state.office->shared_manifest()->update([&](office::OfficeManifest& m) { set_field(m, field, *value); });
    }
  }
  // Answers what was stored, not what was typed, so the page sees the trimmed or normalised text,
  // or null after clearing.
  co_return *value ? Json(**value) : Json();
}

// Copies one PDF of the bound manual to where the user chose. Runs inline, on the bridge's thread.
Answer save_manual_pdf(const ServerState& state, Args args) {
  auto name = args.text("fileName");
  if (!name) return std::unexpected(name.error());
  auto destination = args.text("destination");
  if (!destination) return std::unexpected(destination.error());
  // The name is joined to the manual directory, so it has to be a single component: "../a.pdf" is
  // refused for its slash, and "a.PDF" because the ending is compared with letter case.
  if (name->find('/') != std::string::npos || name->size() < 4 || !name->ends_with(".pdf") || has_nul(*name)) {
    return std::unexpected(std::string("Not a manual file name."));
  }
  const auto cannot = [&](const IoError& e) { return std::unexpected(fmt::format("Cannot write {}: {}", *destination, e.text())); };
  if (has_nul(*destination)) return cannot(IoError::from_errno(EINVAL));
  const AppPaths* paths = state.paths.get();
  // Before the paths are set, a directory relative to the process's working directory is used.
  const fs::path web_root = paths ? paths->web_root : fs::path("../.output/public");
  std::error_code ec;
  // A file already at the destination is replaced without a question from here.
  fs::copy_file(web_root / "manual" / *name, *destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return cannot(IoError{ec, {}});
  return Json();
}

// Reads one required text argument, then runs the command with it.
template <typename Run>
CommandTable::Task with_text(const char* key, Run run) {
  // The key is kept as a pointer and must outlive the table, as string literals do. This lambda is
  // a coroutine that reads its captures from the lambda object, so the object must live until the
  // end; dispatch ensures that by keeping a copy of the task in its own frame.
  return [key, run](Args args) -> boost::asio::awaitable<Answer> {
    auto value = args.text(key);
    if (!value) co_return std::unexpected(value.error());
    auto running = run(std::move(*value));
    co_return co_await std::move(running);
  };
}

// Reads the id and the field's argument (required for a name, else optional), then changes it.
CommandTable::Task change_command(ServerState& state, const char* key, Field field) {
  return [&state, key, field](Args args) -> boost::asio::awaitable<Answer> {
    auto id = args.text("id");
    if (!id) co_return std::unexpected(id.error());
    std::optional<std::string> given;
    // A missing name is a failure, while a missing or null shade or cabinet leaves given empty,
    // which clears the field.
    if (field == Field::Name) {
      auto name = args.text(key);
      if (!name) co_return std::unexpected(name.error());
      given = std::move(*name);
    } else {
      auto optional = args.optional_text(key);
      if (!optional) co_return std::unexpected(optional.error());
      given = std::move(*optional);
    }
    auto changing = change_office(state, std::move(*id), field, std::move(given));
    co_return co_await std::move(changing);
  };
}

// Reads "parentDir" and "name", then runs the command with them.
template <typename Run>
CommandTable::Task with_location(Run run) {
  return [run](Args args) -> boost::asio::awaitable<Answer> {
    // Read before the name, so when both are missing the sentence names parentDir.
    auto parent = args.text("parentDir");
    if (!parent) co_return std::unexpected(parent.error());
    auto name = args.text("name");
    if (!name) co_return std::unexpected(name.error());
    auto running = run(std::move(*parent), std::move(*name));
    co_return co_await std::move(running);
  };
}

}  // namespace

void add_desktop_commands(CommandTable& table, ServerState& state, Shell& shell) {
  // The lambdas in this function hold state and shell by reference, so both must outlive the table
  // and the tasks started from it.
  table.add_task("office_status", [&state](Args) { return office_status(state); });
  table.add_task("list_offices", [&state](Args) { return list_offices(state); });
  table.add_task("forget_office", with_text("id", [&state](std::string id) { return forget_office(state, std::move(id)); }));
  table.add_task("switch_office",
                 with_text("id", [&state, &shell](std::string id) { return switch_office(state, shell, std::move(id)); }));
  table.add_task("open_office_at", with_text("path", [&state, &shell](std::string path) {
                   return open_office_at(state, shell, std::move(path));
                 }));
  table.add_task("create_office", with_location([&state, &shell](std::string parent, std::string name) {
                   return create_office(state, shell, std::move(parent), std::move(name));
                 }));
  table.add_task("inspect_office_location", with_location([&state](std::string parent, std::string name) {
                   return inspect_office_location(state, std::move(parent), std::move(name));
                 }));
  // Added inline, so the copy is finished and answered before dispatch returns, and the calling
  // thread waits for it.
  table.add_inline("save_manual_pdf", [&state](Args args) { return save_manual_pdf(state, std::move(args)); });
  table.add_task("rename_office", change_command(state, "name", Field::Name));
  table.add_task("set_office_shade", change_command(state, "shade", Field::Shade));
  table.add_task("set_office_cabinet", change_command(state, "cabinet", Field::Cabinet));
  // The table keeps one command per name and the later one wins, so a name added again here would
  // replace the one above.
  add_host_commands(table, state);
}

}  // namespace tavrin_host::desktop
