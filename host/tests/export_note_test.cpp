/*
 * Renders small rich-text trees to Markdown and compares the exact text. Each case describes its
 * tree as nested Node values, which write() turns into a shared document's XML fragment before
 * note_to_markdown reads it back. The table covers block separators, hard breaks, list numbering,
 * indents and unknown elements. Two further tests build their fragments directly, because they
 * need formatted text with embeds and a nesting thousands of levels deep.
 */
#include "export/note.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ycrdt/doc.hpp>

namespace tavrin_host::export_ {
namespace {

// A rich-text tree to write into a fragment: an element with attributes and children, or a text.
struct Node {
  std::string name;  // empty for a text
  // Read only when the name is empty; an element's own text is held in child nodes.
  std::string text;
  std::vector<std::pair<std::string, ycrdt::Any>> attrs;
  // A vector of the type still being defined is allowed since C++17, so the tree needs no
  // pointers.
  std::vector<Node> children;
};

Node el(std::string name, std::vector<Node> children = {}) { return {std::move(name), {}, {}, std::move(children)}; }
// Attributes come before the children here; the shorter form above leaves them out.
Node el(std::string name, std::vector<std::pair<std::string, ycrdt::Any>> attrs, std::vector<Node> children) {
  return {std::move(name), {}, std::move(attrs), std::move(children)};
}
Node tx(std::string text) { return {{}, std::move(text), {}, {}}; }
Node p(std::string text) { return el("paragraph", {tx(std::move(text))}); }
Node item(std::vector<Node> children) { return el("listItem", std::move(children)); }

// Inserts the nodes in order and calls itself for the children. Each node becomes exactly one
// child, so the loop index is also the insert position; this relies on the parent being empty at
// the start.
void write(ycrdt::Transaction& txn, ycrdt::XmlFragmentRef parent, const std::vector<Node>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.name.empty()) {
      // The text node is attached at position i first and then filled from its own offset 0.
      parent.insert_text(txn, i).insert(txn, 0, n.text);
      continue;
    }
    auto element = parent.insert_element(txn, i, n.name);
    for (const auto& [key, value] : n.attrs) element.set_attribute(txn, key, value);
    write(txn, element, n.children);
  }
}

std::string markdown_of(const std::vector<Node>& nodes) {
  ycrdt::Doc doc;
  auto fragment = doc.get_xml_fragment("note:n");
  {
    // The transaction ends with this block, so the tree is finished before it is rendered.
    auto txn = doc.transact();
    write(txn, fragment, nodes);
  }
  return note_to_markdown(fragment);
}

// The first field is printed when a case fails, since the generated test names carry only a
// number.
struct NoteCase {
  const char* what;
  std::vector<Node> nodes;
  std::string markdown;
};

class NoteMarkdown : public testing::TestWithParam<NoteCase> {};

TEST_P(NoteMarkdown, Renders) { EXPECT_EQ(markdown_of(GetParam().nodes), GetParam().markdown) << GetParam().what; }

INSTANTIATE_TEST_SUITE_P(
    Cases, NoteMarkdown,
    testing::Values(
        NoteCase{"blocks, a hard break, a rule and a numbered list",
                 {p("Hello "), el("paragraph", {tx("a"), el("hardBreak"), tx("b")}), el("horizontalRule"),
                  el("orderedList", {{"start", ycrdt::Any(2)}}, {item({p("x")})})},
                 "Hello\n\na  \nb\n\n---\n\n2. x"},
        NoteCase{"a nested list sits under its item's text",
                 {el("bulletList", {item({p("a"), el("bulletList", {item({p("b")})})})})},
                 "- a\n\n  - b"},
        NoteCase{"an element without children is empty", {el("paragraph")}, ""},
        NoteCase{"a block of spaces and its separator are dropped", {p("a"), p("   "), p("b")}, "a\n\nb"},
        NoteCase{"a text directly in the fragment joins without a separator", {p("a"), p("b"), tx("c")}, "a\n\nbc"},
        NoteCase{"leading spaces stay, trailing white space goes", {p("  a \n\t"), p(" b")}, "  a\n\n b"},
        NoteCase{"a hard break ending a block is cut, one in the fragment stays",
                 {el("paragraph", {tx("a"), el("hardBreak")}), el("hardBreak")},
                 "a  \n"},
        NoteCase{"ordered lists count from start",
                 {el("orderedList", {{"start", ycrdt::Any(3)}}, {item({p("a")}), item({p("b")})})},
                 "3. a\n4. b"},
        NoteCase{"a negative start counts from 0",
                 {el("orderedList", {{"start", ycrdt::Any(-5)}}, {item({p("a")})})}, "0. a"},
        NoteCase{"a fractional start is cut", {el("orderedList", {{"start", ycrdt::Any(2.9)}}, {item({p("a")})})},
                 "2. a"},
        NoteCase{"a start given as text counts from 1",
                 {el("orderedList", {{"start", ycrdt::Any("7")}}, {item({p("a")})})}, "1. a"},
        NoteCase{"a huge start stays at the largest number",
                 {el("orderedList", {{"start", ycrdt::Any(1e30)}}, {item({p("a")}), item({p("b")})})},
                 "18446744073709551615. a\n18446744073709551615. b"},
        NoteCase{"an empty bullet item is a bare marker", {el("bulletList", {item({})})}, "-"},
        NoteCase{"hanging indents follow the marker's width",
                 {el("orderedList", {{"start", ycrdt::Any(9)}},
                     {item({el("paragraph", {tx("nine"), el("hardBreak"), tx("more")})}),
                      item({el("paragraph", {tx("ten"), el("hardBreak"), tx("more")})})})},
                 "9. nine  \n   more\n10. ten  \n    more"},
        NoteCase{"stray texts in a list neither render nor count",
                 {el("orderedList", {tx("stray"), item({p("a")}), tx("stray"), item({p("b")})})}, "1. a\n2. b"},
        NoteCase{"names differing in case are plain blocks",
                 {el("HorizontalRule", {tx("r")}), el("bulletlist", {item({p("x")})}), el("hardbreak")},
                 "r\n\nx"},
        NoteCase{"Markdown characters are not escaped", {p("*a* # b _c_")}, "*a* # b _c_"},
        NoteCase{"unknown elements are blocks of their text", {el("blockquote", {p("q")}), el("codeBlock", {tx("x")})},
                 "q\n\nx"}));

TEST(NoteMarkdownText, FormattingAndEmbedsAddOnlyCharacters) {
  ycrdt::Doc doc;
  auto fragment = doc.get_xml_fragment("note:n");
  {
    auto txn = doc.transact();
    auto paragraph = fragment.insert_element(txn, 0, "paragraph");
    auto text = paragraph.insert_text(txn, 0);
    text.insert(txn, 0, "plain ");
    // Offsets count what is already there: "plain " fills 0 to 5, so "bold" starts at 6 and ends
    // before 10.
    text.insert(txn, 6, "bold", {{"bold", ycrdt::Any(ycrdt::Any::Object{})}});
    // The embed takes up one position, which is why the next insert is at 11, but it adds nothing
    // to the Markdown.
    text.insert_embed(txn, 10, ycrdt::Any(ycrdt::Any::Object{{"image", ycrdt::Any("x.png")}}));
    text.insert(txn, 11, " link", {{"link", ycrdt::Any(ycrdt::Any::Object{{"href", ycrdt::Any("https://x")}})}});
  }
  // Bold and link marks leave no trace: neither asterisks nor the link's address appear.
  EXPECT_EQ(note_to_markdown(fragment), "plain bold link");
}

TEST(NoteMarkdownText, DeepNestingStopsInsteadOfOverflowing) {
  ycrdt::Doc doc;
  auto fragment = doc.get_xml_fragment("note:n");
  {
    auto txn = doc.transact();
    ycrdt::XmlFragmentRef parent = fragment;
    // Each round adds two levels, a list and its item, and the item becomes the next parent,
    // giving 10,000 nested elements. The loop avoids write(), whose recursion would go as deep as
    // the tree.
    for (int i = 0; i < 5000; ++i) parent = parent.insert_element(txn, 0, "bulletList").insert_element(txn, 0, "listItem");
    parent.insert_text(txn, 0).insert(txn, 0, "deep");
  }
  const std::string markdown = note_to_markdown(fragment);
  // Rendering must return with the outer markers in place. The innermost text is missing because
  // the descent stops at some depth before reaching it; the test does not fix that depth beyond
  // the first three markers.
  EXPECT_TRUE(markdown.starts_with("- - - ")) << markdown.substr(0, 40);
  EXPECT_EQ(markdown.find("deep"), std::string::npos);
}

}  // namespace
}  // namespace tavrin_host::export_
