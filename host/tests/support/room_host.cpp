/*
 * Gives tests a set of live rooms on a temporary office and lets them look at, or write into, a
 * room's database behind the rooms' backs. Database access goes through a short-lived DocStore
 * that shares the host's open databases, while document access goes through coroutines that take
 * the document lock. Two further helpers make and read updates with documents of their own, apart
 * from any room.
 */
#include "support/room_host.hpp"

#include <rocksdb/utilities/transaction_db.h>

#include "rt/task.hpp"

namespace tavrin_test {

using namespace tavrin_host;

namespace {
// Sharing the databases lets a probe use one the host already has open, where an independent open
// would be refused by RocksDB's lock. The faults are not passed on, so a probe does not use up a
// failure meant for the host.
StoreEnv sharing(const StoreEnv& env) {
  StoreEnv out;
  out.databases = env.databases;
  return out;
}
StoreEnv with_faults(std::shared_ptr<StoreFaults> faults) {
  StoreEnv out;
  out.faults = std::move(faults);
  return out;
}
}  // namespace

// Members are built in the order the class declares them, so dir, faults and runtime exist before
// host uses them. Moving host above them would read members not yet built.
RoomHost::RoomHost(RoomConfig config)
    : host(RoomEnv{with_faults(faults), config, runtime.executor()}), office{dir.path(), "k3v9q0x2ma"} {
  host.served = std::make_shared<const ServedOffice>(office);
}

void RoomHost::run(boost::asio::awaitable<void> task) { rt::block_on(runtime.executor(), std::move(task)); }

// A database that cannot be opened gives an empty list, just like one without keys.
std::vector<std::pair<std::string, std::string>> RoomHost::entries(const RoomId& room) {
  DocStore probe(room, room_store_dir(room, office.root), sharing(env()));
  std::vector<std::pair<std::string, std::string>> out;
  auto db = probe.open_store();
  if (!db) return out;
  std::unique_ptr<rocksdb::Iterator> it((*db)->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) out.emplace_back(it->key().ToString(), it->value().ToString());
  return out;
}

std::size_t RoomHost::log_entries(const RoomId& room) {
  std::size_t n = 0;
  for (const auto& [key, value] : entries(room)) n += key.starts_with(room.text() + "|u|") ? 1 : 0;
  return n;
}

bool RoomHost::has_snapshot(const RoomId& room) {
  for (const auto& [key, value] : entries(room)) {
    if (key == room.text() + "|snapshot") return true;
  }
  return false;
}

// Fails silently, so a test that depends on the value should see its effect elsewhere.
void RoomHost::put(const RoomId& room, const std::string& key, const std::string& value) {
  DocStore probe(room, room_store_dir(room, office.root), sharing(env()));
  auto db = probe.open_store();
  if (db) (void)(*db)->Put(rocksdb::WriteOptions(), key, value);
}

boost::asio::awaitable<void> edit(Room& room, std::string key, std::string value) {
  auto guard = co_await room.doc->lock.write();
  // Declared after the guard and so destroyed before it: the transaction ends while the write lock
  // is still held. The same order matters in fill.
  auto txn = room.doc->doc.transact();
  room.doc->doc.get_map("objects").set(txn, key, ycrdt::Any(value));
}

boost::asio::awaitable<void> fill(Room& room, int count) {
  auto guard = co_await room.doc->lock.write();
  auto txn = room.doc->doc.transact();
  auto objects = room.doc->doc.get_map("objects");
  for (int i = 0; i < count; ++i) objects.set(txn, "f" + std::to_string(i), ycrdt::Any(std::string("x")));
}

boost::asio::awaitable<std::string> read_object(Room& room, std::string key) {
  auto guard = co_await room.doc->lock.read();
  // A packed document has no handles to read through.
  if (room.doc->doc.packed()) co_return object_in(room.doc->doc.encode_state_as_update_v1(), key);
  auto root = room.doc->doc.find_root("objects");
  if (!root) co_return std::string();
  auto value = root->as_map().get(key);
  if (!value) co_return std::string();
  // A value that is not a string reads as empty, the same as a missing one.
  const auto* any = std::get_if<ycrdt::Any>(&*value);
  co_return (any != nullptr && any->is_string()) ? any->as_string() : std::string();
}

std::vector<std::string> object_updates(const std::vector<std::pair<std::string, std::string>>& edits) {
  ycrdt::Doc doc;
  std::vector<std::string> updates;
  doc.observe_update_v1([&](std::span<const std::uint8_t> u, const ycrdt::Doc&) { updates.emplace_back(u.begin(), u.end()); });
  for (const auto& [key, value] : edits) {
    // The transaction ends with each turn of the loop, which gives one update per pair. The
    // document is kept between turns, so later updates build on earlier ones and belong after
    // them.
    auto txn = doc.transact();
    doc.get_map("objects").set(txn, key, ycrdt::Any(value));
  }
  return updates;
}

std::string object_in(const std::vector<std::uint8_t>& update, const std::string& key) {
  ycrdt::Doc doc;
  // A marker instead of an empty string, so a broken update is not mistaken for a missing key.
  if (!doc.apply_update_v1(update)) return "<undecodable>";
  auto value = doc.get_map("objects").get(key);
  if (!value) return "";
  const auto* any = std::get_if<ycrdt::Any>(&*value);
  return (any != nullptr && any->is_string()) ? any->as_string() : std::string();
}

}  // namespace tavrin_test
