#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace tavrin_host {

// An I/O failure: the operating system's code, or a text of our own where there is none.
struct IoError {
  std::error_code code;
  std::string detail;

  static IoError from_errno(int err = errno) { return {std::error_code(err, std::generic_category()), {}}; }
  static IoError other(std::string text) { return {{}, std::move(text)}; }

  // "No such file or directory (os error 2)", or the detail text.
  std::string text() const;
};

}  // namespace tavrin_host
