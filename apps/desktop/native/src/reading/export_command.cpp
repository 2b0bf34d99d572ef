/*
 * Connects the export command to an exporter. The handler refuses a blank folder first and a
 * missing library next, then passes the call's arguments on and answers with the export's path,
 * folder and image count as JSON. Errors of the exporter come back as text.
 */
#include "reading/export_command.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib/startup.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "util/text.hpp"

namespace mirl::desktop::reading_export {

void serialize_article_export(json::Writer& w, const reading::ArticleExport& e) {
  w.begin_object();
  w.key("path").string(e.path);
  w.key("dir").string(e.dir);
  w.key("images").uinteger(e.images);
  w.end_object();
}

void route_reading_export_commands(commands::Dispatcher& dispatcher, ArticleExporter exporter) {
  // Spawned: this runs on the pool, and a throw answers "另存为任务中断：" and its text.
  dispatcher.route("reading_export_article", [exporter = std::move(exporter)](commands::Call& call)
                                                 -> commands::Reply {
    const std::string& dir = call.string("dir");
    // Trimming serves only this test: a folder of spaces is refused, while any other goes to the
    // exporter with its spaces intact.
    if (text::trim_white_space(dir).empty()) return std::unexpected(std::string(kEmptyExportDir));
    const auto& state = call.state<ReadingState>(commands::StateKind::Reading);
    if (!state.store) return std::unexpected(std::string(kReadingUnavailable));
    // A copy, unchanged: an export downloads without the image proxy.
    const reading::ReadingStore store = *state.store;
    // A missing prefix or suffix counts as empty. Both are kept in locals because the exporter
    // takes views of them.
    const std::string prefix = call.opt_string("prefix").value_or("");
    const std::string suffix = call.opt_string("suffix").value_or("");
    auto done = exporter(store, call.string("id"), call.format("format"), std::filesystem::path(dir), prefix, suffix);
    if (!done) return std::unexpected(fmt_core_error(done.error()));
    std::string out;
    json::Writer w(out);
    serialize_article_export(w, *done);
    return out;
  });
}

}  // namespace mirl::desktop::reading_export
