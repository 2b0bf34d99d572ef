// The session document checks: what would leave the next session without a
// usable starting point.

#include <algorithm>

#include "mirl/session.hpp"
#include "session/files_internal.hpp"
#include "util/text.hpp"

namespace mirl::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoStatusMessage =
    "会话文件缺少可解析的 frontmatter `status` 字段；resume 无法判断生命周期";
constexpr std::string_view kNoGoalMessage =
    "进行中的会话缺少目标（Goal 为空）；`session finish` / `resume` 会产出空上下文";
constexpr std::string_view kNoNextActionsMessage = "最近完成的会话没有 Next Actions；下次会话没有可续接的入口";
constexpr std::string_view kNoSessionsMessage =
    "项目还没有会话记录；`mirl session begin --goal \"…\"` 开始第一个会话";

DocsFinding finding(std::string_view rule, FindingSeverity severity, std::string_view message,
                    std::optional<std::string> path) {
  return DocsFinding{std::string(rule), severity, std::string(message), std::move(path)};
}

// The literal test: a status line with an opening quote somewhere in a file
// that opens a frontmatter.
bool has_readable_status(std::string_view text) {
  // The quoted form is matched exactly: `status: active` without quotes fails, and so does a file
  // whose first line ends in CRLF. The search covers the whole text and does not stop at the end
  // of the frontmatter.
  return text.starts_with("---\n") && text.find("status: \"") != std::string_view::npos;
}

}  // namespace

Result<std::vector<DocsFinding>> check_session_documents(const fs::path& root) {
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  std::vector<DocsFinding> findings;
  std::vector<WorkSession> kept;
  MIRL_TRY(const bool exists, detail::visit_session_files(dir, [&](detail::SessionFileText&& file) {
    // parse_session_file turns a missing status into active, so a file without one has to be
    // caught on the raw text before parsing. Returning here also keeps it out of `kept`, so the
    // later rules do not judge it.
    if (!has_readable_status(file.text)) {
      findings.push_back(finding("VDS001", FindingSeverity::Error, kNoStatusMessage, file.file_name));
      return true;
    }
    WorkSession s = parse_session_file(file.file_name, file.text);
    // A missing Goal heading and a heading with nothing under it both arrive here as an empty
    // goal.
    if (s.status == kStatusActive && text::trim_white_space(s.goal).empty()) {
      findings.push_back(finding("VDS002", FindingSeverity::Error, kNoGoalMessage, file.file_name));
    }
    kept.push_back(std::move(s));
    return true;
  }));
  // Only a missing folder gives this finding; a folder without session files returns an empty
  // list.
  if (!exists) return std::vector{finding("VDS004", FindingSeverity::Info, kNoSessionsMessage, std::nullopt)};

  // Newest start first, so the first completed entry found below is the latest one. A session
  // whose start could not be parsed has 0 and sorts behind those with a positive start.
  std::ranges::stable_sort(kept, std::ranges::greater{}, &WorkSession::started_at);
  const auto latest_completed =
      std::ranges::find_if(kept, [](const WorkSession& s) { return s.status == kStatusCompleted; });
  // Placeholder items are dropped on reading, so a session finished without next actions, which
  // holds only "- （未记录）", counts as empty here.
  if (latest_completed != kept.end() && latest_completed->next_actions.empty()) {
    findings.push_back(finding("VDS003", FindingSeverity::Warning, kNoNextActionsMessage, latest_completed->file_name));
  }
  return findings;
}

}  // namespace mirl::session
