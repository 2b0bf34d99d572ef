#pragma once
// Who wrote the page: the byline element the first walk finds, and the
// name read out of a byline as the page or its metadata writes it.

#include <optional>
#include <string>
#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

bool looks_like_byline(const Document& doc, NodeId id);
// Inside a byline block, the author's own element or link.
std::optional<std::string> name_in_byline(const Document& doc, NodeId block);
// The name without a leading "By" and the date after it.
std::optional<std::string> author_of_byline(std::string_view byline);
// A byline's name without what the page's markup glued to it or wrote after
// it: a date, a job title, a reviewer; nothing when no name is left.
std::optional<std::string> tidy_author(std::string_view byline);

}  // namespace mirl::reading::readable
