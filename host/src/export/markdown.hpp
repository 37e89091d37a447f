#pragma once

#include <string>

#include "export/record.hpp"

namespace tavrin_host::export_ {

// The board as one Markdown document: title, export line, every record once (stacking order
// first, then the rest in list order) and the threads.
std::string export_markdown(const BoardExport& board);

}  // namespace tavrin_host::export_
