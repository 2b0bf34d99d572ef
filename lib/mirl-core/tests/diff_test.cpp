/*
 * Checks the line diff in three ways: against hunks written out by hand, against a reference
 * alignment on random texts, and, for pairs too large for a table, against rules that the hunks
 * must keep. The references are a full table built here and `detail::table_diff_lines`, which
 * refuses pairs past a cell budget. Random texts come from fixed seeds, and many pairs are a text
 * and an edited copy of it, joined with varying line breaks. The global allocation functions are
 * replaced for the whole program, and two tests set a flag around one diff call to read its
 * largest allocation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "line_diff.hpp"
#include "mirl/history.hpp"

// Largest single allocation while `g_watch` is set, to see that a refused
// preview never builds its table.
namespace {
// Set just around the call being measured: the inputs are built before it goes on, and it goes off
// before the assertions, whose own strings could otherwise be recorded too.
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

namespace {
// Gives null on failure instead of throwing, so the nothrow forms can hand its result straight
// back and `counted_or_throw` can turn null into `std::bad_alloc`.
void* counted_alloc(std::size_t n) noexcept {
  if (g_watch.load(std::memory_order_relaxed)) {
    std::size_t cur = g_largest.load();
    // A failed exchange reloads `cur` with the stored value. With n = 100 and cur = 40, a store of
    // 200 by another thread makes `cur` 200, and the loop ends without lowering the maximum.
    while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
    }
  }
  // `malloc(0)` may return null, which `counted_or_throw` would take for lack of memory, so an
  // empty request asks for one byte.
  return std::malloc(n == 0 ? 1 : n);
}
void* counted_or_throw(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every unaligned form, so each allocation meets its own deallocation.
void* operator new(std::size_t n) { return counted_or_throw(n); }
void* operator new[](std::size_t n) { return counted_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms drop the size: `free` needs only the pointer, and the blocks come from `malloc`
// in `counted_alloc`.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace mirl::history {
namespace {

using K = DiffKind;

// Line numbers count from 1 in each text. A context hunk carries both numbers, an addition has no
// left one and a removal no right one; `expect_invariants` checks the same on real results.
DiffHunk ctx(std::uint64_t l, std::uint64_t r, std::string t) { return {l, r, K::Context, std::move(t)}; }
DiffHunk add(std::uint64_t r, std::string t) { return {std::nullopt, r, K::Added, std::move(t)}; }
DiffHunk rem(std::uint64_t l, std::string t) { return {l, std::nullopt, K::Removed, std::move(t)}; }

// A final break ends its line and opens no empty one, so "a\n" is one line and "a\n\n" two. A
// carriage return goes away as part of "\r\n" but stays elsewhere: in "a\rb\n\r" both are kept,
// the last as a line of its own. Empty text has no lines, while "\n" has one empty line.
TEST(SplitLines, Rules) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("a"), V{"a"});
  EXPECT_EQ(split_lines("a\n"), V{"a"});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(split_lines("a\n\n"), (V{"a", ""}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\rb\n\r"), (V{"a\rb", "\r"}));
  EXPECT_EQ(split_lines("\n"), V{""});
}

struct Case {
  const char* name;
  std::string left, right;
  std::vector<DiffHunk> hunks;
};

TEST(DiffLines, DocumentedCases) {
  const Case cases[] = {
      {"empty", "", "", {}},
      {"added to empty", "", "a\nb\n", {add(1, "a"), add(2, "b")}},
      {"identical", "a\nb\n", "a\nb\n", {ctx(1, 1, "a"), ctx(2, 2, "b")}},
      {"crlf against lf", "a\r\nb\r\n", "a\nb\n", {ctx(1, 1, "a"), ctx(2, 2, "b")}},
      {"final break present or not", "a\nb\n", "a\nb", {ctx(1, 1, "a"), ctx(2, 2, "b")}},
      {"changed middle", "A\nX\nB\n", "A\nY\nB\n", {ctx(1, 1, "A"), rem(2, "X"), add(2, "Y"), ctx(3, 3, "B")}},
      {"swap prefers removal", "A\nB\n", "B\nA\n", {rem(1, "A"), ctx(2, 1, "B"), add(2, "A")}},
      {"insert at start", "A\nB\n", "C\nA\nB\n", {add(1, "C"), ctx(1, 2, "A"), ctx(2, 3, "B")}},
      {"empty last line compared", "a\n\n", "a\n", {ctx(1, 1, "a"), rem(2, "")}},
      {"all removed", "a\nb", "", {rem(1, "a"), rem(2, "b")}},
  };
  for (const Case& c : cases) {
    auto d = diff_lines(c.left, c.right);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->hunks, c.hunks) << c.name;
    // The totals are counted from the expected hunks, so a new case needs only its hunks.
    std::uint64_t added = 0, removed = 0;
    for (const auto& h : c.hunks) {
      added += h.kind == K::Added;
      removed += h.kind == K::Removed;
    }
    EXPECT_EQ(d->added, added) << c.name;
    EXPECT_EQ(d->removed, removed) << c.name;
  }
}

// The plain full-table alignment, as the oracle for the fast paths.
TextDiff full_table(std::string_view l, std::string_view r) {
  auto a = split_lines(l), b = split_lines(r);
  const std::size_t n = a.size(), m = b.size();
  // `L[i][j]` is the length of the longest common subsequence of the left lines from i on and the
  // right lines from j on. The extra last row and column stay 0, so the fill needs no edge checks,
  // and lengths of suffixes let the walk below run forward from the first line.
  std::vector<std::vector<std::uint64_t>> L(n + 1, std::vector<std::uint64_t>(m + 1, 0));
  // `i-- > 0` tests before it decrements, so the unsigned index runs from n - 1 down to 0, and a
  // side without lines skips the loop.
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;) L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
  TextDiff d;
  std::size_t i = 0, j = 0;
  // Equal lines pair at once, which never costs length. Otherwise an addition is taken only where
  // it is strictly better, so ties go to the removal. For "A B" against "B A", `L[1][0]` and
  // `L[0][1]` are both 1, and A is removed first.
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      d.hunks.push_back(ctx(i + 1, j + 1, std::string(a[i])));
      ++i, ++j;
    } else if (L[i + 1][j] < L[i][j + 1]) {
      d.hunks.push_back(add(j + 1, std::string(b[j])));
      ++j, ++d.added;
    } else {
      d.hunks.push_back(rem(i + 1, std::string(a[i])));
      ++i, ++d.removed;
    }
  }
  // At most one of these two loops has work: the walk ends when one side runs out, and the rest of
  // the other side is all removals or all additions.
  for (; i < n; ++i, ++d.removed) d.hunks.push_back(rem(i + 1, std::string(a[i])));
  for (; j < m; ++j, ++d.added) d.hunks.push_back(add(j + 1, std::string(b[j])));
  return d;
}

// Up to eight lines from five choices, so repeats are common. The last break is left out one time
// in four; if the last line drawn is also the empty one, the text splits into one line fewer than
// was drawn.
std::string random_text(std::mt19937& rng, bool crlf_sometimes) {
  static const char* kLines[] = {"A", "B", "C", "", "- [ ] t"};
  std::uniform_int_distribution<int> count(0, 8), pick(0, 4), coin(0, 3);
  std::string s;
  const int n = count(rng);
  for (int k = 0; k < n; ++k) {
    s += kLines[pick(rng)];
    if (k + 1 < n || coin(rng) != 0) s += (crlf_sometimes && coin(rng) == 0) ? "\r\n" : "\n";
  }
  return s;
}

// Every line of both sides once, numbers rising by one, counts adding up, and
// removals before additions between two context lines.
void expect_invariants(const TextDiff& d, std::string_view l, std::string_view r) {
  const auto a = split_lines(l), b = split_lines(r);
  // `next_l` and `next_r` hold the number each side must show next, so a gap, a repeat or a wrong
  // order fails at the hunk where it happens. At the end each must stand one past its side's line
  // count.
  std::uint64_t next_l = 1, next_r = 1, added = 0, removed = 0, context = 0;
  bool seen_add_in_block = false;
  for (const DiffHunk& h : d.hunks) {
    if (h.kind == K::Context) {
      seen_add_in_block = false;
      ++context;
    }
    if (h.kind == K::Added) seen_add_in_block = true;
    if (h.kind == K::Removed) {
      EXPECT_FALSE(seen_add_in_block) << "removal after an addition";
      ++removed;
    }
    if (h.kind == K::Added) ++added;
    if (h.left_line) {
      // A mismatch leaves this helper before the wrong number is used as an index, but the calling
      // test goes on.
      ASSERT_EQ(*h.left_line, next_l++);
      EXPECT_EQ(h.text, a[*h.left_line - 1]);
    }
    if (h.right_line) {
      ASSERT_EQ(*h.right_line, next_r++);
      EXPECT_EQ(h.text, b[*h.right_line - 1]);
    }
    EXPECT_EQ(h.left_line.has_value(), h.kind != K::Added);
    EXPECT_EQ(h.right_line.has_value(), h.kind != K::Removed);
  }
  EXPECT_EQ(next_l - 1, a.size());
  EXPECT_EQ(next_r - 1, b.size());
  EXPECT_EQ(d.added, added);
  EXPECT_EQ(d.removed, removed);
  // A right line is either added or kept, and a left line removed or kept, so context lines count
  // on both sides. "A X B" against "A Y B" has 1 added and 2 kept, 3 in all.
  EXPECT_EQ(added + context, b.size());
  EXPECT_EQ(removed + context, a.size());
}

TEST(DiffLines, SameHunksAsFullTableWhenLastLinesDiffer) {
  std::mt19937 rng(20260315);
  int checked = 0;
  for (int k = 0; k < 5000; ++k) {
    std::string l = random_text(rng, true), r = random_text(rng, true);
    const auto a = split_lines(l), b = split_lines(r);
    // "Z" is not among the random lines, so the last lines differ even if `r` has no final break:
    // "A" becomes "AZ". The empty checks guard `back()`. Appending may move the text, so the views
    // in `b` must not be read after this line.
    if (!a.empty() && !b.empty() && a.back() == b.back()) r += "Z\n";  // no common trailing line
    auto d = diff_lines(l, r);
    ASSERT_TRUE(d);
    ASSERT_EQ(*d, full_table(l, r)) << "left:\n" << l << "\nright:\n" << r;
    ++checked;
  }
  EXPECT_EQ(checked, 5000);
}

// Alignments that keep equally many lines can pair different copies of a repeated line, so for
// arbitrary texts the totals and the invariants are compared, not the hunks.
TEST(DiffLines, SameCountsAndInvariantsAsFullTableOnAnyInput) {
  std::mt19937 rng(7);
  for (int k = 0; k < 5000; ++k) {
    const std::string l = random_text(rng, true), r = random_text(rng, true);
    auto d = diff_lines(l, r);
    ASSERT_TRUE(d);
    const TextDiff full = full_table(l, r);
    EXPECT_EQ(d->added, full.added) << l << "|" << r;
    EXPECT_EQ(d->removed, full.removed) << l << "|" << r;
    expect_invariants(*d, l, r);
  }
}

// Both texts end in "A". Pairing left 3 with right 3 adds the A at right 2; the full table pairs
// left 3 with right 2 and adds right 3. Each way costs one removal and one addition, and the test
// accepts both.
TEST(DiffLines, RepeatedTrailingLinesMayPairDifferently) {
  auto d = diff_lines("A\nB\nA\n", "B\nA\nA\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->added, 1u);
  EXPECT_EQ(d->removed, 1u);
  expect_invariants(*d, "A\nB\nA\n", "B\nA\nA\n");
}

std::string numbered(int n, const std::string& prefix) {
  std::string s;
  for (int k = 0; k < n; ++k) s += prefix + std::to_string(k) + "\n";
  return s;
}

TEST(DiffLines, OneChangeInALongFileIsCheap) {
  std::string left = numbered(50'000, "- [ ] task ");
  std::string right = left;
  const std::string from = "- [ ] task 25000\n";
  right.replace(right.find(from), from.size(), "- [x] task 25000\n");
  auto d = diff_lines(left, right);
  // The streamed message is evaluated only when the assertion fails, so `error()` is not called on
  // a result that holds a value.
  ASSERT_TRUE(d) << fmt_core_error(d.error());
  EXPECT_EQ(d->added, 1u);
  EXPECT_EQ(d->removed, 1u);
  ASSERT_EQ(d->hunks.size(), 50'001u);
  EXPECT_EQ(d->hunks[25'000], rem(25'001, "- [ ] task 25000"));
  EXPECT_EQ(d->hunks[25'001], add(25'001, "- [x] task 25000"));
  EXPECT_EQ(d->hunks.back(), ctx(50'000, 50'000, "- [ ] task 49999"));
}

// The table diff keeps its budget and refuses before it builds a table.
TEST(TableDiff, OverBudgetIsRefusedBeforeAnyTable) {
  // The sides share no line, so nothing can be trimmed from the ends: 2001 * 2001 = 4,004,001
  // cells, just past the limit.
  const std::string left = numbered(2'000, "left ");
  const std::string right = numbered(2'000, "right ");
  g_largest = 0;
  g_watch = true;
  auto d = detail::table_diff_lines(left, right);
  g_watch = false;
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::InvalidLine);
  // Formatting an `InvalidLine` error puts the English prefix in front. The Chinese part tells the
  // user that the file is past the preview budget and should be made smaller before trying again.
  EXPECT_EQ(fmt_core_error(d.error()),
            "operation would create an invalid task line: 当前文件超过安全差异预览预算，请先缩小来源文件后重试。");
  // Splitting the lines needs 32 KiB per side; a table would need megabytes.
  EXPECT_LT(g_largest.load(), 256u * 1024);
}

TEST(TableDiff, BudgetBoundaryCountsOnlyTheUncommonMiddle) {
  // 1999 x 1999 different lines: 2000 * 2000 = 4,000,000 cells, the last allowed.
  const std::string common = "same\n";
  // Counting the shared first and last lines would give 2002 * 2002 = 4,008,004 cells and a
  // refusal, so success shows that they are left out.
  std::string l = common + numbered(1'999, "l") + common;
  std::string r = common + numbered(1'999, "r") + common;
  auto ok = detail::table_diff_lines(l, r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->removed, 1'999u);
  EXPECT_EQ(ok->added, 1'999u);
  // One more line on one side: 2001 * 2000 = 4,002,000 cells.
  auto refused = detail::table_diff_lines(l, common + numbered(2'000, "r") + common);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kDiffBudgetExceeded);
}

// ---- the aligned diff against the table diff ----------------------------------------

// A task file's kind of lines: a few that repeat a lot, many that do not.
std::string corpus_line(std::mt19937& rng, int vocabulary) {
  static const char* kCommon[] = {"", "## Todo", "## Done", "- [ ] same", "  note"};
  // The range has `vocabulary` + 5 values: the first five pick a common line, the rest a numbered
  // task. A vocabulary of 0 therefore gives common lines only, and one of 40 gives them one time
  // in nine.
  std::uniform_int_distribution<int> pick(0, vocabulary + 4);
  const int k = pick(rng);
  if (k < 5) return kCommon[k];
  return "- [ ] task " + std::to_string(k - 5);
}

std::vector<std::string> corpus_lines(std::mt19937& rng, int count, int vocabulary) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(corpus_line(rng, vocabulary));
  return out;
}

// Inserts, deletions, replacements, block moves and copies, as edits of a
// board and of an editor give them.
std::vector<std::string> edited(std::mt19937& rng, std::vector<std::string> lines, int edits, int vocabulary) {
  for (int e = 0; e < edits; ++e) {
    std::uniform_int_distribution<int> kind(0, 4);
    const std::size_t size = lines.size();
    // Both ends are included, so `at(size)` can choose the place behind the last line for an
    // insertion. Choosing an existing line takes `size - 1`, which would wrap on an empty list,
    // hence the size checks.
    auto at = [&](std::size_t limit) { return std::uniform_int_distribution<std::size_t>(0, limit)(rng); };
    switch (kind(rng)) {
      case 0: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at(size)), corpus_line(rng, vocabulary)); break;
      case 1:
        if (size > 0) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at(size - 1)));
        break;
      case 2:
        if (size > 0) lines[at(size - 1)] = corpus_line(rng, vocabulary);
        break;
      // Two of the five kinds lead here, so block edits come twice as often as each of the others.
      case 3:
      case 4:
        if (size > 1) {
          const std::size_t from = at(size - 1);
          const std::size_t len = std::min<std::size_t>(size - from, 1 + at(5));
          // The block is copied out first, because erasing and inserting invalidate iterators into
          // `lines`.
          std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                         lines.begin() + static_cast<std::ptrdiff_t>(from + len));
          // The draws 0, 2 and 4 erase the original, which makes this a move three times in five
          // and a copy otherwise.
          if (kind(rng) % 2 == 0) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                              lines.begin() + static_cast<std::ptrdiff_t>(from + len));
          // The place is drawn from the current size: after the erase the old `size` could point
          // past the end.
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at(lines.size())), block.begin(), block.end());
        }
        break;
    }
  }
  return lines;
}

std::string joined(std::mt19937& rng, const std::vector<std::string>& lines) {
  std::uniform_int_distribution<int> coin(0, 5);
  // One draw sets the break style for the whole text, so the two sides of a pair may differ in it.
  // The hunks must not, since splitting removes the break.
  const bool crlf = coin(rng) == 0;
  std::string s;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    s += lines[k];
    if (k + 1 < lines.size() || coin(rng) != 0) s += crlf ? "\r\n" : "\n";
  }
  return s;
}

// The pair has to fit the table's budget: a refused reference fails the test, it does not skip the
// pair.
void expect_same_as_table(std::string_view l, std::string_view r) {
  auto reference = detail::table_diff_lines(l, r);
  ASSERT_TRUE(reference) << "reference refused";
  auto d = diff_lines(l, r);
  ASSERT_TRUE(d);
  ASSERT_EQ(*d, *reference) << "left:\n" << l << "\nright:\n" << r;
}

TEST(DiffLines, SameHunksAsTheTableDiffOverACorpusOfPairs) {
  std::mt19937 rng(20261217);
  // Unrelated texts of a few lines that repeat: ties at almost every step.
  for (int k = 0; k < 3000; ++k) {
    std::uniform_int_distribution<int> len(0, 40), vocab(0, 4);
    const int v = vocab(rng);
    expect_same_as_table(joined(rng, corpus_lines(rng, len(rng), v)), joined(rng, corpus_lines(rng, len(rng), v)));
  }
  // A text and its edit, the shape of every preview.
  for (int k = 0; k < 1500; ++k) {
    // Twelve edits add at most 6 lines each, so 300 lines grow to 372 at most, and 301 * 373 =
    // 112,273 cells stay far inside the table's budget.
    std::uniform_int_distribution<int> len(0, 300), edits(0, 12), vocab(3, 400);
    const int v = vocab(rng);
    const auto base = corpus_lines(rng, len(rng), v);
    const auto other = edited(rng, base, edits(rng), v);
    // Swapping the sides is a test of its own, because ties favour the removal and so do not
    // mirror.
    if (k % 2 == 0) {
      expect_same_as_table(joined(rng, base), joined(rng, other));
    } else {
      expect_same_as_table(joined(rng, other), joined(rng, base));
    }
  }
}

TEST(DiffLines, SameHunksAsTheTableDiffUpToItsBudget) {
  std::mt19937 rng(4'000'000);
  for (int k = 0; k < 6; ++k) {
    // Middles just inside the table's budget, with edits spread along them.
    const auto base = corpus_lines(rng, 1'900, k < 3 ? 30 : 3'000);
    auto other = edited(rng, base, 2 + 20 * k, k < 3 ? 30 : 3'000);
    // Neither text occurs in the corpus, so the ends cannot be trimmed as common lines and the
    // full length counts toward the budget.
    other.front() = "first line changed";
    other.back() = "last line changed";
    const std::string l = joined(rng, base), r = joined(rng, other);
    ASSERT_NO_FATAL_FAILURE(expect_same_as_table(l, r)) << "pair " << k;
  }
  // Far more lines on one side than the other.
  std::string wide_l = "x\n", wide_r;
  // The single "x" can pair with any of 429 equal lines (k = 0, 7, ... 2996), and both algorithms
  // must choose the same one, whichever side is the long one.
  for (int k = 0; k < 3'000; ++k) wide_r += k % 7 == 0 ? "x\n" : "y\n";
  expect_same_as_table(wide_l, wide_r);
  expect_same_as_table(wide_r, wide_l);
}

// The length of the longest common subsequence in two rows of memory.
std::uint64_t lcs_length(std::string_view l, std::string_view r) {
  const auto a = split_lines(l), b = split_lines(r);
  // `prev` is the row for i + 1 and `cur` the row for i. Going down in j means `cur[j + 1]` is
  // already filled, and the last column stays 0. The swap leaves the finished row in `prev`, so
  // the answer is `prev[0]`, also when the left side has no lines.
  std::vector<std::uint32_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) cur[j] = a[i] == b[j] ? prev[j + 1] + 1 : std::max(prev[j], cur[j + 1]);
    std::swap(prev, cur);
  }
  return prev[0];
}

TEST(DiffLines, PairsPastTheTableBudgetAreAnsweredWithTheFewestChanges) {
  std::mt19937 rng(2100);
  struct Pair {
    std::string l, r;
  };
  std::vector<Pair> pairs;
  // A task moved from the top of a long board to its bottom.
  std::vector<std::string> board;
  for (int k = 0; k < 2'100; ++k) board.push_back("- [ ] task " + std::to_string(k) + " <!--t:t" + std::to_string(k) + "-->");
  auto moved = board;
  // The range leaves out the first and last lines, so the second line moves to just before the
  // last. The middle is then 2,098 lines on each side, and 2099 * 2099 = 4,405,801 cells is past
  // the limit.
  std::rotate(moved.begin() + 1, moved.begin() + 2, moved.end() - 1);
  pairs.push_back({joined(rng, board), joined(rng, moved)});
  // A checklist whose every line changed, between unchanged headings and gaps.
  std::string list, adopted = "---\nmirl-spec: 1\n---\n";
  // A heading and an empty line come before items 0, 50, 100 and so on. These 100 lines are all
  // that the two texts share, since every item line gains a trailing comment.
  for (int k = 0; k < 2'500; ++k) {
    const std::string head = k % 50 == 0 ? "## Part " + std::to_string(k / 50) + "\n\n" : "";
    list += head + "- [ ] item " + std::to_string(k) + "\n";
    adopted += head + "- [ ] item " + std::to_string(k) + " <!--t:i" + std::to_string(k) + "-->\n";
  }
  pairs.push_back({list, adopted});
  // Many edits over a long text of repeating lines.
  const auto base = corpus_lines(rng, 3'000, 40);
  pairs.push_back({joined(rng, base), joined(rng, edited(rng, base, 200, 40))});

  for (const Pair& p : pairs) {
    ASSERT_FALSE(detail::table_diff_lines(p.l, p.r)) << "the pair should be past the table's budget";
    auto d = diff_lines(p.l, p.r);
    ASSERT_TRUE(d);
    expect_invariants(*d, p.l, p.r);
    // Hunks that are neither added nor removed are the kept lines. The changes number both line
    // counts minus twice the kept lines, so keeping as many as the longest common subsequence
    // means the fewest changes.
    EXPECT_EQ(d->hunks.size() - d->added - d->removed, lcs_length(p.l, p.r));
  }
}

TEST(DiffLines, AMoveAcrossALongFileBuildsNoTable) {
  std::string left = "---\nmirl-spec: 1\n---\n\n## Todo\n";
  for (int k = 0; k < 40'000; ++k) left += "- [ ] task number " + std::to_string(k) + " <!--t:x" + std::to_string(k) + "-->\n";
  left += "\n## Done\n";
  // The first task moved under the last heading.
  std::string right = left;
  const std::string first = "- [ ] task number 0 <!--t:x0-->\n";
  right.erase(right.find(first), first.size());
  right += first;
  // Each side has 40,007 lines, so a full table would need about 1.6 billion cells. The bound
  // checked below allows one hunk for every line of both sides, the most a diff can list.
  g_largest = 0;
  g_watch = true;
  auto d = diff_lines(left, right);
  g_watch = false;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->added, 1u);
  EXPECT_EQ(d->removed, 1u);
  expect_invariants(*d, left, right);
  // Nothing larger than the answer's own list of hunks.
  EXPECT_LE(g_largest.load(), (split_lines(left).size() + split_lines(right).size()) * sizeof(DiffHunk));
}

TEST(DiffLines, PastItsWorkBoundTheDiffStillListsEveryLine) {
  std::mt19937 rng(99);
  for (int k = 0; k < 300; ++k) {
    std::uniform_int_distribution<int> len(0, 120), edits(0, 30);
    const auto base = corpus_lines(rng, len(rng), 60);
    const std::string l = joined(rng, base), r = joined(rng, edited(rng, base, edits(rng), 60));
    // With little work allowed the answer may hold more changes than needed, so the invariants are
    // checked and not the hunks. Even a bound of 0 must give a complete list.
    for (std::uint64_t work : {0u, 50u, 2'000u}) {
      const TextDiff d = detail::diff_lines_within(l, r, work);
      expect_invariants(d, l, r);
      // Lines that occur once on each side still pair where their order allows.
      if (work == 0 && l == r) {
        EXPECT_EQ(d.added + d.removed, 0u);
      }
    }
    // Enough work: the table's own answer.
    ASSERT_EQ(detail::diff_lines_within(l, r, detail::kDiffWorkCells), *detail::table_diff_lines(l, r));
  }
}

TEST(DiffLines, PastItsWorkBoundOnceOnEachSideLinesPair) {
  // "u1" and "u2" occur once on each side; the repeated lines between them
  // cannot be aligned without work.
  const std::string l = "a\nb\nu1\na\nb\nu2\na\n";
  const std::string r = "b\na\nu1\nb\nu2\nb\n";
  const TextDiff d = detail::diff_lines_within(l, r, 0);
  expect_invariants(d, l, r);
  std::vector<std::string> paired;
  for (const auto& h : d.hunks) {
    if (h.kind == K::Context) paired.push_back(h.text);
  }
  // A full alignment would keep four lines: also one line before "u1" and the "b" before "u2".
  // With no work allowed, just the two unique lines remain paired.
  EXPECT_EQ(paired, (std::vector<std::string>{"u1", "u2"}));
}

}  // namespace
}  // namespace mirl::history
