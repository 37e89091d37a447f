/*
 * Runs the folder list store against real files in a temporary directory. Each test creates a
 * runtime and a store, drives the coroutines to their end with block_on, and then looks at the
 * file itself. Together they check that simultaneous edits do not overwrite each other, that a
 * refused or unneeded edit leaves the disk alone, and that lists come back ordered by creation
 * time.
 */
#include "office/folder_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <vector>

#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::folder {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tavrin_test::read_text;
using tavrin_test::TempDir;
using tavrin_test::write_text;

TEST(FolderStore, ConcurrentAddsAllLand) {
  TempDir dir;
  rt::Runtime runtime({.worker_threads = 4, .blocking_threads = 4});
  auto store = make_folder_store(dir.path());
  EXPECT_EQ(store->path(), dir / "folders.json");
  constexpr int kAdds = 24;
  const bool all_written = rt::block_on(runtime.executor(), [&]() -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<rt::TaskHandle<std::expected<bool, IoError>>> tasks;
    for (int i = 0; i < kAdds; ++i) {
      // The edits are started before any is awaited, so they can overlap. Each reads the list,
      // adds one entry and writes it back; if two worked from the same state, one entry would be
      // lost and the count would fall below 24.
      tasks.push_back(rt::spawn(ex, edit_folders(*store, [i](FolderList& list) {
        // The index is captured by value because the loop has moved on when the edit runs. Times
        // cycle through 0, 1 and 2, so sorting has both disorder and ties to deal with.
        list.push_back({"f" + std::to_string(i), "n", "c", static_cast<std::uint64_t>(i % 3), false, false});
        return true;
      })));
    }
    bool ok = true;
    for (auto& t : tasks) {
      // Joining goes on after a failure, so no task is left running when the store goes away.
      auto outcome = co_await t.join();
      ok = ok && outcome.is_finished() && outcome.value() && *outcome.value();
    }
    co_return ok;
  }());
  ASSERT_TRUE(all_written);
  auto list = read_folders_file(store->path()).value();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kAdds));
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].created_at, list[i].created_at);
}

TEST(FolderStore, NothingToChangeWritesNothingAndErrorsLeaveTheFile) {
  TempDir dir;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto store = make_folder_store(dir.path());
  auto skipped = rt::block_on(runtime.executor(), edit_folders(*store, [](FolderList&) { return false; }));
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  // Returning false means no change, so the file is not even created.
  EXPECT_FALSE(fs::exists(store->path()));

  write_text(store->path(), "[{\"id\":1}]");
  // The entry cannot be read as a folder, so the edit must fail before writing. Otherwise the
  // cleared list would replace the data.
  auto refused = rt::block_on(runtime.executor(), edit_folders(*store, [](FolderList& l) {
    l.clear();
    return true;
  }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_text(store->path()), "[{\"id\":1}]");
  EXPECT_FALSE(rt::block_on(runtime.executor(), load_folders(*store)));
}

TEST(FolderStore, LoadSortsAndMissingFileIsEmpty) {
  TempDir dir;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto store = make_folder_store(dir.path());
  EXPECT_EQ(rt::block_on(runtime.executor(), load_folders(*store)).value(), FolderList{});
  // Entries are arrays read by position, with the time fourth and the two flags left out. Time 1
  // puts a before b.
  write_text(store->path(), R"([["b","","",2],["a","","",1]])");
  auto list = rt::block_on(runtime.executor(), load_folders(*store)).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  auto written = rt::block_on(runtime.executor(), write_folders_json(store->path(), list));
  ASSERT_TRUE(written);
  EXPECT_EQ(read_text(store->path()).substr(0, 4), "[\n  ");
  // The parent directory is missing, and the write must report that and not create it.
  auto gone = rt::block_on(runtime.executor(), write_folders_json(dir / "removed" / "folders.json", list));
  ASSERT_FALSE(gone);
  EXPECT_FALSE(fs::exists(dir / "removed" / "folders.json.tmp"));
}

}  // namespace
}  // namespace tavrin_host::folder
