#include "reading/readable/metadata.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "mirl/json.hpp"
#include "mirl/reading/html_text.hpp"
#include "reading/readable/extractor.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

std::optional<std::string> nonblank(std::string_view s) {
  std::string c = collapse_whitespace(s);
  if (c.empty()) return std::nullopt;
  return c;
}

// A value written into structured data or a meta element: pages often escape
// it once more than the markup needs ("&amp;#8211;").
std::optional<std::string> nonblank_decoded(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return nonblank(s);
  // Every character reference, named or numeric, read as the parser reads
  // text; markup in the value stays as written.
  std::string escaped;
  escaped.reserve(s.size());
  for (char c : s) {
    if (c == '<') escaped += "&lt;";
    else escaped += c;
  }
  const html::Document doc = html::parse_fragment(escaped);
  std::string c = collapse_whitespace(doc.text_content(doc.root()));
  if (c.empty()) return std::nullopt;
  return c;
}

bool is_article_type(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kPostings = {
      "BlogPosting", "LiveBlogPosting", "SocialMediaPosting", "DiscussionForumPosting", "Report", "APIReference"};
  return t.ends_with("Article") || std::find(kPostings.begin(), kPostings.end(), t) != kPostings.end();
}

bool is_discussion_type(std::string_view t) { return t == "DiscussionForumPosting" || t == "QAPage" || t == "Question"; }

template <class Pred>
bool has_type(const json::Value& object, Pred pred) {
  const json::Value* t = object.find("@type");
  if (t == nullptr) return false;
  if (const std::string* s = t->get_string()) return pred(*s);
  if (t->is_array()) {
    return std::any_of(t->as_array().begin(), t->as_array().end(), [&](const json::Value& v) {
      const std::string* s = v.get_string();
      return s != nullptr && pred(*s);
    });
  }
  return false;
}

bool has_article_type(const json::Value& object) { return has_type(object, is_article_type); }

std::optional<std::string> ld_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? nonblank_decoded(v->as_string()) : std::nullopt;
}

// The name of each node of the structured data that has an "@id", so that
// an author given only as a reference to its node still has a name.
using NodeNames = std::vector<std::pair<std::string, std::string>>;

// A person or organisation given as a name, an object with a name (or a
// reference to a node that has one), or a list of them.
std::optional<std::string> ld_names(const json::Value* v, const NodeNames& nodes = {}) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->get_string()) return nonblank_decoded(*s);
  if (v->is_object()) {
    if (auto name = ld_text(*v, "name")) return name;
    const json::Value* id = v->find("@id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    for (const auto& [node, name] : nodes) {
      if (node == id->as_string()) return name;
    }
    return std::nullopt;
  }
  if (v->is_array()) {
    std::string joined;
    for (const json::Value& item : v->as_array()) {
      const std::optional<std::string> one = item.is_array() ? std::nullopt : ld_names(&item, nodes);
      if (!one) continue;
      if (!joined.empty()) joined += ", ";
      joined += *one;
    }
    return nonblank(joined);
  }
  return std::nullopt;
}

std::optional<std::string> ld_image(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->get_string()) return nonblank_decoded(*s);
  if (v->is_object()) return ld_text(*v, "url");
  if (v->is_array() && !v->as_array().empty() && !v->as_array().front().is_array()) {
    return ld_image(&v->as_array().front());
  }
  return std::nullopt;
}

// Meta keys compare in lower case, with the Dublin Core prefixes made one.
std::string meta_key(std::string_view raw) {
  std::string k(raw);
  html::ascii_lower(k);
  for (std::string_view prefix : {"dcterm:", "dcterms.", "dcterms:", "dc:"}) {
    if (k.starts_with(prefix)) return "dc." + k.substr(prefix.size());
  }
  return k;
}

std::size_t count_title_words(std::string_view s) { return count_words(s).word_count; }

// Runs of letters and digits, folded.
std::vector<std::string> title_tokens(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Words in both over the words of the shorter, letters and digits folded.
double shared_words(std::string_view a, std::string_view b) {
  const auto words = [](std::string_view s) {
    std::vector<std::string> out = title_tokens(s);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const std::vector<std::string> x = words(a);
  const std::vector<std::string> y = words(b);
  if (x.empty() || y.empty()) return 0.0;
  std::vector<std::string> both;
  std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(both));
  return static_cast<double>(both.size()) / static_cast<double>(std::min(x.size(), y.size()));
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurlyQuotes = {
    {{"\u2018", "'"}, {"\u2019", "'"}, {"\u201c", "\""}, {"\u201d", "\""}}};

template <std::size_t N>
void replace_each(std::string& s, const std::array<std::pair<std::string_view, std::string_view>, N>& pairs) {
  for (const auto& [from, to] : pairs) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
}

std::string straight_quotes(std::string s) {
  replace_each(s, kCurlyQuotes);
  return s;
}

std::string folded(std::string_view s) {
  std::string out = straight_quotes(collapse_whitespace(s));
  html::ascii_lower(out);
  // Typographic quotes and dashes compare as their plain forms.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kDashes = {
      {{"\u2013", "-"}, {"\u2014", "-"}}};
  replace_each(out, kDashes);
  return out;
}

bool has_curly_quote(std::string_view s) {
  return std::any_of(kCurlyQuotes.begin(), kCurlyQuotes.end(),
                     [&](const auto& q) { return s.find(q.first) != std::string_view::npos; });
}

bool is_separator_at(std::string_view s, std::size_t at, std::size_t& length) {
  for (std::string_view sep : {" | ", " - ", " \u2013 ", " \u2014 ", " :: ", " \u00b7 ", " \u2022 ", " / ", " \u00bb "}) {
    if (s.substr(at, sep.size()) == sep) {
      length = sep.size();
      return true;
    }
  }
  return false;
}

// Where the separators of a composed title ("Heading | Section | Site") sit.
std::vector<std::pair<std::size_t, std::size_t>> separators(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t len = 0;
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (s[at] == ' ' && is_separator_at(s, at, len)) {
      out.emplace_back(at, len);
      at += len - 1;
    }
  }
  return out;
}

// The title without a leading or trailing part that names the site. The
// parts are compared folded, and cut from the title as written.
std::string drop_site_name(const std::string& title, const std::optional<std::string>& site) {
  if (!site || site->empty()) return title;
  const std::string name = folded(*site);
  const auto cuts = separators(title);
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    if (folded(std::string_view(title).substr(it->first + it->second)) == name) {
      std::string head = collapse_whitespace(std::string_view(title).substr(0, it->first));
      if (!head.empty()) return head;
    }
  }
  for (const auto& [at, len] : cuts) {
    if (folded(std::string_view(title).substr(0, at)) == name) {
      std::string rest = collapse_whitespace(std::string_view(title).substr(at + len));
      if (!rest.empty()) return rest;
    }
  }
  return title;
}

// A heading ends with its permalink mark ("Models¶", "Install #") on many
// documentation sites; the mark is no part of the heading. A "#" counts only
// as a word of its own ("C#" stays).
std::string without_permalink_mark(std::string s) {
  for (;;) {
    bool cut = false;
    for (std::string_view mark : {"\u00b6", " #", "\u00a7", "\U0001F517"}) {
      if (s.size() > mark.size() && s.ends_with(mark)) {
        s = collapse_whitespace(std::string_view(s).substr(0, s.size() - mark.size()));
        cut = true;
      }
    }
    if (!cut) return s;
  }
}

bool date_at(std::string_view s, std::size_t at);
std::size_t month_at(std::string_view s, std::size_t at);

// " | " and a spaced hyphen compose a title from parts; a heading or title
// that still holds one after the site's name is gone leads with its own
// part (the rest a subtitle, a section, a variant of the product), when
// that part is more than a name of a word or two.
std::string lead_before_bar(const std::string& title) {
  for (const auto& [sep, words] : {std::pair<std::string_view, std::size_t>{" | ", 2}, {" - ", 3}}) {
    const std::size_t at = title.find(sep);
    if (at == std::string::npos || at == 0) continue;
    // The month of an edition ("Best Earbuds - March 2026") belongs to it.
    const std::string_view rest = std::string_view(title).substr(at + sep.size());
    if (count_title_words(rest) <= 3 && month_at(rest, 0) > 0 && date_at(rest, 0)) continue;
    std::string lead = collapse_whitespace(std::string_view(title).substr(0, at));
    if (count_title_words(lead) >= words) return lead;
  }
  return title;
}

// A name that says what kind of page it is, not which: a site's front page
// ("Home") or a repository's front file ("README").
bool generic_page_name(std::string_view s) {
  const std::string f = folded(s);
  return f == "home" || f == "homepage" || f == "home page" || f == "readme";
}

// The composed title without its parts that name no page ("Home - The
// Blog", "README | guide-name"); empty when no other part is left.
std::string without_generic_parts(std::string_view title) {
  const auto cuts = separators(title);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const auto& [at, len] : cuts) {
    parts.push_back(title.substr(from, at - from));
    from = at + len;
  }
  parts.push_back(title.substr(from));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (generic_page_name(parts[i])) continue;
    if (!out.empty()) out += title.substr(cuts[i - 1].first, cuts[i - 1].second);
    out += parts[i];
  }
  return collapse_whitespace(out);
}

// "Forum • View topic - Subject": what a forum calls the kind of page
// comes before the page's own name.
std::string after_view_label(const std::string& title) {
  const auto cuts = separators(title);
  std::size_t from = 0;
  for (const auto& [at, len] : cuts) {
    const std::string part = folded(std::string_view(title).substr(from, at - from));
    from = at + len;
    if (part == "view topic" || part == "view thread") {
      std::string rest = collapse_whitespace(std::string_view(title).substr(from));
      if (!rest.empty()) return rest;
    }
  }
  return title;
}

// Sentences of a paragraph's length: more than 30 words, a sentence
// ending before the last one.
bool blurb(std::string_view s) {
  if (count_title_words(s) <= 30) return false;
  for (std::string_view mark : {". ", "? ", "! ", "\u3002", "\uff1f", "\uff01"}) {
    const std::size_t at = s.find(mark);
    if (at != std::string_view::npos && at + mark.size() < s.size()) return true;
  }
  return false;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alpha(char c) { return ascii_upper(c) || ascii_lower_letter(c); }

// The length of a month's name, whole or in three letters with an optional
// dot, that starts at `at` and ends its word; 0 when there is none.
std::size_t month_at(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                               "July", "August", "September", "October",
                                                               "November", "December"};
  const auto ends_word = [&](std::size_t end) { return end >= s.size() || !ascii_alpha(s[end]); };
  for (std::string_view m : kMonths) {
    if (s.compare(at, m.size(), m) == 0 && ends_word(at + m.size())) return m.size();
  }
  for (std::string_view m : kMonths) {
    if (s.compare(at, 3, m.substr(0, 3)) == 0 && ends_word(at + 3)) return at + 3 < s.size() && s[at + 3] == '.' ? 4 : 3;
  }
  return 0;
}

// Whether a date starts at `at`: "June 3, 2021", "Mar 27", "4 August 2010",
// or a year standing alone ("2022").
bool date_at(std::string_view s, std::size_t at) {
  const auto digits_from = [&](std::size_t j) {
    std::size_t k = j;
    while (k < s.size() && ascii_digit(s[k])) ++k;
    return k - j;
  };
  if (const std::size_t m = month_at(s, at)) {
    std::size_t j = at + m;
    while (j < s.size() && s[j] == ' ') ++j;
    return digits_from(j) > 0;
  }
  const std::size_t n = digits_from(at);
  if (n == 0) return false;
  const std::size_t end = at + n;
  if (n <= 2 && end + 1 < s.size() && s[end] == ' ') return month_at(s, end + 1) > 0;
  const bool year = n == 4 && (s.compare(at, 2, "19") == 0 || s.compare(at, 2, "20") == 0);
  return year && (end == s.size() || !ascii_alpha(s[end]));
}

// A heading that is the title with a label or a date before it ("Thread: ",
// "Dec 18 2025") or a bracketed note after it ("(example.com) 87"): the page
// dressed the title up, and the title is the name of the page.
bool dressed_title(std::string_view heading, std::string_view title) {
  const std::string h = folded(heading);
  const std::string t = folded(title);
  if (count_title_words(t) < 3 || h.size() <= t.size()) return false;
  const std::size_t at = h.find(t);
  if (at == std::string::npos) return false;
  const std::string_view before = mirl::text::trim_white_space(std::string_view(h).substr(0, at));
  const std::string_view after = std::string_view(h).substr(at + t.size());
  if (!before.empty()) {
    const bool label = before.ends_with(":") && count_title_words(before) <= 3;
    // A day's date, not a year alone ("2025 Price Guide" is a title of its own).
    const bool year = heading.size() >= 4 && std::all_of(heading.begin(), heading.begin() + 4, ascii_digit);
    const bool date = !year && date_at(heading, 0) && count_title_words(before) <= 4;
    if (h[at - 1] != ' ' || (!label && !date)) return false;
  }
  return after.empty() || after.starts_with(" (") || after.starts_with(" [");
}

// `title` starts with `heading` as its first part, before a separator or a
// colon; `len` is the separator's length (0 for the colon).
bool leads_parts(std::string_view title, std::string_view heading, std::size_t& len) {
  len = 0;
  return title.starts_with(heading) &&
         (is_separator_at(title, heading.size(), len) || title.compare(heading.size(), 2, ": ") == 0);
}

// " (Site Name)", " [2024]": a note in brackets that ends the title.
bool bracketed_note(std::string_view rest) {
  for (const auto& [open, close] : {std::pair<std::string_view, char>{" (", ')'}, {" [", ']'}}) {
    if (rest.size() > 3 && rest.starts_with(open) && rest.back() == close &&
        rest.find(close) == rest.size() - 1) {
      return true;
    }
  }
  return false;
}

// "| Site": a title whose own part the page left empty.
bool leads_with_separator(std::string_view title) {
  std::size_t len = 0;
  const std::string padded = " " + std::string(title);
  return is_separator_at(padded, 0, len);
}

// `fuller` says what `title` says, in its order, with only numbers added
// ("6 Recent Changes in Ferry Design", "Best Kayak Paddles 2025").
bool adds_only_numbers(std::string_view fuller, std::string_view title) {
  const std::vector<std::string> f = title_tokens(fuller);
  const std::vector<std::string> t = title_tokens(title);
  if (t.empty() || f.size() <= t.size()) return false;
  std::size_t at = 0;
  for (const std::string& w : f) {
    if (at < t.size() && w == t[at]) {
      ++at;
    } else if (!std::all_of(w.begin(), w.end(), ascii_digit)) {
      return false;
    }
  }
  return at == t.size();
}

// A date written first ("Dec 17, 2025Mira Okonta"): where the text after it begins.
std::size_t after_leading_date(std::string_view s) {
  const std::size_t m = month_at(s, 0);
  if (m == 0) return 0;
  std::size_t j = m;
  while (j < s.size() && s[j] == ' ') ++j;
  const std::size_t day = j;
  while (j < s.size() && ascii_digit(s[j])) ++j;
  if (j == day) return 0;
  if (j < s.size() && s[j] == ',') ++j;
  while (j < s.size() && s[j] == ' ') ++j;
  const std::size_t year = j;
  while (j < s.size() && ascii_digit(s[j])) ++j;
  return j - year == 4 && j < s.size() && ascii_upper(s[j]) ? j : 0;
}

// Whether one of the first two words of `s` names a job.
bool job_title_follows(std::string_view s) {
  static constexpr std::array<std::string_view, 24> kJobs = {
      "writer",     "reporter", "editor",    "founder",     "co-founder", "head",       "director", "manager",
      "contributor", "author",  "correspondent", "columnist", "journalist", "specialist", "expert", "consultant",
      "coordinator", "officer", "president", "ceo",        "lead",       "engineer",   "analyst",  "strategist"};
  std::size_t at = 0;
  for (int word = 0; word < 2 && at < s.size(); ++word) {
    std::size_t end = at;
    while (end < s.size() && s[end] != ' ' && s[end] != ',') ++end;
    std::string w(s.substr(at, end - at));
    html::ascii_lower(w);
    if (std::find(kJobs.begin(), kJobs.end(), w) != kJobs.end()) return true;
    at = end;
    while (at < s.size() && (s[at] == ' ' || s[at] == ',')) ++at;
  }
  return false;
}

std::string trim_byline_marks(std::string s) {
  for (;;) {
    s = collapse_whitespace(s);
    bool cut = false;
    for (std::string_view mark : {",", "-", "|", ":", "\u00b7", "\u2022"}) {
      if (s.size() > mark.size() && s.ends_with(mark)) {
        s.resize(s.size() - mark.size());
        cut = true;
      }
    }
    if (!cut) return s;
  }
}

}  // namespace

std::string cut_title_site_part(std::string_view title) {
  const std::string whole = collapse_whitespace(title);
  std::size_t cut = std::string::npos;
  for (std::string_view sep : {" | ", " - ", " \u2013 ", " \u2014 ", " :: "}) {
    const std::size_t at = whole.rfind(sep);
    if (at != std::string::npos && (cut == std::string::npos || at > cut)) cut = at;
  }
  if (cut == std::string::npos) return whole;
  std::string head = collapse_whitespace(std::string_view(whole).substr(0, cut));
  return count_title_words(head) >= 3 ? head : whole;
}

std::optional<std::string> tidy_author(std::string_view byline) {
  std::string s = collapse_whitespace(byline);
  for (std::string_view quote : {"\"", "\u201c"}) {
    const std::string_view close = quote == "\"" ? "\"" : "\u201d";
    if (s.size() > quote.size() + close.size() && s.starts_with(quote) && s.ends_with(close)) {
      s = collapse_whitespace(std::string_view(s).substr(quote.size(), s.size() - quote.size() - close.size()));
    }
  }
  {
    std::string low = s.substr(0, 8);
    html::ascii_lower(low);
    if (low == "authors:") s = collapse_whitespace(std::string_view(s).substr(8));
  }
  if (const std::size_t rest = after_leading_date(s)) {
    s = s.substr(rest);
  } else if (date_at(s, 0)) {
    return std::nullopt;  // a date where the name would be
  }
  std::size_t cut = std::string::npos;
  if (const std::size_t at = s.find(" Reviewed by "); at != std::string::npos && at > 0) {
    cut = s[at - 1] == '.' ? at - 1 : at;
  }
  // A date after the name, spaced or glued to it ("Tomas Reyle June 3,
  // 2021", "Ada QuinnDecember 17, 2025", "Piet van Doorn2022").
  for (std::size_t i = 1; i < s.size() && i < cut; ++i) {
    if ((s[i - 1] == ' ' || ascii_lower_letter(s[i - 1])) && (ascii_upper(s[i]) || ascii_digit(s[i])) &&
        date_at(s, i)) {
      cut = i;
      break;
    }
  }
  // A job title glued to the name ("Lena MorrowAI Writer", "Oskar
  // BellweatherTech Reporter"); a capital inside a name or a brand
  // ("VeluRam", "FullStack Team") is followed by no such title.
  for (std::size_t i = 1; i < s.size() && i < cut; ++i) {
    if (!ascii_upper(s[i]) || !ascii_lower_letter(s[i - 1])) continue;
    std::size_t w = i;
    while (w > 0 && ascii_alpha(s[w - 1])) --w;
    if (w == 0 || s[w - 1] != ' ' || i - w < 4 || !ascii_upper(s[w])) continue;
    if (job_title_follows(std::string_view(s).substr(i, cut == std::string::npos ? std::string::npos : cut - i))) {
      cut = i;
      break;
    }
  }
  if (cut != std::string::npos) s = s.substr(0, cut);
  s = trim_byline_marks(std::move(s));
  // A site's account is no author.
  if (s.empty() || folded(s) == "admin" || folded(s) == "administrator") return std::nullopt;
  return s;
}

void MetadataCollector::add_json_ld(std::string_view script_text) {
  if (have_ld_ && discussion_) return;
  std::string_view text = mirl::text::trim_white_space(script_text);
  if (text.starts_with("<![CDATA[") && text.ends_with("]]>")) text = text.substr(9, text.size() - 12);
  auto parsed = json::parse(text);
  if (!parsed) return;  // a broken block says nothing
  // The document itself, the members of a top-level list and of an @graph.
  std::vector<const json::Value*> objects;
  const auto add_list = [&](const json::Value& list) {
    for (const json::Value& v : list.as_array()) {
      if (v.is_object()) objects.push_back(&v);
    }
  };
  if (parsed->is_array()) add_list(*parsed);
  if (parsed->is_object()) {
    objects.push_back(&*parsed);
    if (const json::Value* graph = parsed->find("@graph"); graph != nullptr && graph->is_array()) add_list(*graph);
  }
  for (const json::Value* o : objects) {
    if (has_type(*o, is_discussion_type)) discussion_ = true;
  }
  if (have_ld_) return;
  NodeNames nodes;
  for (const json::Value* o : objects) {
    const json::Value* id = o->find("@id");
    if (id == nullptr || !id->is_string()) continue;
    if (auto name = ld_text(*o, "name")) nodes.emplace_back(id->as_string(), std::move(*name));
  }
  for (const json::Value* o : objects) {
    if (!has_article_type(*o)) continue;
    have_ld_ = true;
    ld_headline_ = ld_text(*o, "headline");
    ld_name_ = ld_text(*o, "name");
    ld_.title = ld_headline_ ? ld_headline_ : ld_name_;
    ld_.byline = ld_names(o->find("author"), nodes);
    ld_.excerpt = ld_text(*o, "description");
    const json::Value* publisher = o->find("publisher");
    if (publisher != nullptr && !publisher->is_array()) ld_.site_name = ld_names(publisher);
    ld_.image = ld_image(o->find("image"));
    return;
  }
}

void MetadataCollector::add_meta(const std::string* property, const std::string* name, const std::string* content) {
  if (content == nullptr) return;
  const std::optional<std::string> value = nonblank_decoded(*content);
  if (!value) return;
  const auto add_key = [&](std::string_view raw) {
    std::string key = meta_key(raw);
    if (key.empty()) return;
    if (key.find("published") != std::string::npos) dated_ = true;
    const bool known = std::any_of(meta_.begin(), meta_.end(), [&](const auto& kv) { return kv.first == key; });
    if (!known) meta_.emplace_back(std::move(key), *value);
  };
  if (property != nullptr) {
    // property may list several keys separated by spaces.
    std::string_view rest = *property;
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(" \t\n\r\f");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = std::min(rest.find_first_of(" \t\n\r\f"), rest.size());
      add_key(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  if (name != nullptr) add_key(mirl::text::trim_white_space(*name));
}

void MetadataCollector::add_title_element(std::string_view text) {
  if (!title_element_) title_element_ = nonblank(text);
}

void MetadataCollector::set_host(std::string_view host, bool home) {
  home_ = home;
  std::vector<std::string> labels;
  for (std::size_t at = 0; at <= host.size();) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    std::string label(host.substr(at, dot - at));
    html::ascii_lower(label);
    if (!label.empty() && label != "www") labels.push_back(std::move(label));
    at = dot + 1;
  }
  if (labels.size() < 2) return;
  labels.pop_back();  // the top-level domain
  static constexpr std::array<std::string_view, 7> kSecondLevel = {"co", "com", "org", "net", "ac", "gov", "edu"};
  if (labels.size() >= 2 && std::find(kSecondLevel.begin(), kSecondLevel.end(), labels.back()) != kSecondLevel.end()) {
    labels.pop_back();
  }
  if (labels.back().size() < 3) return;
  host_label_ = labels.back();
  // The name with its domain, as a logo may write it ("example.co.uk").
  std::string lower(host);
  html::ascii_lower(lower);
  const std::size_t from = lower.rfind(host_label_ + ".");
  if (from == std::string::npos) return;
  for (char c : std::string_view(lower).substr(from)) {
    if (std::isalnum(static_cast<unsigned char>(c))) host_name_ += c;
  }
}

// A part of a title spells the host's name when its letters and digits are
// the host's label ("Loomhaven US" on loomhaven.com, "The Fern Company UK" on
// theferncompanyuk.com), the host's name with its domain ("example.com"),
// or, unless `whole`, start with a label of four
// letters or more ("Pixelforge Official Site").
bool MetadataCollector::names_host(std::string_view part, bool whole) const {
  if (host_label_.empty()) return false;
  std::string squashed;
  for (char c : part) {
    if (std::isalnum(static_cast<unsigned char>(c))) squashed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return squashed == host_label_ || squashed == host_name_ ||
         (!whole && host_label_.size() >= 4 && squashed.starts_with(host_label_));
}

// The title without a last part that names the host.
std::string MetadataCollector::drop_host_name(const std::string& title) const {
  const auto cuts = separators(title);
  // The site's address written before the title as its name ("example.com
  // Page title").
  if (const std::size_t space = title.find(' '); cuts.empty() && space != std::string::npos && !host_name_.empty()) {
    const std::string_view first = std::string_view(title).substr(0, space);
    const bool address = std::all_of(first.begin(), first.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
    if (address && first.find('.') != std::string_view::npos && names_host(first, true)) {
      std::string rest = collapse_whitespace(std::string_view(title).substr(space));
      if (!rest.empty()) return rest;
    }
  }
  if (cuts.empty() || !names_host(std::string_view(title).substr(cuts.back().first + cuts.back().second))) return title;
  std::string head = collapse_whitespace(std::string_view(title).substr(0, cuts.back().first));
  return head.empty() ? title : head;
}

void MetadataCollector::add_h1(std::string_view text, bool aside) {
  if (!wants_h1()) return;
  if (auto t = nonblank(text)) {
    if (auto h = nonblank(without_permalink_mark(std::move(*t)))) h1s_.emplace_back(std::move(*h), aside);
  }
}

std::optional<std::string> MetadataCollector::meta(std::string_view key) const {
  for (const auto& [k, v] : meta_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The heading a reader sees: the page's first h1 when the page's own titles
// agree with it (they often add the site's name, and some give a summary as
// the headline); else the Open Graph or structured title, else the title
// element, without the site's name.
std::optional<std::string> MetadataCollector::choose_title(const std::optional<std::string>& site) const {
  std::vector<std::string> named;
  for (const auto* v : {&ld_headline_, &ld_name_, &title_element_}) {
    if (*v) named.push_back(**v);
  }
  for (std::string_view k : {"og:title", "twitter:title", "dc.title"}) {
    if (auto v = meta(k)) named.push_back(std::move(*v));
  }
  const std::string site_folded = site ? folded(*site) : std::string();
  // A heading written twice over ("News News", one copy per screen size)
  // is said once, unless a title says it so too.
  std::vector<std::pair<std::string, bool>> headings = h1s_;
  for (auto& [h1, aside] : headings) {
    const std::size_t half = h1.size() / 2;
    const std::string_view text = h1;
    if (h1.size() % 2 == 0 || text[half] != ' ' || text.substr(0, half) != text.substr(half + 1)) continue;
    const bool titled = std::any_of(named.begin(), named.end(), [&](const std::string& t) {
      return folded(t).find(folded(h1)) != std::string::npos;
    });
    if (!titled) h1.resize(half);
  }
  // A heading that a title starts with (the rest being the site's name or a
  // subtitle after a colon) or that holds the title whole.
  for (const auto& [h1, aside] : headings) {
    if (h1.size() > 1200) continue;
    const std::string h = folded(h1);
    if (h == site_folded || names_host(h1, true)) continue;
    // A heading that leads a title whose rest another title gives alone
    // ("Blog Name: Post" beside "Post") is the site's name.
    const auto leads_title_of_another = [&](const std::string& f, std::size_t after) {
      const std::string rest(mirl::text::trim_white_space(std::string_view(f).substr(after)));
      return !rest.empty() &&
             std::any_of(named.begin(), named.end(), [&](const std::string& o) { return folded(o) == rest; });
    };
    bool site_heading = false;
    for (const std::string& t : named) {
      const std::string f = folded(t);
      std::size_t len = 0;
      if (dressed_title(h1, t)) return t;
      if (leads_parts(f, h, len) && leads_title_of_another(f, h.size() + (len != 0 ? len : 2))) {
        site_heading = true;
        break;
      }
    }
    if (site_heading) continue;
    for (const std::string& t : named) {
      const std::string f = folded(t);
      std::size_t len = 0;
      if (f == h || leads_parts(f, h, len) ||
          (f.starts_with(h) && bracketed_note(std::string_view(f).substr(h.size()))) ||
          (h.find(f) != std::string::npos && f.size() * 2 > h.size())) {
        return h1;
      }
    }
  }
  const std::optional<std::string> chosen = meta_title(site);
  // A title that leads with the site's name and says no more than a slogan
  // after it is the site's, not the page's, unless the page is the site's
  // own (its root or a page that calls itself a website).
  const bool site_title = [&] {
    if (!chosen) return true;
    // On the site's root the site's name is the page's.
    if (site && folded(*chosen) == site_folded) return !home_;
    if (title_element_ && !meta("og:title") && !ld_.title && leads_with_separator(*title_element_)) return true;
    const auto cuts = separators(*chosen);
    return !cuts.empty() && !website_page() && !home_ &&
           names_host(std::string_view(*chosen).substr(0, cuts.front().first), true);
  }();
  // Else the first heading of the content, when it says much the same as the
  // page's title in other words, or the title only names the site. A
  // heading that names the site is the logo. On a site's own pages (neither
  // an article nor dated) the heading is more often a slogan than the name
  // of the page, which its title gives.
  for (const auto& [h1, aside] : headings) {
    if (h1.size() > 1200 || folded(h1) == site_folded || names_site(h1) || names_host(h1, true)) continue;
    // A heading of a paragraph's length is a blurb set large, unless the
    // page's titles give nothing better.
    if (!site_title && blurb(h1)) continue;
    // A page's only heading in its header is the page's name when it says
    // what the title says.
    if (aside) {
      if (headings.size() == 1 && (site_title || (!website_page() && shared_words(h1, *chosen) >= 0.5))) return h1;
      continue;
    }
    if (site_title) return h1;
    if (dressed_title(h1, *chosen)) return chosen;
    if (!website_page() && shared_words(h1, *chosen) >= 0.5) return h1;
    break;
  }
  return chosen;
}

// The last part of the composed title names the site ("Post title • Wren
// Halvorsen", "Topic / Kernel Talk / Quarry OS Forums"); a heading
// that is that part, or most of it, is the site's logo.
bool MetadataCollector::names_site(const std::string& heading) const {
  std::optional<std::string> title = title_element_;
  if (!title) title = meta("og:title");
  if (!title) return false;
  const auto cuts = separators(*title);
  if (cuts.empty()) return false;
  const std::string last = folded(std::string_view(*title).substr(cuts.back().first + cuts.back().second));
  const std::string h = folded(heading);
  // A site's name is shorter than the title's own part ("Listwise | State
  // of Ferry Travel in 2026" ends with the heading, not the site).
  if (count_title_words(h) >= count_title_words(std::string_view(*title).substr(0, cuts.front().first))) return false;
  if (h == last) return true;
  return h.size() > 3 && last.find(h) != std::string::npos && count_title_words(h) * 2 >= count_title_words(last);
}

// A page that calls itself a website and carries no article's structured
// data or publication date: a home, product, service or section page.
bool MetadataCollector::website_page() const {
  if (have_ld_ || dated_) return false;
  std::optional<std::string> type = meta("og:type");
  if (!type) return false;
  html::ascii_lower(*type);
  return *type == "website";
}

std::optional<std::string> MetadataCollector::meta_title(const std::optional<std::string>& site) const {
  std::optional<std::string> title = ld_.title;
  if (!title) title = meta("og:title");
  if (!title) title = meta("twitter:title");
  if (!title) title = meta("dc.title");
  // A title written for sharing mostly leaves the site out: its parts are
  // the page's own more often than a title element's.
  const bool shared = title.has_value();
  if (!title && title_element_) title = nonblank(cut_title_site_part(after_view_label(*title_element_)));
  if (!title && !h1s_.empty()) return h1s_.front().first;
  if (!title) return std::nullopt;
  // A title that opens a bracket it never closes was cut short; another
  // title that goes on from it holds it whole.
  if (std::count(title->begin(), title->end(), '(') > std::count(title->begin(), title->end(), ')')) {
    const std::string cut_short = folded(*title);
    for (const std::optional<std::string>& t : {title_element_, meta("og:title")}) {
      if (t && folded(*t).size() > cut_short.size() && folded(*t).starts_with(cut_short)) {
        title = t;
        break;
      }
    }
  }
  std::string cut = drop_site_name(*title, site);
  // "Heading | Section | Site": the heading leads; a lead of a word or two
  // is more often the site's own name, and in a title written for sharing
  // a lead of three is more often a name (a brand's, a range's) that the
  // rest explains.
  std::size_t len = 0;
  for (std::size_t at = 0; at < cut.size(); ++at) {
    if (cut[at] != ' ' || !is_separator_at(cut, at, len)) continue;
    std::string lead = collapse_whitespace(std::string_view(cut).substr(0, at));
    if (count_title_words(lead) >= (shared ? 4u : 3u)) return nonblank(lead);
    break;
  }
  return nonblank(cut);
}

PageMetadata MetadataCollector::finish() const {
  const auto first = [&](std::optional<std::string> from_ld, std::initializer_list<std::string_view> keys) {
    if (from_ld) return from_ld;
    for (std::string_view k : keys) {
      if (auto v = meta(k)) return v;
    }
    return std::optional<std::string>();
  };
  PageMetadata m;
  m.site_name = first(ld_.site_name, {"og:site_name"});
  m.title = choose_title(m.site_name);
  // A title without the site's name, the host's, or a part after its lead.
  const auto own_part = [&](const std::string& t) {
    return lead_before_bar(drop_host_name(drop_site_name(t, m.site_name)));
  };
  if (m.title) m.title = own_part(*m.title);
  // A page called "Home" is the site's own: its name is the rest of the
  // title, else the site's name.
  if (m.title && generic_page_name(*m.title)) {
    std::string rest;
    for (const std::optional<std::string>& t : {title_element_, meta("og:title")}) {
      if (t) rest = without_generic_parts(*t);
      if (!rest.empty()) break;
    }
    if (rest.empty() && m.site_name) rest = *m.site_name;
    if (!rest.empty() && !generic_page_name(rest)) {
      m.title = own_part(rest);
    }
  }
  // The title element may say the chosen title with a count or a year that
  // the heading leaves out: that is the page's fuller name.
  if (m.title && title_element_) {
    const std::string fuller = own_part(cut_title_site_part(*title_element_));
    if (adds_only_numbers(fuller, *m.title)) m.title = fuller;
  }
  // The heading and the title element may write the same words with other
  // quotes; the title element's plain ones are what the page is known by.
  if (m.title && title_element_ && has_curly_quote(*m.title) && !has_curly_quote(*title_element_) &&
      folded(*title_element_).find(folded(*m.title)) != std::string::npos) {
    m.title = straight_quotes(std::move(*m.title));
  }
  m.byline = first(ld_.byline, {"author", "dc.creator", "article:author", "parsely-author", "sailthru.author"});
  // Blog engines name the writer in a labelled Twitter card field.
  for (std::string_view n : {"1", "2"}) {
    if (m.byline) break;
    const std::optional<std::string> label = meta(std::string("twitter:label") + std::string(n));
    if (label && folded(*label) == "written by") m.byline = meta(std::string("twitter:data") + std::string(n));
  }
  // An author given as a profile address is no name.
  if (m.byline && (m.byline->starts_with("http://") || m.byline->starts_with("https://"))) m.byline.reset();
  m.excerpt = first(ld_.excerpt, {"og:description", "twitter:description", "dc.description", "description"});
  m.image = first(ld_.image, {"og:image", "og:image:url", "og:image:secure_url", "twitter:image", "twitter:image:src"});
  return m;
}

}  // namespace mirl::reading::readable
