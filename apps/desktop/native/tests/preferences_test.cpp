/*
 * Checks how the last opened project is remembered in desktop.json and read back. Each file test
 * works on a path in its own ScratchDir, and remember_last_project and load_last_project are
 * checked against each other and against the exact bytes on disk. The path comparison tested first
 * explains when a write is skipped, and the chooser test shows how a remembered path becomes the
 * folder where a file dialog starts.
 */
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/path_compare.hpp"
#include "mirl/desktop.hpp"
#include "preferences.hpp"
#include "support/replace_race.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using mirl::desktop::testing::race_replacements;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

// The comparison works on the text alone: doubled and trailing separators don't count, while
// letter case, a leading slash and "." or ".." components do. "/p/x/../a" therefore differs from
// "/p/a" although both can name one folder.
TEST(PathCompare, ByComponents) {
  EXPECT_TRUE(same_path_components("/p/a", "/p/a/"));
  EXPECT_TRUE(same_path_components("/p//a", "/p/a"));
  EXPECT_TRUE(same_path_components("p/a", "p/a//"));
  EXPECT_FALSE(same_path_components("/p/a", "p/a"));
  EXPECT_FALSE(same_path_components("/p/A", "/p/a"));
  EXPECT_FALSE(same_path_components("/p/x/../a", "/p/a"));
  EXPECT_FALSE(same_path_components("/p/./a", "/p/a"));
  EXPECT_FALSE(same_path_components("/p/a", "/p/ab"));
  EXPECT_TRUE(same_path_components("/", "//"));
}

TEST(Preferences, PathFollowsHome) {
  ScratchDir home;
  set_home_folder_lookup([&] { return home.path(); });
  EXPECT_EQ(preferences_path(), home.path() / ".mirl" / "desktop.json");
  // An empty path from the lookup means there is no home folder, and then there is no preferences
  // path either.
  set_home_folder_lookup([] { return fs::path(); });
  EXPECT_EQ(preferences_path(), std::nullopt);
  // The first lookup captured the local `home` by reference, so no lookup set here may stay behind
  // once the test returns.
  set_home_folder_lookup(nullptr);
}

TEST(Preferences, WritesTheExactTextAndReadsItBack) {
  ScratchDir dir;
  const auto file = dir / ".mirl" / "desktop.json";
  EXPECT_EQ(load_last_project(file), std::nullopt);
  // The folder .mirl does not exist yet, so the call has to create it. The path holds one
  // backslash, which the file stores as two.
  remember_last_project(file, "/p/a\\b");
  EXPECT_EQ(read_text(file), "{\n  \"last_project\": \"/p/a\\\\b\"\n}");
  EXPECT_EQ(load_last_project(file), fs::path("/p/a\\b"));
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  // A helper file left over from the write would appear here as a second name.
  for (const auto& e : fs::directory_iterator(dir / ".mirl")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"desktop.json"});
}

// Several instances remembering projects at once: a reader only ever finds
// one whole file.
TEST(Preferences, ConcurrentWritersNeverLeaveAPartialFile) {
  ScratchDir dir;
  const auto file = dir / "desktop.json";
  // Gives readers a whole file to find before the first writer has finished.
  remember_last_project(file, "/start");
  std::set<std::string> texts;
  auto text_of = [](const std::string& project) { return "{\n  \"last_project\": \"" + project + "\"\n}"; };
  // The path changes with every round because a path that is already recorded is not written
  // again; with a fixed one a child could skip its writes.
  auto project = [](int child, int round) { return "/projects/w" + std::to_string(child) + "/p" + std::to_string(round % 2); };
  texts.insert(text_of("/start"));
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 2; ++r) texts.insert(text_of(project(c, r)));
  const auto outcome = race_replacements(
      6, 300, file,
      [&](int child, int round) {
        remember_last_project(file, project(child, round));
        return true;
      },
      [&](const std::string& text) { return texts.contains(text); });
  EXPECT_EQ(outcome.failed_writers, 0);
  // Without a single read, a torn count of 0 would prove nothing.
  EXPECT_GT(outcome.reads, 0);
  EXPECT_EQ(outcome.torn, 0) << "of " << outcome.reads << " reads, e.g. \"" << outcome.example << "\"";
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) left += e.path().filename() != "desktop.json";
  EXPECT_EQ(left, 0u);
}

TEST(Preferences, SamePathIsNotRewritten) {
  ScratchDir dir;
  const auto file = dir / "desktop.json";
  remember_last_project(file, "/p/a");
  const auto before = fs::last_write_time(file);
  // Lets the clock move on, so that a rewrite would show as a later file time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  remember_last_project(file, "/p/a/");
  remember_last_project(file, "/p//a");
  EXPECT_EQ(fs::last_write_time(file), before);
  // A difference in letter case makes another path, so this one is written.
  remember_last_project(file, "/p/A");
  EXPECT_EQ(load_last_project(file), fs::path("/p/A"));
  remember_last_project(std::nullopt, "/x");  // no file: nothing happens
}

// Each text reads as no project rather than as an error: wrong types, a cut object, a byte order
// mark, trailing text and a repeated key among them.
TEST(Preferences, FaultyFilesReadAsNone) {
  const char* cases[] = {
      "{\"last_project\":null}",
      "{}",
      "{\"other\":\"/p\"}",
      "[\"/p\"]",
      "\"/p\"",
      "{\"last_project\":\"/p\"",
      "{\"last_project\":\"/p\",\"last_project\":\"/q\"}",
      "\xEF\xBB\xBF{\"last_project\":\"/p\"}",
      "{\"last_project\":5}",
      "{\"last_project\":\"/p\"} x",
      "",
  };
  for (const char* c : cases) EXPECT_EQ(parse_desktop_preferences(c), std::nullopt) << c;
  // Whitespace around the object and unknown keys with nested values are accepted.
  EXPECT_EQ(parse_desktop_preferences(" \r\n{\"x\":[1,{}],\"last_project\":\"\"}\t"), fs::path(""));

  ScratchDir dir;
  const auto file = dir / "desktop.json";
  // The repeated key makes the file faulty even though both values agree.
  write_text(file, "{\"last_project\":\"/p\",\"last_project\":\"/p\"}");
  EXPECT_EQ(load_last_project(file), std::nullopt);
  // Since the broken file reads as none, the path doesn't count as already recorded and the write
  // goes ahead.
  remember_last_project(file, "/p");  // a broken file is overwritten
  EXPECT_EQ(load_last_project(file), fs::path("/p"));
}

// The dialog starts in the parent of the last project if that path is absolute and the parent is
// an existing folder, else in an existing home, else nowhere. For code/gone the parent code exists
// and is used, though the project itself is gone; for gone/alpha the parent is missing and home is
// used. The root counts as its own parent.
TEST(Preferences, ChooserStartsBesideTheLastProjectElseAtHome) {
  ScratchDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "code" / "alpha");
  write_text(dir / "code" / "notes.md", "x");
  const auto home = dir / "home";
  struct Case {
    const char* what;
    std::optional<fs::path> last;
    fs::path home;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"no last project", std::nullopt, home, home},
      {"the project's folder", dir / "code" / "alpha", home, dir / "code"},
      {"a trailing separator", fs::path((dir / "code" / "alpha").string() + "/"), home, dir / "code"},
      {"a project folder since removed", dir / "code" / "gone", home, dir / "code"},
      {"its folder removed too", dir / "gone" / "alpha", home, home},
      {"a parent that is a file", dir / "code" / "notes.md" / "alpha", home, home},
      {"a relative last project", fs::path("code/alpha"), home, home},
      {"the root folder", fs::path("/"), home, fs::path("/")},
      {"no home folder", std::nullopt, fs::path(), std::nullopt},
      {"a home that does not exist", dir / "gone" / "x", dir / "nohome", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooser_start_folder(c.last, c.home), c.want) << c.what;
  }
}

}  // namespace
