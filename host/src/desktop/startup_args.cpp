/*
 * Turns the command line and the executable's place into the paths the start needs: the office to
 * open and the web client's directory. The paths are mostly worked out as text; the disk is asked
 * only whether an argument is a directory and whether a tavrin-web exists.
 */
#include "desktop/startup_args.hpp"

#include <string_view>
#include <system_error>

#include "util/utf8.hpp"

namespace tavrin_host::desktop {
namespace {

namespace fs = std::filesystem;

bool names_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

fs::path against(const fs::path& p, const std::optional<fs::path>& base) {
  // An empty path stays empty, since joining it would name base itself. Otherwise base /home/u
  // with ../x gives /home/x, worked out without following links.
  if (!base || p.empty() || p.is_absolute()) return p;
  return (*base / p).lexically_normal();
}

}  // namespace

std::optional<fs::path> office_path_from_args(std::span<const std::string> args, const std::optional<fs::path>& base) {
  constexpr std::string_view kPrefix = "--office=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool text = utf8::is_valid(arg);
    if (text && arg.starts_with(kPrefix)) return against(fs::path(arg.substr(kPrefix.size())), base);
    if (arg == "--office") {
      if (i + 1 == args.size()) return std::nullopt;
      return against(fs::path(args[i + 1]), base);
    }
    if (text && arg.starts_with('-')) continue;
    const fs::path candidate = against(fs::path(arg), base);
    // A plain argument that is no directory is passed over and the search goes on, whereas a path
    // given through --office is returned unchecked.
    if (!arg.empty() && names_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> installed_resource_dir(const std::optional<fs::path>& exe) {
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  const fs::path bin = exe->parent_path();
  // The root is its own parent, so /tavrin yields none, while /opt/t/bin/tavrin yields
  // /opt/t/lib/Tavrin.
  if (!bin.has_parent_path() || bin.parent_path() == bin) return std::nullopt;
  return bin.parent_path() / "lib" / "Tavrin";
}

fs::path resolve_web_root(const std::optional<fs::path>& resource_dir, const std::optional<fs::path>& executable) {
  std::optional<fs::path> exe_dir;
  if (executable && executable->has_parent_path()) exe_dir = executable->parent_path();
  std::optional<fs::path> parent;
  if (exe_dir && exe_dir->has_parent_path() && exe_dir->parent_path() != *exe_dir) parent = exe_dir->parent_path();
  for (const auto& base : {resource_dir, exe_dir, parent}) {
    if (!base) continue;
    const fs::path candidate = *base / "tavrin-web";
    std::error_code ec;
    // status follows links, so a tavrin-web link whose target is gone does not count and the next
    // base is tried.
    if (fs::exists(fs::status(candidate, ec))) return candidate;
  }
  return "../.output/public";
}

}  // namespace tavrin_host::desktop
