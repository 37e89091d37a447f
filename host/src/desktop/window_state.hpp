#pragma once

// The saved size, position and maximised state of each window, kept in ".window-state.json" in
// the application data directory as {"main": {"width", "height", "x", "y", "maximized"}}.

#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace tavrin_host::desktop {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0, height = 0;  // the size when not maximised
  int x = 0, y = 0;           // the position when not maximised
  bool maximized = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// The saved states; empty when the file is missing or unreadable. Entries that do not hold a
// usable size are left out. Blocking.
WindowStates read_window_states(const std::filesystem::path& file);
// Written atomically, two-space indented. Blocking.
std::expected<void, std::string> write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace tavrin_host::desktop
