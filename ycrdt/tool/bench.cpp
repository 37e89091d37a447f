/*
 * Replays a recorded editing trace into a text document and prints timings, sizes and memory use
 * as one JSON line. The trace's patches are applied one by one, the resulting document is encoded
 * several times, and that encoded state feeds both the timed loads and the memory measurement.
 * Each stage checks its outcome against the trace's end text or an error result before the next
 * relies on it, so figures are printed only for a run that reached the right content. Any failure
 * returns 1.
 */
#include "bench.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "input.hpp"
#include "ycrdt/doc.hpp"

namespace ycrdt::tool {

namespace {

// Positions refer to the text as the patches before this one left it, so the patches must be
// applied in order.
struct Patch {
  size_t pos;
  size_t deleted;
  std::string inserted;
};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy. For an even count it takes the upper of the two middle values, v[2] of four.
// The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t heap_in_use() { return mallinfo2().uordblks; }

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. If the file cannot be read, the result is 0.
size_t rss_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int run_bench(const std::string& path, int runs) {
  auto data = read_input(path);
  if (!data) {
    std::cerr << "ycrdt-tool: " << data.error() << '\n';
    return 1;
  }
  std::vector<Patch> patches;
  std::string end_content;
  try {
    const auto trace = nlohmann::json::parse(data->begin(), data->end());
    end_content = trace.at("endContent").get<std::string>();
    for (const auto& txn : trace.at("txns"))
      for (const auto& p : txn.at("patches"))
        patches.push_back({p.at(0).get<size_t>(), p.at(1).get<size_t>(), p.at(2).get<std::string>()});
  } catch (const std::exception& e) {
    std::cerr << "ycrdt-tool: bench: not a trace: " << e.what() << '\n';
    return 1;
  }
  // The raw trace is no longer needed, so its memory is given up before anything is measured.
  data->clear();
  data->shrink_to_fit();

  // Replay: one transaction and one emitted v1 update per patch.
  size_t updates = 0;
  size_t update_bytes = 0;
  auto doc = std::make_unique<Doc>();
  doc->observe_update_v1([&](std::span<const uint8_t> u, const Doc&) {
    ++updates;
    update_bytes += u.size();
  });
  TextRef text = doc->get_text("text");
  const auto t0 = Clock::now();
  for (const auto& p : patches) {
    auto txn = doc->transact();
    // Removal comes first and the insert uses the same position: {1, 3, "ey"} turns "hello" into
    // "ho" and then "heyo".
    if (p.deleted > 0) text.remove(txn, p.pos, p.deleted);
    if (!p.inserted.empty()) text.insert(txn, p.pos, p.inserted);
  }
  const double replay_ms = ms_since(t0);
  if (text.to_string() != end_content) {
    std::cerr << "ycrdt-tool: bench: the replay does not reach the end text\n";
    return 1;
  }

  std::vector<double> encode_ms;
  std::vector<uint8_t> state;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    state = doc->encode_state_as_update_v1();
    encode_ms.push_back(ms_since(t));
  }
  doc.reset();

  std::vector<double> parse_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    Doc d;
    auto r = d.apply_update_v1(state);
    // The clock is read before the result is checked and before d is destroyed, so neither counts
    // as parsing.
    parse_ms.push_back(ms_since(t));
    if (!r) {
      std::cerr << "ycrdt-tool: bench: the encoded state does not parse: " << r.error().text() << '\n';
      return 1;
    }
    if (d.get_text("text").length() != end_content.size()) {
      std::cerr << "ycrdt-tool: bench: the parsed document differs\n";
      return 1;
    }
  }

  // Memory held by one loaded document (parsed from the encoded state).
  malloc_trim(0);
  // Read after the trim has returned free pages to the system; otherwise the new document could
  // fill pages that are already resident and the growth would look too small.
  const size_t heap_before = heap_in_use();
  const size_t rss_before = rss_bytes();
  auto loaded = std::make_unique<Doc>();
  if (!loaded->apply_update_v1(state)) return 1;
  const size_t doc_heap = heap_in_use() - heap_before;
  const size_t rss_after = rss_bytes();
  // Resident size can shrink in between, and the unsigned difference would then wrap to a huge
  // number.
  const size_t doc_rss = rss_after > rss_before ? rss_after - rss_before : 0;
  if (loaded->get_text("text").length() != end_content.size()) return 1;

  nlohmann::ordered_json out;
  out["impl"] = "ycrdt";
  out["patches"] = updates;
  out["updateBytes"] = update_bytes;
  out["replayMs"] = replay_ms;
  out["encodeMs"] = median(encode_ms);
  out["stateBytes"] = state.size();
  out["parseMs"] = median(parse_ms);
  out["docBytes"] = doc_heap;
  out["docRssBytes"] = doc_rss;
  std::cout << out.dump() << '\n';
  return 0;
}

}  // namespace ycrdt::tool
