/*
 * Binds five document commands to library calls over the registry folder. A handler first resolves
 * that folder through registry_folder and answers its error without calling the library; otherwise
 * it makes one library call, passes the result through core_error_text and lets reply_with render
 * it with the serializer named beside it. The lambdas capture nothing, so a request depends only
 * on its Call.
 */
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
    // This return has to come before *folder: dereferencing an expected that holds an error is
    // undefined.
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
  d.route("knowledge_search", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_with(
        core_error_text(kn::search_knowledge_documents(*folder, c.string("projectId"), c.string("query"))),
        kn::serialize_knowledge_hits);
  });
  d.route("knowledge_read", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    // Reading and confirming address a document by documentId alone; no projectId is taken, unlike
    // in scan, list and search.
    return reply_with(core_error_text(kn::read_knowledge_document(*folder, c.string("documentId"))),
                      kn::serialize_knowledge_document_content);
  });
  d.route("knowledge_confirm", [](Call& c) -> Reply {
    auto folder = registry_folder(c);
    if (!folder) return std::unexpected(folder.error());
    return reply_with(
        core_error_text(kn::confirm_knowledge_type(*folder, c.string("documentId"), c.string("logicalType"))),
        kn::serialize_knowledge_document);
  });
}

}  // namespace mirl::desktop::commands
