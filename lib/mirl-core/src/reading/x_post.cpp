#include "mirl/reading/fetch.hpp"

namespace mirl::reading {

// The X post step is not built yet; yielding nothing sends every X link
// through the ordinary page fetch.
std::optional<std::string> fetch_x_post_page(const http::Client&, std::string_view) { return std::nullopt; }

}  // namespace mirl::reading
