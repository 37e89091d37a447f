#pragma once

// What the desktop's commands and office runtime need of the window, so that they run and are
// tested without one. Every call may come from any thread.

#include <string>
#include <string_view>

namespace tavrin_host::desktop {

inline constexpr std::string_view kEventOfficeOpened = "tavrin://office-opened";
inline constexpr std::string_view kEventOfficeRequested = "tavrin://office-requested";
inline constexpr std::string_view kEventOfficeServedHere = "tavrin://office-served-here";
inline constexpr std::string_view kEventResized = "tavrin://resize";

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends the event, with its payload as JSON text, to the window's page; dropped when no page of
  // the client is showing.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The title of the window "main".
  virtual void set_title(std::string title) = 0;
};

}  // namespace tavrin_host::desktop
