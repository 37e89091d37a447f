/*
 * Checks two text cleaners against tables of input and expected output: office names lose control
 * characters and outer white space before a length cap, while file names get underscores for
 * unsuitable characters and for reserved device names.
 */
#include "util/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin_host {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(NormalizeOfficeName, Cases) {
  const std::vector<Case> cases = {
      {"", "Office"},
      {"   ", "Office"},
      {"\tLab\x07 one  ", "Lab one"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"A \x07", "A"},
      {"\xe3\x80\x80 Caf\xc3\xa9 \xc2\xa0", "Caf\xc3\xa9"},  // U+3000 and U+00A0 are white space
      {"a\xc2\x85" "b", "ab"},                                  // U+0085 is a control inside the text
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_office_name(c.input), c.expected) << c.input;
}

TEST(NormalizeOfficeName, ControlsDoNotCountTowardsTheLimit) {
  std::string input;
  // The cap applies after controls are dropped: 160 characters go in and 80 y's come out. Counting
  // the controls would leave only 40.
  for (int i = 0; i < 80; ++i) input += "\x01y";
  input += "zzz";
  EXPECT_EQ(normalize_office_name(input), std::string(80, 'y'));
}

TEST(NormalizeOfficeName, CountsCharactersNotBytes) {
  std::string input;
  for (int i = 0; i < 90; ++i) input += "\xc3\xa9";
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(normalize_office_name(input), expected);
}

TEST(SafeFileName, Cases) {
  // Cutting to 64 characters comes before trailing dots are stripped: 63 q's plus ".x" is cut to
  // 63 q's and a dot, then loses the dot. A replaced control still counts, so "_" leaves room for
  // 63 q's.
  const std::vector<Case> cases = {
      {"a/b:c", "a_b_c"},
      {"report.", "report"},
      {"x . .", "x"},
      {"...", "fallback"},
      {"   ", "fallback"},
      {"", "fallback"},
      {"CON", "CON_"},
      {"con.txt", "con.txt_"},
      {"Lpt9.notes.md", "Lpt9.notes.md_"},
      {"com0", "com0"},
      {"console", "console"},
      {"nul", "nul_"},
      {"COM1", "COM1_"},
      {"a\"*<>?\\|b", "a_______b"},
      {"tab\there", "tab_here"},
      {".hidden", ".hidden"},
      {std::string(70, 'q'), std::string(64, 'q')},
      {std::string(63, 'q') + ".x", std::string(63, 'q')},  // the 64th character is a dot
      {"\x01" + std::string(70, 'q'), "_" + std::string(63, 'q')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.input, "fallback"), c.expected) << c.input;
}

TEST(SafeFileName, FallbackIsReturnedUnchanged) {
  // The fallback is not cleaned: its slash survives.
  EXPECT_EQ(safe_file_name(". .", "a/b"), "a/b");
}

}  // namespace
}  // namespace tavrin_host
