#pragma once
// The one error type of the core. Its message texts are what the interface sees
// and classifies, so they are fixed per variant.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mirl {

enum class ErrorKind : std::uint8_t {
  Io,
  InvalidUtf8,
  ConflictMarker,
  MissingFrontmatter,
  NoProject,
  UnsupportedSpec,
  InvalidFrontmatter,
  TaskNotFound,
  NoStableId,
  ColumnNotFound,
  InvalidTaskId,
  DuplicateTaskId,
  EditRangesOverlap,
  InvalidEditRange,
  OptimisticLock,
  WriteValidation,
  InvalidLine,
  Sqlite,
  LockTimeout,
  AlreadyExists,
  RandomSource,
  InvalidConfiguration,
  CaptureInboxCorrupt,
  NoHomeDirectory,
  HistoryVersionNotFound,
  HistoryEncode,
  InvalidAlignment,
  InvalidLlmConfig,
  InvalidAiFeedRecord,
  AiFeedCorrupt,
  AiSessionNotFound,
  DigestConfirmationRequired,
  DigestMismatch,
  ReadingNotFound,
  InvalidInput,
  FetchFailed,
  ExtractFailed,
  InvalidAnnotation,
  Rejected,
  WorkspaceNotFound,
  ProjectNotRegistered,
  InvalidWorkspaceRegistry,
  PathAlreadyRegistered,
};

inline constexpr int kErrorKindCount = 43;

// A value, never thrown. Which payload fields are used depends on `kind`:
//   path   Io, LockTimeout, AlreadyExists, InvalidConfiguration,
//          CaptureInboxCorrupt, AiFeedCorrupt
//   text   every variant with a text payload (for Io: the system error text,
//          for Sqlite: the database's text)
//   count  ConflictMarker (line), LockTimeout (ms), HistoryVersionNotFound
//   changed/expected  WriteValidation
struct CoreError {
  ErrorKind kind = ErrorKind::InvalidInput;
  std::string path;
  std::string text;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> changed;
  std::vector<std::uint64_t> expected;

  // Constructors for the variants with payloads.
  static CoreError io(const std::filesystem::path& p, std::error_code ec);
  static CoreError io(const std::filesystem::path& p, std::string_view system_text);
  static CoreError simple(ErrorKind k);  // variants without payload
  static CoreError with_text(ErrorKind k, std::string_view t);
  static CoreError with_path_text(ErrorKind k, const std::filesystem::path& p, std::string_view t);
  static CoreError conflict_marker(std::uint64_t line);
  static CoreError write_validation(std::vector<std::uint64_t> changed, std::vector<std::uint64_t> expected);
  static CoreError lock_timeout(const std::filesystem::path& lock_file, std::uint64_t timeout_ms);
  static CoreError already_exists(const std::filesystem::path& p);
  static CoreError history_version_not_found(std::uint64_t version);
  static CoreError sqlite(std::string_view database_text);

  bool operator==(const CoreError&) const = default;
};

using Error = CoreError;

template <class T>
using Result = std::expected<T, CoreError>;

// The message of the variant with its payload inserted. Never fails.
std::string fmt_core_error(const CoreError& e);

// InvalidLine with a copy of the message.
CoreError invalid_line_error(std::string_view message);

// HistoryEncode: description, plus " at line L column C" when line != 0.
CoreError history_encode_error(std::string_view description, std::uint64_t line = 0, std::uint64_t column = 0);

// Lossy display form of a path (invalid UTF-8 kept byte for byte; callers that
// serialise to JSON replace it there).
std::string display_path(const std::filesystem::path& p);

}  // namespace mirl

// Early return on error: `MIRL_TRY(auto x, expr);` or `MIRL_TRY_VOID(expr);`
#define MIRL_CONCAT_INNER(a, b) a##b
#define MIRL_CONCAT(a, b) MIRL_CONCAT_INNER(a, b)
#define MIRL_TRY_IMPL(tmp, decl, expr)                   \
  auto tmp = (expr);                                     \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
#define MIRL_TRY(decl, expr) MIRL_TRY_IMPL(MIRL_CONCAT(mirl_try_, __LINE__), decl, expr)
#define MIRL_TRY_VOID(expr)                                         \
  do {                                                              \
    auto mirl_try_v = (expr);                                       \
    if (!mirl_try_v) return std::unexpected(std::move(mirl_try_v).error()); \
  } while (0)
