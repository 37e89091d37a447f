// The B4 editing trace: the shared states written by two other encoders load to the trace's
// end text, and replaying the trace as local edits gives it too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "shared_data.hpp"
#include "ycrdt/doc.hpp"

namespace {

// A file that cannot be opened gives a null JSON value, and the at() calls in the tests then throw
// instead of comparing empty texts. A read error ends the loop just as the end of the file does,
// so a damaged archive shows up as a parse error on the text read so far.
nlohmann::json load_trace() {
  auto path = ycrdt_test::yjs_data_dir() / "editing-trace-b4.json.gz";
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return nlohmann::json::parse(text);
}

// Parsed on the first call and then shared, so the tests must treat the trace as read-only.
const nlohmann::json& trace() {
  static const nlohmann::json t = load_trace();
  return t;
}

class B4State : public testing::TestWithParam<const char*> {};

TEST_P(B4State, LoadsToTheEndTextAndSurvivesReencoding) {
  const std::string end = trace().at("endContent");
  auto bytes = ycrdt_test::read_file(ycrdt_test::yjs_data_dir() / GetParam());
  ASSERT_FALSE(bytes.empty());
  ycrdt::Doc doc;
  ASSERT_TRUE(doc.apply_update_v1(bytes));
  EXPECT_EQ(doc.get_text("text").to_string(), end);
  EXPECT_TRUE(doc.is_complete());

  // The second document is fed from this engine's own encoder, so a fault in writing shows here
  // even when reading the fixture worked.
  ycrdt::Doc again;
  ASSERT_TRUE(again.apply_update_v1(doc.encode_state_as_update_v1()));
  EXPECT_EQ(again.get_text("text").to_string(), end);
  EXPECT_EQ(again.state_vector(), doc.state_vector());
}

INSTANTIATE_TEST_SUITE_P(Encoders, B4State, testing::Values("b4-state-v1-from-yjs.bin", "b4-state-v1-from-yrs.bin"));

// The encoders wrote the document under different client ids; the clocks agree.
TEST(B4, BothEncodersDescribeTheSameDocument) {
  ycrdt::Doc a;
  ycrdt::Doc b;
  ASSERT_TRUE(a.apply_update_v1(ycrdt_test::read_file(ycrdt_test::yjs_data_dir() / "b4-state-v1-from-yjs.bin")));
  ASSERT_TRUE(b.apply_update_v1(ycrdt_test::read_file(ycrdt_test::yjs_data_dir() / "b4-state-v1-from-yrs.bin")));
  // Drops the client ids and keeps the clocks, since the ids are expected to differ.
  auto clocks = [](const ycrdt::StateVector& sv) {
    std::vector<ycrdt::Clock> out;
    for (auto& [client, clock] : sv.entries()) out.push_back(clock);
    return out;
  };
  // With a single client the clock list has one element, so the order of the entries cannot affect
  // the comparison below.
  ASSERT_EQ(a.state_vector().entries().size(), 1u);
  EXPECT_EQ(a.state_vector().entries().begin()->first, 123456789u);
  EXPECT_EQ(clocks(a.state_vector()), clocks(b.state_vector()));
}

TEST(B4, ReplayingTheTraceGivesTheEndText) {
  const auto& t = trace();
  ycrdt::Doc doc(ycrdt::DocOptions{.client_id = 1, .gc = true, .guid = {}});
  auto text = doc.get_text("text");
  size_t updates = 0;
  doc.observe_update_v1([&](std::span<const uint8_t>, const ycrdt::Doc&) { ++updates; });
  {
    auto txn = doc.transact();
    text.insert(txn, 0, t.at("startContent").get<std::string>());
  }
  // One transaction per trace entry, committed when txn leaves scope at the end of the pass.
  // Positions count from the text as the patches before have left it, so the patches must run in
  // order.
  for (const auto& tx : t.at("txns")) {
    auto txn = doc.transact();
    for (const auto& p : tx.at("patches")) {
      size_t pos = p[0];
      size_t del = p[1];
      const std::string& ins = p[2].get_ref<const std::string&>();
      // Removing before inserting at the same position makes a replacement: the patch [5, 2, "x"]
      // drops units 5 and 6, then puts "x" at 5.
      if (del) text.remove(txn, pos, del);
      if (!ins.empty()) text.insert(txn, pos, ins);
    }
  }
  EXPECT_EQ(text.to_string(), t.at("endContent").get<std::string>());
  // One update is expected per transaction that changed something. Inserting an empty start text
  // changes nothing, so it adds no update to the count.
  EXPECT_EQ(updates, t.at("txns").size() + (t.at("startContent").get<std::string>().empty() ? 0 : 1));

  // What the replay wrote loads elsewhere to the same text.
  ycrdt::Doc copy;
  ASSERT_TRUE(copy.apply_update_v1(doc.encode_state_as_update_v1()));
  EXPECT_EQ(copy.get_text("text").to_string(), t.at("endContent").get<std::string>());
  EXPECT_EQ(copy.state_vector(), doc.state_vector());
}

}  // namespace
