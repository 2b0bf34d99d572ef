#pragma once
// Adopting an unmanaged checklist and setting up a task file's columns: a
// preview that hands out a base hash, then the guarded write.

#include "commands/dispatcher.hpp"
#include "mirl/adoption.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::commands {

void serialize_adoption_preview(json::Writer& w, const project::AdoptionPreview& p);
void serialize_column_setup_options(json::Writer& w, const project::ColumnSetupOptions& o);
void serialize_column_setup_preview(json::Writer& w, const column_setup::ColumnSetupProposal& p);

void route_adoption_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
