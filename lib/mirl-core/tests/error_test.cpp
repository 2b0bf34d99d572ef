/*
 * Pins the exact text that fmt_core_error gives for a CoreError, and the recovery kind that a
 * reader of that text alone would pick. One table holds a sample of each error kind in enumeration
 * order, and a test walks it against kErrorKindCount, so a kind without a sample shows up as a
 * failure. Smaller tests cover line lists, optional positions and system error codes. The last
 * part feeds rendered messages to a local word-matching classifier, so rewording a message can
 * move it to another recovery kind and fail there.
 */
#include "mirl/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace mirl {
namespace {

TEST(CoreError, LockTimeoutPutsDigitsBeforeMsAndPathLast) {
  // The factory takes the path first and the milliseconds second; the message shows them the other
  // way round.
  EXPECT_EQ(fmt_core_error(CoreError::lock_timeout("/p/.MIRL.md.lock", 2000)),
            "timed out after 2000ms waiting for advisory lock /p/.MIRL.md.lock");
}

TEST(CoreError, WriteValidationRendersBothLineLists) {
  EXPECT_EQ(fmt_core_error(CoreError::write_validation({3, 4}, {3})),
            "write validation failed: changed lines [3, 4] exceeded expected lines [3]");
  // Empty lists keep their brackets, so the sentence still shows something in both places.
  EXPECT_EQ(fmt_core_error(CoreError::write_validation({}, {})),
            "write validation failed: changed lines [] exceeded expected lines []");
}

// One row of the message table: an error and the full text it must render to. The text is a string
// literal, so the pointer stays good after the vector has been returned.
struct MessageCase {
  CoreError error;
  const char* message;
};

// Row i must hold the error whose kind has the numeric value i. A new kind needs its row at the
// matching place; at a wrong place it shifts its neighbours, and the order check fails for them
// too.
std::vector<MessageCase> all_variants() {
  using K = ErrorKind;
  // Shorthand for the kinds whose message is built from a single text.
  auto t = [](K k, const char* text) { return CoreError::with_text(k, text); };
  // Quotes around a value come from the argument in some rows and from the format in others:
  // UnsupportedSpec is handed '1' with its quotes, while InvalidTaskId is handed a bare AB and
  // puts the backquotes around it itself.
  return {
      {CoreError::io("/p/MIRL.md", "No such file or directory"), "I/O error for /p/MIRL.md: No such file or directory"},
      {CoreError::simple(K::InvalidUtf8), "file is not valid UTF-8"},
      {CoreError::conflict_marker(7), "git conflict marker found on line 7; file is read-only"},
      {CoreError::simple(K::MissingFrontmatter), "not a MIRL.md task file: missing frontmatter with mirl-spec: 1"},
      {CoreError::simple(K::NoProject), "no project is open"},
      {t(K::UnsupportedSpec, "'1'"), "unsupported mirl-spec version '1'; upgrade required"},
      {t(K::InvalidFrontmatter, "missing field `mirl-spec`"), "invalid frontmatter: missing field `mirl-spec`"},
      {t(K::TaskNotFound, "abc123"), "task not found: abc123"},
      {CoreError::simple(K::NoStableId), "task has no stable ID; select it by index or assign an ID first"},
      {t(K::ColumnNotFound, "doing"), "column not found: doing"},
      {t(K::InvalidTaskId, "AB"), "invalid task ID `AB`; expected at least 6 lowercase base36 characters"},
      {t(K::DuplicateTaskId, "abc123"), "duplicate task ID: abc123"},
      {CoreError::simple(K::EditRangesOverlap), "edit ranges overlap"},
      {CoreError::simple(K::InvalidEditRange), "invalid edit range"},
      {CoreError::simple(K::OptimisticLock), "optimistic lock failed: file changed since it was read; rebase required"},
      {CoreError::write_validation({3, 4}, {3}),
       "write validation failed: changed lines [3, 4] exceeded expected lines [3]"},
      {invalid_line_error("note text is empty"), "operation would create an invalid task line: note text is empty"},
      {CoreError::sqlite("database is locked"), "SQLite projection error: database is locked"},
      {CoreError::lock_timeout("/p/.MIRL.md.lock", 2000),
       "timed out after 2000ms waiting for advisory lock /p/.MIRL.md.lock"},
      {CoreError::already_exists("/p/MIRL.md"),
       "/p/MIRL.md already exists; use `mirl init --adopt` to take over the existing list and backfill stable IDs (a "
       "restore point is created first)"},
      {t(K::RandomSource, "getrandom failed"), "operating system random source failed: getrandom failed"},
      {CoreError::with_path_text(K::InvalidConfiguration, "/p/.bresk/project.yaml", "bad key"),
       "invalid configuration /p/.bresk/project.yaml: bad key"},
      {CoreError::with_path_text(K::CaptureInboxCorrupt, "/h/.mirl/inbox.md", "record too long"),
       "capture inbox /h/.mirl/inbox.md is corrupt: record too long"},
      {CoreError::simple(K::NoHomeDirectory), "could not resolve the current user's home directory"},
      {CoreError::history_version_not_found(12), "history version 12 not found"},
      {history_encode_error("bad value"), "could not encode history entry: bad value"},
      {t(K::InvalidAlignment, "no tasks"), "invalid alignment response: no tasks"},
      {t(K::InvalidLlmConfig, "no model"), "invalid LLM configuration: no model"},
      {t(K::InvalidAiFeedRecord, "no id"), "invalid ai-feed record: no id"},
      {CoreError::with_path_text(K::AiFeedCorrupt, "/h/.mirl/ai/sessions.json", "eof"),
       "ai feed store /h/.mirl/ai/sessions.json is corrupt: eof"},
      {t(K::AiSessionNotFound, "s1"), "ai session not found: s1"},
      {CoreError::simple(K::DigestConfirmationRequired),
       "此记录需要参数摘要确认；先用 `mirl ai get` 查看最新参数，再用 --confirm-digest <摘要> 确认"},
      {t(K::DigestMismatch, "d41d8c"), "参数摘要不匹配（期望 d41d8c）；记录参数已变化，旧审批失效，请查看最新参数后重新确认"},
      {t(K::ReadingNotFound, "r1"), "阅读记录不存在: r1"},
      {t(K::InvalidInput, "url is empty"), "url is empty"},
      {t(K::FetchFailed, "timeout"), "抓取失败: timeout"},
      {t(K::ExtractFailed, "empty page"), "无法提取正文: empty page"},
      {t(K::InvalidAnnotation, "range"), "标记无效: range"},
      {t(K::Rejected, "too large"), "too large"},
      {t(K::WorkspaceNotFound, "w1"), "工作空间不存在: w1"},
      {t(K::ProjectNotRegistered, "p1"), "注册项目不存在: p1"},
      {t(K::InvalidWorkspaceRegistry, "bad row"), "工作空间注册表无效: bad row"},
      {t(K::PathAlreadyRegistered, "/p"), "路径已被其他项目注册: /p"},
  };
}

TEST(CoreError, EveryVariantRendersItsMessage) {
  auto cases = all_variants();
  // Stops the test here, since after a missing row the loop would report a mismatch for each kind
  // that follows the gap.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kErrorKindCount));
  std::set<ErrorKind> kinds;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The table follows the enumeration's order.
    EXPECT_EQ(static_cast<int>(cases[i].error.kind), static_cast<int>(i)) << cases[i].message;
    kinds.insert(cases[i].error.kind);
    EXPECT_EQ(fmt_core_error(cases[i].error), cases[i].message);
  }
  // The order check above does not end the test, so this still tells a kind listed twice from rows
  // that are merely swapped.
  EXPECT_EQ(kinds.size(), cases.size());
}

// These two kinds put no wording of their own around the text, so nothing is left to show when the
// text is empty.
TEST(CoreError, BareTextVariantsWithEmptyTextGiveEmptyMessage) {
  EXPECT_EQ(fmt_core_error(CoreError::with_text(ErrorKind::InvalidInput, "")), "");
  EXPECT_EQ(fmt_core_error(CoreError::with_text(ErrorKind::Rejected, "")), "");
}

TEST(CoreError, HistoryEncodeWithAndWithoutPosition) {
  EXPECT_EQ(fmt_core_error(history_encode_error("expected value")), "could not encode history entry: expected value");
  EXPECT_EQ(fmt_core_error(history_encode_error("expected value", 3, 14)),
            "could not encode history entry: expected value at line 3 column 14");
}

TEST(CoreError, IoShowsPathAndSystemText) {
  // Here the system text comes from the error code and not from the caller, and the result must
  // equal the IoShowsPath form that all_variants reaches by passing the words by hand.
  auto e = CoreError::io("/p/MIRL.md", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(fmt_core_error(e), "I/O error for /p/MIRL.md: No such file or directory");
}

// The interface's classifier, as it sorts error texts into recovery kinds.
// A conflict-marker text is a file to repair, so it is a parse failure.
std::string classify(std::string message) {
  // Only ASCII bytes are lowered. Bytes from 0x80 up belong to UTF-8 sequences and must stay as
  // they are for the Chinese words below to match. The unsigned char keeps them from reaching
  // tolower as negative values.
  std::string m;
  for (unsigned char c : message) m += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  if (m.find("conflict marker") != std::string::npos) return "parse";
  // Matches substrings, not whole words, so "lock" is also found in "locked".
  auto any = [&](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return m.find(w) != std::string::npos; });
  };
  // Goes before the parse words, because the MissingFrontmatter message holds both "not a mirl.md
  // task file" and "frontmatter".
  if (any({"no project", "not a mirl.md task file", "not task file", "未打开"})) return "no_project";
  // Goes before the lock words: "optimistic lock failed: ... rebase required" contains "lock", but
  // the remedy is to read the file again, not to wait.
  if (any({"rebase", "conflict", "外部更新"})) return "conflict";
  // The lock timeout message says "timed out", which is not "timeout"; it is "advisory lock" that
  // brings it here.
  if (any({"lock", "timeout", "busy"})) return "locked";
  if (any({"parse", "marker", "frontmatter"})) return "parse";
  return "unknown";
}

TEST(CoreError, InterfaceClassifiesFixedTexts) {
  struct Case {
    CoreError error;
    const char* kind;
  };
  // The error kind alone does not decide the outcome. invalid_line_error gives "parse" when its
  // text speaks of a marker or the frontmatter, and "unknown" for "note text is empty", where none
  // of the words occur.
  const Case cases[] = {
      {CoreError::simple(ErrorKind::MissingFrontmatter), "no_project"},
      {CoreError::simple(ErrorKind::NoProject), "no_project"},
      {CoreError::conflict_marker(7), "parse"},
      {CoreError::simple(ErrorKind::OptimisticLock), "conflict"},
      {CoreError::lock_timeout("/p/.MIRL.md.lock", 2000), "locked"},
      {CoreError::with_text(ErrorKind::InvalidFrontmatter, "missing field `mirl-spec`"), "parse"},
      {CoreError::with_text(ErrorKind::InvalidFrontmatter, "mirl-spec must be a positive integer"), "parse"},
      {invalid_line_error("marker outside a source line"), "parse"},
      {invalid_line_error("note text must not contain HTML comment markers"), "parse"},
      {invalid_line_error("task body must not contain HTML comment markers"), "parse"},
      {invalid_line_error("暂不支持保真修改行内 YAML 映射；请使用块式 frontmatter。"), "parse"},
      {invalid_line_error("multiple stable IDs on one task"), "unknown"},
      {invalid_line_error("note text is empty"), "unknown"},
      {CoreError::sqlite("database is locked"), "locked"},
      {CoreError::simple(ErrorKind::InvalidUtf8), "unknown"},
      {CoreError::with_text(ErrorKind::TaskNotFound, "abc123"), "unknown"},
      {CoreError::simple(ErrorKind::EditRangesOverlap), "unknown"},
      {CoreError::write_validation({3, 4}, {3}), "unknown"},
      {CoreError::simple(ErrorKind::DigestConfirmationRequired), "unknown"},
  };
  for (const auto& c : cases) {
    std::string msg = fmt_core_error(c.error);
    EXPECT_EQ(classify(msg), c.kind) << msg;
  }
  // Upper-case input shows that the message is lowered before the search; without "marker" after
  // it, "conflict" stays a conflict.
  EXPECT_EQ(classify("MERGE CONFLICT in x"), "conflict");
  EXPECT_EQ(classify("NO PROJECT IS OPEN"), "no_project");
  EXPECT_EQ(classify(""), "unknown");
}

}  // namespace
}  // namespace mirl
