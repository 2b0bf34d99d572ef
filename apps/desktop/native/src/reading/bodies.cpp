/*
 * Holds the bodies of the reading commands that go straight to the store. A body copies the store
 * handle out of the state, runs its operation on that copy, and turns a core error into text for
 * the caller. Commands whose store call does not return the detail itself, such as linking, make
 * the change first and then load the detail. The project index export is the exception in where
 * its handle comes from: it resolves a new state for the call.
 */
#include "reading/bodies.hpp"

#include <iostream>

#include "lib/startup.hpp"
#include "mirl/reading/export.hpp"
#include "mirl/reading/notes.hpp"

namespace mirl::desktop {

namespace {

using reading::LinkKind;
using reading::ReadingArticleDetail;
using reading::ReadingStore;

// Moves the value out of a core result or formats its error. The void case needs its own branch
// because there is no value to move; if constexpr keeps the other branch from being compiled for
// it.
template <class T>
BodyResult<T> message_of(Result<T> r) {
  if (!r) return std::unexpected(fmt_core_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Runs `op` on a fresh copy of the state's handle.
template <class Op>
auto with_store(const ReadingState& state, Op op) -> decltype(op(std::declval<const ReadingStore&>())) {
  // The copy lives until `op` has returned, so an operation may use the reference freely but must
  // not keep it. A missing store ends here, and `op` is not called.
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  return op(*store);
}

// The change first, then the detail after it; a change that succeeded stays
// when the detail cannot be loaded.
template <class Change>
BodyResult<ReadingArticleDetail> change_then_detail(const ReadingState& state, std::string_view id, Change change) {
  return with_store(state, [&](const ReadingStore& store) -> BodyResult<ReadingArticleDetail> {
    // When the change fails its error is the answer and no detail is loaded, so the caller does
    // not get an unchanged detail that looks like success.
    if (auto done = change(store); !done) return std::unexpected(fmt_core_error(done.error()));
    return message_of(reading::get_article_detail(store, id));
  });
}

}  // namespace

// The one place where the shared state is checked for a store; with_store relies on it, so a
// command body needs no check of its own.
BodyResult<ReadingStore> clone_reading_store(const ReadingState& state) {
  if (!state.store) return std::unexpected(std::string(kReadingUnavailable));
  return *state.store;
}

BodyResult<std::vector<reading::ReadingArticle>> run_reading_list(const ReadingState& state) {
  return with_store(state, [](const ReadingStore& s) { return message_of(reading::list_articles(s)); });
}

// Getting an article also writes: it is marked as opened first, so the detail already reflects
// that. If the marking fails, the whole command fails.
BodyResult<ReadingArticleDetail> run_reading_get(const ReadingState& state, std::string_view id) {
  return change_then_detail(state, id, [&](const ReadingStore& s) { return reading::mark_opened(s, id); });
}

BodyResult<void> run_reading_remove(const ReadingState& state, std::string_view id) {
  return with_store(state, [&](const ReadingStore& s) { return message_of(reading::delete_article(s, id)); });
}

// The percent and the optional anchor go to the store as given; no range is applied in this layer.
BodyResult<reading::ReadingArticle> run_reading_progress(const ReadingState& state, std::string_view id,
                                                         std::uint32_t percent,
                                                         const std::optional<std::string>& anchor) {
  return with_store(state,
                    [&](const ReadingStore& s) { return message_of(reading::set_progress(s, id, percent, anchor)); });
}

BodyResult<reading::ReadingArticle> run_reading_set_read(const ReadingState& state, std::string_view id, bool read) {
  return with_store(state, [&](const ReadingStore& s) { return message_of(reading::set_read(s, id, read)); });
}

// The label is passed only when linking. Unlinking finds the link by article, kind and reference,
// so the same reference text must be used for both.
BodyResult<ReadingArticleDetail> run_reading_link_project(const ReadingState& state, std::string_view id,
                                                          std::string_view project_ref, std::string_view label) {
  return change_then_detail(state, id, [&](const ReadingStore& s) {
    return reading::link_article(s, id, LinkKind::Project, project_ref, label);
  });
}

BodyResult<ReadingArticleDetail> run_reading_unlink_project(const ReadingState& state, std::string_view id,
                                                            std::string_view project_ref) {
  return change_then_detail(state, id, [&](const ReadingStore& s) {
    return reading::unlink_article(s, id, LinkKind::Project, project_ref);
  });
}

// Differs from the project link only in LinkKind::Task. The kind is part of what identifies a
// link, so a task link has to be removed with the task command.
BodyResult<ReadingArticleDetail> run_reading_link_task(const ReadingState& state, std::string_view id,
                                                       std::string_view task_ref, std::string_view label) {
  return change_then_detail(
      state, id, [&](const ReadingStore& s) { return reading::link_article(s, id, LinkKind::Task, task_ref, label); });
}

BodyResult<ReadingArticleDetail> run_reading_unlink_task(const ReadingState& state, std::string_view id,
                                                         std::string_view task_ref) {
  return change_then_detail(
      state, id, [&](const ReadingStore& s) { return reading::unlink_article(s, id, LinkKind::Task, task_ref); });
}

// The store call returns the updated detail itself, so a second load through change_then_detail is
// not needed.
BodyResult<ReadingArticleDetail> run_reading_note_update(const ReadingState& state, std::string_view id,
                                                         std::string_view markdown) {
  return with_store(state, [&](const ReadingStore& s) { return message_of(reading::update_note(s, id, markdown)); });
}

BodyResult<ReadingArticleDetail> run_reading_update_context(const ReadingState& state, std::string_view id,
                                                            const reading::ReadingContextInput& context) {
  return with_store(state,
                    [&](const ReadingStore& s) { return message_of(reading::update_context(s, id, context)); });
}

BodyResult<std::string> run_reading_export_reference(const ReadingState& state, std::string_view id) {
  return with_store(state, [&](const ReadingStore& s) { return message_of(reading::export_reference_note(s, id)); });
}

// The saved annotation is returned, so the caller can take over what the store holds and need not
// rely on what it sent.
BodyResult<reading::ReadingAnnotation> run_reading_annotation_upsert(const ReadingState& state,
                                                                     const reading::AnnotationPayload& annotation) {
  return with_store(state,
                    [&](const ReadingStore& s) { return message_of(reading::upsert_annotation(s, annotation)); });
}

// Takes only the annotation's own ID and no article ID, and answers nothing on success, so a
// caller that shows the article has to refresh it itself.
BodyResult<void> run_reading_annotation_delete(const ReadingState& state, std::string_view annotation_id) {
  return with_store(state,
                    [&](const ReadingStore& s) { return message_of(reading::delete_annotation(s, annotation_id)); });
}

// Takes no state from the caller, so it can run without the application's ReadingState; `err` is
// handed to the code that resolves the store. If that yields no store, with_store answers the same
// unavailable text as for the other commands.
BodyResult<std::string> run_reading_export_project_index(std::string_view project_ref, std::ostream& err) {
  // Must stay a local that outlives the with_store call below, which reads the handle from it.
  const ReadingState fresh = resolve_reading_store(err);
  return with_store(fresh, [&](const ReadingStore& s) {
    return message_of(reading::export_project_reading_index(s, project_ref));
  });
}

}  // namespace mirl::desktop
