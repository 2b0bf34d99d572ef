#pragma once
// Small text rules the title and byline stages share: folding for
// comparison, typographic quotes, months and dates.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::reading::readable {

// The text with white space collapsed; nothing when that leaves it empty.
std::optional<std::string> nonblank(std::string_view s);
std::size_t count_title_words(std::string_view s);

std::string straight_quotes(std::string s);
// White space collapsed, lower case, typographic quotes and dashes plain.
std::string folded(std::string_view s);
bool has_curly_quote(std::string_view s);

// The length of a month's name, whole or in three letters with an optional
// dot, that starts at `at` and ends its word; 0 when there is none.
std::size_t month_at(std::string_view s, std::size_t at);
// Whether a date starts at `at`: "June 3, 2021", "Mar 27", "4 August 2010",
// or a year standing alone ("2022").
bool date_at(std::string_view s, std::size_t at);

}  // namespace mirl::reading::readable
