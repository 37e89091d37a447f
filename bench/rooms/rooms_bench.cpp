// Opening, folding and keeping rooms: see README.md next to this file.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "rooms/room_eviction.hpp"
#include "rooms/room_snapshot.hpp"
#include "rooms/rooms.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "sync/websocket.hpp"

namespace {

using namespace tavrin_host;
namespace fs = std::filesystem;

// Measures opening a room, folding its log into a snapshot, and the memory cost of holding many
// rooms open. One document is stored twice, as a single snapshot and as a log of small updates, so
// the same content can be opened and folded from either form. The stores and the runtime are
// created on first use and shared by the benchmarks, while each iteration gets its own
// RoomServices. Setup and teardown sit in paused sections in the open and fold benchmarks; the
// cost benchmark reports memory per room through its counters.
fs::path shared_dir() {
  if (const char* dir = std::getenv("TAVRIN_SHARED_DIR"); dir != nullptr && fs::is_directory(dir)) return dir;
  return "/work/shared";
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Decompresses in 64 KiB pieces. A file that cannot be opened gives an empty string, and a read
// error ends the loop with what was decoded so far.
std::string gunzip(const fs::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[1 << 16];
  int n = 0;
  while (file != nullptr && (n = gzread(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  if (file != nullptr) gzclose(file);
  return out;
}

// Counts the whole process, including other threads, so it is only useful as a difference between
// two readings.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. Returns 0 if the file cannot be read.
std::size_t rss_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

rt::Runtime& runtime() {
  static rt::Runtime rt({.worker_threads = 2, .blocking_threads = 4});
  return rt;
}

// Delays of a day keep timed snapshots and evictions from starting in the middle of a measurement.
RoomConfig quiet() { return RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)}; }

// The B4 document: once as its yjs snapshot, once as 10,000 logged updates of the editing trace.
struct Stores {
  // The process id keeps parallel runs apart. root must stay declared before office, which is
  // initialised from it.
  fs::path root = fs::temp_directory_path() / fmt::format("tavrin-rooms-bench-{}", ::getpid());
  ServedOffice office{root, "benchoffice"};
  RoomId snapshot_room = RoomId::board("snapshot");
  RoomId log_room = RoomId::board("log");
  std::size_t logged = 0;

  Stores() {
    fs::remove_all(root);
    const std::string state = read_file(shared_dir() / "data/yjs/b4-state-v1-from-yjs.bin");
    {
      DocStore store(snapshot_room, room_store_dir(snapshot_room, root), StoreEnv{});
      auto db = store.open_store();
      // Setup failures abort, since timings over an incomplete store would mean nothing.
      if (!db || !(*db)->Put(rocksdb::WriteOptions(), store.snapshot_key(), state).ok()) std::abort();
    }
    const auto trace = nlohmann::json::parse(gunzip(shared_dir() / "data/yjs/editing-trace-b4.json.gz"));
    const auto& txns = trace.at("txns");
    ycrdt::Doc doc;
    std::vector<std::string> updates;
    // Collects the bytes of each update the document emits, one string per update, to be stored as
    // log entries below.
    doc.observe_update_v1([&](std::span<const std::uint8_t> u, const ycrdt::Doc&) { updates.emplace_back(u.begin(), u.end()); });
    auto text = doc.get_text("text");
    constexpr std::size_t kUpdates = 10'000;
    std::size_t next = 0;
    for (std::size_t group = 0; group < kUpdates; ++group) {
      // Multiplying before dividing spreads the transactions evenly and makes the last group end
      // exactly at the total. With 25,000 transactions the groups would end at 2, 5, 7, 10 and so
      // on up to 25,000.
      const std::size_t end = (group + 1) * txns.size() / kUpdates;
      // Lives for one pass of the loop, so all edits of a group fall into one transaction.
      auto txn = doc.transact();
      for (; next < end; ++next) {
        for (const auto& patch : txns[next].at("patches")) {
          // A patch holds a position, a count to delete and a text to insert. Deleting first lets
          // the insertion use the same position.
          const auto pos = patch[0].get<std::size_t>();
          if (const auto del = patch[1].get<std::size_t>(); del > 0) text.remove(txn, pos, del);
          if (const auto& ins = patch[2].get_ref<const std::string&>(); !ins.empty()) text.insert(txn, pos, ins);
        }
      }
    }
    // Checks the replay against the trace's own final text before anything is written to the log
    // store.
    if (text.to_string() != trace.at("endContent").get<std::string>()) std::abort();
    DocStore store(log_room, room_store_dir(log_room, root), StoreEnv{});
    auto db = store.open_store();
    if (!db) std::abort();
    for (std::size_t i = 0; i < updates.size(); ++i) {
      // The first argument grows by one per update, so the entries get distinct values in editing
      // order.
      if (!(*db)->Put(rocksdb::WriteOptions(), store.log_key(1'700'000'000'000 + i, 7), updates[i]).ok()) std::abort();
    }
    logged = updates.size();
  }
  ~Stores() { fs::remove_all(root); }
};

// Built on the first call and removed at exit. The benchmarks call it before their timed loops, so
// the replay is not measured.
Stores& stores() {
  static Stores s;
  return s;
}

std::shared_ptr<Room> open(RoomServices& host, const RoomId& id, const ServedOffice& office) {
  auto room = rt::block_on(runtime().executor(), open_room(id, host.rooms, office, true));
  if (!room) {
    std::fprintf(stderr, "open failed: %s\n", room.error().text().c_str());
    std::abort();
  }
  return *room;
}

void open_from(benchmark::State& state, const RoomId& id) {
  Stores& s = stores();
  double heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // New services each time, so the room has to be loaded from its store and is not found already
    // open.
    auto host = std::make_unique<RoomServices>(RoomEnv{StoreEnv{}, quiet(), runtime().executor()});
    // Read after the services exist, so the difference counts what opening the room added. The
    // counter keeps the value of the last iteration.
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    auto room = open(*host, id, s.office);
    state.PauseTiming();
    heap = static_cast<double>(heap_in_use() - before);
    room.reset();
    host.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes"] = heap;
}

void BM_OpenFromSnapshot(benchmark::State& state) { open_from(state, stores().snapshot_room); }
void BM_OpenFrom10000LoggedUpdates(benchmark::State& state) {
  open_from(state, stores().log_room);
  state.counters["updates"] = static_cast<double>(stores().logged);
}

// One fold of the B4 room; from a fresh copy of the store, so the log is whole every time.
void fold_of(benchmark::State& state, const RoomId& id) {
  Stores& s = stores();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A directory of its own each time: the last fold's database may still be closing.
    const fs::path copy_root = s.root / fmt::format("fold{}", round++);
    // Creates only the parent; the recursive copy makes the store directory itself.
    fs::create_directories(room_store_dir(id, copy_root).parent_path());
    fs::copy(room_store_dir(id, s.root), room_store_dir(id, copy_root), fs::copy_options::recursive);
    ServedOffice office{copy_root, "benchoffice"};
    auto host = std::make_unique<RoomServices>(RoomEnv{StoreEnv{}, quiet(), runtime().executor()});
    auto room = open(*host, id, office);
    state.ResumeTiming();
    // The only timed step: copying the store and opening the room happen while the clock is
    // paused.
    auto folded = rt::block_on(runtime().executor(), snapshot_room(room->store, room->doc));
    state.PauseTiming();
    if (!folded) {
      std::fprintf(stderr, "fold failed: %s\n", folded.error().text().c_str());
      std::abort();
    }
    room.reset();
    host.reset();
    state.ResumeTiming();
  }
}

void BM_FoldSnapshotOnly(benchmark::State& state) { fold_of(state, stores().snapshot_room); }
void BM_Fold10000LoggedUpdates(benchmark::State& state) { fold_of(state, stores().log_room); }

// What one open, edited board costs: 200 of them held at once. Arg 0: each database with RocksDB's
// own defaults, kept open; arg 1: the host's tuning (shared cache and memtable budget, small file
// buffers), measured before the idle databases close; arg 2: the same once they closed.
void BM_OpenRoomCost(benchmark::State& state) {
  // Arg 0 sets neither flag, arg 1 sets only shared, and arg 2 sets both, so the idle case also
  // runs with the host's tuning.
  const bool shared = state.range(0) >= 1;
  const bool idle = state.range(0) == 2;
  constexpr int kRooms = 200;
  const fs::path root = stores().root / (idle ? "cost-idle" : shared ? "cost-shared" : "cost-default");
  ServedOffice office{root, "benchoffice"};
  double heap = 0, rss = 0;
  for (auto _ : state) {
    StoreEnv env;
    if (!shared) env.tuning = StoreTuning::rocksdb_defaults();
    if (idle) env.tuning.idle_close = std::chrono::milliseconds(100);
    // An hour keeps the databases open past the measurement, whereas the 100 ms above lets them
    // close while the loop below waits.
    if (shared && !idle) env.tuning.idle_close = std::chrono::hours(1);
    auto host = std::make_unique<RoomServices>(RoomEnv{env, quiet(), runtime().executor()});
    std::vector<std::shared_ptr<Room>> rooms;
    // Hands free heap pages back to the system, so memory left over from an earlier run does not
    // hide growth in the resident size.
    malloc_trim(0);
    const std::size_t heap0 = heap_in_use(), rss0 = rss_bytes();
    for (int i = 0; i < kRooms; ++i) {
      auto room = open(*host, RoomId::board(fmt::format("room{}", i)), office);
      // The room is passed as a parameter and so lives in the coroutine frame. Locals are
      // destroyed in reverse order, so the transaction ends before the write lock is released.
      rt::block_on(runtime().executor(), [](std::shared_ptr<Room> r) -> boost::asio::awaitable<void> {
        auto guard = co_await r->doc->lock.write();
        auto txn = r->doc->doc.transact();
        r->doc->doc.get_map("objects").set(txn, "note", ycrdt::Any("a first record on the board"));
      }(room));
      rooms.push_back(std::move(room));
    }
    // Let the appends, posted to the blocking pool, land before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& room : rooms) {
      while (idle && room->store->holds_database()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (idle) malloc_trim(0);
    // The baseline was read after the services were made, so their fixed cost is left out and only
    // growth is divided among the 200 rooms.
    heap = static_cast<double>(heap_in_use() - heap0) / kRooms;
    rss = static_cast<double>(rss_bytes() - rss0) / kRooms;
    // Rooms go first, then the services, and the files they used last.
    rooms.clear();
    host.reset();
    fs::remove_all(root);
  }
  state.counters["heap_per_room"] = heap;
  state.counters["rss_per_room"] = rss;
}

// Fixed counts also bound the untimed work, as each fold iteration copies a whole store.
BENCHMARK(BM_OpenFromSnapshot)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFrom10000LoggedUpdates)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldSnapshotOnly)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold10000LoggedUpdates)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRoomCost)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
