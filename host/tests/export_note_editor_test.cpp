// A note body as the web client's rich-text editor writes it (tools/web/make-note-fixture.mjs, checked against
// typing in the browser by web/e2e/richText.test.ts), rendered by the Markdown export.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include <ycrdt/doc.hpp>

#include "export/note.hpp"
#include "support/fixtures.hpp"

namespace tavrin_host::export_ {
namespace {

TEST(EditorNote, RendersAsMarkdown) {
  const std::string update = tavrin_test::read_fixture("web/note-editor.yjs");
  ycrdt::Doc doc;
  const auto applied = doc.apply_update_v1(std::span(reinterpret_cast<const std::uint8_t*>(update.data()), update.size()));
  ASSERT_TRUE(applied) << applied.error().text();
  const auto fragment = doc.get_xml_fragment("note:note-1");
  ASSERT_FALSE(fragment.children().empty());

  EXPECT_EQ(note_to_markdown(fragment),
            "Rent strike: week 3\n"
            "\n"
            "Meet at noon in the lobby, see https://example.org/f & bring a pen #1\n"
            "\n"
            "Line one  \n"
            "line two\n"
            "\n"
            "- Doors\n"
            "- Floors\n"
            "\n"
            "  - Third\n"
            "\n"
            "9. nine\n"
            "\n"
            "   1. sub\n"
            "10. ten\n"
            "\n"
            "    1. sub two\n"
            "\n"
            "Quoted\n"
            "\n"
            "let a = 1\n"
            "let b = 2\n"
            "\n"
            "---");
}

}  // namespace
}  // namespace tavrin_host::export_
