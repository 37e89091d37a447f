#pragma once

#include <ctime>
#include <string>

namespace tavrin_host::server {

// The current UTC time as "20261219T154611Z"; names backups and the import's directories.
std::string compact_utc_stamp();
std::string compact_utc_stamp(std::time_t at);

}  // namespace tavrin_host::server
