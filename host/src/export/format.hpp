#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tavrin_host {

// How boards and the index are written out: Markdown for people, JSON for programs.
enum class ExportFormat { Markdown, Json };

// "markdown" or "md", and "json" (exact, case-sensitive); else "unknown export format: {}".
std::expected<ExportFormat, std::string> parse_export_format(std::string_view text);

}  // namespace tavrin_host
