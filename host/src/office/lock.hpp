#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.hpp"

namespace tavrin_host::office {

enum class HolderKind { Desktop, Server };

// "desktop" or "server".
std::string_view holder_kind_text(HolderKind kind);

// Who holds an office: the record kept in office.lock.
struct LockHolder {
  std::uint32_t pid = 0;
  std::string host;
  std::string version;
  std::uint64_t opened_at = 0;
  std::optional<HolderKind> kind;       // set once the holder's host runs
  std::optional<std::uint16_t> http_port;

  bool operator==(const LockHolder&) const = default;
};

// The compact file form: no white space, absent fields left out.
std::string lock_holder_json(const LockHolder& holder);
// The record, or nothing when the text does not hold a valid one.
std::optional<LockHolder> parse_lock_holder(std::string_view text);

// The failure to take the lock.
struct LockError {
  enum class Kind { Busy, Io };
  Kind kind;
  std::optional<LockHolder> holder;  // Busy: the holder when its record could be read
  IoError io;                         // Io

  static LockError busy(std::optional<LockHolder> holder) { return {Kind::Busy, std::move(holder), {}}; }
  static LockError io_error(IoError error) { return {Kind::Io, std::nullopt, std::move(error)}; }

  // "This office is open in another Tavrin (process 4242 on lab)." or "Cannot take the office lock: {}".
  std::string text() const;
};

// The held exclusive lock on office.lock, released when the object goes away.
class OfficeLock {
 public:
  OfficeLock(int fd, LockHolder holder) : fd_(fd), holder_(std::move(holder)) {}
  OfficeLock(OfficeLock&& other) noexcept;
  OfficeLock& operator=(OfficeLock&& other) noexcept;
  OfficeLock(const OfficeLock&) = delete;
  OfficeLock& operator=(const OfficeLock&) = delete;
  ~OfficeLock() { release(); }

  // The record last written; the owner sets kind and port here, then calls write_holder.
  LockHolder& holder() { return holder_; }
  const LockHolder& holder() const { return holder_; }
  std::expected<void, IoError> write_holder();

  // Unlocks and closes office.lock; the file and its last record stay.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  LockHolder holder_;
};

// Takes the exclusive non-blocking lock on root/office.lock and writes a fresh record. Blocking.
std::expected<OfficeLock, LockError> take_office_lock(const std::filesystem::path& root);

// Replaces the record in the open lock file (truncate, then write; not synced).
std::expected<void, IoError> write_lock_holder(int fd, const LockHolder& holder);

// The record in an open lock file, or nothing. Never writes.
std::optional<LockHolder> read_lock_holder(int fd);

// What another process learns of an office's lock without taking it.
struct LockProbe {
  bool held = false;
  std::optional<LockHolder> holder;  // only read while the lock is held
};

// Opens root/office.lock read-only and probes it with a shared non-blocking lock; a missing
// file is a free lock. Blocking.
std::expected<LockProbe, IoError> probe_office_lock(const std::filesystem::path& root);

// This machine's node name, invalid UTF-8 replaced by U+FFFD.
std::string host_name();

}  // namespace tavrin_host::office
