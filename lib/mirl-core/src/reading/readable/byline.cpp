/*
 * Turns the text and markup around a writer's name into the bare name, and picks which of a page's
 * candidate names belongs to its article. Raw text goes through author_name, which first takes off
 * the lead words and a trailing date with author_of_byline, then hands the rest to tidy_author for
 * quotes, glued dates and job titles. article_byline does no cleaning: it ranks the names already
 * stored in the Page and returns one as it stands. The functions share no state, and those that
 * look for a name return nullopt when none is left.
 */
#include "reading/readable/byline.hpp"

#include <algorithm>
#include <array>

#include "mirl/reading/html_text.hpp"
#include "reading/readable/text_marks.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// A date written first ("Dec 17, 2025Mira Okonta"): where the text after it begins.
std::size_t after_leading_date(std::string_view s) {
  const std::size_t m = month_at(s, 0);
  if (m == 0) return 0;
  std::size_t j = m;
  while (j < s.size() && s[j] == ' ') ++j;
  const std::size_t day = j;
  while (j < s.size() && text::is_ascii_digit(s[j])) ++j;
  if (j == day) return 0;
  if (j < s.size() && s[j] == ',') ++j;
  while (j < s.size() && s[j] == ' ') ++j;
  const std::size_t year = j;
  while (j < s.size() && text::is_ascii_digit(s[j])) ++j;
  // The year must have exactly four digits with a capital right behind it. "Dec 17, 2025Mira
  // Okonta" gives 12, the index of the "M"; 0 means there is no such date.
  return j - year == 4 && j < s.size() && text::is_ascii_upper(s[j]) ? j : 0;
}

// Whether one of the first two words of `s` names a job.
bool job_title_follows(std::string_view s) {
  static constexpr std::array<std::string_view, 24> kJobs = {
      "writer",     "reporter", "editor",    "founder",     "co-founder", "head",       "director", "manager",
      "contributor", "author",  "correspondent", "columnist", "journalist", "specialist", "expert", "consultant",
      "coordinator", "officer", "president", "ceo",        "lead",       "engineer",   "analyst",  "strategist"};
  std::size_t at = 0;
  // Whole words are compared, so "AI Writer" matches on its second word while "Editorial" does not
  // match "editor".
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
  // Cutting one mark can uncover another, so rounds repeat until nothing is cut: "Ada|·" loses the
  // dot in the first round and the bar in the second. Text that is only a mark stays, since it
  // must be longer than the mark.
  for (;;) {
    s = collapse_whitespace(s);
    bool cut = false;
    for (std::string_view mark : {",", "-", "|", ":", "\u00b7", "\u2022", "\u2192"}) {
      if (s.size() > mark.size() && s.ends_with(mark)) {
        s.resize(s.size() - mark.size());
        cut = true;
      }
    }
    if (!cut) return s;
  }
}

}  // namespace

bool looks_like_byline(const Document& doc, NodeId id) {
  const std::string rel = lower(attr_or_empty(doc, id, "rel"));
  const std::string itemprop = lower(attr_or_empty(doc, id, "itemprop"));
  if (rel.find("author") != std::string::npos || itemprop.find("author") != std::string::npos) return true;
  const std::string words = lower(attr_or_empty(doc, id, "class") + " " + attr_or_empty(doc, id, "id"));
  return contains_any(words, {"byline", "author", "writtenby", "username"});
}

// Inside a byline block, the author's own element or link names the author
// ("By <a>Name</a> · date", "<a>name</a> <span>Joined 2021</span>").
std::optional<std::string> name_in_byline(const Document& doc, NodeId block) {
  // The first link is only remembered here. It names the author when no element marked as the
  // author or a name gives usable text.
  NodeId link = kNoNode;
  for (NodeId n = doc.next_in_order(block, block); n != kNoNode; n = doc.next_in_order(n, block)) {
    if (doc.node(n).kind != NodeKind::Element) continue;
    const std::string rel = lower(attr_or_empty(doc, n, "rel"));
    const std::string itemprop = lower(attr_or_empty(doc, n, "itemprop"));
    if (rel.find("author") != std::string::npos || itemprop == "author" || itemprop == "name") {
      // A marked element whose text is empty or refused by short_text doesn't end the search; a
      // later one may still hold the name.
      if (auto t = short_text(doc, n, 99); t && !t->empty()) return t;
    }
    if (link == kNoNode && doc.is_element(n, "a")) link = n;
  }
  if (link == kNoNode) return std::nullopt;
  auto t = short_text(doc, link, 99);
  return t && !t->empty() ? t : std::nullopt;
}

// The name in a byline as the page writes it: without a leading "By" or
// "Written by" (often glued to the name when the markup split them) and
// without the date or "Published on ..." that follows it.
std::optional<std::string> author_of_byline(std::string_view byline) {
  std::string s = collapse_whitespace(byline);
  const std::string low = lower(s);
  // Longer forms stand before the shorter ones they contain, "author:" before "author" and "by:"
  // before "by", because the first prefix accepted ends the loop. With "by" first, a "By: Name"
  // would leave its colon to be cut separately.
  for (std::string_view prefix : {"read more about", "view all posts by", "written by", "authored by", "posted by", "words by", "story by", "author:",
                                  "author", "by:", "by"}) {
    if (!low.starts_with(prefix)) continue;
    const std::size_t end = prefix.size();
    // "By Name", "ByName", "Author: Name", but not "Byron" or "Authority".
    const bool glued = end < s.size() && s[end] >= 'A' && s[end] <= 'Z';
    if (end == s.size() || s[end] == ' ' || s[end] == ':' || prefix.ends_with(':') || glued) {
      s = collapse_whitespace(std::string_view(s).substr(end));
      // "Author : Name" matches the plain "author", which leaves the colon at the front.
      if (!s.empty() && s.front() == ':') s = collapse_whitespace(std::string_view(s).substr(1));
      break;
    }
  }
  static constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                               "July", "August", "September", "October",
                                                               "November", "December"};
  // npos stands for "no cut". As the largest size_t it loses every std::min below, so the earliest
  // mark found wins.
  std::size_t cut = std::string::npos;
  for (std::string_view mark : {"Published", "Updated", "Posted on", "Last updated", "Last update"}) {
    cut = std::min(cut, s.find(mark));
  }
  // A review line glued to the name ("Ana RuizReviewed 06/08/2024").
  if (const std::size_t at = s.find("Reviewed"); at != std::string::npos && at > 0 && text::is_ascii_lower(s[at - 1])) {
    // Only a glued "Reviewed" is cut here; tidy_author handles the spaced " Reviewed by ".
    cut = std::min(cut, at);
  }
  // "Name - June 12, 2025", "Name-2025/4/29", "Name · 3 min read"
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '-' && s[i] != '|' && s.compare(i, 2, "\u00b7") != 0) continue;
    // The middle dot takes two bytes in UTF-8, the other marks one.
    std::size_t j = i + (s[i] == '-' || s[i] == '|' ? 1 : 2);
    while (j < s.size() && s[j] == ' ') ++j;
    const bool digit = j < s.size() && text::is_ascii_digit(s[j]);
    const bool month = std::any_of(kMonths.begin(), kMonths.end(), [&](std::string_view m) {
      const std::size_t after = j + m.size();
      // The month must end as a word, so the hyphen in "Anne-Mayer" is not taken for one before
      // "May".
      return s.compare(j, m.size(), m) == 0 && (after == s.size() || !text::is_ascii_alpha(s[after]));
    });
    // A mark followed by anything else belongs to the name, as in "Smith-Jones".
    if (digit || month) {
      cut = std::min(cut, i);
      break;
    }
  }
  if (cut != std::string::npos) s = collapse_whitespace(std::string_view(s).substr(0, cut));
  while (!s.empty() && (s.back() == ',' || s.back() == '-' || s.back() == '|')) {
    s.pop_back();
    s = collapse_whitespace(s);
  }
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> author_name(std::string_view byline) {
  // The lead words must go first: tidy_author looks for an opening quote, "authors:" or a leading
  // date only at the very start, where a "By" would hide them.
  const std::optional<std::string> name = author_of_byline(byline);
  return name ? tidy_author(*name) : std::nullopt;
}

bool not_a_name(std::string_view s) {
  const std::string low = lower(s);
  if (contains_any(low, {"http://", "https://", "www.", "view more", "view all", "about the author",
                         "min read", "mins read"})) {
    return true;
  }
  std::size_t letters = 0;
  // Bytes above ASCII count as letters, so names in other scripts pass; one two-byte letter
  // already makes two. Digits and ASCII punctuation count for nothing.
  for (const char c : s) letters += text::is_ascii_alpha(c) || (static_cast<unsigned char>(c) & 0x80) != 0;
  return letters < 2;
}

bool contact_line(std::string_view s) {
  if (s.find("\u2709") != std::string_view::npos) return true;  // the envelope mark
  for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    const std::size_t dot = s.find('.', at);
    const std::size_t space = s.find(' ', at);
    // A bare "@handle" fails for want of a letter or digit before the sign. The dot must come
    // before the next space; when no space follows, npos is larger than any dot's position, so an
    // address ending the text still counts.
    if (at > 0 && text::is_ascii_alnum(s[at - 1]) && at + 1 < s.size() && text::is_ascii_alnum(s[at + 1]) &&
        dot != std::string_view::npos && dot < space) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> article_byline(const Page& page, const std::vector<NodeId>& tops) {
  // A name from the page's metadata wins outright unless it is flagged as the site's; a flagged
  // one is kept for the end, after every unflagged candidate.
  if (page.meta.byline && !page.meta_byline_site) return page.meta.byline;
  const Document& doc = page.doc;
  // A node counts as below itself, so a byline that is itself one of the tops matches.
  const auto below = [&](NodeId n, NodeId ancestor) {
    for (; n != kNoNode; n = doc.node(n).parent) {
      if (n == ancestor) return true;
    }
    return false;
  };
  for (const Page::Byline& b : page.bylines) {
    if (!b.site && std::any_of(tops.begin(), tops.end(), [&](NodeId t) { return below(b.node, t); })) return b.name;
  }
  // Beside it: in the article's header, above its body in the same wrapper.
  NodeId around = tops.empty() ? kNoNode : doc.node(tops.front()).parent;
  // Climbs at most three wrappers from the first top, so the nearest one holding a byline decides.
  // It stops before the body, which would take in bylines from the whole page.
  for (int level = 0; level < 3 && around != kNoNode && around != page.body; ++level, around = doc.node(around).parent) {
    for (const Page::Byline& b : page.bylines) {
      if (!b.site && below(b.node, around)) return b.name;
    }
  }
  for (const Page::Byline& b : page.bylines) {
    if (!b.site) return b.name;
  }
  if (page.meta.byline) return page.meta.byline;
  if (!page.bylines.empty()) return page.bylines.front().name;
  return std::nullopt;
}

std::optional<std::string> tidy_author(std::string_view byline) {
  std::string s = collapse_whitespace(byline);
  for (std::string_view quote : {"\"", "\u201c"}) {
    const std::string_view close = quote == "\"" ? "\"" : "\u201d";
    // The length test keeps a lone quote mark from serving as both the opening and the closing
    // one.
    if (s.size() > quote.size() + close.size() && s.starts_with(quote) && s.ends_with(close)) {
      s = collapse_whitespace(std::string_view(s).substr(quote.size(), s.size() - quote.size() - close.size()));
    }
  }
  {
    std::string low = s.substr(0, 8);
    html::ascii_lower(low);
    if (low == "authors:") s = collapse_whitespace(std::string_view(s).substr(8));
  }
  // The glued date must be tried before date_at, which would otherwise reject the whole text along
  // with the name behind the date.
  if (const std::size_t rest = after_leading_date(s)) {
    s = s.substr(rest);
  } else if (date_at(s, 0)) {
    return std::nullopt;  // a date where the name would be
  }
  std::size_t cut = std::string::npos;
  if (const std::size_t at = s.find(" Reviewed by "); at != std::string::npos && at > 0) {
    // The full stop before the review line goes too: "Ada Varo. Reviewed by ..." is cut at 8, not
    // 9.
    cut = s[at - 1] == '.' ? at - 1 : at;
  }
  // A date after the name, spaced or glued to it ("Tomas Reyle June 3,
  // 2021", "Ada QuinnDecember 17, 2025", "Piet van Doorn2022").
  for (std::size_t i = 1; i < s.size() && i < cut; ++i) {
    // A date may start only after a space or a lower-case letter: "Ada QuinnDecember 17, 2025" is
    // cut at 9, the "D".
    if ((s[i - 1] == ' ' || text::is_ascii_lower(s[i - 1])) && (text::is_ascii_upper(s[i]) || text::is_ascii_digit(s[i])) &&
        date_at(s, i)) {
      cut = i;
      break;
    }
  }
  // A job title glued to the name ("Lena MorrowAI Writer", "Oskar
  // BellweatherTech Reporter"); a capital inside a name or a brand
  // ("VeluRam", "FullStack Team") is followed by no such title.
  for (std::size_t i = 1; i < s.size() && i < cut; ++i) {
    if (!text::is_ascii_upper(s[i]) || !text::is_ascii_lower(s[i - 1])) continue;
    std::size_t w = i;
    while (w > 0 && text::is_ascii_alpha(s[w - 1])) --w;
    // The word holding the capital must follow a space, start with a capital itself and have at
    // least four letters before the inner one. This spares "McAdam" (two letters) and the first
    // word of the text. In "Lena MorrowAI Writer" the word starts at 5 and the inner capital is at
    // 11, so six letters pass.
    if (w == 0 || s[w - 1] != ' ' || i - w < 4 || !text::is_ascii_upper(s[w])) continue;
    // The title is sought only up to the cut already found, so words of a date or review line
    // can't count as a job.
    if (job_title_follows(std::string_view(s).substr(i, cut == std::string::npos ? std::string::npos : cut - i))) {
      cut = i;
      break;
    }
  }
  if (cut != std::string::npos) s = s.substr(0, cut);
  // Runs after the cut, which may leave the separator that stood before the date or title at the
  // end.
  s = trim_byline_marks(std::move(s));
  // A site's account is no author.
  if (s.empty() || folded(s) == "admin" || folded(s) == "administrator") return std::nullopt;
  return s;
}

}  // namespace mirl::reading::readable
