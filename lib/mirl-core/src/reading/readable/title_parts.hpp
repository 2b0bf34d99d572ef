#pragma once
// The rules on one title's own text: where a composed title's parts
// sit, and which part names the site, the kind of page or a note.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirl::reading::readable {

// Words in both over the words of the shorter, letters and digits folded.
double shared_words(std::string_view a, std::string_view b);
bool is_separator_at(std::string_view s, std::size_t at, std::size_t& length);
// Where the separators of a composed title ("Heading | Section | Site") sit.
std::vector<std::pair<std::size_t, std::size_t>> separators(std::string_view s);
// The title without a leading or trailing part that names the site.
std::string drop_site_name(const std::string& title, const std::optional<std::string>& site);
// A heading without its permalink mark ("Models¶", "Install #").
std::string without_permalink_mark(std::string s);
// A composed title's own part, when it is more than a name of a word or two.
std::string lead_before_bar(const std::string& title);
// "Home", "README": a name that says what kind of page it is, not which.
bool generic_page_name(std::string_view s);
// The composed title without its parts that name no page.
std::string without_generic_parts(std::string_view title);
// "Forum • View topic - Subject": the part after the forum's label.
std::string after_view_label(const std::string& title);
// Sentences of a paragraph's length.
bool blurb(std::string_view s);
// A heading that is the title with a label or a date before it, or a
// bracketed note after it.
bool dressed_title(std::string_view heading, std::string_view title);
// `title` starts with `heading` as its first part.
bool leads_parts(std::string_view title, std::string_view heading, std::size_t& len);
// " (Site Name)", " [2024]": a note in brackets that ends the title.
bool bracketed_note(std::string_view rest);
// "| Site": a title whose own part the page left empty.
bool leads_with_separator(std::string_view title);
// `fuller` says what `title` says, in its order, with only numbers added.
bool adds_only_numbers(std::string_view fuller, std::string_view title);

}  // namespace mirl::reading::readable
