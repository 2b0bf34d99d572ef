#include "commands/session_commands.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "commands/board_json.hpp"
#include "commands/workspace_commands.hpp"
#include "mirl/session.hpp"
#include "mirl/workspace.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace fs = std::filesystem;
namespace se = mirl::session;

namespace {

// The registered project's folder as stored; whether it exists is the
// session operation's to find out.
std::expected<fs::path, std::string> project_root(Call& c) {
  auto folder = registry_folder(c);
  if (!folder) return std::unexpected(folder.error());
  return workspace::find_registered_project(*folder, c.string("projectId"));
}

Reply reply_session(Result<se::WorkSession> r) {
  return reply_with(core_error_text(std::move(r)), se::serialize_work_session);
}

}  // namespace

void route_session_commands(Dispatcher& d, std::shared_ptr<const Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();

  d.route("session_list", [](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_with(core_error_text(se::list_sessions(*root)),
                      [](json::Writer& w, const std::vector<se::WorkSession>& all) {
                        w.begin_array();
                        for (const auto& s : all) se::serialize_work_session(w, s);
                        w.end_array();
                      });
  });
  d.route("session_begin", [clock](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_session(se::begin_session(*root, c.string("goal"), *clock));
  });
  d.route("session_interrupt", [clock](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_session(se::interrupt_session(*root, *clock));
  });
  d.route("session_resume", [](Call& c) -> Reply {
    auto root = project_root(c);
    if (!root) return std::unexpected(root.error());
    return reply_with(core_error_text(se::resume_session(*root)), se::serialize_session_resume);
  });
}

}  // namespace mirl::desktop::commands
