#pragma once
// The bodies of the synchronous reading commands: each checks that the
// library is known, works on its own copy of the handle, runs the library's
// operations in order and hands back the library's message unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/states.hpp"
#include "mirl/reading/records.hpp"

namespace mirl::desktop {

template <class T>
using BodyResult = std::expected<T, std::string>;

// The state's handle, copied for one call; kReadingUnavailable without one.
BodyResult<reading::ReadingStore> clone_reading_store(const ReadingState& state);

BodyResult<std::vector<reading::ReadingArticle>> run_reading_list(const ReadingState& state);
// Stamps the time of opening first, so the detail carries it.
BodyResult<reading::ReadingArticleDetail> run_reading_get(const ReadingState& state, std::string_view id);
BodyResult<void> run_reading_remove(const ReadingState& state, std::string_view id);
BodyResult<reading::ReadingArticle> run_reading_progress(const ReadingState& state, std::string_view id,
                                                         std::uint32_t percent,
                                                         const std::optional<std::string>& anchor);
BodyResult<reading::ReadingArticle> run_reading_set_read(const ReadingState& state, std::string_view id, bool read);
BodyResult<reading::ReadingArticleDetail> run_reading_link_project(const ReadingState& state, std::string_view id,
                                                                   std::string_view project_ref,
                                                                   std::string_view label);
BodyResult<reading::ReadingArticleDetail> run_reading_unlink_project(const ReadingState& state, std::string_view id,
                                                                     std::string_view project_ref);
BodyResult<reading::ReadingArticleDetail> run_reading_link_task(const ReadingState& state, std::string_view id,
                                                                std::string_view task_ref, std::string_view label);
BodyResult<reading::ReadingArticleDetail> run_reading_unlink_task(const ReadingState& state, std::string_view id,
                                                                  std::string_view task_ref);
BodyResult<reading::ReadingArticleDetail> run_reading_note_update(const ReadingState& state, std::string_view id,
                                                                  std::string_view markdown);
BodyResult<reading::ReadingArticleDetail> run_reading_update_context(const ReadingState& state, std::string_view id,
                                                                     const reading::ReadingContextInput& context);
BodyResult<std::string> run_reading_export_reference(const ReadingState& state, std::string_view id);
BodyResult<reading::ReadingAnnotation> run_reading_annotation_upsert(const ReadingState& state,
                                                                     const reading::AnnotationPayload& annotation);
BodyResult<void> run_reading_annotation_delete(const ReadingState& state, std::string_view annotation_id);
// Resolves the library afresh on each call, writing the "unavailable" line to
// `err` each time it cannot.
BodyResult<std::string> run_reading_export_project_index(std::string_view project_ref, std::ostream& err);

}  // namespace mirl::desktop
