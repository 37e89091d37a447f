/*
 * Collects log records in memory so that tests can check what was logged. Records come in through
 * the installed sink from whichever thread logs, and every access takes the sink's mutex.
 */
#include "support/log_capture.hpp"

namespace tavrin_test {

class LogCapture::Sink final : public tavrin_host::log::Sink {
 public:
  void write(const tavrin_host::log::Record& record) override {
    std::lock_guard lock(mutex);
    // The text is copied, so a record stays valid after the logging call ends.
    records.push_back({std::string(record.target), record.level, record.message});
  }
  mutable std::mutex mutex;
  std::vector<CapturedRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  // The trace filter lets the lowest level through as well.
  tavrin_host::log::install(sink_, tavrin_host::log::Filter::parse("trace"));
}

LogCapture::~LogCapture() { tavrin_host::log::uninstall(); }

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard lock(sink_->mutex);
  // Returns a copy, so the caller can loop over it without the lock while logging goes on.
  return sink_->records;
}

bool LogCapture::contains(std::string_view target, tavrin_host::log::Level level, std::string_view message) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& r : sink_->records) {
    if (r.target == target && r.level == level && r.message == message) return true;
  }
  return false;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::lock_guard lock(sink_->mutex);
  std::vector<std::string> out;
  for (const auto& r : sink_->records) {
    if (r.target == target) out.push_back(r.message);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->records.clear();
}

}  // namespace tavrin_test
