#pragma once
// The task file: its records and the parser that reads a text into them.
// Every position is a byte offset into `TaskFile::text`; ranges are
// half-open [start, end).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/yaml.hpp"

namespace mirl::parse {

// ---- format constants ----

inline constexpr std::string_view kDefaultTaskFileName = "MIRL.md";
inline constexpr std::uint64_t kSupportedSpecVersion = 1;
inline constexpr std::string_view kFrontmatterFence = "---";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kStableIdOpen = "<!--t:";
inline constexpr std::string_view kNoteMarkerOpen = "<!--n:";
inline constexpr std::string_view kCommentClose = "-->";
inline constexpr std::string_view kNoteArrow = "\xE2\x86\xB3";  // ↳
inline constexpr std::size_t kMinStableIdLength = 6;
// Writers indent a note line this much deeper than its task.
inline constexpr std::size_t kNoteExtraIndent = 6;

// Token signs as writers write them (no U+FE0F).
inline constexpr std::string_view kDueSign = "\xF0\x9F\x93\x85";       // 📅
inline constexpr std::string_view kDoneDateSign = "\xE2\x9C\x85";      // ✅
inline constexpr std::string_view kEvidenceSign = "\xF0\x9F\x94\x97";  // 🔗
inline constexpr std::string_view kDependencySign = "\xE2\x9B\x94";    // ⛔
inline constexpr std::string_view kReferenceSign = "\xE2\x86\x92";     // →
inline constexpr std::string_view kProgressSign = "\xE2\x97\x90";      // ◐
inline constexpr std::string_view kFailedSign = "\xE2\x9A\xA0";        // ⚠

// What the create command writes: LF, a final break, no BOM.
inline constexpr std::string_view kCanonicalNewFile =
    "---\n"
    "mirl-spec: 1\n"
    "columns:\n"
    "  - {id: todo, name: Todo}\n"
    "  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n"
    "---\n"
    "\n"
    "# Project tasks\n"
    "\n"
    "## Todo\n"
    "\n"
    "## Doing\n"
    "\n"
    "## Done\n";

// ---- records ----

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  bool empty() const { return end == start; }
  std::string_view slice(std::string_view text) const { return text.substr(start, end - start); }
  bool operator==(const ByteRange&) const = default;
};

enum class LineEnding : std::uint8_t { Lf = 0, Crlf = 1, Mixed = 2, None = 3 };

struct TaskRevision {
  std::uint64_t content_hash = 0;
  std::optional<std::filesystem::file_time_type> modified;
  bool operator==(const TaskRevision&) const = default;
};

enum class CompletionPolicy : std::uint8_t { Normal, Strict };

// "Normal" / "Strict".
std::string_view debug_name(CompletionPolicy p);

struct ColumnDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> type;  // "done" marks the done column
  bool operator==(const ColumnDefinition&) const = default;
};

struct FrontmatterData {
  yaml::Value mirl_spec;
  std::vector<ColumnDefinition> columns;
  CompletionPolicy completion_policy = CompletionPolicy::Normal;
  bool operator==(const FrontmatterData&) const = default;
};

struct TaskColumn {
  std::string id;
  std::string name;
  std::optional<std::string> kind;
  ByteRange heading_line_range;  // every line of the heading, last break included
  ByteRange section_range;
  bool operator==(const TaskColumn&) const = default;
};

enum class TokenKind : std::uint8_t {
  StableId,
  Tag,
  Assignee,
  Due,
  DoneDate,
  Priority,
  Order,
  Evidence,
  Dependency,
  Reference,
  Progress,
  Failed,
  Unknown,
};

// A token's kind with its value:
//   value   StableId/Dependency: the ID; Tag, Assignee: the text after the
//           sign; Due/DoneDate/Failed: the date; Evidence: FROM;
//           Reference: TEXT
//   value2  Evidence: TO; Reference: the ID
//   number  Priority (1-4), Order, Progress (1-99)
struct TokenValue {
  TokenKind kind = TokenKind::Unknown;
  std::string value;
  std::string value2;
  std::int64_t number = 0;
  bool operator==(const TokenValue&) const = default;
};

struct TaskToken {
  TokenKind kind = TokenKind::Unknown;
  std::string value;
  std::string value2;
  std::int64_t number = 0;
  std::string text;  // as written, U+FE0F included
  ByteRange range;
  bool operator==(const TaskToken&) const = default;
};

struct TaskNote {
  std::string text;
  std::string indent;
  ByteRange line_range;
  ByteRange line_with_break_range;
  bool operator==(const TaskNote&) const = default;
};

struct Task {
  std::optional<std::size_t> parent;
  std::string body;
  std::string indent;
  std::vector<std::size_t> children;
  std::vector<TaskToken> tokens;
  std::vector<TaskToken> unknown_tokens;
  std::optional<std::string> id;
  std::optional<std::string> column_id;
  std::optional<TaskNote> note;
  std::uint32_t indent_level = 0;
  ByteRange line_range;
  ByteRange line_with_break_range;
  ByteRange checkbox_range;
  ByteRange body_range;
  ByteRange metadata_range;
  char box_char = ' ';
  bool completed = false;
  bool operator==(const Task&) const = default;
};

struct NonstandardCheckbox {
  std::string text;
  std::size_t line = 0;  // 1-based
  ByteRange range;
  bool operator==(const NonstandardCheckbox&) const = default;
};

// The tasks of one parse, shared by every copy of it: a parse is never changed
// once made, and a board command copies a large file's parse several times.
class TaskList {
 public:
  using value_type = Task;
  using size_type = std::size_t;
  using const_reference = const Task&;
  using reference = const Task&;
  using const_iterator = std::vector<Task>::const_iterator;
  using iterator = const_iterator;
  using const_reverse_iterator = std::vector<Task>::const_reverse_iterator;

  TaskList() = default;
  explicit TaskList(std::vector<Task> tasks) : tasks_(std::make_shared<std::vector<Task>>(std::move(tasks))) {}

  const std::vector<Task>& vector() const { return tasks_ ? *tasks_ : none(); }
  operator const std::vector<Task>&() const { return vector(); }

  std::size_t size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  const Task& operator[](std::size_t k) const { return vector()[k]; }
  const Task& at(std::size_t k) const { return vector().at(k); }
  const Task& front() const { return vector().front(); }
  const Task& back() const { return vector().back(); }
  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  const_iterator cbegin() const { return vector().cbegin(); }
  const_iterator cend() const { return vector().cend(); }
  const_reverse_iterator rbegin() const { return vector().rbegin(); }
  const_reverse_iterator rend() const { return vector().rend(); }

  bool operator==(const TaskList& o) const { return tasks_ == o.tasks_ || vector() == o.vector(); }

  // These tasks to change, first copied when another file shares them.
  std::vector<Task>& edit() {
    if (!tasks_) {
      tasks_ = std::make_shared<std::vector<Task>>();
    } else if (tasks_.use_count() > 1) {
      tasks_ = std::make_shared<std::vector<Task>>(*tasks_);
    }
    return *tasks_;
  }

 private:
  static const std::vector<Task>& none() {
    static const std::vector<Task> empty;
    return empty;
  }
  std::shared_ptr<std::vector<Task>> tasks_;  // never changed while shared
};

struct TaskFile {
  std::optional<std::filesystem::path> path;
  std::optional<TaskRevision> revision;
  std::string text;
  FrontmatterData frontmatter;
  yaml::Value frontmatter_value;
  std::string frontmatter_text;
  ByteRange frontmatter_range;
  std::size_t body_start = 0;
  std::vector<TaskColumn> columns;
  TaskList tasks;
  std::vector<NonstandardCheckbox> nonstandard_checkboxes;
  bool has_bom = false;
  bool ends_with_newline = false;
  LineEnding line_ending = LineEnding::None;
  bool operator==(const TaskFile&) const = default;
};

// Where a text came from; both absent for previews and re-parses.
struct TaskOrigin {
  std::optional<std::filesystem::path> path;
  std::optional<TaskRevision> revision;
};

// ---- operations ----

Result<TaskFile> parse_task_file(std::string text, TaskOrigin origin = {});
// parse_task_file's refusals alone, with no file to hand back: a text that
// parses is kept, so the next parse of it is a copy.
Result<void> check_task_file(std::string text);

// One word → its token, or none.
std::optional<TokenValue> classify_task_token(std::string_view word);

// The frontmatter mapping; errors carry the reader's description.
std::expected<FrontmatterData, std::string> frontmatter_from_yaml(const yaml::Value& value);
std::expected<FrontmatterData, std::string> visit_frontmatter_map(const yaml::Value& mapping);
std::expected<std::vector<ColumnDefinition>, std::string> visit_column_definitions(const yaml::Value& value);
std::expected<ColumnDefinition, std::string> visit_column_definition(const yaml::Value& value);

CoreError invalid_frontmatter_error(std::string_view yaml_error);
CoreError spec_not_positive_error();

// YAML rendering, trimmed; "unknown" when not valid UTF-8.
std::string render_yaml_value(const yaml::Value& value);

// Column headings found in the body: a level-2 heading's start, the content
// end of its last line (a setext underline included) and its text.
struct LevelTwoHeading {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// Yields the columns of the headings whose text names a frontmatter column,
// with their heading line and section.
std::vector<TaskColumn> match_column_headings(std::string_view text, const std::vector<LevelTwoHeading>& headings,
                                              const std::vector<ColumnDefinition>& definitions);

}  // namespace mirl::parse
