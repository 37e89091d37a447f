/*
 * Passes what a room's RocksDB instance logs into the host's log: the database calls the levelled
 * Logv, which filters by level, formats the text and writes it under the room's name.
 */
#include "rooms/store_logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "util/log.hpp"

namespace tavrin_host {
namespace {

constexpr std::string_view kTarget = "tavrin_host::store";

class RoomDatabaseLogger final : public rocksdb::Logger {
 public:
  explicit RoomDatabaseLogger(std::string room)
      : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL), room_(std::move(room)) {}

  using rocksdb::Logger::Logv;
  void Logv(const char* /*format*/, va_list /*ap*/) override {}
  void LogHeader(const char* /*format*/, va_list /*ap*/) override {}

  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    // HEADER_LEVEL sorts above FATAL_LEVEL, so the threshold alone would let headers through.
    if (level < GetInfoLogLevel() || level == rocksdb::InfoLogLevel::HEADER_LEVEL) return;
    const log::Level ours = level >= rocksdb::InfoLogLevel::ERROR_LEVEL ? log::Level::Error : log::Level::Debug;
    if (!log::enabled(kTarget, ours)) return;
    char text[1024];
    // A longer message is cut to 1023 characters plus the terminator; a negative result is a
    // formatting error, and the message is dropped.
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    if (n < 0) return;
    log::write(kTarget, ours, fmt::format("Room {}: its database: {}", room_, text));
  }

 private:
  std::string room_;
};

}  // namespace

std::shared_ptr<rocksdb::Logger> room_database_logger(std::string room) {
  return std::make_shared<RoomDatabaseLogger>(std::move(room));
}

}  // namespace tavrin_host
