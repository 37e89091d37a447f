/*
 * Copies an office to another place and brings the copy into use by renaming it, leaving the
 * source where it is. import_office checks and locks both ends, then builds the copy in a staging
 * directory beside the target, where it also gets its manifest and its owner. Only then is an old
 * office renamed aside and the staging directory renamed into place. That order matters: a failure
 * before the renames leaves the old office at its path. The helpers return bare error codes, which
 * import_office turns into messages and exit statuses.
 */
#include "server/office_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "office/error.hpp"
#include "office/lock.hpp"
#include "office/locations.hpp"
#include "office/manifest.hpp"
#include "office/open.hpp"
#include "server/office_choice.hpp"
#include "server/office_commands.hpp"
#include "server/stamp.hpp"

namespace tavrin_host::server {
namespace {

namespace fs = std::filesystem;
using office::display_path;

// Only these entries are copied; whatever else lies in the source directory stays behind.
constexpr const char* kParts[] = {"office.json", "folders.json", "boards", "index"};

// Has to be called right after the failing call, before another call can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::string error_text(const std::error_code& ec) { return IoError{ec, {}}.text(); }

CliError step_error(const std::string& step, const std::error_code& ec) {
  return {fmt::format("Cannot {}: {}. Every file is where it was.", step, error_text(ec)), kExitFailed};
}

// Adds the suffix to the name itself, so "office" becomes "office.importing-<stamp>" in the same
// directory. Being a sibling is what lets a plain rename put it in place later.
fs::path sibling_path(const fs::path& parent, const fs::path& name, const std::string& suffix) {
  return parent / (name.native() + suffix);
}

// Copies the contents, then sets the mode and the modification time. The first error ends the work
// and is the one returned; a partly written file is then left at `to`.
std::expected<void, std::error_code> copy_file(const fs::path& from, const fs::path& to, const struct stat& st) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(last_error());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const auto ec = last_error();
    ::close(in);
    return std::unexpected(ec);
  }
  std::vector<char> buffer(256 * 1024);
  std::error_code ec;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than offered. If 400 of 1000 are taken, the next round starts
    // at offset 400 with 600 to go.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ec = last_error();
        break;
      }
      done += w;
    }
    // The break after a failed write leaves only the inner loop, so the copy is ended here.
    if (ec) break;
  }
  // The umask may have removed bits from the mode given to open, so it is set again in full.
  if (!ec && ::fchmod(out, st.st_mode & 07777) != 0) ec = last_error();
  if (!ec) {
    // Must come after the last write, which would move the modification time again. The access
    // time is left alone.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(out, times) != 0) ec = last_error();
  }
  ::close(in);
  // Closing can be the first call to report a failed write, so its result counts, unless an
  // earlier error already explains the failure.
  if (::close(out) != 0 && !ec) ec = last_error();
  if (ec) return std::unexpected(ec);
  return {};
}

// The imported office belongs to whoever owns the place it goes to; a lock taken here is released
// on every way out.
struct ImportLocks {
  std::optional<office::OfficeLock> target;
  std::optional<office::OfficeLock> source;
  // Runs a second time from the destructor after import_office has called it, so releasing an
  // OfficeLock twice must stay harmless.
  void release() {
    if (target) target->release();
    if (source) source->release();
  }
  ~ImportLocks() { release(); }
};

}  // namespace

namespace {

// Copies a regular file or a directory tree whose own status the caller has taken; anything else is skipped.
std::expected<void, std::error_code> copy_entry(const fs::path& from, const fs::path& to, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return copy_file(from, to, st);
  if (!S_ISDIR(st.st_mode)) return {};
  // Fails when the directory exists, so a copy is never mixed into an existing one. Directories
  // take the default mode and new times; only files keep theirs.
  if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected(last_error());
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    // Goes back through lstat for each entry, so a link inside the tree is seen as a link and
    // skipped.
    if (auto copied = copy_tree_keeping_times(it->path(), to / it->path().filename()); !copied) return copied;
  }
  // A failed step also ends the loop, so the error code is what tells a broken listing from a
  // finished one.
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

std::expected<void, std::error_code> copy_tree_keeping_times(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(last_error());
  return copy_entry(from, to, st);
}

std::expected<void, std::error_code> copy_office_tree(const fs::path& source, const fs::path& staging) {
  if (::mkdir(staging.c_str(), 0777) != 0) return std::unexpected(last_error());
  for (const char* part : kParts) {
    // The four parts themselves may be links (an office whose boards live elsewhere); inside them
    // nothing is followed.
    struct stat st {};
    // A part may be absent: legacy data has folders.json but no office.json. stat follows a link
    // here, so copy_entry sees the file or directory behind it.
    if (::stat((source / part).c_str(), &st) != 0) continue;
    if (auto copied = copy_entry(source / part, staging / part, st); !copied) return copied;
  }
  return {};
}

// Gives `dir` and everything under it the user and group of `parent`, so an import run as root
// does not leave root's files in another account's directory. Stops at the first failure, with the
// entries done so far already changed.
std::expected<void, std::error_code> hand_to_parent_owner(const fs::path& dir, const fs::path& parent) {
  struct stat owner {};
  if (::stat(parent.c_str(), &owner) != 0) return std::unexpected(last_error());
  // A lambda cannot name itself, so it is passed to itself as `self` to walk the tree.
  const auto hand = [&](const fs::path& p, auto& self) -> std::expected<void, std::error_code> {
    // Acts on a link and not on what it points to, and lstat below does the same, so the walk
    // stays inside the tree.
    if (::lchown(p.c_str(), owner.st_uid, owner.st_gid) != 0) return std::unexpected(last_error());
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto done = self(it->path(), self); !done) return done;
    }
    if (ec) return std::unexpected(ec);
    return {};
  };
  return hand(dir, hand);
}

std::expected<void, CliError> import_office(std::optional<fs::path> from, std::optional<fs::path> into, bool replace) {
  fs::path source;
  if (from) {
    source = *from;
  } else {
    auto resolved = resolve_office(read_invoking_user_register(std::nullopt));
    if (!resolved) return std::unexpected(resolved.error());
    source = resolved->first;
  }
  const fs::path target = into ? *into : fs::path(kSystemOffice);
  // Taken once, so the staging and set-aside names of one run carry the same stamp.
  const std::string stamp = compact_utc_stamp();

  const auto source_state = probe_office_dir(source);
  if (!source_state) {
    return std::unexpected(CliError{
        fmt::format("Cannot read {}: {}.", display_path(source), error_text(source_state.error())), kExitUnusable});
  }
  // Legacy data passes as a source; its manifest is made later in the copy.
  if (*source_state == OfficeDirState::MissingOrEmpty || *source_state == OfficeDirState::OtherFiles) {
    return std::unexpected(CliError{fmt::format("{} is not an office.", display_path(source)), kExitUnusable});
  }
  // Compared after normalizing, so that two spellings of one path are not taken for two places.
  // This comes before the locks, where the second would meet the first.
  if (office::normalize_path(source) == office::normalize_path(target)) {
    return std::unexpected(CliError{"The office to import and the place to import it are the same.", kExitBusy});
  }

  ImportLocks locks;
  auto source_lock = office::take_office_lock(source);
  if (!source_lock) {
    if (source_lock.error().kind == office::LockError::Kind::Io) {
      return std::unexpected(office_error_exit(office::OfficeError::io_error(source_lock.error().io), source));
    }
    return std::unexpected(refuse_open_office(source_lock.error().holder));
  }
  // Held until the renames are done, so a program that respects the lock cannot change the office
  // while it is being copied.
  locks.source.emplace(std::move(*source_lock));

  const auto target_state = probe_office_dir(target);
  if (!target_state) {
    return std::unexpected(CliError{
        fmt::format("Cannot read {}: {}.", display_path(target), error_text(target_state.error())), kExitUnusable});
  }
  const bool target_is_office = *target_state == OfficeDirState::Office || *target_state == OfficeDirState::LegacyData;
  if (*target_state == OfficeDirState::OtherFiles) {
    return std::unexpected(CliError{
        fmt::format("{} holds files and no office. Import into an empty directory, or an office.", display_path(target)),
        kExitUnusable});
  }
  if (target_is_office) {
    auto target_lock = office::take_office_lock(target);
    // Tried before --replace is considered, so an office in use is reported as such with or
    // without that option.
    if (!target_lock) return std::unexpected(check_office_free(target, target_lock.error()));
    locks.target.emplace(std::move(*target_lock));
    if (!replace) {
      const auto manifest = office::read_office_manifest(target);
      // Legacy data has no manifest to read, and the message then leaves the name out.
      const std::string name = manifest ? ", " + manifest->name : std::string();
      return std::unexpected(CliError{
          fmt::format("{} already holds an office{}. Pass --replace to set it aside and import over it.",
                      display_path(target), name),
          kExitBusy});
    }
  }

  // A bare name such as "office" has no parent part, so the current directory stands in for it.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(step_error(fmt::format("create {}", display_path(parent)), ec));
  const fs::path name = target.filename();
  // A path with a trailing slash, such as "/srv/office/", has an empty last part, and the sibling
  // names below would then be made inside the target.
  if (name.empty()) return std::unexpected(CliError{"Name a directory to import into.", kExitBusy});
  const fs::path staging = sibling_path(parent, name, ".importing-" + stamp);
  const fs::path aside = sibling_path(parent, name, ".before-import-" + stamp);

  if (auto copied = copy_office_tree(source, staging); !copied) {
    return std::unexpected(step_error(fmt::format("copy into {}", display_path(staging)), copied.error()));
  }
  // Runs on the staging copy, so a manifest missing from legacy data is added there and not in the
  // source.
  if (auto adopted = office::load_or_create_manifest(staging, "Office"); !adopted) {
    return std::unexpected(CliError{adopted.error().text(), kExitFailed});
  }
  // Comes after the manifest step so that a newly written office.json changes owner too. Anything
  // added to the staging directory later would keep the running account as its owner.
  if (auto handed = hand_to_parent_owner(staging, parent); !handed) {
    return std::unexpected(
        step_error(fmt::format("hand {} to its directory's owner", display_path(staging)), handed.error()));
  }

  bool set_aside = false;
  // rmdir removes only an empty directory, so files that have appeared since the probe stop the
  // import and are not lost. symlink_status also notices a link whose destination is missing.
  if (!target_is_office && fs::exists(fs::symlink_status(target, ec))) {
    if (::rmdir(target.c_str()) != 0) return std::unexpected(step_error(fmt::format("clear {}", display_path(target)), last_error()));
  } else if (target_is_office) {
    if (::rename(target.c_str(), aside.c_str()) != 0) {
      return std::unexpected(step_error(fmt::format("set {} aside", display_path(target)), last_error()));
    }
    // Tells the next step that there is a rename to undo if it fails, and the report that there is
    // an old office to mention.
    set_aside = true;
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    // Saved before the undoing rename, which could overwrite errno and hide the real cause.
    const std::error_code failed = last_error();
    if (set_aside) ::rename(aside.c_str(), target.c_str());
    return std::unexpected(step_error(fmt::format("move the copy to {}", display_path(target)), failed));
  }
  // The locks have to last through both renames; what follows only reads and prints.
  locks.release();

  // Reads the office back from its final place, so the report shows what is there now. An error
  // here is returned even though the import has already taken effect.
  auto info = gather_office_info(target);
  if (!info) return std::unexpected(info.error());
  std::string out = format_office_info(*info);
  if (set_aside) out += fmt::format("The office that was there is now at {}.\n", display_path(aside));
  if (target == fs::path(kSystemOffice)) out += "Start the service: sudo systemctl start tavrin-server\n";
  out += fmt::format("The copy at {} is still there. Do not open it in the Tavrin app again, or the two will drift apart.\n",
                     display_path(source));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return {};
}

}  // namespace tavrin_host::server
