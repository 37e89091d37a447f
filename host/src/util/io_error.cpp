/*
 * Prefers the detail text over the code; with neither, the result is empty.
 */
#include "util/io_error.hpp"

#include <fmt/format.h>

namespace tavrin_host {

std::string IoError::text() const {
  if (!detail.empty() || !code) return detail;
  return fmt::format("{} (os error {})", code.message(), code.value());
}

}  // namespace tavrin_host
