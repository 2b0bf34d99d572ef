#include "support/reading_seed.hpp"

#include <gtest/gtest.h>

#include "mirl/reading/db.hpp"
#include "util/sqlite.hpp"

namespace mirl::desktop::testing {

void seed_article(const std::filesystem::path& root, const std::string& id, const std::string& title,
                  std::int64_t added_at) {
  auto db = reading::open_reading_db(reading::ReadingStore{root, {}});
  ASSERT_TRUE(db.has_value());
  auto st = db->prepare("INSERT INTO articles (id, url, title, content_html, added_at) VALUES (?1, ?2, ?3, '<p>x</p>', ?4)");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(sqlite::bind_all(*st, id, "https://e.example/" + id, title, added_at).has_value());
  ASSERT_TRUE(st->run().has_value());
}

}  // namespace mirl::desktop::testing
