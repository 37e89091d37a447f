/*
 * Checks that window sizes, positions and maximized flags keyed by window name survive a write and
 * a read through a JSON file, and that unusable content is dropped without an error reaching the
 * caller.
 */
#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin_host::desktop {
namespace {

TEST(WindowStates, RoundTripKeepsOtherWindowsAndTheFileForm) {
  tavrin_test::TempDir dir;
  const auto file = dir / "data" / ".window-state.json";
  EXPECT_TRUE(read_window_states(file).empty());
  WindowStates states{{"main", {1200, 800, 200, 100, false}}, {"other", {900, 700, -40, 10, true}}};
  // Nothing in the test creates the data folder, so the write has to.
  ASSERT_TRUE(write_window_states(file, states));
  EXPECT_EQ(read_window_states(file), states);
  // The first 60 characters end right after "x":, so this pins the indentation and the key order,
  // not the position.
  EXPECT_EQ(tavrin_test::read_text(file).substr(0, 60),
            std::string("{\n  \"main\": {\n    \"width\": 1200,\n    \"height\": 800,\n    \"x\": 2").substr(0, 60));
}

TEST(WindowStates, UnusableEntriesAndFilesReadAsNothing) {
  tavrin_test::TempDir dir;
  const auto file = dir / ".window-state.json";
  const std::pair<const char*, std::size_t> cases[] = {
      {"not json", 0},
      {"[]", 0},
      {R"({"main": {"width": 0, "height": 800, "x": 0, "y": 0}})", 0},
      {R"({"main": {"width": 1200.5, "height": 800, "x": 0, "y": 0}})", 0},
      {R"({"main": {"width": 1200, "height": 800, "x": "0", "y": 0}})", 0},
      {R"({"main": {"width": 1200, "height": 800}})", 0},
      {R"({"main": {"width": 99999999, "height": 800, "x": 0, "y": 0}})", 0},
      {R"({"main": {"width": 1200, "height": 800, "x": 0, "y": 0}, "bad": 3})", 1},
      {R"({"main": {"width": 1200, "height": 800, "x": 0, "y": 0, "maximized": "yes"}})", 1},
  };
  for (const auto& [text, count] : cases) {
    tavrin_test::write_text(file, text);
    const auto states = read_window_states(file);
    EXPECT_EQ(states.size(), count) << text;
    // With a count of 0 there is no "main" entry, and at() would throw. In both cases with a count
    // of 1, an absent or non-boolean maximized reads as false and the entry stays.
    if (count) {
      EXPECT_FALSE(states.at("main").maximized) << text;
    }
  }
}

}  // namespace
}  // namespace tavrin_host::desktop
