/*
 * Appends reading records to a string as compact JSON, through json::Writer. A record's Writer
 * form writes one complete value or member, so that larger records can nest it; a string form puts
 * a Writer round the output and calls the Writer form. Article members are written by one shared
 * helper, which keeps the summary and the detail in step. The detail and the list, which can grow
 * long, estimate their size and reserve it before the first write.
 */
#include "reading/records_json.hpp"

namespace mirl::desktop {

namespace {

// The caller writes the key first, and this supplies its value in either case, so the key is never
// left without one. Presence decides, not the number: a stored 0 is written as 0, and null means
// that no value is set.
void optional_i64(json::Writer& w, const std::optional<std::int64_t>& v) {
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}

// The summary's members, shared by the summary and the detail.
void article_members(json::Writer& w, const reading::ReadingArticle& a) {
  // No object is opened or closed here: the caller does both, which lets the detail add its own
  // keys after these. The first 19 keys stand in the same order as kArticleFields in
  // server_json.cpp; keep the two in step.
  w.key("id").string(a.id);
  w.key("url").string(a.url);
  w.key("title").string(a.title);
  w.key("site_name").string(a.site_name);
  w.key("excerpt").string(a.excerpt);
  w.key("byline").optional_string(a.byline);
  w.key("cover_path").optional_string(a.cover_path);
  w.key("word_count").uinteger(a.word_count);
  w.key("reading_minutes").uinteger(a.reading_minutes);
  w.key("added_at").integer(a.added_at);
  w.key("last_opened_at");
  optional_i64(w, a.last_opened_at);
  w.key("progress_percent").uinteger(a.progress_percent);
  w.key("progress_anchor").optional_string(a.progress_anchor);
  w.key("read_at");
  optional_i64(w, a.read_at);
  w.key("annotation_count").uinteger(a.annotation_count);
  w.key("parse_status").string(a.parse_status);
  w.key("parse_error").string(a.parse_error);
  w.key("kind").string(a.kind);
  w.key("updated_at");
  optional_i64(w, a.updated_at);
  // Only on a note that was made a task, so every other record reads as before.
  if (a.triaged_to) w.key("triaged_to").string(*a.triaged_to);
}

// A summary runs to a few hundred bytes besides its texts.
std::size_t article_room(const reading::ReadingArticle& a) {
  // An estimate for reserve, so a low result costs a reallocation and not a wrong output. The 400
  // stands for key names, numbers, punctuation and the short parse_status and kind; texts adding
  // up to 600 bytes give 1000. The 16 is exactly what the optional last member adds round its
  // text: a comma, the quoted key (12), a colon and two quotes.
  return 400 + a.id.size() + a.url.size() + a.title.size() + a.site_name.size() + a.excerpt.size() +
         (a.byline ? a.byline->size() : 0) + (a.cover_path ? a.cover_path->size() : 0) +
         (a.progress_anchor ? a.progress_anchor->size() : 0) + a.parse_error.size() +
         (a.triaged_to ? a.triaged_to->size() + 16 : 0);
}

}  // namespace

void serialize_reading_article(json::Writer& w, const reading::ReadingArticle& a) {
  w.begin_object();
  article_members(w, a);
  w.end_object();
}

void serialize_reading_article(std::string& out, const reading::ReadingArticle& a) {
  json::Writer w(out);
  serialize_reading_article(w, a);
}

void serialize_reading_annotation(json::Writer& w, const reading::ReadingAnnotation& a) {
  w.begin_object();
  w.key("id").string(a.id);
  w.key("article_id").string(a.article_id);
  w.key("quote").string(a.quote);
  w.key("start").uinteger(a.start);
  w.key("end").uinteger(a.end);
  w.key("note").string(a.note);
  w.key("created_at").integer(a.created_at);
  w.key("updated_at").integer(a.updated_at);
  w.end_object();
}

void serialize_reading_annotation(std::string& out, const reading::ReadingAnnotation& a) {
  json::Writer w(out);
  serialize_reading_annotation(w, a);
}

// Writes its own key, so it must be called while an object is open. An empty list still gives the
// key with an empty array, not null.
void serialize_reading_link(json::Writer& w, std::string_view key, const std::vector<reading::ReadingLink>& links) {
  w.key(key).begin_array();
  for (const auto& link : links) {
    w.begin_object();
    w.key("reference").string(link.reference);
    w.key("label").string(link.label);
    w.key("created_at").integer(link.created_at);
    w.end_object();
  }
  w.end_array();
}

void serialize_article_detail(json::Writer& w, const reading::ReadingArticleDetail& d) {
  w.begin_object();
  // The article's members lie flat beside the detail's own, not in an object of their own;
  // parse_article_detail expects the same layout.
  article_members(w, d.article);
  w.key("content_html").string(d.content_html);
  w.key("markdown").optional_string(d.markdown);
  w.key("image_dir").string(d.image_dir);
  w.key("annotations").begin_array();
  for (const auto& a : d.annotations) serialize_reading_annotation(w, a);
  w.end_array();
  const auto& c = d.context;
  // The context is a nested object, which keeps its parse_status apart from the article's key of
  // the same name.
  w.key("context").begin_object();
  w.key("saved_reason").string(c.saved_reason);
  w.key("focus_questions").string(c.focus_questions);
  w.key("revisit_condition").string(c.revisit_condition);
  w.key("personal_notes").string(c.personal_notes);
  w.key("revisit_type").string(c.revisit_type);
  w.key("parse_status").string(c.parse_status);
  serialize_reading_link(w, "project_links", c.project_links);
  serialize_reading_link(w, "task_links", c.task_links);
  w.end_object();
  w.end_object();
}

void serialize_article_detail(std::string& out, const reading::ReadingArticleDetail& d) {
  // The content dominates; escapes seldom add more than a little.
  std::size_t room = article_room(d.article) + d.content_html.size() + (d.markdown ? d.markdown->size() : 0) + 512;
  // The 200 covers an annotation's two ids, its numbers and its key names; the quote and the note
  // are counted in full.
  for (const auto& a : d.annotations) room += 200 + a.quote.size() + a.note.size();
  // reserve takes a total capacity, so what is already in the string counts too: with 1000 bytes
  // present and room for 5000, it asks for 6000.
  out.reserve(out.size() + room);
  json::Writer w(out);
  serialize_article_detail(w, d);
}

void serialize_reading_list(std::string& out, const std::vector<reading::ReadingArticle>& articles) {
  // The two brackets, which are also the whole output for an empty list.
  std::size_t room = 2;
  for (const auto& a : articles) room += article_room(a);
  out.reserve(out.size() + room);
  json::Writer w(out);
  w.begin_array();
  for (const auto& a : articles) serialize_reading_article(w, a);
  w.end_array();
}

}  // namespace mirl::desktop
