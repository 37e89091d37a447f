// The shared conformance corpus: every case's updates applied in order give the expected
// text, map and array.
#include <gtest/gtest.h>

#include "shared_data.hpp"
#include "ycrdt/doc.hpp"

namespace {

struct Case {
  std::vector<std::vector<uint8_t>> updates;
  std::string text;
  ycrdt::Any map;
  ycrdt::Any array;
};

// Reads a case count, then for each case its update count, the updates, the text, the map and the
// array. Input that ends early gives an empty list and not the cases read so far, so the size
// checks in the tests catch it.
std::vector<Case> load_corpus() {
  auto bytes = ycrdt_test::read_file(ycrdt_test::yjs_data_dir() / "conformance-corpus-v1.bin");
  std::vector<Case> cases;
  ycrdt::Decoder d(bytes);
  auto n = d.read_var_uint();
  if (!n) return cases;
  for (uint64_t t = 0; t < *n; ++t) {
    Case c;
    auto nu = d.read_var_uint();
    if (!nu) return {};
    for (uint64_t u = 0; u < *nu; ++u) {
      auto up = d.read_var_uint8_array();
      if (!up) return {};
      // Copied so that a case does not depend on bytes, which ends with this function.
      c.updates.emplace_back(up->begin(), up->end());
    }
    auto text = d.read_var_string();
    auto map = d.read_any();
    auto array = d.read_any();
    if (!text || !map || !array) return {};
    c.text = *text;
    c.map = *map;
    c.array = *array;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(Corpus, EveryCaseGivesTheExpectedContent) {
  auto cases = load_corpus();
  // The exact count keeps a failed or short load from passing with fewer cases.
  ASSERT_EQ(cases.size(), 5320u);
  size_t failed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ycrdt::Doc doc;
    bool ok = true;
    // The first refused update ends the case, which is then counted once and not compared.
    for (const auto& u : c.updates) {
      auto r = doc.apply_update_v1(u);
      if (!r) {
        ADD_FAILURE() << "case " << i << ": " << r.error().text();
        ok = false;
        break;
      }
    }
    if (!ok) {
      ++failed;
      continue;
    }
    std::string text = doc.get_text("text").to_string();
    ycrdt::Any map = doc.get_map("map").to_json();
    ycrdt::Any array = doc.get_array("array").to_json();
    if (text != c.text || !map.same_as(c.map) || !array.same_as(c.array)) {
      // The increment runs for every mismatch, but only the first five failures are printed.
      // Refused updates use up that allowance too: after two of them, three mismatches are shown.
      if (++failed <= 5)
        ADD_FAILURE() << "case " << i << "\n text " << text << "\n want " << c.text << "\n map " << map.to_json()
                      << "\n want " << c.map.to_json() << "\n array " << array.to_json() << "\n want "
                      << c.array.to_json();
    }
  }
  EXPECT_EQ(failed, 0u);
}

// Re-encoding each final state and loading it into a fresh document keeps its content.
TEST(Corpus, ReencodedStateLoadsToTheSameContent) {
  auto cases = load_corpus();
  ASSERT_FALSE(cases.empty());
  size_t failed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    ycrdt::Doc doc;
    for (const auto& u : cases[i].updates) ASSERT_TRUE(doc.apply_update_v1(u));
    ycrdt::Doc copy;
    ASSERT_TRUE(copy.apply_update_v1(doc.encode_state_as_update_v1()));
    // The copy is compared with the document it came from and not with the corpus, so this
    // isolates the encoder. The state vectors must match as well as the visible content.
    bool same = copy.get_text("text").to_string() == doc.get_text("text").to_string() &&
                copy.get_map("map").to_json().same_as(doc.get_map("map").to_json()) &&
                copy.get_array("array").to_json().same_as(doc.get_array("array").to_json()) &&
                copy.state_vector() == doc.state_vector();
    // The short circuit means that failed grows only for a case that differs.
    if (!same && ++failed <= 5) ADD_FAILURE() << "case " << i;
  }
  EXPECT_EQ(failed, 0u);
}

}  // namespace
