#pragma once
// JSON forms of the reading records. Towards the interface they are written
// compact, every key present in a fixed order, null for a missing value; from
// the reading server they are read strictly and all or nothing: a repeated
// known key, a missing required key, a wrong type or an integer outside its
// width refuses the whole record. Diagnostics are for logs, never shown.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/json.hpp"
#include "mirl/reading/records.hpp"

namespace mirl::desktop {

// ---- Writers (records_json.cpp): append, cannot fail ----------------------

// 19 keys.
void serialize_reading_article(json::Writer& w, const reading::ReadingArticle& a);
void serialize_reading_article(std::string& out, const reading::ReadingArticle& a);
// 8 keys; the note is always a string.
void serialize_reading_annotation(json::Writer& w, const reading::ReadingAnnotation& a);
void serialize_reading_annotation(std::string& out, const reading::ReadingAnnotation& a);
// The 19 summary keys, then content_html, markdown, image_dir, annotations and
// context (8 keys).
void serialize_article_detail(json::Writer& w, const reading::ReadingArticleDetail& d);
void serialize_article_detail(std::string& out, const reading::ReadingArticleDetail& d);
// One member of an open object: `key` ("project_links" or "task_links") and
// the array of the links.
void serialize_reading_link(json::Writer& w, std::string_view key, const std::vector<reading::ReadingLink>& links);
// "[", the summaries joined by ",", "]".
void serialize_reading_list(std::string& out, const std::vector<reading::ReadingArticle>& articles);

// ---- Readers (server_json.cpp) ---------------------------------------------

template <class T>
using RecordJson = std::expected<T, std::string>;

// An object, or an array of 15 to 19 values in key order.
RecordJson<reading::ReadingArticle> parse_reading_article(const json::Value& v);
// An array (possibly empty); each element an object or an array of exactly 3.
RecordJson<std::vector<reading::ReadingLink>> parse_reading_link(const json::Value& v);
// One object and nothing but white space after it.
RecordJson<reading::ReadingArticleDetail> parse_article_detail(std::string_view body);
// The value under "articles": an array of summaries.
RecordJson<std::vector<reading::ReadingArticle>> parse_server_list(const json::Value& articles);
// A whole list body: an object with "articles" exactly once, or an array whose
// only element is that list.
RecordJson<std::vector<reading::ReadingArticle>> parse_server_list_body(std::string_view body);

}  // namespace mirl::desktop
