// Room stores on a real, small, full file system (a tmpfs the test mounts over its office): a
// write that does not fit never ends the process, stays in the document and marks the host
// degraded at once; a room that cannot open for lack of space fails alone; once there is space
// again, the next write folds everything the room holds.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "rooms/room_snapshot.hpp"
#include "rooms/rooms.hpp"
#include "support/room_host.hpp"
#include "rt/sleep.hpp"
#include "support/log_capture.hpp"

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using tavrin_test::RoomHost;
using tavrin_test::edit;
using tavrin_test::object_in;
using tavrin_test::read_object;

constexpr std::uint64_t MiB = 1u << 20;

// Waits until `done` holds, for at most `limit`; false when it did not.
awaitable<bool> within(std::chrono::steady_clock::duration limit, std::function<bool()> done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await rt::sleep(1ms);
  }
  co_return true;
}

// A tmpfs of `size` bytes over `dir` for the life of the object.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, std::uint64_t size) : dir_(dir) {
    const std::string options = "size=" + std::to_string(size);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  std::uint64_t free_bytes() const {
    struct statvfs st {};
    ::statvfs(dir_.c_str(), &st);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  // Takes space until only `left` bytes are free (a file per call).
  void fill_to(std::uint64_t left) {
    const std::uint64_t free = free_bytes();
    if (free <= left) return;
    std::ofstream out(dir_ / ("ballast-" + std::to_string(++ballasts_)), std::ios::binary);
    const std::string block(64 * 1024, 'b');
    for (std::uint64_t written = 0; written + block.size() <= free - left; written += block.size()) out << block;
  }
  void free_ballast() {
    for (int i = 1; i <= ballasts_; ++i) std::filesystem::remove(dir_ / ("ballast-" + std::to_string(i)));
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
  int ballasts_ = 0;
};

const RoomId kBoard = RoomId::board("fu11d15k00");
const RoomId kOther = RoomId::board("0therb0ard");
constexpr int kEdits = 300;  // 6 MB: well past what is left

// Fills the disk past what the room can write, checks what holds while it is full, frees it and
// waits for the room to be stored.
awaitable<void> fill_then_free(RoomHost& h, SmallDisk& disk, const std::string& value) {
    auto opened = co_await open_room(kBoard, h.rooms(), h.office, true);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (!opened) co_return;
    std::shared_ptr<Room> room = *opened;
    for (int i = 0; i < kEdits; ++i) co_await edit(*room, "k" + std::to_string(i), value + std::to_string(i));
    const bool marked = co_await within(20s, [&] { return h.degraded() && room->store->failed_writes.load() != 0; });
    EXPECT_TRUE(marked) << "a write that does not fit marks the host degraded";
    // Every update is still in the document.
    for (int i = 0; i < kEdits; i += kEdits / 3) {
      const std::string held = co_await read_object(*room, "k" + std::to_string(i));
      EXPECT_EQ(held, value + std::to_string(i));
    }

    // With the disk full to the last bytes, a room that is not open yet cannot open; the open one goes on.
    disk.fill_to(0);
    auto refused = co_await open_room(kOther, h.rooms(), h.office, true);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_NE(refused.error().text().find("No space left on device"), std::string::npos) << refused.error().text();
    }
    co_await edit(*room, "while full", "kept");

    // Space again: the next write goes through, and with it a fold of everything.
    disk.free_ballast();
    co_await edit(*room, "after", "space");
    const bool stored = co_await within(20s, [&] { return room->store->failed_writes.load() == 0 && !h.degraded(); });
    EXPECT_TRUE(stored) << "the write after the space came back folds what failed";
    auto reopened = co_await open_room(kOther, h.rooms(), h.office, true);
    EXPECT_TRUE(reopened) << (reopened ? "" : reopened.error().text());
}

TEST(FullDisk, WritesThatDoNotFitStayInMemoryAndAreStoredOnceThereIsSpace) {
  tavrin_test::LogCapture logs;
  RoomHost h(RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)});
  SmallDisk disk(h.dir.path(), 48 * MiB);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << "): run as root to test a full disk";
  disk.fill_to(kStoreSpaceReserve + 3 * MiB);
  const std::string value(20 * 1024, 'v');
  h.run(fill_then_free(h, disk, value));

  const auto lines = logs.messages("tavrin_host::websocket");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Failed to persist update for room board:fu11d15k00: IO error: No space left on device");
  })) << "logged with the room and the reason";
  std::string snapshot;
  for (const auto& [key, stored] : h.entries(kBoard)) {
    if (key.ends_with("|snapshot")) snapshot = stored;
  }
  ASSERT_FALSE(snapshot.empty());
  const std::vector<std::uint8_t> bytes(snapshot.begin(), snapshot.end());
  for (int i = 0; i < kEdits; ++i) ASSERT_EQ(object_in(bytes, "k" + std::to_string(i)), value + std::to_string(i)) << i;
  EXPECT_EQ(object_in(bytes, "while full"), "kept");
  EXPECT_EQ(object_in(bytes, "after"), "space");
}

}  // namespace
}  // namespace tavrin_host
