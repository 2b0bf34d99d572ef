/*
 * Runs resolve_asset_path against a real folder tree with symlinks, since its answers depend on
 * what the file system resolves. The fixture builds a fresh tree under the temporary folder for
 * each test and deletes it afterwards. Successes are compared with the canonical path, because the
 * temporary folder may itself be reached through a link.
 */
#include "mirl/desktop/config/asset_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace mirl::desktop::config {
namespace {

namespace fs = std::filesystem;

// Beside the reading folder stand decoys: a sibling whose name begins with the same text, files
// higher up and a folder outside the home. They expose a check that compares plain prefixes or
// skips resolving.
class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
    // holds the created name.
    std::string tmpl = (fs::temp_directory_path() / "asset-scope-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    home_ = root_ / "home";
    reading_ = home_ / ".mirl" / "reading";
    fs::create_directories(reading_ / "images");
    fs::create_directories(home_ / ".mirl" / "reading-old");
    fs::create_directories(root_ / "elsewhere" / "images");
    write(reading_ / "images" / "a.png");
    write(root_ / "x.png");
    write(home_ / ".mirl" / "x.png");
    write(home_ / ".mirl" / "reading-old" / "a.png");
    write(root_ / "elsewhere" / "images" / "b.png");
    // The target normally exists, so the refusal comes from containment and not from a missing
    // file.
    fs::create_symlink("/etc/passwd", reading_ / "images" / "evil");
    fs::create_symlink(reading_ / "images" / "a.png", reading_ / "alias.png");
    // Paths through this link read as if they were below the reading folder, while the files lie
    // outside it.
    fs::create_symlink(root_ / "elsewhere", reading_ / "linked-dir");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("MIRL_READING_STORE", (root_ / "elsewhere").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("MIRL_READING_STORE");
    // Removes the symlinks themselves without following them, so their targets outside the tree
    // stay.
    fs::remove_all(root_);
  }
  static void write(const fs::path& p) { std::ofstream(p) << "png"; }

  fs::path root_, home_, reading_;
};

TEST_F(AssetScope, ServesFilesInsideTheReadingFolder) {
  const auto a = resolve_asset_path((reading_ / "images" / "a.png").string(), home_);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, fs::canonical(reading_ / "images" / "a.png"));

  // A link that stays inside resolves to its target.
  const auto alias = resolve_asset_path((reading_ / "alias.png").string(), home_);
  ASSERT_TRUE(alias.has_value()) << alias.error();
  EXPECT_EQ(*alias, fs::canonical(reading_ / "images" / "a.png"));

  // ".." that stays inside is fine too: the test is on the resolved path.
  EXPECT_TRUE(resolve_asset_path((reading_ / "images" / ".." / "images" / "a.png").string(), home_));
}

TEST_F(AssetScope, RefusesEverythingOutside) {
  // These cases fail at different steps: text form, resolution, containment and file type. The
  // reading folder itself counts as inside the root and is refused only for not being a regular
  // file.
  const std::string refused[] = {
      (reading_ / ".." / "x.png").string(),
      (reading_ / ".." / ".." / ".." / "x.png").string(),
      (reading_ / "images" / "evil").string(),
      (home_ / ".mirl" / "reading-old" / "a.png").string(),
      (reading_ / "images" / "missing.png").string(),
      (reading_ / "images").string(),
      reading_.string(),
      (reading_ / "linked-dir" / "images" / "b.png").string(),
      (root_ / "elsewhere" / "images" / "b.png").string(),  // MIRL_READING_STORE is not honoured
      "images/a.png",
      "",
  };
  for (const auto& p : refused) {
    const auto r = resolve_asset_path(p, home_);
    EXPECT_FALSE(r.has_value()) << p;
    if (!r) {
      EXPECT_NE(r.error().find("asset path refused"), std::string::npos);
    }
  }
}

TEST_F(AssetScope, UnknownHomeRefusesAll) {
  // The file exists and is served with a proper home, so only the home value can cause these
  // refusals: absent, empty, then relative.
  EXPECT_FALSE(resolve_asset_path((reading_ / "images" / "a.png").string(), std::nullopt));
  EXPECT_FALSE(resolve_asset_path((reading_ / "images" / "a.png").string(), fs::path()));
  EXPECT_FALSE(resolve_asset_path((reading_ / "images" / "a.png").string(), fs::path("relative/home")));
}

TEST_F(AssetScope, HomeThroughALinkStillMatches) {
  // Root and request are both resolved, so the link may appear on either side: first in the home,
  // then in the requested path.
  fs::create_symlink(home_, root_ / "home-link");
  EXPECT_TRUE(resolve_asset_path((reading_ / "images" / "a.png").string(), root_ / "home-link"));
  EXPECT_TRUE(resolve_asset_path((root_ / "home-link" / ".mirl" / "reading" / "images" / "a.png").string(), home_));
}

}  // namespace
}  // namespace mirl::desktop::config
