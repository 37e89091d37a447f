// Export of a large board: reading its state into a BoardExport, rendering Markdown and JSON,
// and a text note of 50,000 characters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <ycrdt/doc.hpp>

#include "export/json.hpp"
#include "export/markdown.hpp"
#include "export/note.hpp"
#include "export/record.hpp"

namespace {

using namespace tavrin_host;
using ycrdt::Any;

// Builds two synthetic documents in memory, encodes each as a v1 update and times the stages of an
// export on those bytes. The board benchmarks take their input from large_board and the note
// benchmarks from long_note, both called ahead of the timed loops so that building them is not
// measured. Some benchmarks start from the encoded bytes and so include decoding; others prepare a
// snapshot or a document first and time rendering alone. Results go through DoNotOptimize so the
// compiler cannot drop the work.
constexpr int kRecords = 5000;
constexpr std::size_t kNoteCharacters = 50000;

const folder::Folder kCaseFile{"a1b2c3d4e5", "Rent strike", "#dcc4c4", 1735689600000ULL};

// Appends the pairs in the order given, without looking for a key that is already there, so
// callers must pass distinct keys.
Any object(std::initializer_list<std::pair<const char*, Any>> members) {
  Any::Object out;
  for (const auto& [key, value] : members) out.emplace_back(key, value);
  return Any(std::move(out));
}

// One record of each kind in turn, with the keys the web client writes.
void add_record(ycrdt::Transaction& txn, ycrdt::MapRef objects, int i) {
  // The table length and the modulus below belong together: record 13 gets index 3, "pinMap", and
  // 5000 records give 500 of each kind. A kind added here needs the modulus raised as well, or it
  // is never picked.
  static const char* const kKinds[] = {"text", "label", "image", "pinMap", "event", "todo", "poll", "signup", "document",
                                       "contactCard"};
  const std::string id = "record-" + std::to_string(i);
  const std::string kind = kKinds[i % 10];
  // The nested map is attached to objects first and filled through this handle, all inside the
  // caller's transaction.
  auto record = objects.set_type(txn, id, ycrdt::TypeKind::Map).as_map();
  // Rises by one per record, so no two records share a creation time. Values of this size are
  // exact in a double.
  const double at = 1735689600000.0 + i;
  // These keys go on every record whatever its kind; the branches below add the ones that belong
  // to a single kind.
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, Any>>{
           {"type", Any(kind)}, {"x", Any(10.5 * i)}, {"y", Any(20)}, {"width", Any(240)}, {"height", Any(160)},
           {"rotation", Any(-1.25)}, {"scaleX", Any(1)}, {"scaleY", Any(1)}, {"zIndex", Any(i)},
           {"createdAt", Any(at)}, {"updatedAt", Any(at)}, {"heading", Any("Heading " + std::to_string(i))},
           {"content", Any("Some words for record " + std::to_string(i) + " on the board.")}}) {
    record.set(txn, key, value);
  }
  if (kind == "image" || kind == "pinMap") {
    // Adding i to a nine-digit base keeps every name the same length: record 2 gets m100000002 and
    // record 4999 would get 100004999.
    record.set(txn, "filePath", Any("/media/folders/a1b2c3d4e5/images/m" + std::to_string(100000000 + i)));
    record.set(txn, "caption", Any("A caption"));
  }
  if (kind == "pinMap") {
    for (int p = 0; p < 3; ++p) {
      // The three pins share one position and differ only in their key and createdAt.
      record.set(txn, "pin:" + std::to_string(p), object({{"x", Any(0.25)}, {"y", Any(0.5)}, {"createdAt", Any(p)}}));
    }
  }
  if (kind == "event") {
    record.set(txn, "eventType", Any("meeting"));
    record.set(txn, "date", Any("2026-03-14"));
    record.set(txn, "time", Any("18:30"));
    record.set(txn, "repeat", Any("weekly"));
  }
  if (kind == "todo") {
    for (int k = 0; k < 4; ++k) {
      // createdAt runs against the key order: item:0 gets 4 and item:3 gets 1, so sorting by time
      // reverses the keys. Items 0 and 2 are done.
      record.set(txn, "item:" + std::to_string(k),
                 object({{"text", Any("Task " + std::to_string(k))}, {"done", Any(k % 2 == 0)}, {"createdAt", Any(4 - k)}}));
    }
  }
  if (kind == "poll") {
    record.set(txn, "options", Any(Any::Array{Any("Tuesday"), Any("Thursday"), Any("Saturday")}));
    for (int v = 0; v < 5; ++v) {
      // Each vote holds an index into the three options above. Five voters give 0, 1, 2, 0, 1, so
      // the first two options get two votes and the last gets one.
      record.set(txn, "vote:user-" + std::to_string(v), object({{"selectedOptions", Any(Any::Array{Any(v % 3)})}}));
    }
  }
  if (kind == "signup") {
    record.set(txn, "slot:s1", object({{"label", Any("Saturday")}, {"when", Any("10:00")}, {"places", Any(3)}}));
    for (int c = 0; c < 4; ++c) {
      // Four claims name a slot with three places, so the data includes one claim more than the
      // slot holds. Their slotId must match the suffix of the "slot:s1" key.
      record.set(txn, "claim:c" + std::to_string(c),
                 object({{"slotId", Any("s1")}, {"name", Any("Name " + std::to_string(c))}, {"at", Any(c)}}));
    }
  }
  if (kind == "document") {
    record.set(txn, "filePath", Any("/media/folders/a1b2c3d4e5/files/d" + std::to_string(100000000 + i)));
    record.set(txn, "fileName", Any("Report.PDF"));
    record.set(txn, "size", Any(48213));
  }
  if (kind == "contactCard") {
    record.set(txn, "name", Any("Dana Ruiz"));
    record.set(txn, "role", Any("Organizer"));
  }
}

// Writes the whole board in one transaction and returns its full state, so a reader receives a
// single update rather than a history of edits.
std::vector<std::uint8_t> large_board() {
  ycrdt::Doc doc;
  auto txn = doc.transact();
  auto objects = doc.get_map("objects");
  auto connections = doc.get_map("connections");
  auto z = doc.get_array("zOrder");
  std::vector<Any> ids;
  for (int i = 0; i < kRecords; ++i) {
    add_record(txn, objects, i);
    ids.emplace_back("record-" + std::to_string(i));
  }
  // The ids are gathered first and inserted with one call, which keeps zOrder in record order
  // without 5000 separate array edits.
  z.insert(txn, 0, std::move(ids));
  // Links record i to its neighbour for i = 0, 10, 20 up to 4990, which makes 500 threads, each
  // from a "text" record to a "label" record. The i + 1 bound guarantees that the target exists.
  for (int i = 0; i + 1 < kRecords; i += 10) {
    auto thread = connections.set_type(txn, "thread-" + std::to_string(i), ycrdt::TypeKind::Map).as_map();
    thread.set(txn, "sourceObjectId", Any("record-" + std::to_string(i)));
    thread.set(txn, "targetObjectId", Any("record-" + std::to_string(i + 1)));
    thread.set(txn, "style", Any("red"));
  }
  txn.commit();
  return doc.encode_state_as_update_v1();
}

// A text note of paragraphs, formatted runs, hard breaks and nested lists: 50,000 characters.
std::vector<std::uint8_t> long_note() {
  ycrdt::Doc doc;
  auto txn = doc.transact();
  auto record = doc.get_map("objects").set_type(txn, "note", ycrdt::TypeKind::Map).as_map();
  record.set(txn, "type", Any("text"));
  auto fragment = doc.get_xml_fragment("note:note");
  const std::string sentence = "The tenants meet on Saturday at ten to plan the next steps together. ";
  std::size_t characters = 0;
  // Both branches add three sentences of 69 characters, 207 per block, so the loop stops after 242
  // blocks with 50,094 characters. The limit is checked between blocks, hence the small overshoot.
  for (std::size_t block = 0; characters < kNoteCharacters; ++block) {
    // Every fourth block is a list, and the two list types alternate: block 3 is a bulletList,
    // block 7 an orderedList, block 11 a bulletList again.
    if (block % 4 == 3) {
      auto list = fragment.insert_element(txn, fragment.size(), block % 8 == 3 ? "bulletList" : "orderedList");
      for (std::size_t k = 0; k < 3; ++k) {
        auto paragraph = list.insert_element(txn, k, "listItem").insert_element(txn, 0, "paragraph");
        paragraph.insert_text(txn, 0).insert(txn, 0, sentence);
        characters += sentence.size();
      }
      continue;
    }
    auto paragraph = fragment.insert_element(txn, fragment.size(), "paragraph");
    auto text = paragraph.insert_text(txn, 0);
    text.insert(txn, 0, sentence);
    // The offset is a byte count, which equals the character count only because the sentence is
    // plain ASCII. It places the bold run directly after the plain one.
    text.insert(txn, sentence.size(), sentence, {{"bold", Any(Any::Object{})}});
    // Child indexes follow insertion order: the first text is 0, the break 1 and the second text
    // 2.
    paragraph.insert_element(txn, 1, "hardBreak");
    paragraph.insert_text(txn, 2).insert(txn, 0, sentence);
    characters += 3 * sentence.size();
  }
  txn.commit();
  return doc.encode_state_as_update_v1();
}

void BM_SnapshotBoard5000(benchmark::State& state) {
  const auto update = large_board();
  for (auto _ : state) {
    auto board = export_::snapshot_board("k3v9q0x2ma", "Tenants", kCaseFile, update);
    benchmark::DoNotOptimize(board);
  }
  // Reports the size of the input, to set beside the time; the rendering benchmarks report the
  // size of their output instead.
  state.counters["update_bytes"] = static_cast<double>(update.size());
}
BENCHMARK(BM_SnapshotBoard5000)->Unit(benchmark::kMillisecond);

// The engine's share of the snapshot: decoding the state into a fresh document.
void BM_ApplyState5000(benchmark::State& state) {
  const auto update = large_board();
  for (auto _ : state) {
    // A new document each time, because applying an update to a document that already holds it
    // would leave nothing to integrate.
    ycrdt::Doc doc;
    benchmark::DoNotOptimize(doc.apply_update_v1(update));
  }
}
BENCHMARK(BM_ApplyState5000)->Unit(benchmark::kMillisecond);

void BM_MarkdownBoard5000(benchmark::State& state) {
  // The snapshot is taken once, so the loop measures Markdown rendering without any decoding.
  const auto board = export_::snapshot_board("k3v9q0x2ma", "Tenants", kCaseFile, large_board());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = export_::export_markdown(*board);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["markdown_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MarkdownBoard5000)->Unit(benchmark::kMillisecond);

void BM_JsonBoard5000(benchmark::State& state) {
  const auto board = export_::snapshot_board("k3v9q0x2ma", "Tenants", kCaseFile, large_board());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Covers both steps, building the JSON value and turning it into text.
    auto text = export_::render_json(export_::export_json(*board));
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonBoard5000)->Unit(benchmark::kMillisecond);

// The whole board export as the backup does it: state to BoardExport to Markdown.
void BM_BoardToMarkdown5000(benchmark::State& state) {
  const auto update = large_board();
  for (auto _ : state) {
    auto board = export_::snapshot_board("k3v9q0x2ma", "Tenants", kCaseFile, update);
    std::string text = export_::export_markdown(*board);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BoardToMarkdown5000)->Unit(benchmark::kMillisecond);

// A board holding one 50,000-character note: XML text and Markdown included.
void BM_SnapshotNote50k(benchmark::State& state) {
  const auto update = long_note();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto board = export_::snapshot_board("k3v9q0x2ma", "Tenants", kCaseFile, update);
    // The key is the record id that long_note writes, so the two must change together.
    bytes = board->note_markdown.at("note").size();
    benchmark::DoNotOptimize(board);
  }
  state.counters["markdown_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotNote50k)->Unit(benchmark::kMillisecond);

void BM_NoteToMarkdown50k(benchmark::State& state) {
  ycrdt::Doc doc;
  (void)doc.apply_update_v1(long_note());
  // This must be the fragment name used in long_note. The update is applied once above, so only
  // the conversion is timed.
  const auto fragment = doc.get_xml_fragment("note:note");
  for (auto _ : state) {
    std::string text = export_::note_to_markdown(fragment);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NoteToMarkdown50k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
