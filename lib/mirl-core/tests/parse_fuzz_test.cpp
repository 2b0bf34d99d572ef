// Seeded generated texts: the parser never crashes, and every accepted file
// keeps its range invariants and parses again to the same value.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "mirl/parse.hpp"
#include "util/text.hpp"

namespace mirl::parse {
namespace {

// Builds random task files from small pieces, valid and nearly valid ones mixed, out of one random
// engine. The fixed seed repeats a run, but the standard leaves the distribution's algorithm open,
// so another standard library can give other texts. Adding or removing a draw changes what follows
// it.
class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  // Uniform from 0 to n - 1. n must be at least 1: with 0 the subtraction wraps to the largest
  // size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  // The reference points into v, which must not be empty. Callers that pass a temporary vector
  // copy the string within the same expression, before the vector dies.
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string id() {
    static const std::string kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    // Mostly six characters, else 1 to 10, so ids too short to be accepted turn up as well. There
    // is at least one character, which the write to s[0] relies on.
    std::size_t n = chance(90) ? 6 : below(10) + 1;
    for (std::size_t i = 0; i < n; ++i) s += kAlphabet[below(kAlphabet.size())];
    if (chance(5)) s[0] = 'Q';
    return s;
  }

  std::string token() {
    // Accepted forms stand beside near misses such as !5 and ◐100. Some literals are split after
    // \x8F because a hex escape would otherwise swallow the digits of the year.
    static const std::vector<std::string> kFixed = {
        "#tag", "@me", "📅2025-02-30", "📅\xEF\xB8\x8F" "2025-01-01", "✅2025-02-10", "!1", "!004", "!+4", "!5", "!256",
        "^-9223372036854775808", "^12", "🔗a..b", "⛔abcdef", "→x#abcdef", "◐40", "◐100", "⚠2025-01-01",
        "⚠\xEF\xB8\x8F" "2025-01-01", "key:value", "10:30", "<!--x-->", "<!--", "#", "@", "!", "^"};
    switch (below(4)) {
      case 0: return "<!--t:" + id() + "-->";
      case 1: return "<!--n:" + id() + "-->";
      default: return pick(kFixed);
    }
  }

  std::string word() {
    static const std::vector<std::string> kWords = {"ship", "parse", "the", "done", "x", "ü", "日本", "a-b", "[x]",
                                                    "[ ]", "*em*", "`code`", "\\", "<b>", "\xC2\xA0", "—", "\t"};
    return pick(kWords);
  }

  std::string task_line(std::vector<std::string>& ids) {
    // Repeated entries raise the odds of that choice, here and in the lists below.
    static const std::vector<std::string> kIndents = {"", "", "  ", "    ", "   ", "\t", " ", "      "};
    static const std::vector<std::string> kBullets = {"-", "*", "+", "1.", "2)", "10."};
    static const std::vector<std::string> kBoxes = {"[ ]", "[ ]", "[ ]", "[x]", "[x]", "[X]",
                                                   "[-]", "[/]", "[>]", "[✓]", "[]"};
    static const std::vector<std::string> kGaps = {" ", " ", " ", " ", "\t", "  ", "\xC2\xA0", "\f", ""};
    std::string s = pick(kIndents) + pick(kBullets) + (chance(90) ? " " : "\t") + pick(kBoxes);
    s += pick(kGaps);
    std::size_t words = below(4);
    for (std::size_t i = 0; i < words; ++i) s += (i ? " " : "") + word();
    std::size_t tokens = below(4);
    for (std::size_t i = 0; i < tokens; ++i) {
      std::string t = token();
      // Cuts off the 6 bytes of the opening and the 3 of the closing: a 15-byte marker with id
      // abc123 gives substr(6, 6). The ids let line() write notes that match a task.
      if (t.starts_with("<!--t:")) ids.push_back(t.substr(6, t.size() - 9));
      s += (chance(85) ? " " : "") + t;
    }
    if (chance(20)) s += pick(std::vector<std::string>{" ", "\t", "  "});
    return s;
  }

  // Four of the twelve cases fall to the default and case 2 adds 70% of another, so about 39% of
  // the lines are unquoted task lines.
  std::string line(std::vector<std::string>& ids) {
    switch (below(12)) {
      case 0: return pick(std::vector<std::string>{"## Todo", "## Done", "## Notes", "# Title", "### Todo", "##Todo"});
      case 1: return pick(std::vector<std::string>{"Todo", "----", "====", "Done", "---"});
      case 2:
        if (chance(70)) return task_line(ids);
        // Fences stay rare, about one line in 40, because an unclosed one turns the rest of the
        // document into code.
        return pick(std::vector<std::string>{"```", "~~~", "````", "```js", "  ```"});
      case 3: return "";
      case 4: {
        // The local id hides the method, hence this->. Taking the latest recorded id gives the
        // note a chance to match the task above it; a fresh id tests the mismatch.
        std::string id = ids.empty() || chance(20) ? this->id() : ids.back();
        return std::string(below(9), ' ') + "↳ " + word() + " <!--n:" + id + "-->";
      }
      case 5: return "> " + task_line(ids);
      case 6: return word() + " " + word();
      case 7: return "    code " + word();
      default: return task_line(ids);
    }
  }

  std::string head() {
    // The third head gives two columns the same name and puts a checkbox and a fence into a YAML
    // block scalar, where neither may affect the body.
    static const std::vector<std::string> kHeads = {
        "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n",
        "---\nmirl-spec: 1\n---\n",
        "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: t2, name: Todo}\nnote: |\n  - [ ] x\n  "
        "```\n---\n",
        "---\nmirl-spec: 1\ncompletion-policy: strict\ncolumns: []\n---\n",
    };
    return pick(kHeads);
  }

  std::string document() {
    std::string s = chance(10) ? "\xEF\xBB\xBF" : "";
    s += head();
    std::vector<std::string> ids;
    std::size_t n = below(30);
    for (std::size_t i = 0; i < n; ++i) s += line(ids) + "\n";
    // Done before the line breaks are changed, so that it removes a whole break and not the second
    // half of a "\r\n".
    if (chance(20) && !s.empty()) s.pop_back();
    return line_breaks(s);
  }

  // Turn some or all "\n" into "\r\n", and sometimes add lone "\r".
  std::string line_breaks(const std::string& s) {
    // Mode 0 leaves the text alone, 1 turns every newline into a pair, 2 about half of them, and 3
    // about one in twenty, with a lone "\r" after some spaces.
    int mode = static_cast<int>(below(4));
    if (mode == 0) return s;
    std::string out;
    for (char c : s) {
      if (c == '\n' && (mode == 1 || (mode == 2 && chance(50)))) out += '\r';
      if (c == '\n' && mode == 3 && chance(5)) out += '\r';
      out += c;
      if (mode == 3 && c == ' ' && chance(2)) out += '\r';
    }
    return out;
  }

  // Whole characters inserted or removed, so the text stays UTF-8.
  std::string mutate(std::string s) {
    // The zero byte needs the count constructor: a plain literal would end at it and give an empty
    // string.
    static const std::vector<std::string> kBits = {"\n", "\r\n", "\r", " ", "\t", "[", "]", "x", "-", "#", "<!--",
                                                   "-->", "↳", "`", "~", ">", "=", "\xEF\xB8\x8F", "\xC2\xA0", "0",
                                                   "t:", "*", std::string(1, '\0'), "\xEF\xBB\xBF"};
    std::size_t edits = below(6) + 1;
    for (std::size_t e = 0; e < edits; ++e) {
      std::size_t pos = below(s.size() + 1);
      while (pos > 0 && pos < s.size() && !text::is_char_boundary(s, pos)) --pos;
      if (chance(60) || s.empty()) {
        s.insert(pos, pick(kBits));
      } else if (pos < s.size()) {
        // Erases the whole character by its decoded length. At the end of the text there is
        // nothing to erase and the edit does nothing.
        s.erase(pos, text::decode_at(s, pos).len);
      }
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// A failed ASSERT returns from this helper alone and its caller runs on, so the test has to ask
// HasFatalFailure. Bounds come first because the boundary checks need offsets within the text.
void check_range(const TaskFile& f, ByteRange r, const char* what) {
  ASSERT_LE(r.start, r.end) << what;
  ASSERT_LE(r.end, f.text.size()) << what;
  ASSERT_TRUE(text::is_char_boundary(f.text, r.start)) << what;
  ASSERT_TRUE(text::is_char_boundary(f.text, r.end)) << what;
}

// Edges count as inside, so an empty range at either end of the outer one passes.
bool inside(ByteRange inner, ByteRange outer) { return inner.start >= outer.start && inner.end <= outer.end; }

void check_invariants(const TaskFile& f) {
  check_range(f, f.frontmatter_range, "frontmatter");
  ASSERT_EQ(f.frontmatter_text, f.frontmatter_range.slice(f.text));
  ASSERT_LE(f.body_start, f.text.size());
  for (const auto& c : f.columns) {
    check_range(f, c.heading_line_range, "heading line");
    check_range(f, c.section_range, "section");
    ASSERT_EQ(c.section_range.start, c.heading_line_range.end);
    ASSERT_GE(c.heading_line_range.start, f.body_start);
  }
  for (const auto& n : f.nonstandard_checkboxes) {
    check_range(f, n.range, "nonstandard");
    ASSERT_EQ(n.text, n.range.slice(f.text));
  }
  for (std::size_t i = 0; i < f.tasks.size(); ++i) {
    const Task& t = f.tasks[i];
    check_range(f, t.line_range, "line");
    check_range(f, t.line_with_break_range, "line with break");
    check_range(f, t.checkbox_range, "checkbox");
    check_range(f, t.body_range, "body");
    check_range(f, t.metadata_range, "metadata");
    ASSERT_GE(t.line_range.start, f.body_start);
    ASSERT_EQ(t.line_range.start, t.line_with_break_range.start);
    ASSERT_LE(t.line_range.end, t.line_with_break_range.end);
    ASSERT_EQ(t.line_range.slice(f.text).find('\n'), std::string_view::npos);
    ASSERT_TRUE(inside(t.checkbox_range, t.line_range));
    ASSERT_TRUE(inside(t.body_range, t.line_range)) << t.line_range.slice(f.text);
    ASSERT_TRUE(inside(t.metadata_range, t.line_range));
    // Box, body and metadata come in this order without overlap, and the metadata range reaches
    // the end of the line even when it is empty.
    ASSERT_GE(t.body_range.start, t.checkbox_range.end);
    ASSERT_LE(t.body_range.end, t.metadata_range.start);
    ASSERT_EQ(t.metadata_range.end, t.line_range.end);
    ASSERT_EQ(t.body, t.body_range.slice(f.text));
    ASSERT_EQ(t.checkbox_range.size(), 3u);
    ASSERT_EQ(t.indent, f.text.substr(t.line_range.start, t.indent.size()));
    // Tokens must come in line order without overlap; starting exactly where the last one ended is
    // allowed.
    std::size_t prev_end = t.metadata_range.start;
    std::size_t ids = 0;
    for (const auto& tok : t.tokens) {
      check_range(f, tok.range, "token");
      ASSERT_EQ(tok.text, tok.range.slice(f.text));
      ASSERT_TRUE(inside(tok.range, t.metadata_range));
      ASSERT_GE(tok.range.start, prev_end);
      prev_end = tok.range.end;
      if (tok.kind == TokenKind::StableId) ++ids;
    }
    ASSERT_LE(ids, 1u);
    ASSERT_EQ(t.id.has_value(), ids == 1);
    if (t.note) {
      ASSERT_TRUE(t.id);
      check_range(f, t.note->line_range, "note");
      check_range(f, t.note->line_with_break_range, "note with break");
      // A note belongs to the line directly below its task, so no byte may lie between them.
      ASSERT_EQ(t.note->line_range.start, t.line_with_break_range.end);
    }
    if (t.parent) {
      // A parent comes earlier and has a lower level, and the link must be recorded on both sides.
      ASSERT_LT(*t.parent, i);
      ASSERT_LT(f.tasks[*t.parent].indent_level, t.indent_level);
      const auto& siblings = f.tasks[*t.parent].children;
      ASSERT_NE(std::find(siblings.begin(), siblings.end(), i), siblings.end());
    } else if (t.indent_level > 0) {
      // A missing parent is right only when no earlier task has a lower level: with levels 1, 2,
      // 2, 1 the last task has none.
      for (std::size_t k = 0; k < i; ++k) {
        ASSERT_GE(f.tasks[k].indent_level, t.indent_level);
      }
    }
    for (std::size_t c : t.children) {
      ASSERT_GT(c, i);
      ASSERT_EQ(f.tasks[c].parent, i);
    }
    if (i > 0) {
      ASSERT_GT(t.line_range.start, f.tasks[i - 1].line_range.start);
    }
  }
}

std::string fixture(const char* name) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ParseFuzz, GeneratedAndMutatedTextsKeepInvariants) {
  Gen gen(20240611);
  const std::string example = fixture("parse/example.md");
  std::size_t accepted = 0, tasks = 0;
  std::map<int, int> refused;
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    std::string text;
    // A third each of generated files, mutated generated files and mutated copies of the example.
    switch (round % 3) {
      case 0: text = gen.document(); break;
      case 1: text = gen.mutate(gen.document()); break;
      default: text = gen.mutate(example); break;
    }
    auto first = parse_task_file(text);
    if (!first) {
      // A refusal must still render a message.
      ASSERT_FALSE(fmt_core_error(first.error()).empty());
      ++refused[static_cast<int>(first.error().kind)];
      continue;
    }
    ++accepted;
    tasks += first->tasks.size();
    check_invariants(*first);
    // Needed because the helper's ASSERTs do not end this test. The text is printed so that the
    // failing round can be replayed by itself.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "round " << round << " text:\n" << text;
      return;
    }
    auto second = parse_task_file(text);
    ASSERT_TRUE(second);
    ASSERT_TRUE(*first == *second) << "round " << round;
  }
  // The generator must mostly produce files that parse, with tasks in them.
  EXPECT_GT(accepted, static_cast<std::size_t>(kRounds / 3));
  // The sum must exceed the number of accepted files, so they hold more than one task on average.
  EXPECT_GT(tasks, accepted);
  // And some refusals of more than one kind.
  EXPECT_GE(refused.size(), 3u);
  std::cout << "accepted " << accepted << ", tasks " << tasks << ", refusal kinds " << refused.size() << "\n";
}

}  // namespace
}  // namespace mirl::parse
