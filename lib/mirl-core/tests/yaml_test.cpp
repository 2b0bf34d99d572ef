/*
 * Checks the YAML reader and renderer: how plain text gets its type, what the value tree keeps,
 * and where reading stops. Text goes through read_document, which accepts a single document or
 * fails, or through read_first_document, which returns the first document along with any syntax
 * error and a note that more follow. Limits on nesting and alias expansion fail both kinds of
 * reading outright instead of giving a partial tree. The rendering cases parse a short text first
 * and then compare the block form written from it.
 */
#include "util/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/hostile_yaml.hpp"

namespace mirl::yaml {
namespace {

// On failure the message is recorded and a default Value is returned, so a caller that indexes
// into the result should assert its size first.
Value read_ok(std::string_view text) {
  auto r = read_document(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : Value{};
}

TEST(Yaml, PlainScalarsResolveByTheCoreSchema) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // Near misses stay strings: "yes", digits with an underscore, a 0b prefix, two dots, an exponent
  // without digits. A leading zero does not stop "012" from being an integer, and twenty nines,
  // too large for 64 bits, become a float.
  const Case cases[] = {
      {"~", Kind::Null},      {"null", Kind::Null},     {"NULL", Kind::Null},      {"true", Kind::Bool},
      {"False", Kind::Bool},  {"yes", Kind::String},    {"12", Kind::Int},         {"-12", Kind::Int},
      {"+12", Kind::Int},     {"0o17", Kind::Int},      {"0x1F", Kind::Int},       {"012", Kind::Int},
      {"1.5", Kind::Float},   {"1.", Kind::Float},      {".5", Kind::Float},       {"1e3", Kind::Float},
      {"-.inf", Kind::Float}, {".NaN", Kind::Float},    {"1_000", Kind::String},   {"0b1", Kind::String},
      {"1.2.3", Kind::String}, {"e3", Kind::String},    {"99999999999999999999", Kind::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_plain(c.text).kind, c.kind) << c.text;
  // The size and the sign are stored apart, so the whole unsigned 64-bit range fits. Zero is never
  // negative, even when written "-0".
  EXPECT_EQ(resolve_plain("0x1F").magnitude, 31u);
  EXPECT_EQ(resolve_plain("0o17").magnitude, 15u);
  EXPECT_TRUE(resolve_plain("-12").negative);
  EXPECT_FALSE(resolve_plain("-0").negative);
  EXPECT_EQ(resolve_plain("18446744073709551615").magnitude, UINT64_MAX);
}

TEST(Yaml, QuotedScalarsAreStringsAndTagsAreLookedThrough) {
  Value v = read_ok("a: '1'\nb: \"true\"\nc: !!str 5\nd: |\n  x\n");
  ASSERT_TRUE(v.is_mapping());
  ASSERT_EQ(v.entries.size(), 4u);
  EXPECT_EQ(v.entries[0].value.kind, Kind::String);
  EXPECT_EQ(v.entries[0].value.style, ScalarStyle::SingleQuoted);
  EXPECT_EQ(v.entries[1].value.kind, Kind::String);
  // The !!str tag does not turn 5 into a string: the type still comes from the plain text.
  EXPECT_EQ(v.entries[2].value.kind, Kind::Int);
  EXPECT_EQ(v.entries[3].value.style, ScalarStyle::Literal);
  EXPECT_EQ(v.entries[3].value.text, "x\n");
}

TEST(Yaml, OrderedMappingKeepsDuplicatesAndPositions) {
  Value v = read_ok("z: 1\na: 2\nz: 3\n");
  ASSERT_EQ(v.entries.size(), 3u);
  EXPECT_EQ(v.entries[0].key.text, "z");
  EXPECT_EQ(v.entries[1].key.text, "a");
  EXPECT_EQ(v.entries[2].key.line, 3u);
  EXPECT_EQ(v.entries[2].key.column, 1u);
}

// One leading byte order mark is not text: the document, its positions and
// its first-document reading are those of the text without it.
TEST(Yaml, OneLeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  // The empty text is included so that a mark with nothing after it is also covered.
  for (const std::string text : {"schema_version: 1\nproject:\n  id: kvlite\n", "- a\n- b: [1, 2]\n", ""}) {
    SCOPED_TRACE(text);
    auto plain = read_document(text);
    auto marked = read_document(bom + text);
    ASSERT_TRUE(plain && marked) << (marked ? "" : marked.error().message);
    EXPECT_EQ(*marked, *plain);
    auto first = read_first_document(bom + text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->root, *plain);
    EXPECT_FALSE(first->syntax_error);
  }
}

TEST(Yaml, EmptyAndCommentOnlyDocumentsAreNull) {
  EXPECT_TRUE(read_ok("").is_null());
  EXPECT_TRUE(read_ok("# c\n\n").is_null());
}

TEST(Yaml, ErrorsCarryLineAndColumn) {
  auto r = read_document("a: 1\nb: [1, 2\n", {.first_line = 2});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("at line"), std::string::npos) << r.error().message;
  // An explicit end marker followed by a new start is still two documents, which read_document
  // refuses.
  auto two = read_document("a: 1\n...\n---\nb: 2\n");
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message.find("more than one YAML document"), std::string::npos);
  // An alias whose anchor was never defined is an error, not a null.
  auto unknown = read_document("a: *nope\n");
  ASSERT_FALSE(unknown);
}

TEST(Yaml, AliasesExpandUnderASizeCap) {
  Value v = read_ok("base: &b [1, 2]\ncopy: *b\n");
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_TRUE(v.entries[1].value.same_as(v.entries[0].value));
  // Nine levels of tenfold aliases would expand to a billion nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the previous anchor ten times, so a1 is [*a0, *a0, ...]. With ten scalars in
  // a0 and eight further levels the full expansion would hold 10^9 scalars, though the text itself
  // is short.
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto r = read_document(bomb);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("alias expansion limit exceeded"), std::string::npos) << r.error().message;
}

TEST(Yaml, DeepNestingIsRefusedNotCrashed) {
  std::string deep(5000, '[');
  auto r = read_document(deep);
  // The brackets are also never closed, so only the refusal is checked and not which error is
  // reported.
  EXPECT_FALSE(r);
}

// `levels` nested flow sequences around one scalar; the outermost counts as one.
std::string nested(int levels) { return mirl::testing::nested_sequences(static_cast<std::size_t>(levels), "x"); }

TEST(Yaml, ContainerAtTheHundredTwentyEighthLevelIsRefused) {
  auto ok = read_document(nested(kMaxNestingLevels));
  ASSERT_TRUE(ok) << ok.error().message;
  // Walks down by pointer into the parsed tree, one step per container, until the scalar in the
  // middle is reached.
  const Value* v = &*ok;
  int levels = 0;
  while (v->is_sequence()) {
    ++levels;
    v = &v->items.at(0);
  }
  EXPECT_EQ(levels, 127);
  EXPECT_EQ(v->text, "x");

  auto deep = read_document(nested(kMaxNestingLevels + 1));
  ASSERT_FALSE(deep);
  // The brackets stand side by side on one line, so the first one over the limit is the 128th
  // character.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(deep.error().description, "recursion limit exceeded");
}

TEST(Yaml, AliasesCannotNestPastTheLevelCap) {
  // Each alias stays within the node cap, but the copies would stack far
  // deeper than any written container may.
  std::string text = "a0: &a0 " + nested(100) + "\n";
  text += "a1: &a1 " + std::string(30, '[') + "*a0" + std::string(30, ']') + "\n";
  auto r = read_document(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description, "recursion limit exceeded");
  EXPECT_EQ(r.error().line, 2u);
  // The error points at the alias: "a1: &a1 " takes 8 columns and the brackets 30 more, so *a0
  // starts at column 39.
  EXPECT_EQ(r.error().column, 39u);
}

TEST(Yaml, FirstDocumentKeepsWhatCameBeforeASyntaxError) {
  auto r = read_first_document("a: 1\nb: [x, y\n");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->syntax_error);
  // Both readers must report the same error; they differ in whether the part already read is
  // handed over.
  EXPECT_EQ(r->syntax_error->message, read_document("a: 1\nb: [x, y\n").error().message);
  EXPECT_EQ(r->syntax_error->line, 3u);  // the end of the text
  EXPECT_EQ(r->syntax_error->description.find("while parsing a flow sequence at line 2 column 4, "), 0u)
      << r->syntax_error->description;
  const Value& root = r->root;
  // The mark is set on the containers still open when reading stopped, here the root and the
  // sequence, and not on the finished value of "a". The items x and y are kept although the
  // closing bracket never came.
  EXPECT_TRUE(root.cut_short);
  ASSERT_EQ(root.entries.size(), 2u);
  EXPECT_FALSE(root.entries[0].value.cut_short);
  const Value& seq = root.entries[1].value;
  EXPECT_TRUE(seq.cut_short);
  ASSERT_EQ(seq.items.size(), 2u);
  EXPECT_EQ(seq.items[1].text, "y");
  EXPECT_FALSE(r->more_documents);
}

TEST(Yaml, FirstDocumentReportsALaterDocumentWithoutFailing) {
  struct Case {
    const char* text;
    bool more;
    bool syntax;
  };
  // A later document is noticed by its start alone: the stray bracket after "---" gives no syntax
  // error, while the same bracket inside the first document does. A bare end marker announces
  // nothing further.
  const Case cases[] = {
      {"a: 1\n", false, false},
      {"", false, false},
      {"a: 1\n---\nb: 2\n", true, false},
      {"a: 1\n...\n", false, false},
      {"a: 1\n---\n]\n", true, false},
      {"a: 1\n]\n", false, true},
  };
  for (const auto& c : cases) {
    auto r = read_first_document(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->more_documents, c.more) << c.text;
    EXPECT_EQ(r->syntax_error.has_value(), c.syntax) << c.text;
    // The root is marked cut short exactly when there is a syntax error, so a following document
    // alone leaves it whole.
    EXPECT_EQ(r->root.cut_short, c.syntax) << c.text;
  }
  // The caps still fail at once.
  auto deep = read_first_document("a: " + nested(200));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().description, "recursion limit exceeded");
}

TEST(Yaml, KeyWhoseValueNeverCameIsKeptCutShort) {
  auto r = read_first_document("a: 1\nb: \"open\n");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->syntax_error);
  ASSERT_EQ(r->root.entries.size(), 2u);
  EXPECT_EQ(r->root.entries[1].key.text, "b");
  // The quoted text never ends, so no scalar exists for "b". The entry stays with a placeholder
  // value marked as cut short, which tells it apart from a null that was really written.
  EXPECT_TRUE(r->root.entries[1].value.cut_short);
}

TEST(Yaml, RenderWritesBlockYaml) {
  // Quotes are written only where plain text would read back differently: '1' and 'true' would
  // change type, 'a: b' would become a mapping, and an empty string would be null. The apostrophe
  // in "it's" needs none, and a line break calls for double quotes.
  EXPECT_EQ(render(read_ok("'1'")), "'1'");
  EXPECT_EQ(render(read_ok("\"it's\"")), "it's");
  EXPECT_EQ(render(read_ok("'true'")), "'true'");
  EXPECT_EQ(render(read_ok("''")), "''");
  EXPECT_EQ(render(read_ok("'a: b'")), "'a: b'");
  EXPECT_EQ(render(read_ok("\"a\\nb\"")), "\"a\\nb\"");
  EXPECT_EQ(render(read_ok("one")), "one");
  EXPECT_EQ(render(read_ok("~")), "null");
  // Integers are written in decimal whatever their original base, while 1.0 keeps its fraction and
  // so remains a float.
  EXPECT_EQ(render(read_ok("0x10")), "16");
  EXPECT_EQ(render(read_ok("1.0")), "1.0");
  EXPECT_EQ(render(read_ok("[1, [2]]")), "- 1\n- - 2");
  // A sequence under a key starts at the key's own column, whereas a nested mapping is indented by
  // two spaces. The output has no final newline.
  EXPECT_EQ(render(read_ok("{a: 1, b: [x], c: {d: e}}")), "a: 1\nb:\n- x\nc:\n  d: e");
  EXPECT_EQ(render(read_ok("[]")), "[]");
  EXPECT_EQ(render(read_ok("{}")), "{}");
}

}  // namespace
}  // namespace mirl::yaml
