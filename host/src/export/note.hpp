#pragma once

#include <string>

#include <ycrdt/doc.hpp>

namespace tavrin_host::export_ {

// The Markdown of a rich-text node's children (a note's fragment or an element in it): blocks
// apart by one blank line, hard breaks, bullet and numbered lists nested with hanging indents,
// rules; every other formatting reduced to its characters, nothing escaped.
std::string note_to_markdown(const ycrdt::XmlFragmentRef& node);

}  // namespace tavrin_host::export_
