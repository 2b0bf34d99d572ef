#pragma once
// What the session operations share beyond the public readers: the walk over
// a sessions folder that keeps each file's raw path, so a name that is not
// UTF-8 is still read and rewritten as itself.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io.hpp"
#include "mirl/session.hpp"

namespace mirl::session::detail {

// One session file of the folder, read as UTF-8 text.
struct SessionFileText {
  std::filesystem::path path;  // raw bytes
  std::string file_name;       // U+FFFD for bytes that are not UTF-8
  std::string text;
};

// Calls `visit` for every entry with the extension "md" that reads as UTF-8
// text, in the folder's listing order, until it answers false; entries that
// cannot be read are skipped. False when the folder does not exist; the I/O
// error for the folder when it cannot be listed.
Result<bool> visit_session_files(const std::filesystem::path& dir,
                                 const std::function<bool(SessionFileText&&)>& visit);

struct ActiveFile {
  ActiveSession session;
  std::filesystem::path path;
};
Result<std::optional<ActiveFile>> find_active_file(const std::filesystem::path& dir);

struct ListedSession {
  WorkSession session;
  std::filesystem::path path;
};
// list_sessions with each file's raw path.
Result<std::vector<ListedSession>> list_session_files(const std::filesystem::path& root);

// The head of a session file that finish or interrupt rewrote: the
// frontmatter with the digits of the start, then the title and the goal's
// heading, up to where the goal's text goes.
std::string ended_session_head(std::string_view status, std::int64_t started_at, std::int64_t finished_at);

// Replaces the session file as a whole, so a failed write leaves it as it
// was; the error names the file, not the temporary one. The file is read
// back: success means the text is what the file holds.
Result<void> rewrite_session_file(const std::filesystem::path& path, std::string_view text);

// The lock that begin, finish, interrupt and resume of one sessions folder
// share, so one of them runs at a time across windows and processes. Taken
// only on a folder that exists.
Result<io::AdvisoryLock> lock_sessions(const std::filesystem::path& dir);

// Trimmed, then every double quote at both ends removed.
std::string_view unquoted_value(std::string_view value);

}  // namespace mirl::session::detail
