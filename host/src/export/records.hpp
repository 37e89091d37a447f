#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "export/record.hpp"

namespace tavrin_host::export_ {

// Appends the Markdown block of one board record, chosen by its "type"; a value that is no
// record, or of a kind without a block, writes nothing.
void render_record_markdown(const Json& record, const std::optional<std::string>& media_name,
                            const std::optional<std::string>& note_markdown, std::string& out);

// "workshop" ("workshop", "work"), "deadline" ("deadline", "open"), "meeting", else "gathering";
// exact and case-sensitive.
std::string_view normalize_event_type(std::optional<std::string_view> event_type);

// The last component of a "/"-separated path when it is an ordinary name, else `path` itself.
std::string path_file_name(std::string_view path);

}  // namespace tavrin_host::export_
