/*
 * Renders single board records as Markdown, appending to a string the caller owns.
 * render_record_markdown reads the fields that several kinds share, then picks a branch by "type";
 * polls, to-dos and sign-up sheets are handed on to the list renderers with their title already
 * chosen. Blocks written here end in a blank line, so records can be appended one after another
 * without separators. Field texts go in as they are, with no Markdown escaping.
 */
#include "export/records.hpp"

#include <fmt/format.h>

#include <vector>

#include "export/lists.hpp"
#include "media/naming.hpp"
#include "util/utf8.hpp"

namespace tavrin_host::export_ {
namespace {

constexpr std::string_view kMissingMedia = "(missing media)\n";

// `format_prefix` carries the opening bracket and any lead text: "![" with title "Map" and file
// "a.png" gives "![Map](media/a.png)", and "[Video: " gives a plain link. It is passed as an
// argument, not as a format string, so braces in titles stay literal.
void append_media_line(std::string& out, std::string_view format_prefix, std::string_view title,
                       const std::optional<std::string>& media_name) {
  if (media_name) {
    fmt::format_to(std::back_inserter(out), "{}{}](media/{})\n", format_prefix, title, *media_name);
  } else {
    out += kMissingMedia;
  }
}

// Closes the block that append_media_line began: the final newline makes the blank line after it,
// with or without a caption.
void append_caption(std::string& out, std::string_view caption) {
  if (!caption.empty()) fmt::format_to(std::back_inserter(out), "\n_{}_\n", caption);
  out += '\n';
}

std::size_t pin_count(const Json& record) {
  std::size_t pins = 0;
  // A "pin:" member whose value is not an object, such as null, does not count.
  for (const auto& [key, value] : members_with_prefix(record, "pin:")) pins += value->is_object() ? 1 : 0;
  return pins;
}

// Expects the output of normalize_event_type; raw values such as "work" would fall through to
// "Gathering".
std::string_view kind_label(std::string_view normalized) {
  if (normalized == "meeting") return "Meeting";
  if (normalized == "workshop") return "Workshop";
  if (normalized == "deadline") return "Deadline";
  return "Gathering";
}

// Joins date, time and repeat without parsing them: a record with only time "18:00" and repeat
// "weekly" gives "(no date) at 18:00, every week". An unknown repeat adds nothing.
std::string when_text(const Json& record) {
  const std::string_view date = text_at(record, "date").value_or("");
  std::string out = date.empty() ? std::string("(no date)") : std::string(date);
  if (const std::string_view time = text_at(record, "time").value_or(""); !time.empty()) {
    fmt::format_to(std::back_inserter(out), " at {}", time);
  }
  const std::string_view repeat = text_at(record, "repeat").value_or("none");
  if (repeat == "weekly") out += ", every week";
  else if (repeat == "monthly") out += ", every month";
  else if (repeat == "yearly") out += ", every year";
  return out;
}

void render_document(const Json& record, std::string_view heading, std::string& out) {
  const std::string_view file_name = text_at(record, "fileName").value_or("");
  const std::string_view title = !heading.empty() ? heading : !file_name.empty() ? file_name : std::string_view("Document");
  std::string media_name;
  if (const auto file_path = text_at(record, "filePath")) {
    // The name in "media" is derived from the last component of the stored path together with the
    // displayed file name, not from the `media_name` that render_record_markdown receives.
    if (const std::string id = path_file_name(*file_path); !id.empty()) media_name = media::media_file_name(id, file_name);
  }
  const std::string_view link_text = !file_name.empty() ? file_name : std::string_view(media_name);
  const auto size_it = record.find("size");
  // A size that is missing, negative or fractional is shown as 0.
  const std::uint64_t size = size_it == record.end() ? 0 : whole_number(*size_it).value_or(0);
  fmt::format_to(std::back_inserter(out), "### {}\n\n- File: [{}](media/{}), {} bytes\n\n", title, link_text, media_name,
                 size);
}

}  // namespace

std::string_view normalize_event_type(std::optional<std::string_view> event_type) {
  const std::string_view t = event_type.value_or("");
  if (t == "workshop" || t == "work") return "workshop";
  if (t == "deadline" || t == "open") return "deadline";
  if (t == "meeting") return "meeting";
  return "gathering";
}

std::string path_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t begin = 0;
  // The bound includes path.size(), so an empty path or a trailing "/" yields one last empty part,
  // which is skipped: "a/b/" gives "a", "b", "" and the result "b".
  for (std::size_t index = 0; begin <= path.size(); ++index) {
    auto end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(begin, end - begin);
    // Only a leading "." counts as a component.
    if (!part.empty() && (part != "." || index == 0)) last = part;
    begin = end + 1;
  }
  // With "a/.." the last component is "..", so the whole path comes back; "a/." drops its "." and
  // gives "a".
  if (!last || *last == "." || *last == "..") return std::string(path);
  return std::string(*last);
}

void render_record_markdown(const Json& record, const std::optional<std::string>& media_name,
                            const std::optional<std::string>& note_markdown, std::string& out) {
  const auto kind = text_at(record, "type");
  if (!kind) return;
  const std::string_view heading = trimmed_text_at(record, "heading");
  const std::string_view content = text_at(record, "content").value_or("");
  // The returned view points into `record` or at a literal, so it stays valid for the whole call.
  auto titled = [&](std::string_view fallback) { return heading.empty() ? fallback : heading; };
  auto head = [&out](std::string_view title) { fmt::format_to(std::back_inserter(out), "### {}\n\n", title); };

  if (*kind == "text") {
    if (!heading.empty()) head(heading);
    // The note's Markdown goes first because snapshot_board puts the note's XML into "content";
    // plain content serves only when no Markdown was passed.
    const std::string_view body = note_markdown ? std::string_view(*note_markdown) : content;
    // Trimming only decides whether there is anything to write; the body itself keeps its outer
    // white space.
    if (!utf8::trim_white_space(body).empty()) {
      out += body;
      out += "\n\n";
    }
  } else if (*kind == "label") {
    fmt::format_to(std::back_inserter(out), "## {}\n\n", utf8::trim_white_space(content));
  } else if (*kind == "image" || *kind == "video") {
    const std::string_view caption = text_at(record, "caption").value_or("");
    append_media_line(out, *kind == "image" ? "![" : "[Video: ", caption, media_name);
    append_caption(out, caption);
  } else if (*kind == "pinMap") {
    const std::string_view title = titled("Map");
    head(title);
    append_media_line(out, "![", title, media_name);
    if (const std::size_t pins = pin_count(record); pins > 0) {
      fmt::format_to(std::back_inserter(out), "\n_{} pin{}_\n", pins, pins == 1 ? "" : "s");
    }
    out += '\n';
  } else if (*kind == "event") {
    head(titled("Event"));
    fmt::format_to(std::back_inserter(out), "- Kind: {}\n- When: {}\n",
                   kind_label(normalize_event_type(text_at(record, "eventType"))), when_text(record));
    // The leading newline ends the bullet list, so the description becomes a paragraph of its own.
    if (const std::string_view about = utf8::trim_white_space(content); !about.empty()) {
      fmt::format_to(std::back_inserter(out), "\n{}\n", about);
    }
    out += '\n';
  } else if (*kind == "folder") {
    fmt::format_to(std::back_inserter(out), "- Folder reference: **{}**\n\n", text_at(record, "name").value_or(""));
  } else if (*kind == "document") {
    render_document(record, heading, out);
  } else if (*kind == "contactCard") {
    head(trimmed_text_at(record, "name"));
    if (const std::string_view role = trimmed_text_at(record, "role"); !role.empty()) {
      fmt::format_to(std::back_inserter(out), "- Role: {}\n", role);
    }
    out += '\n';
  } else if (*kind == "poll") {
    render_poll(record, titled("Poll"), out);
  } else if (*kind == "todo") {
    render_todo(record, titled("To-Do"), out);
  } else if (*kind == "signup") {
    render_signup(record, titled("Sign-up sheet"), out);
  }
}

}  // namespace tavrin_host::export_
