/*
 * Gives a test its own reading library: the constructor redirects the environment, names the store
 * and installs the clock, and the destructor takes the clock out and puts the variables back
 * before the folder goes. Rows are written as SQL through add_article and run, which opens a new
 * connection through db for each statement. The environment and the reading clock belong to the
 * whole process, so two instances alive at once would disturb each other.
 */
#pragma once
// A reading library in a fresh temporary folder, with HOME and the store
// variable pointed there too and a settable reading clock in place.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/store.hpp"
#include "support/temp_dir.hpp"
#include "util/sqlite.hpp"

namespace mirl::testing {

class ReadingScratch {
 public:
  ReadingScratch() : dir_("mirl-reading") {
    // Both old values must be kept before the first setenv, or the destructor would put the
    // scratch paths back.
    save("HOME", home_);
    save("MIRL_READING_STORE", store_var_);
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("MIRL_READING_STORE", (dir_.path() / "home" / "store").c_str(), 1);
    // Not the path in MIRL_READING_STORE: code handed store() works in lib/reading, while the
    // variable names home/store.
    store_.root = dir_.path() / "lib" / "reading";
    reading::set_reading_clock(clock_);
  }
  ~ReadingScratch() {
    reading::set_reading_clock(nullptr);
    restore("HOME", home_);
    restore("MIRL_READING_STORE", store_var_);
  }
  ReadingScratch(const ReadingScratch&) = delete;
  ReadingScratch& operator=(const ReadingScratch&) = delete;

  const reading::ReadingStore& store() const { return store_; }
  const std::filesystem::path& root() const { return store_.root; }
  const std::filesystem::path& base() const { return dir_.path(); }

  void set_now_ms(std::int64_t ms) { clock_->set_now(UtcTime(std::chrono::milliseconds(ms))); }

  sqlite::Database db() const {
    auto db = reading::open_reading_db(store_);
    if (!db) throw std::runtime_error(db.error().text);
    return std::move(*db);
  }

  // One statement with positional values, or a thrown failure.
  template <class... Ts>
  void run(const std::string& sql, const Ts&... values) const {
    // Declared before the statement, so the statement is destroyed while its connection is still
    // open.
    sqlite::Database d = db();
    auto st = d.prepare(sql);
    if (!st || !sqlite::bind_all(*st, values...) || !st->run()) throw std::runtime_error("statement failed: " + sql);
  }

  // An article row with the column defaults for everything not given.
  void add_article(const std::string& id, std::int64_t added_at, const std::string& url = {}) const {
    run("INSERT INTO articles (id, url, title, content_html, added_at) VALUES (?1, ?2, ?3, ?4, ?5)", id,
        url.empty() ? "https://example.com/" + id : url, "title " + id, "<p>" + id + "</p>", added_at);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    // An unset variable leaves the slot empty, which restore turns back into unset rather than an
    // empty value.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  TempDir dir_;
  std::optional<std::string> home_;
  std::optional<std::string> store_var_;
  reading::ReadingStore store_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(LocalDate{}, UtcTime{});
};

}  // namespace mirl::testing
