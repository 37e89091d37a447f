#pragma once

// What the desktop face reads from its command line and surroundings before the window opens.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavrin_host::desktop {

// The office a command line names: the first argument after the program path that is
// "--office=PATH", "--office" then PATH, or (not beginning with "-") an existing directory.
// Other "-" arguments are skipped. With `base`, a relative path is taken relative to it and the
// answer is absolute (a second launch hands over its own working directory).
std::optional<std::filesystem::path> office_path_from_args(std::span<const std::string> args,
                                                           const std::optional<std::filesystem::path>& base = {});

// The resource directory of an installed desktop: <prefix>/lib/Tavrin for <prefix>/bin/tavrin
// (the install links its "tavrin-web" to the client under share/tavrin-server/web). None when the
// executable's place is unknown or has no grandparent.
std::optional<std::filesystem::path> installed_resource_dir(const std::optional<std::filesystem::path>& executable);

// The web client's directory for the host: "tavrin-web" in the resource directory, beside the
// executable or in its parent, else "../.output/public" unchecked.
std::filesystem::path resolve_web_root(const std::optional<std::filesystem::path>& resource_dir,
                                       const std::optional<std::filesystem::path>& executable);

}  // namespace tavrin_host::desktop
