#pragma once
// The reading commands that wait on the network, the disk or the database:
// each runs its one store operation as the spawned handler's body, on the
// command pool, and answers its detail. With the parse queue's three, all are
// routed by route_reading_job_commands.

#include <functional>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop::reading_jobs {

// reading_add, reading_refetch, reading_import_file, reading_note_append,
// reading_import_browser, reading_quick_add, reading_retry_parse and
// reading_resume_pending.
void route_reading_job_commands(commands::Dispatcher& dispatcher);

// For tests: called in every job with its command's name (a background
// parse: "background_parse") and the store it was handed, just before the
// store operation; a throw there is the job's failure. Empty: nothing.
using JobProbe = std::function<void(std::string_view job, const reading::ReadingStore& store)>;
void set_job_probe(JobProbe probe);
void probe_job(std::string_view job, const reading::ReadingStore& store);

}  // namespace mirl::desktop::reading_jobs
