/*
 * Turns the name of an export format into its enum value by exact comparison, and quotes a name it
 * does not know in the error.
 */
#include "export/format.hpp"

#include <fmt/format.h>

namespace tavrin_host {

std::expected<ExportFormat, std::string> parse_export_format(std::string_view text) {
  if (text == "markdown" || text == "md") return ExportFormat::Markdown;
  if (text == "json") return ExportFormat::Json;
  return std::unexpected(fmt::format("unknown export format: {}", text));
}

}  // namespace tavrin_host
