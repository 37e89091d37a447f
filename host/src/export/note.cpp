/*
 * Converts a note's XML tree to Markdown by walking it recursively. Text and hard breaks are
 * appended to the running output, while lists, rules and other elements are rendered on their own
 * and joined as blocks. render and render_list call each other, with the depth growing at each
 * nested element or list item, which bounds the recursion. Marks and unknown element names leave
 * no trace; only the text inside them is kept.
 */
#include "export/note.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "util/utf8.hpp"

namespace tavrin_host::export_ {
namespace {

constexpr std::string_view kHardBreak = "hardBreak";
constexpr std::string_view kBulletList = "bulletList";
constexpr std::string_view kOrderedList = "orderedList";
constexpr std::string_view kHorizontalRule = "horizontalRule";
// The engine reads no deeper either; past it an element renders as nothing.
constexpr int kMaxDepth = ycrdt::kMaxDepth;

// The trimmed view points into the same buffer as `text`, so the pointer difference is the length
// of the leading white space, which is kept. trim_start relies on the same relation.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Joins blocks with one blank line between them. A block of white space alone is dropped, so empty
// paragraphs leave no gap, and leading indentation survives because only the end is trimmed.
void append_block(std::string& out, std::string_view block) {
  const std::string_view kept = trim_end(block);
  if (kept.empty()) return;
  if (!out.empty()) out += "\n\n";
  out += kept;
}

std::uint64_t saturating_u64(double value) {
  // NaN and out-of-range values are dealt with first, since casting them to an integer would be
  // undefined behaviour.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The first number of an ordered list: 1 when "start" is missing or not a number, 0 when it is
// negative, and without its fraction when it is a float.
std::uint64_t list_start(const ycrdt::XmlElementRef& list) {
  const auto start = list.get_attribute("start");
  if (!start) return 1;
  switch (start->kind()) {
    case ycrdt::Any::Kind::Integer: return start->as_integer() < 0 ? 0 : static_cast<std::uint64_t>(start->as_integer());
    case ycrdt::Any::Kind::BigInt: return start->as_bigint() < 0 ? 0 : static_cast<std::uint64_t>(start->as_bigint());
    case ycrdt::Any::Kind::Float32:
    case ycrdt::Any::Kind::Float64: return saturating_u64(start->number());
    default: return 1;
  }
}

std::string render(const ycrdt::XmlFragmentRef& node, int depth);

// Every non-empty line of `body` indented by `width` spaces.
std::string indent_lines(std::string_view body, std::size_t width) {
  std::string out;
  out.reserve(body.size() + width * 4);
  std::size_t begin = 0;
  for (;;) {
    const auto end = body.find('\n', begin);
    const std::string_view line = body.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // Empty lines stay empty, so blank lines between blocks gain no trailing spaces.
    if (!line.empty()) out.append(width, ' ');
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    begin = end + 1;
  }
  return out;
}

// Renders each item, indents it by the width of its marker and then puts the marker in place of
// the first line's indentation. Two paragraphs "a" and "b" under "10. " give "10. a", an empty
// line and "b" after four spaces, which keeps "b" inside the item. A wider number therefore
// indents its item further.
std::string render_list(const ycrdt::XmlElementRef& list, bool ordered, int depth) {
  const std::uint64_t first = list_start(list);
  std::string out;
  std::uint64_t made = 0;
  for (const ycrdt::SharedRef& child : list.children()) {
    // Children that are not elements are skipped and use up no number.
    if (child.kind() != ycrdt::TypeKind::XmlElement) continue;
    std::string marker = "- ";
    if (ordered) {
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // Compared by subtraction because first + made could wrap around; past the limit the number
      // stays at the maximum.
      const std::uint64_t number = first > max - made ? max : first + made;
      marker = std::to_string(number) + ". ";
    }
    const std::string body = indent_lines(render(child.as_xml_element(), depth + 1), marker.size());
    if (made > 0) out += '\n';
    out += marker;
    out += trim_start(body);
    ++made;
  }
  return out;
}

void append_text(std::string& out, const ycrdt::XmlTextRef& text) {
  for (const ycrdt::DeltaOp& op : text.delta()) {
    // Only string inserts are written. Embedded values are passed over, and the formatting
    // attributes of a piece are not read.
    const auto* any = std::get_if<ycrdt::Any>(&op.insert);
    if (any != nullptr && any->is_string()) out += any->as_string();
  }
}

std::string render(const ycrdt::XmlFragmentRef& node, int depth) {
  std::string out;
  if (depth > kMaxDepth) return out;
  for (const ycrdt::SharedRef& child : node.children()) {
    switch (child.kind()) {
      case ycrdt::TypeKind::XmlText: append_text(out, child.as_xml_text()); break;
      case ycrdt::TypeKind::XmlElement: {
        const ycrdt::XmlElementRef element = child.as_xml_element();
        const std::string& name = element.node_name();
        if (name == kHardBreak) {
          // Two spaces before the line feed are Markdown's hard line break; at the end of a block
          // append_block trims them away.
          out += "  \n";
        } else if (name == kBulletList || name == kOrderedList) {
          // The list gets the current depth unchanged, because render_list adds one level for each
          // item it renders.
          append_block(out, render_list(element, name == kOrderedList, depth));
        } else if (name == kHorizontalRule) {
          append_block(out, "---");
        } else {
          append_block(out, render(element, depth + 1));
        }
        break;
      }
      default: break;  // nested fragments and hooks add nothing
    }
  }
  return out;
}

}  // namespace

std::string note_to_markdown(const ycrdt::XmlFragmentRef& node) { return render(node, 0); }

}  // namespace tavrin_host::export_
