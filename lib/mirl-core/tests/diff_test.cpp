#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "mirl/history.hpp"

// Largest single allocation while `g_watch` is set, to see that a refused
// preview never builds its table.
namespace {
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

namespace {
void* counted_alloc(std::size_t n) noexcept {
  if (g_watch.load(std::memory_order_relaxed)) {
    std::size_t cur = g_largest.load();
    while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
    }
  }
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
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace mirl::history {
namespace {

using K = DiffKind;

DiffHunk ctx(std::uint64_t l, std::uint64_t r, std::string t) { return {l, r, K::Context, std::move(t)}; }
DiffHunk add(std::uint64_t r, std::string t) { return {std::nullopt, r, K::Added, std::move(t)}; }
DiffHunk rem(std::uint64_t l, std::string t) { return {l, std::nullopt, K::Removed, std::move(t)}; }

TEST(SplitLines, Rules) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("a"), V{"a"});
  EXPECT_EQ(split_lines("a\n"), V{"a"});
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
  std::vector<std::vector<std::uint64_t>> L(n + 1, std::vector<std::uint64_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;) L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
  TextDiff d;
  std::size_t i = 0, j = 0;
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
  for (; i < n; ++i, ++d.removed) d.hunks.push_back(rem(i + 1, std::string(a[i])));
  for (; j < m; ++j, ++d.added) d.hunks.push_back(add(j + 1, std::string(b[j])));
  return d;
}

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
  EXPECT_EQ(added + context, b.size());
  EXPECT_EQ(removed + context, a.size());
}

TEST(DiffLines, SameHunksAsFullTableWhenLastLinesDiffer) {
  std::mt19937 rng(20260315);
  int checked = 0;
  for (int k = 0; k < 5000; ++k) {
    std::string l = random_text(rng, true), r = random_text(rng, true);
    const auto a = split_lines(l), b = split_lines(r);
    if (!a.empty() && !b.empty() && a.back() == b.back()) r += "Z\n";  // no common trailing line
    auto d = diff_lines(l, r);
    ASSERT_TRUE(d);
    ASSERT_EQ(*d, full_table(l, r)) << "left:\n" << l << "\nright:\n" << r;
    ++checked;
  }
  EXPECT_EQ(checked, 5000);
}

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
  ASSERT_TRUE(d) << fmt_core_error(d.error());
  EXPECT_EQ(d->added, 1u);
  EXPECT_EQ(d->removed, 1u);
  ASSERT_EQ(d->hunks.size(), 50'001u);
  EXPECT_EQ(d->hunks[25'000], rem(25'001, "- [ ] task 25000"));
  EXPECT_EQ(d->hunks[25'001], add(25'001, "- [x] task 25000"));
  EXPECT_EQ(d->hunks.back(), ctx(50'000, 50'000, "- [ ] task 49999"));
}

TEST(DiffLines, OverBudgetIsRefusedBeforeAnyTable) {
  const std::string left = numbered(2'000, "left ");
  const std::string right = numbered(2'000, "right ");
  g_largest = 0;
  g_watch = true;
  auto d = diff_lines(left, right);
  g_watch = false;
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::InvalidLine);
  EXPECT_EQ(fmt_core_error(d.error()),
            "operation would create an invalid task line: 当前文件超过安全差异预览预算，请先缩小来源文件后重试。");
  // Splitting the lines needs 32 KiB per side; a table would need megabytes.
  EXPECT_LT(g_largest.load(), 256u * 1024);
}

TEST(DiffLines, BudgetBoundaryCountsOnlyTheUncommonMiddle) {
  // 1999 x 1999 different lines: 2000 * 2000 = 4,000,000 cells, the last allowed.
  const std::string common = "same\n";
  std::string l = common + numbered(1'999, "l") + common;
  std::string r = common + numbered(1'999, "r") + common;
  auto ok = diff_lines(l, r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->removed, 1'999u);
  EXPECT_EQ(ok->added, 1'999u);
  // One more line on one side: 2001 * 2000 = 4,002,000 cells.
  auto refused = diff_lines(l, common + numbered(2'000, "r") + common);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kDiffBudgetExceeded);
}

}  // namespace
}  // namespace mirl::history
