#pragma once

// The desktop application's one shared state, made before the window and kept for the process.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "office/open.hpp"
#include "rt/async_mutex.hpp"
#include "rt/async_rwlock.hpp"

namespace tavrin_host::desktop {

struct AppPaths {
  std::filesystem::path register_file;  // data_dir / "offices.json"
  std::filesystem::path data_dir;
  std::filesystem::path web_root;
};

// Set at most once; a later set is dropped. Read without a lock once set.
class PathsCell {
 public:
  void set(AppPaths paths) {
    std::call_once(once_, [&] {
      paths_ = std::move(paths);
      set_.store(true, std::memory_order_release);
    });
  }
  const AppPaths* get() const { return set_.load(std::memory_order_acquire) ? &*paths_ : nullptr; }

 private:
  std::once_flag once_;
  std::optional<AppPaths> paths_;
  std::atomic<bool> set_{false};
};

struct ServerState {
  explicit ServerState(std::shared_ptr<host::HostServices> s) : services(std::move(s)) {}

  const std::shared_ptr<host::HostServices> services;
  // The open office: read under open_office.read(), changed under open_office.write().
  rt::AsyncRwLock open_office;
  std::optional<office::OfficeHandle> office;
  PathsCell paths;
  // Held for a whole open or switch of an office.
  rt::AsyncMutex switch_lock;
  // The office another process of this machine serves, as its compact JSON record.
  std::mutex served_mutex;
  std::optional<std::string> served_here;
};

inline constexpr std::string_view kNotStarted = "The host has not started yet.";

}  // namespace tavrin_host::desktop
