#pragma once
// Seeding a reading library in a test folder with rows a fetch would leave.

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirl::desktop::testing {

// An article of kind 'article' at "https://e.example/<id>" with the body
// "<p>x</p>"; fails the test when it cannot be stored.
void seed_article(const std::filesystem::path& root, const std::string& id, const std::string& title,
                  std::int64_t added_at);

}  // namespace mirl::desktop::testing
