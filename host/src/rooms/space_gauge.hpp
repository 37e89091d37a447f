#pragma once

#include <chrono>
#include <cstdint>

namespace tavrin_host {

// What one log writer knows of its file system's free space between two asks of the system, so
// that a busy room asks statvfs a few times a second instead of for every batch.
//
// Why this stays safe: the check guards RocksDB, which ends the process once a write meets a full
// disk. The gauge only answers for a write when the last answer is younger than kFresh and the
// room it gave (free space less what the database holds in memory and tables), less everything
// this writer passed since, still exceeds what the write needs by kHeadroom. What it does not
// see in that time is what other writers take: to bring the disk from there to the store's
// reserve they would have to write kHeadroom within kFresh (hundreds of megabytes a second); a
// system ask per write could not stop another process racing it either. Near the margin, or once
// the answer is older, every write asks the system again, as before.
class SpaceGauge {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFresh = std::chrono::milliseconds(100);
  static constexpr std::uint64_t kHeadroom = std::uint64_t{64} << 20;

  // Whether a write of `bytes` that needs `needed` free (its bytes and the store's reserve) may
  // go without asking; when it may, its bytes are counted as written.
  bool admits(std::uint64_t bytes, std::uint64_t needed, Clock::time_point now) {
    if (!known_ || now - asked_at_ >= kFresh || now < asked_at_) return false;
    if (room_ < needed || room_ - needed < kHeadroom) return false;
    room_ -= bytes;
    return true;
  }

  // What the system said at `now`: `free` bytes, of which the database may still take `held`;
  // then a write of `bytes` went ahead.
  void asked(std::uint64_t free, std::uint64_t held, std::uint64_t bytes, Clock::time_point now) {
    const std::uint64_t room = free > held ? free - held : 0;
    room_ = room > bytes ? room - bytes : 0;
    asked_at_ = now;
    known_ = true;
  }

  // The system did not answer, or refused a write: the next write asks again.
  void forget() { known_ = false; }

 private:
  Clock::time_point asked_at_{};
  std::uint64_t room_ = 0;
  bool known_ = false;
};

}  // namespace tavrin_host
