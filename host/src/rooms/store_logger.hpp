#pragma once

#include <rocksdb/env.h>

#include <memory>
#include <string>

namespace tavrin_host {

// The logger of one room's database: its errors go to the host's log under the room's name, its
// warnings at debug level (an open of a new database warns twice as a matter of course), and its
// info lines and the option dump of every open nowhere. A database given a logger writes no LOG
// file of its own, whose writer alone holds some 80 KB while the database is open.
std::shared_ptr<rocksdb::Logger> room_database_logger(std::string room);

}  // namespace tavrin_host
