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

// The web client's directory for the host: "tavrin-web" in the resource directory, beside the
// executable or in its parent, else "../.output/public" unchecked.
std::filesystem::path resolve_web_root(const std::optional<std::filesystem::path>& resource_dir,
                                       const std::optional<std::filesystem::path>& executable);

}  // namespace tavrin_host::desktop
