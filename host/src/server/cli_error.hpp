#pragma once

#include <cstdint>
#include <string>

namespace tavrin_host::server {

// How a server command fails: one line of text and the process's exit status.
struct CliError {
  std::string message;
  std::uint8_t status = 1;
};

// Exit statuses of the headless face.
inline constexpr std::uint8_t kExitUnusable = 78;  // an office, directory or file that cannot be used
inline constexpr std::uint8_t kExitPortInUse = 69;
inline constexpr std::uint8_t kExitBusy = 2;  // another process holds the office; a refused command line
inline constexpr std::uint8_t kExitFailed = 1;
inline constexpr std::uint8_t kExitRestart = 75;  // the program file was replaced

}  // namespace tavrin_host::server
