#include "reading/readable/title_parts.hpp"

#include <algorithm>
#include <iterator>

#include "mirl/reading/html_text.hpp"
#include "reading/readable/extractor.hpp"
#include "reading/readable/text_marks.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// Runs of letters and digits, folded.
std::vector<std::string> title_tokens(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (text::is_ascii_alnum(c) || (static_cast<unsigned char>(c) & 0x80) != 0) {
      w += text::ascii_lower(c);
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

}  // namespace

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
    const bool year = heading.size() >= 4 && std::all_of(heading.begin(), heading.begin() + 4, text::is_ascii_digit);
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
    } else if (!std::all_of(w.begin(), w.end(), text::is_ascii_digit)) {
      return false;
    }
  }
  return at == t.size();
}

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

}  // namespace mirl::reading::readable
