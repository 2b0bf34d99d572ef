/*
 * Exposes the reading library as commands: a handler pulls its arguments from the Call, passes
 * them to one run_ function and hands the result to a small reply helper. The helpers differ in
 * what they write on success: a full article detail, an article summary, a plain text or null.
 * Errors pass through as they are. Routing ends with the capture commands, which share ownership
 * of a CaptureService instead of looking state up per call.
 */
#include "commands/reading_commands.hpp"

#include <iostream>

#include "commands/board_json.hpp"
#include "commands/capture_commands.hpp"
#include "lib/states.hpp"
#include "reading/bodies.hpp"
#include "reading/captures.hpp"
#include "reading/records_json.hpp"

namespace mirl::desktop::commands {

namespace {

using reading::AnnotationPayload;
using reading::ReadingArticle;
using reading::ReadingArticleDetail;
using reading::ReadingContextInput;

// Looks the state up on each call, so no handler has to capture it, and gives it out as const.
const ReadingState& reading_of(const Call& call) { return call.state<ReadingState>(StateKind::Reading); }

Reply detail_reply(BodyResult<ReadingArticleDetail> r) {
  return reply_with(std::move(r), [](json::Writer& w, const ReadingArticleDetail& d) { serialize_article_detail(w, d); });
}

Reply summary_reply(BodyResult<ReadingArticle> r) {
  return reply_with(std::move(r), [](json::Writer& w, const ReadingArticle& a) { serialize_reading_article(w, a); });
}

// A void result has nothing to serialize, so success is answered with the JSON literal null; an
// empty string would not be valid JSON.
Reply null_reply(BodyResult<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::string("null");
}

// The text is written as one JSON string value, not pasted raw into the reply.
Reply text_reply(BodyResult<std::string> r) {
  return reply_with(std::move(r), [](json::Writer& w, const std::string& s) { w.string(s); });
}

}  // namespace

void route_reading_commands(Dispatcher& dispatcher, std::shared_ptr<CaptureService> captures) {
  // The explicit Reply is needed here: one path returns std::unexpected and another a std::string,
  // and a lambda cannot deduce a single type from both. Handlers that only return a helper's Reply
  // can leave it out.
  dispatcher.route("reading_list", [](Call& call) -> Reply {
    auto list = run_reading_list(reading_of(call));
    if (!list) return std::unexpected(std::move(list.error()));
    std::string out;
    serialize_reading_list(out, *list);
    return out;
  });
  dispatcher.route("reading_get",
                   [](Call& call) { return detail_reply(run_reading_get(reading_of(call), call.string("id"))); });
  dispatcher.route("reading_set_read", [](Call& call) {
    return summary_reply(run_reading_set_read(reading_of(call), call.string("id"), call.boolean("read")));
  });
  // No upper bound is put on percent in this handler. The anchor is the one argument in these
  // reading routes that may be absent.
  dispatcher.route("reading_progress", [](Call& call) {
    return summary_reply(
        run_reading_progress(reading_of(call), call.string("id"), call.u32("percent"), call.opt_string("anchor")));
  });
  dispatcher.route("reading_update_context", [](Call& call) {
    return detail_reply(
        run_reading_update_context(reading_of(call), call.string("id"), call.record<ReadingContextInput>("context")));
  });
  dispatcher.route("reading_note_update", [](Call& call) {
    return detail_reply(run_reading_note_update(reading_of(call), call.string("id"), call.string("markdown")));
  });
  dispatcher.route("reading_link_project", [](Call& call) {
    return detail_reply(run_reading_link_project(reading_of(call), call.string("id"), call.string("projectRef"),
                                                 call.string("label")));
  });
  // Unlinking takes no label: the article id and projectRef are enough to name the link.
  dispatcher.route("reading_unlink_project", [](Call& call) {
    return detail_reply(run_reading_unlink_project(reading_of(call), call.string("id"), call.string("projectRef")));
  });
  dispatcher.route("reading_link_task", [](Call& call) {
    return detail_reply(
        run_reading_link_task(reading_of(call), call.string("id"), call.string("taskRef"), call.string("label")));
  });
  dispatcher.route("reading_unlink_task", [](Call& call) {
    return detail_reply(run_reading_unlink_task(reading_of(call), call.string("id"), call.string("taskRef")));
  });
  // The annotation's id and article id travel inside the record, so no separate id argument is
  // read.
  dispatcher.route("reading_annotation_upsert", [](Call& call) {
    return reply_with(run_reading_annotation_upsert(reading_of(call), call.record<AnnotationPayload>("annotation")),
                      [](json::Writer& w, const reading::ReadingAnnotation& a) { serialize_reading_annotation(w, a); });
  });
  dispatcher.route("reading_annotation_delete", [](Call& call) {
    return null_reply(run_reading_annotation_delete(reading_of(call), call.string("id")));
  });
  dispatcher.route("reading_remove",
                   [](Call& call) { return null_reply(run_reading_remove(reading_of(call), call.string("id"))); });
  dispatcher.route("reading_export_reference", [](Call& call) {
    return text_reply(run_reading_export_reference(reading_of(call), call.string("id")));
  });
  // Works from projectRef alone and does not look up the ReadingState, unlike the other reading
  // routes here; std::cerr is passed along as its stream.
  dispatcher.route("reading_export_project_index", [](Call& call) {
    return text_reply(run_reading_export_project_index(call.string("projectRef"), std::cerr));
  });

  // The fallback must be chosen before the move below, so that route_capture_commands receives a
  // service even when the caller gave none.
  if (!captures) captures = std::make_shared<LibraryCaptureService>();
  route_capture_commands(dispatcher, std::move(captures));
}

}  // namespace mirl::desktop::commands
