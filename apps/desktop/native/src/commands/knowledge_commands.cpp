#include "commands/knowledge_commands.hpp"

#include "commands/board_json.hpp"
#include "commands/workspace_commands.hpp"
#include "mirl/knowledge.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace kn = mirl::knowledge;

void route_knowledge_commands(Dispatcher& d) {
  d.route("knowledge_scan", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_with(core_error_text(kn::scan_knowledge_documents(*folder, c.string("projectId"))),
                      kn::serialize_knowledge_scan_report);
  });
  d.route("knowledge_list", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_with(core_error_text(kn::list_knowledge_documents(*folder, c.string("projectId"))),
                      kn::serialize_knowledge_documents);
  });
}

}  // namespace mirl::desktop::commands
