/*
 * Builds the library's error values and turns them into the text a user reads. The factories set a
 * kind plus just the fields that kind needs, and fmt_core_error later picks a sentence by kind and
 * fills it from those fields. Nothing is formatted when the error is made, so callers can still
 * branch on the kind. The fields are shared between kinds: count, for one, holds a line number, a
 * timeout or a history version, so a factory and its case in the switch have to agree on the
 * meaning.
 */
#include "mirl/error.hpp"

#include <fmt/format.h>

namespace mirl {

CoreError CoreError::io(const std::filesystem::path& p, std::error_code ec) {
  // Only the system's wording is kept; the numeric code is dropped here, so later code cannot tell
  // one I/O failure from another except by its text.
  return io(p, ec.message());
}

CoreError CoreError::io(const std::filesystem::path& p, std::string_view system_text) {
  CoreError e;
  e.kind = ErrorKind::Io;
  e.path = display_path(p);
  e.text = std::string(system_text);
  return e;
}

// Suits kinds whose message is a fixed sentence. A kind that prints its text would end in nothing,
// for example "task not found: ".
CoreError CoreError::simple(ErrorKind k) {
  CoreError e;
  e.kind = k;
  return e;
}

// The text is copied, so the caller's view need not outlive the error. The path stays empty, so
// kinds whose message names a file need with_path_text or a factory that sets the path.
CoreError CoreError::with_text(ErrorKind k, std::string_view t) {
  CoreError e;
  e.kind = k;
  e.text = std::string(t);
  return e;
}

// Suits messages that print both fields, such as InvalidConfiguration, CaptureInboxCorrupt and
// AiFeedCorrupt.
CoreError CoreError::with_path_text(ErrorKind k, const std::filesystem::path& p, std::string_view t) {
  CoreError e;
  e.kind = k;
  e.path = display_path(p);
  e.text = std::string(t);
  return e;
}

CoreError CoreError::conflict_marker(std::uint64_t line) {
  CoreError e;
  e.kind = ErrorKind::ConflictMarker;
  e.count = line;
  return e;
}

// Both lists are taken by value and moved in, so a caller that gives up its vectors pays for no
// copy. With changed {3, 9} and expected {3} the message reads "changed lines [3, 9] exceeded
// expected lines [3]".
CoreError CoreError::write_validation(std::vector<std::uint64_t> changed, std::vector<std::uint64_t> expected) {
  CoreError e;
  e.kind = ErrorKind::WriteValidation;
  e.changed = std::move(changed);
  e.expected = std::move(expected);
  return e;
}

// The timeout must be in milliseconds, since the message prints the count with "ms" straight after
// it.
CoreError CoreError::lock_timeout(const std::filesystem::path& lock_file, std::uint64_t timeout_ms) {
  CoreError e;
  e.kind = ErrorKind::LockTimeout;
  e.path = display_path(lock_file);
  e.count = timeout_ms;
  return e;
}

CoreError CoreError::already_exists(const std::filesystem::path& p) {
  CoreError e;
  e.kind = ErrorKind::AlreadyExists;
  e.path = display_path(p);
  return e;
}

CoreError CoreError::history_version_not_found(std::uint64_t version) {
  CoreError e;
  e.kind = ErrorKind::HistoryVersionNotFound;
  e.count = version;
  return e;
}

CoreError CoreError::sqlite(std::string_view database_text) {
  return with_text(ErrorKind::Sqlite, database_text);
}

// The path's own characters come back with no quoting and no encoding check, so a message can
// carry bytes that are not valid UTF-8.
std::string display_path(const std::filesystem::path& p) { return p.native(); }

namespace {

// An empty list prints as "[]", which keeps the validation message readable when no lines were
// expected.
std::string line_list(const std::vector<std::uint64_t>& lines) {
  return fmt::format("[{}]", fmt::join(lines, ", "));
}

}  // namespace

std::string fmt_core_error(const CoreError& e) {
  using K = ErrorKind;
  const std::string& t = e.text;
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (e.kind) {
    case K::Io: return fmt::format("I/O error for {}: {}", e.path, t);
    case K::InvalidUtf8: return "file is not valid UTF-8";
    case K::ConflictMarker: return fmt::format("git conflict marker found on line {}; file is read-only", e.count);
    case K::MissingFrontmatter: return "not a MIRL.md task file: missing frontmatter with mirl-spec: 1";
    case K::NoProject: return "no project is open";
    case K::UnsupportedSpec: return fmt::format("unsupported mirl-spec version {}; upgrade required", t);
    case K::InvalidFrontmatter: return fmt::format("invalid frontmatter: {}", t);
    case K::TaskNotFound: return fmt::format("task not found: {}", t);
    case K::NoStableId: return "task has no stable ID; select it by index or assign an ID first";
    case K::ColumnNotFound: return fmt::format("column not found: {}", t);
    case K::InvalidTaskId:
      return fmt::format("invalid task ID `{}`; expected at least 6 lowercase base36 characters", t);
    case K::DuplicateTaskId: return fmt::format("duplicate task ID: {}", t);
    case K::EditRangesOverlap: return "edit ranges overlap";
    case K::InvalidEditRange: return "invalid edit range";
    case K::OptimisticLock: return "optimistic lock failed: file changed since it was read; rebase required";
    case K::WriteValidation:
      return fmt::format("write validation failed: changed lines {} exceeded expected lines {}", line_list(e.changed),
                         line_list(e.expected));
    case K::InvalidLine: return fmt::format("operation would create an invalid task line: {}", t);
    case K::Sqlite: return fmt::format("SQLite projection error: {}", t);
    case K::LockTimeout: return fmt::format("timed out after {}ms waiting for advisory lock {}", e.count, e.path);
    case K::AlreadyExists:
      return fmt::format(
          "{} already exists; use `mirl init --adopt` to take over the existing list and backfill stable IDs (a "
          "restore point is created first)",
          e.path);
    case K::RandomSource: return fmt::format("operating system random source failed: {}", t);
    case K::InvalidConfiguration: return fmt::format("invalid configuration {}: {}", e.path, t);
    case K::CaptureInboxCorrupt: return fmt::format("capture inbox {} is corrupt: {}", e.path, t);
    case K::NoHomeDirectory: return "could not resolve the current user's home directory";
    case K::HistoryVersionNotFound: return fmt::format("history version {} not found", e.count);
    case K::HistoryEncode: return fmt::format("could not encode history entry: {}", t);
    case K::InvalidAlignment: return fmt::format("invalid alignment response: {}", t);
    case K::InvalidLlmConfig: return fmt::format("invalid LLM configuration: {}", t);
    case K::InvalidAiFeedRecord: return fmt::format("invalid ai-feed record: {}", t);
    case K::AiFeedCorrupt: return fmt::format("ai feed store {} is corrupt: {}", e.path, t);
    case K::AiSessionNotFound: return fmt::format("ai session not found: {}", t);
    case K::DigestConfirmationRequired:
      return "此记录需要参数摘要确认；先用 `mirl ai get` 查看最新参数，再用 --confirm-digest <摘要> 确认";
    case K::DigestMismatch:
      // The text carries the expected digest alone; the rest of the sentence is fixed here.
      return fmt::format("参数摘要不匹配（期望 {}）；记录参数已变化，旧审批失效，请查看最新参数后重新确认", t);
    case K::ReadingNotFound: return fmt::format("阅读记录不存在: {}", t);
    // The text is the whole message for this kind, so whoever raises it has to write a full
    // sentence. The damaged-snapshot error in history.cpp does so.
    case K::InvalidInput: return t;
    case K::FetchFailed: return fmt::format("抓取失败: {}", t);
    case K::ExtractFailed: return fmt::format("无法提取正文: {}", t);
    case K::InvalidAnnotation: return fmt::format("标记无效: {}", t);
    case K::Rejected: return t;
    case K::WorkspaceNotFound: return fmt::format("工作空间不存在: {}", t);
    case K::ProjectNotRegistered: return fmt::format("注册项目不存在: {}", t);
    case K::InvalidWorkspaceRegistry: return fmt::format("工作空间注册表无效: {}", t);
    case K::PathAlreadyRegistered: return fmt::format("路径已被其他项目注册: {}", t);
  }
  // Reached only when the kind matches none of the cases; the bare text is then the best that can
  // be shown.
  return t;
}

CoreError invalid_line_error(std::string_view message) { return CoreError::with_text(ErrorKind::InvalidLine, message); }

CoreError history_encode_error(std::string_view description, std::uint64_t line, std::uint64_t column) {
  if (line == 0) return CoreError::with_text(ErrorKind::HistoryEncode, description);
  return CoreError::with_text(ErrorKind::HistoryEncode, fmt::format("{} at line {} column {}", description, line, column));
}

}  // namespace mirl
