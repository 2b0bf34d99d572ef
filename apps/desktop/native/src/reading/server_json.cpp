// Strict readers of the reading server's article list and article details.
// Each record is read from the parsed value through a table of its known keys:
// a known key may appear once (null counts as given), any other key is
// skipped however often it appears, and a default fills only an absent key.

#include <cstdint>
#include <span>

#include "mirl/reading/export_helpers.hpp"
#include "reading/records_json.hpp"

namespace mirl::desktop {

namespace {

using json::Value;
using reading::ReadingAnnotation;
using reading::ReadingArticle;
using reading::ReadingArticleDetail;
using reading::ReadingContext;
using reading::ReadingLink;

using Step = RecordJson<void>;

// The unexpected value converts to a RecordJson of whatever type the caller returns, so one helper
// serves the field steps and the record readers.
std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// Each level puts its own place in front as the error travels outward, so the message reads as a
// path. A bad label in the second project link of a detail comes out as "context: project_links:
// [1]: label: " and then the cause.
std::unexpected<std::string> refuse_at(std::string_view where, std::string message) {
  std::string out(where);
  out += ": ";
  out += message;
  return std::unexpected(std::move(out));
}

// ---- Values of one key -------------------------------------------------------

Step text(const Value& v, std::string& slot) {
  // Null is refused here like any other non-string, so a field read this way may be absent at
  // most, never null. On refusal the slot keeps its earlier value.
  if (!v.is_string()) return refuse(json::invalid_type(v, "a string"));
  slot = v.as_string();
  return {};
}

// Null clears the slot, while an empty string is stored as a present value; the two stay distinct.
Step optional_text(const Value& v, std::optional<std::string>& slot) {
  if (v.is_null()) {
    slot.reset();
    return {};
  }
  if (!v.is_string()) return refuse(json::invalid_type(v, "a string or null"));
  slot = v.as_string();
  return {};
}

// The width check is read_u32's, and its message is passed on. The slot is written after success,
// so no cut-off number can land in it.
Step u32(const Value& v, std::uint32_t& slot) {
  auto r = json::read_u32(v);
  if (!r) return refuse(std::move(r).error());
  slot = *r;
  return {};
}

Step i64(const Value& v, std::int64_t& slot) {
  auto r = json::read_i64(v);
  if (!r) return refuse(std::move(r).error());
  slot = *r;
  return {};
}

Step optional_i64(const Value& v, std::optional<std::int64_t>& slot) {
  if (v.is_null()) {
    slot.reset();
    return {};
  }
  // Read into a local first, so that a refused number leaves the optional as it was.
  std::int64_t i = 0;
  if (auto r = i64(v, i); !r) return r;
  slot = i;
  return {};
}

// ---- Key tables --------------------------------------------------------------

template <class Record>
struct Field {
  // A row's place in the table carries meaning: it is the field's bit in `seen` and its position
  // in the array form. Moving a row therefore changes what the array form accepts and which bit
  // the defaults test.
  std::string_view key;
  // Tested for the object form alone; the array form relies on its minimum length instead.
  bool required;
  // A plain function pointer, so the table's lambdas must capture nothing and reach the record
  // through the argument.
  Step (*read)(const Value&, Record&);
};

// Reads the member into `record` when its key is in `fields`; false when it is
// not. `seen` has one bit per field, in table order.
template <class Record>
std::expected<bool, std::string> take_member(std::span<const Field<Record>> fields, std::uint32_t& seen,
                                             const Value::Member& m, Record& record) {
  // `seen` has 32 bits, so a table may hold at most 32 fields; a shift by 32 or more is undefined.
  // The search is linear, which is cheap for tables of up to 19 rows.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key != m.first) continue;
    // For a summary's "title", in row 2, the bit is 4.
    const std::uint32_t bit = std::uint32_t{1} << i;
    // The test comes before the read, so a repeated key ends the record and its second value never
    // replaces the first. This holds even where the first value was null.
    if (seen & bit) return refuse(json::duplicate_field(m.first));
    seen |= bit;
    if (auto r = fields[i].read(m.second, record); !r) return refuse_at(m.first, std::move(r).error());
    return true;
  }
  return false;
}

// Call this once the last member has been read, since members may come in any order. The first gap
// in table order is the one reported: for a link with reference and label given, `seen` is 3, bit
// 4 is missing, and the message names created_at.
template <class Record>
Step check_required(std::span<const Field<Record>> fields, std::uint32_t seen) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (std::uint32_t{1} << i))) return refuse(json::missing_field(fields[i].key));
  }
  return {};
}

// The object form: members in any order, unknown keys skipped.
template <class Record>
Step read_object(std::span<const Field<Record>> fields, const Value& v, Record& record, std::uint32_t& seen) {
  for (const auto& m : v.members()) {
    // The condition tests for an error and not for the bool inside: an unknown key gives a
    // successful false and the loop goes on.
    if (auto r = take_member(fields, seen, m, record); !r) return std::unexpected(std::move(r).error());
  }
  return check_required(fields, seen);
}

// The array form: values in table order, between `min` and the table's size;
// the fields left off at the end count as absent.
template <class Record>
Step read_positional(std::span<const Field<Record>> fields, const Value& v, std::size_t min, Record& record,
                     std::uint32_t& seen, std::string_view expected) {
  // The length check stands in for check_required, so `min` must reach past the last required
  // field. Optional fields before that point still need a place, as null: a summary of 15 values
  // includes byline and cover_path. With 16 values parse_status is given too, while parse_error,
  // kind and updated_at count as absent.
  const auto& values = v.as_array();
  if (values.size() < min || values.size() > fields.size()) return refuse(json::invalid_length(values.size(), expected));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = fields[i].read(values[i], record); !r) return refuse_at(fields[i].key, std::move(r).error());
    // Marked as in the object form, so that defaults can be filled in the same way after either
    // one. A position can't repeat, so no duplicate test is needed.
    seen |= std::uint32_t{1} << i;
  }
  return {};
}

// Either form of a record whose first `min` fields are required in both.
template <class Record>
Step read_record(std::span<const Field<Record>> fields, const Value& v, std::size_t min, Record& record,
                 std::uint32_t& seen, std::string_view expected_array, std::string_view expected) {
  // `seen` must come in as zero, or a first key could pass for a repeat and a missing one for
  // given. A value that is neither object nor array, null included, is refused.
  if (v.is_object()) return read_object(fields, v, record, seen);
  if (v.is_array()) return read_positional(fields, v, min, record, seen, expected_array);
  return refuse(json::invalid_type(v, expected));
}

// ---- Summary -----------------------------------------------------------------

constexpr std::size_t kArticleParseStatus = 15;
// Zero-based row numbers in kArticleFields, used for the defaults. They must move along with their
// rows.
constexpr std::size_t kArticleKind = 17;

// The last required field is annotation_count in row 14, hence the minimum of 15 values for the
// array form. "Not required" and "may be null" are separate: byline may be either absent or null,
// but parse_status, parse_error and kind go through text, so they may be left out and yet not be
// null.
constexpr Field<ReadingArticle> kArticleFields[] = {
    {"id", true, [](const Value& v, ReadingArticle& a) { return text(v, a.id); }},
    {"url", true, [](const Value& v, ReadingArticle& a) { return text(v, a.url); }},
    {"title", true, [](const Value& v, ReadingArticle& a) { return text(v, a.title); }},
    {"site_name", true, [](const Value& v, ReadingArticle& a) { return text(v, a.site_name); }},
    {"excerpt", true, [](const Value& v, ReadingArticle& a) { return text(v, a.excerpt); }},
    {"byline", false, [](const Value& v, ReadingArticle& a) { return optional_text(v, a.byline); }},
    {"cover_path", false, [](const Value& v, ReadingArticle& a) { return optional_text(v, a.cover_path); }},
    {"word_count", true, [](const Value& v, ReadingArticle& a) { return u32(v, a.word_count); }},
    {"reading_minutes", true, [](const Value& v, ReadingArticle& a) { return u32(v, a.reading_minutes); }},
    {"added_at", true, [](const Value& v, ReadingArticle& a) { return i64(v, a.added_at); }},
    {"last_opened_at", false, [](const Value& v, ReadingArticle& a) { return optional_i64(v, a.last_opened_at); }},
    {"progress_percent", true, [](const Value& v, ReadingArticle& a) { return u32(v, a.progress_percent); }},
    {"progress_anchor", false, [](const Value& v, ReadingArticle& a) { return optional_text(v, a.progress_anchor); }},
    {"read_at", false, [](const Value& v, ReadingArticle& a) { return optional_i64(v, a.read_at); }},
    {"annotation_count", true, [](const Value& v, ReadingArticle& a) { return u32(v, a.annotation_count); }},
    {"parse_status", false, [](const Value& v, ReadingArticle& a) { return text(v, a.parse_status); }},
    {"parse_error", false, [](const Value& v, ReadingArticle& a) { return text(v, a.parse_error); }},
    {"kind", false, [](const Value& v, ReadingArticle& a) { return text(v, a.kind); }},
    {"updated_at", false, [](const Value& v, ReadingArticle& a) { return optional_i64(v, a.updated_at); }},
};
// Catches a row added or dropped without a look at the row numbers above and the "15 to 19"
// message. It checks the count, not the order.
static_assert(std::size(kArticleFields) == 19);

// Absent optionals are already none and an absent parse_error already empty.
void article_defaults(ReadingArticle& a, std::uint32_t seen) {
  // The bit decides, not the content: an empty parse_status or kind that the server did send is
  // kept, and the default fills one that was not sent.
  if (!(seen & (std::uint32_t{1} << kArticleParseStatus))) a.parse_status = reading::default_parse_status();
  if (!(seen & (std::uint32_t{1} << kArticleKind))) a.kind = reading::default_article_kind();
}

// ---- Links, annotations, context ---------------------------------------------

constexpr Field<ReadingLink> kLinkFields[] = {
    {"reference", true, [](const Value& v, ReadingLink& l) { return text(v, l.reference); }},
    {"label", true, [](const Value& v, ReadingLink& l) { return text(v, l.label); }},
    {"created_at", true, [](const Value& v, ReadingLink& l) { return i64(v, l.created_at); }},
};

// All eight are required, so the minimum equals the table's size and the array form has exactly
// one valid length.
constexpr Field<ReadingAnnotation> kAnnotationFields[] = {
    {"id", true, [](const Value& v, ReadingAnnotation& a) { return text(v, a.id); }},
    {"article_id", true, [](const Value& v, ReadingAnnotation& a) { return text(v, a.article_id); }},
    {"quote", true, [](const Value& v, ReadingAnnotation& a) { return text(v, a.quote); }},
    {"start", true, [](const Value& v, ReadingAnnotation& a) { return u32(v, a.start); }},
    {"end", true, [](const Value& v, ReadingAnnotation& a) { return u32(v, a.end); }},
    {"note", true, [](const Value& v, ReadingAnnotation& a) { return text(v, a.note); }},
    {"created_at", true, [](const Value& v, ReadingAnnotation& a) { return i64(v, a.created_at); }},
    {"updated_at", true, [](const Value& v, ReadingAnnotation& a) { return i64(v, a.updated_at); }},
};

// Fits parse_reading_link, which returns its list, to the slot form that the table needs. The slot
// is replaced as a whole or not at all. Null is refused, although the key itself may be absent.
Step link_list(const Value& v, std::vector<ReadingLink>& slot) {
  auto r = parse_reading_link(v);
  if (!r) return refuse(std::move(r).error());
  slot = std::move(*r);
  return {};
}

// The six required texts must stay ahead of the two lists, because the array form takes 6 to 8
// values and leaves fields off at the end. Unlike the summary's, this parse_status has no default.
constexpr Field<ReadingContext> kContextFields[] = {
    {"saved_reason", true, [](const Value& v, ReadingContext& c) { return text(v, c.saved_reason); }},
    {"focus_questions", true, [](const Value& v, ReadingContext& c) { return text(v, c.focus_questions); }},
    {"revisit_condition", true, [](const Value& v, ReadingContext& c) { return text(v, c.revisit_condition); }},
    {"personal_notes", true, [](const Value& v, ReadingContext& c) { return text(v, c.personal_notes); }},
    {"revisit_type", true, [](const Value& v, ReadingContext& c) { return text(v, c.revisit_type); }},
    {"parse_status", true, [](const Value& v, ReadingContext& c) { return text(v, c.parse_status); }},
    {"project_links", false, [](const Value& v, ReadingContext& c) { return link_list(v, c.project_links); }},
    {"task_links", false, [](const Value& v, ReadingContext& c) { return link_list(v, c.task_links); }},
};

// Elements gather in a local list, which replaces the slot after the last one has passed; one bad
// element refuses them all. An empty array is valid and gives an empty list.
Step annotation_list(const Value& v, std::vector<ReadingAnnotation>& slot) {
  if (!v.is_array()) return refuse(json::invalid_type(v, "a sequence"));
  std::vector<ReadingAnnotation> out;
  out.reserve(v.as_array().size());
  for (std::size_t i = 0; i < v.as_array().size(); ++i) {
    ReadingAnnotation a;
    // Fresh for each element: carried over, the bits of the first annotation would make the second
    // one's "id" a duplicate.
    std::uint32_t seen = 0;
    // The record type is spelled out because it can't be deduced from a plain array passed where a
    // span is expected. The 8 must agree with the table's size.
    if (auto r = read_record<ReadingAnnotation>(kAnnotationFields, v.as_array()[i], 8, a, seen, "an array of 8 values",
                                                "an annotation object or array");
        !r) {
      return refuse_at("[" + std::to_string(i) + "]", std::move(r).error());
    }
    out.push_back(std::move(a));
  }
  slot = std::move(out);
  return {};
}

Step context(const Value& v, ReadingContext& slot) {
  // Lists not given stay empty; the six texts are required in either form.
  ReadingContext c;
  // A context that is given must be complete in itself: nothing from reading_context_default is
  // mixed in. That default is for a detail without the key.
  std::uint32_t seen = 0;
  if (auto r = read_record<ReadingContext>(kContextFields, v, 6, c, seen, "an array of 6 to 8 values",
                                           "a context object or array");
      !r) {
    return r;
  }
  slot = std::move(c);
  return {};
}

// ---- Detail ------------------------------------------------------------------

constexpr std::size_t kDetailContext = 4;

// These keys share one object with the summary's, so no name may stand in both tables; this one is
// asked first and would hide the other's. "context" must stay in row 4, where kDetailContext looks
// for it.
constexpr Field<ReadingArticleDetail> kDetailFields[] = {
    {"content_html", true, [](const Value& v, ReadingArticleDetail& d) { return text(v, d.content_html); }},
    {"markdown", false, [](const Value& v, ReadingArticleDetail& d) { return optional_text(v, d.markdown); }},
    {"image_dir", true, [](const Value& v, ReadingArticleDetail& d) { return text(v, d.image_dir); }},
    {"annotations", true, [](const Value& v, ReadingArticleDetail& d) { return annotation_list(v, d.annotations); }},
    {"context", false, [](const Value& v, ReadingArticleDetail& d) { return context(v, d.context); }},
};

}  // namespace

// The defaults come last because they need the final `seen`. The record leaves this function
// complete or not at all.
RecordJson<ReadingArticle> parse_reading_article(const Value& v) {
  ReadingArticle a;
  std::uint32_t seen = 0;
  if (auto r = read_record<ReadingArticle>(kArticleFields, v, 15, a, seen, "an array of 15 to 19 values",
                                           "an article object or array");
      !r) {
    return std::unexpected(std::move(r).error());
  }
  article_defaults(a, seen);
  return a;
}

// Serves both link lists of a context through link_list. The index in a message counts from zero,
// and the first bad link ends the reading.
RecordJson<std::vector<ReadingLink>> parse_reading_link(const Value& v) {
  if (!v.is_array()) return refuse(json::invalid_type(v, "a sequence"));
  std::vector<ReadingLink> out;
  out.reserve(v.as_array().size());
  for (std::size_t i = 0; i < v.as_array().size(); ++i) {
    ReadingLink link;
    std::uint32_t seen = 0;
    if (auto r = read_record<ReadingLink>(kLinkFields, v.as_array()[i], 3, link, seen, "an array of 3 values",
                                          "a link object or array");
        !r) {
      return refuse_at("[" + std::to_string(i) + "]", std::move(r).error());
    }
    out.push_back(std::move(link));
  }
  return out;
}

RecordJson<ReadingArticleDetail> parse_article_detail(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return refuse(doc.error().message());
  if (!doc->is_object()) return refuse(json::invalid_type(*doc, "an article detail object"));
  ReadingArticleDetail d;
  // Two masks, because the same bit means different fields: bit 0 is content_html in one table and
  // id in the other. With a single mask, having both would look like a repeat.
  std::uint32_t article_seen = 0, detail_seen = 0;
  for (const auto& m : doc->members()) {
    // Each member is offered to the detail's table and, if not taken there, to the article's.
    // "markdown" sets bit 1 of detail_seen, "id" sets bit 0 of article_seen, and a key in neither
    // table is dropped without an error.
    auto detail = take_member<ReadingArticleDetail>(kDetailFields, detail_seen, m, d);
    if (!detail) return std::unexpected(std::move(detail).error());
    if (*detail) continue;
    if (auto article = take_member<ReadingArticle>(kArticleFields, article_seen, m, d.article); !article) {
      return std::unexpected(std::move(article).error());
    }
  }
  // Both checks wait until the loop ends, since the two sets of keys may be mixed. If each set has
  // a gap, the detail's is reported.
  if (auto r = check_required<ReadingArticleDetail>(kDetailFields, detail_seen); !r) return std::unexpected(r.error());
  if (auto r = check_required<ReadingArticle>(kArticleFields, article_seen); !r) return std::unexpected(r.error());
  article_defaults(d.article, article_seen);
  // Only an absent context gets the default. A null one has already been refused in the loop, as
  // neither object nor array.
  if (!(detail_seen & (std::uint32_t{1} << kDetailContext))) d.context = reading::reading_context_default();
  return d;
}

// One bad article refuses the whole list, so a caller never takes a shortened list for a full one.
// The message says where: "articles[2]: title: " and then the cause.
RecordJson<std::vector<ReadingArticle>> parse_server_list(const Value& articles) {
  if (!articles.is_array()) return refuse(json::invalid_type(articles, "a sequence"));
  std::vector<ReadingArticle> out;
  out.reserve(articles.as_array().size());
  for (std::size_t i = 0; i < articles.as_array().size(); ++i) {
    auto a = parse_reading_article(articles.as_array()[i]);
    if (!a) return refuse_at("articles[" + std::to_string(i) + "]", std::move(a).error());
    out.push_back(std::move(*a));
  }
  return out;
}

RecordJson<std::vector<ReadingArticle>> parse_server_list_body(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return refuse(doc.error().message());
  if (doc->is_array()) {
    // The array form of a record whose one field is the list.
    if (doc->as_array().size() != 1) return refuse(json::invalid_length(doc->as_array().size(), "an array of 1 value"));
    // The outer array wraps the list and is not the list itself: "[[]]" is an empty list, while
    // "[]" fails the length check and a bare article in the outer array is refused as no sequence.
    return parse_server_list(doc->as_array().front());
  }
  if (!doc->is_object()) return refuse(json::invalid_type(*doc, "an article list object"));
  // Points into `doc`, which must therefore live until the list has been read.
  const Value* articles = nullptr;
  // The loop runs on after a match so that a second "articles" is noticed. The list is read
  // afterwards, so a repeated key is reported ahead of any fault inside the list.
  for (const auto& m : doc->members()) {
    if (m.first != "articles") continue;
    if (articles) return refuse(json::duplicate_field("articles"));
    articles = &m.second;
  }
  if (!articles) return refuse(json::missing_field("articles"));
  return parse_server_list(*articles);
}

}  // namespace mirl::desktop
