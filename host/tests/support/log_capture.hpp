#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "util/log.hpp"

namespace tavrin_test {

struct CapturedRecord {
  std::string target;
  tavrin_host::log::Level level;
  std::string message;
};

// Installs a sink that keeps every record (all levels) for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // True when some record has exactly this target, level and message.
  bool contains(std::string_view target, tavrin_host::log::Level level, std::string_view message) const;
  // Messages of the records of one target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavrin_test
