/*
 * Routes the contract check, the alignment review and the alignment prompt. The first two work on
 * the application state, while the prompt is text built into the program and needs no state.
 */
#include "commands/contract_commands.hpp"

#include "commands/board_json.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "mirl/project_contract.hpp"
#include "project_service.hpp"

namespace mirl::desktop::commands {

namespace {

constexpr unsigned char kAlignmentPrompt[] = {
#include "alignment_prompt.inc"
};

}  // namespace

// The length comes from the array's size, so no terminating zero is needed. The view points at
// static storage and stays valid for the whole run.
std::string_view alignment_prompt_text() {
  return {reinterpret_cast<const char*>(kAlignmentPrompt), sizeof kAlignmentPrompt};
}

void route_contract_commands(Dispatcher& d) {
  d.route("contract_check", [](Call& c) -> Reply {
    auto report = check_project_contract(c.state<AppState>(StateKind::App));
    if (!report) return std::unexpected(report.error());
    return project_contract::contract_report_json(*report);
  });
  d.route("alignment_review", [](Call& c) -> Reply {
    return reply_with(review_alignment_reply(c.state<AppState>(StateKind::App), c.string("raw"), c.opt_string("sourcePath")),
                      prompt::write_alignment_review);
  });
  // Replies are JSON text, so the prompt goes out as a quoted string.
  d.route("alignment_prompt", [](Call&) -> Reply { return json::quoted(alignment_prompt_text()); });
}

}  // namespace mirl::desktop::commands
