/*
 * Declares access to a shared table that groups lower-case labels under their encoding.
 */
#pragma once

#include <string_view>
#include <vector>

namespace mirl::reading::charset {

struct LabelGroup {
  std::string_view encoding;
  std::vector<std::string_view> labels;  // lower case
};

const std::vector<LabelGroup>& label_table();

}  // namespace mirl::reading::charset
