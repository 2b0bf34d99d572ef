// The session files as read: folder, names, frontmatter, sections, listing.

#include <algorithm>
#include <system_error>

#include "mirl/io.hpp"
#include "mirl/session.hpp"
#include "session/files_internal.hpp"
#include "util/project_paths.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"
#include "workspace/registry.hpp"

namespace mirl::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFrontmatterOpen = "---\n";

std::string_view line_at(std::string_view text, const text::Line& l) {
  return text.substr(l.start, l.content_end - l.start);
}

// Every trailing ".md" removed.
std::string_view without_md(std::string_view name) {
  while (name.ends_with(".md")) name.remove_suffix(3);
  return name;
}

// The block after "---\n" up to the first "\n---"; empty without the opening.
std::string_view frontmatter_of(std::string_view text) {
  // The match is exact, so a file opening with "---\r\n" has no frontmatter for these readers, and
  // parse_session_file then falls back to its defaults.
  if (!text.starts_with(kFrontmatterOpen)) return {};
  std::string_view rest = text.substr(kFrontmatterOpen.size());
  // For "---\nstatus: \"active\"\n---\n" this yields the single line `status: "active"`. Without a
  // closing line, the rest of the file is taken as frontmatter.
  const std::size_t end = rest.find("\n---");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// A line scan of its own: an empty value and "null" both mean not finished.
std::optional<std::int64_t> finished_at_of(std::string_view frontmatter) {
  constexpr std::string_view kPrefix = "finished_at: ";
  const text::LineIndex lines(frontmatter);
  for (const text::Line& l : lines.lines()) {
    const std::string_view line = text::trim_white_space(line_at(frontmatter, l));
    if (!line.starts_with(kPrefix)) continue;
    const std::string_view value = detail::unquoted_value(line.substr(kPrefix.size()));
    // The first finished_at line decides: an empty or null value ends the scan, and later lines
    // are not consulted.
    if (value.empty() || value == "null") return std::nullopt;
    return text::parse_i64(value);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

Result<bool> visit_session_files(const fs::path& dir, const std::function<bool(SessionFileText&&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing folder is an answer, not an error, so callers can tell "no sessions yet" from a
  // folder that cannot be listed.
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return std::unexpected(CoreError::io(dir, ec));
  // An entry the listing cannot give ends the walk like the folder's end.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // The comparison is case-sensitive: "a.MD" is passed over.
    if (path.extension() != ".md") continue;
    // Regular files within the bound only, so a FIFO or a device cannot hang the walk.
    auto read = io::read_file_with_revision(path, kSessionFileReadLimit);
    // An oversized, unreadable or non-UTF-8 file is skipped silently, so one bad file does not
    // stop the walk or fail the caller.
    if (!read || !text::is_valid_utf8(read->bytes)) continue;
    SessionFileText file{path, util::utf8_lossy(path.filename().native()), std::move(read->bytes)};
    if (!visit(std::move(file))) break;
  }
  return true;
}

// Takes the first file in listing order that holds the active status line, and stops the walk
// there. With several active files, which one is found depends on the folder's order, not on the
// start time.
Result<std::optional<ActiveFile>> find_active_file(const fs::path& dir) {
  std::optional<ActiveFile> found;
  MIRL_TRY_VOID(visit_session_files(dir, [&](SessionFileText&& file) {
    // The raw text is searched instead of the parsed status, so a file that parse_session_file
    // calls active merely for lack of a status is not picked up. The literal has to stay in step
    // with the line render_session_begin writes.
    if (file.text.find("status: \"active\"") == std::string::npos) return true;
    std::string_view number = without_md(file.file_name);
    while (number.starts_with("s-")) number.remove_prefix(2);
    // The start comes from the file name, not the frontmatter: "s-1700.md" loses ".md" and "s-"
    // and gives 1700. A name that is not a number gives 0.
    ActiveSession active;
    active.started_at = text::parse_i64(number).value_or(0);
    active.goal = session_section_text(file.text, "Goal").value_or("");
    // `number` is a view into this name, so the move must come after it has been parsed.
    active.file_name = std::move(file.file_name);
    found = ActiveFile{std::move(active), std::move(file.path)};
    return false;
  }));
  return found;
}

Result<std::vector<ListedSession>> list_session_files(const fs::path& root) {
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  std::vector<ListedSession> out;
  MIRL_TRY_VOID(visit_session_files(dir, [&](SessionFileText&& file) {
    out.push_back(ListedSession{parse_session_file(file.file_name, file.text), std::move(file.path)});
    return true;
  }));
  // The walk follows the folder's order, which is not by time, so the newest-first order is made
  // here; equal starts keep their listing order.
  std::ranges::stable_sort(out, std::ranges::greater{}, [](const ListedSession& l) { return l.session.started_at; });
  return out;
}

// The id and the start are both written from started_at, so an id that differed in the old
// frontmatter is not carried over. The text ends after the blank line under the Goal heading; the
// caller appends the goal and then its own blank line.
std::string ended_session_head(std::string_view status, std::int64_t started_at, std::int64_t finished_at) {
  const std::string n = millis_text(started_at);
  std::string out;
  out += "---\n";
  out += "session_id: \"" + n + "\"\n";
  out += "status: \"" + std::string(status) + "\"\n";
  out += "started_at: \"" + n + "\"\n";
  out += "finished_at: \"" + millis_text(finished_at) + "\"\n";
  out += "---\n\n# Session Summary\n\n## Goal\n\n";
  return out;
}

Result<void> rewrite_session_file(const fs::path& path, std::string_view text) {
  auto written = io::write_atomic(path, text);
  if (!written) {
    CoreError e = std::move(written).error();
    // The error may carry another path, so an I/O failure is rebuilt with the session file's path
    // and its text kept. Other kinds pass through unchanged.
    if (e.kind == ErrorKind::Io) e = CoreError::io(path, e.text);
    return std::unexpected(std::move(e));
  }
  // Another writer that does not take the lock (an editor, the companion
  // tool) may have replaced it meanwhile.
  auto read = io::read_file_with_revision(path);
  // The comparison is byte for byte, and a file that cannot be read back is reported the same way
  // as one with other content. An error here therefore does not mean that the old text is still in
  // place.
  if (!read || read->bytes != text) return std::unexpected(CoreError::io(path, "file changed while it was written"));
  return {};
}

Result<io::AdvisoryLock> lock_sessions(const fs::path& dir) { return io::lock_advisory(dir, io::kAdvisoryLockTimeout); }

}  // namespace detail

// Checks the root and the links on the way, but not that the sessions folder exists: before the
// first session the path is returned all the same, and visit_session_files answers false for it.
Result<fs::path> sessions_dir(const fs::path& root) {
  std::error_code ec;
  // With the error_code overload, a root that cannot be examined is refused as not being a
  // directory instead of throwing.
  if (!fs::is_directory(root, ec)) {
    return std::unexpected(workspace::registry_invalid(util::utf8_lossy(root.native()) + " 不是目录"));
  }
  // A linked ".bresk" or sessions folder would have every session command
  // read and write somewhere else.
  MIRL_TRY_VOID(util::check_folders_inside(root, {".bresk", "sessions"}));
  return root / ".bresk" / "sessions";
}

// Reading does not fail on damaged content; each part has a fallback: start 0, status active, no
// finish time, empty goal and lists. Callers that must tell a missing status from an active one
// have to look at the raw text, as check_session_documents does.
WorkSession parse_session_file(std::string_view file_name, std::string_view text) {
  const std::string_view frontmatter = frontmatter_of(text);
  WorkSession s;
  s.started_at = text::parse_i64(frontmatter_line_value(frontmatter, "started_at")).value_or(0);
  s.status = frontmatter_line_value(frontmatter, "status");
  if (s.status.empty()) s.status = kStatusActive;
  s.finished_at = finished_at_of(frontmatter);
  // Only ".md" is removed, so "s-12.md" gets the id "s-12", while find_active_file also strips the
  // "s-" to reach the number.
  s.id = std::string(without_md(file_name));
  s.goal = session_section_text(text, "Goal").value_or("");
  s.next_actions = session_section_items(text, "Next Actions");
  s.task_ids = session_section_items(text, "Task Links");
  s.file_name = std::string(file_name);
  return s;
}

// Writes no finished_at line, which finished_at_of reads as not finished. The headings are left
// empty, and the section readers treat an empty section like a missing one. A heading renamed here
// must also change where "Goal", "Next Actions" and "Task Links" are looked up.
std::string render_session_begin(const WorkSession& session) {
  std::string out;
  out += "---\n";
  out += "session_id: \"" + session.id + "\"\n";
  out += "status: \"active\"\n";
  out += "started_at: \"" + millis_text(session.started_at) + "\"\n";
  out += "---\n\n# Session Summary\n\n## Goal\n\n";
  out += text::trim_white_space(session.goal);
  out +=
      "\n\n## Completed\n\n## Files Changed\n\n## Decisions\n\n## Validation\n\n"
      "| Command | Result | Evidence |\n|---|---|---|\n\n"
      "## Unresolved\n\n## Next Actions\n\n## Task Links\n\n## Context for Next Session\n";
  return out;
}

Result<std::optional<ActiveSession>> find_active_session(const fs::path& dir) {
  MIRL_TRY(std::optional<detail::ActiveFile> found, detail::find_active_file(dir));
  if (!found) return std::nullopt;
  return std::move(found->session);
}

Result<std::vector<WorkSession>> list_sessions(const fs::path& root) {
  MIRL_TRY(std::vector<detail::ListedSession> listed, detail::list_session_files(root));
  std::vector<WorkSession> out;
  out.reserve(listed.size());
  for (detail::ListedSession& l : listed) out.push_back(std::move(l.session));
  return out;
}

// Finds the first line that, once trimmed, equals the heading exactly, then collects lines up to
// the next "## ". A section holding only white space gives nullopt, just like a missing one.
std::optional<std::string> session_section_text(std::string_view text, std::string_view title) {
  const std::string heading = "## " + std::string(title);
  const text::LineIndex lines(text);
  std::size_t i = 0;
  while (i < lines.size() && text::trim_white_space(line_at(text, lines[i])) != heading) ++i;
  if (i == lines.size()) return std::nullopt;
  std::string body;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = line_at(text, lines[i]);
    // This test is on the untrimmed line, so an indented "## " stays in the body, and so does a
    // "### " subheading, whose third character is not a blank.
    if (line.starts_with("## ")) break;
    body.append(line);
    body.push_back('\n');
  }
  const std::string_view trimmed = text::trim_white_space(body);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> session_section_items(std::string_view text, std::string_view title) {
  std::vector<std::string> items;
  const std::optional<std::string> section = session_section_text(text, title);
  if (!section) return items;
  const text::LineIndex lines(*section);
  for (const text::Line& l : lines.lines()) {
    const std::string_view line = text::trim_white_space(line_at(*section, l));
    // Lines are trimmed before the test, so an empty bullet "- " has become "-" and is not an
    // item. Plain text and "* " bullets are passed over too: "- a\nnote\n- b" gives "a" and "b".
    if (!line.starts_with("- ")) continue;
    const std::string_view item = line.substr(2);
    if (item.starts_with("（")) continue;  // a placeholder such as "（未记录）"
    items.emplace_back(item);
  }
  return items;
}

std::string millis_text(std::int64_t ms) { return std::to_string(ms); }

}  // namespace mirl::session
