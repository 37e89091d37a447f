#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "json/record_reader.hpp"
#include "office/folder.hpp"
#include "office/lock.hpp"
#include "office/manifest.hpp"
#include "office/tavrin_data_dir.hpp"
#include "support/fixtures.hpp"

namespace tavrin_host::json {
namespace {

// Mutates the fixtures byte by byte: the reader must agree with an independent JSON parser on
// what is well-formed, and the record readers must never crash or accept a damaged record twice
// in different ways.
std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (const char* name : {"office/office.json", "office/office.lock", "office/folders.json", "office/offices.json"}) {
    out.push_back(tavrin_test::read_fixture(name));
  }
  out.push_back(R"({"a":[1,-2.5e+3,true,false,null,"\u00e9\ud83d\ude00\n"],"b":{}})");
  return out;
}

std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string alphabet = "{}[]:,\"\\ \n0123456789-+.eEtrufalsn\x01\xC3\xA9\xFF";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t pos = rng() % text.size();
    switch (rng() % 4) {
      case 0: text.erase(pos, 1 + rng() % 3); break;
      case 1: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
      case 2: text[pos] = alphabet[rng() % alphabet.size()]; break;
      default: text.resize(pos); break;
    }
  }
  return text;
}

// The other parser refuses numbers too large for a double, which the grammar allows; such texts
// are left out of the comparison.
bool has_huge_exponent(const std::string& text) {
  static const std::regex huge("[0-9][eE][+-]?[0-9]{3,}");
  return std::regex_search(text, huge);
}

bool reader_accepts(const std::string& text) {
  Reader reader(text);
  return reader.skip_value() && reader.finish();
}

TEST(RecordReaderMutations, AgreesWithAnIndependentParserAndNeverCrashes) {
  std::mt19937 rng(20261221);
  int disagreements = 0;
  std::string first_disagreement;
  for (const auto& seed : seeds()) {
    ASSERT_TRUE(reader_accepts(seed));
    for (int round = 0; round < 4000; ++round) {
      const std::string text = mutate(seed, rng);
      const bool ours = reader_accepts(text);
      const bool theirs = has_huge_exponent(text) ? ours : nlohmann::json::accept(text);
      if (ours != theirs && disagreements++ == 0) first_disagreement = text;
      // Whatever the bytes, the record readers answer without crashing.
      (void)office::parse_office_manifest(text);
      (void)office::parse_lock_holder(text);
      (void)folder::parse_folders(text);
      (void)tavrin_data_dir::parse_register(text);
    }
  }
  EXPECT_EQ(disagreements, 0) << ::testing::PrintToString(first_disagreement) << " ours=" << reader_accepts(first_disagreement);
}

TEST(RecordReaderMutations, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Reader reader(deep);
  auto r = reader.skip_value();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("recursion limit exceeded"));
  EXPECT_FALSE(folder::parse_folders(deep));
}

}  // namespace
}  // namespace tavrin_host::json
