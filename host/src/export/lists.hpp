#pragma once

#include <string>
#include <string_view>

#include "export/record.hpp"

// The blocks of the records that keep sub-entries under keys of their own.
namespace tavrin_host::export_ {

// Heading, then a table of every text option with its votes, one vote counted per voter (a
// "vote:" key over the older "votes" list, a later entry over an earlier one).
void render_poll(const Json& record, std::string_view heading, std::string& out);
// Heading, then the "item:" entries by creation time as check-list lines.
void render_todo(const Json& record, std::string_view heading, std::string& out);
// Heading, then each "slot:" entry with its places, names and reserves from the "claim:" entries.
void render_signup(const Json& record, std::string_view heading, std::string& out);

}  // namespace tavrin_host::export_
