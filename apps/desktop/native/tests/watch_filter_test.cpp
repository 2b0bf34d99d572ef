/*
 * Checks which file system events matter to a watched target, first as a pure decision over
 * invented paths and then with events from the kernel. InotifyWatcher turns kernel events into
 * reports, and event_concerns_path judges each one against the target and the list of task
 * sources. The tests with real files prepare the tree, create the watcher, act, and then collect
 * reports until it falls quiet. That order matters, since a watch sees only what happens after it
 * was placed.
 */
#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_tree.hpp"
#include "watch/fs_event.hpp"
#include "watch/inotify_watcher.hpp"

namespace mirl::desktop::watch {
namespace {

namespace fs = std::filesystem;
using mirl::testing::ScratchTree;

// --- the filter over a fake file system ------------------------------------

struct FakeFs {
  // A path that is not listed counts as Missing, so a table has to name only what exists.
  std::map<fs::path, PathType> entries;
  StatFn stat() const {
    // The returned function reads `entries` through `this`, so the FakeFs must outlive it.
    return [this](const fs::path& p) {
      auto it = entries.find(p);
      return it == entries.end() ? PathType::Missing : it->second;
    };
  }
};

FsEvent ev(EventKind kind, std::vector<fs::path> paths, bool rescan = false) {
  return FsEvent{kind, std::move(paths), rescan};
}

TEST(EventConcernsPath, SyntheticTable) {
  FakeFs fake;
  const fs::path root = "/p";
  // The fake has no type for links: "/link" is entered as a Folder, which is what a lookup that
  // follows the link would find.
  fake.entries = {{"/p", PathType::Folder},          {"/p/build", PathType::Folder},
                  {"/p/src", PathType::Folder},      {"/p/src/notes/MIRL.md", PathType::Other},
                  {"/p/README.md", PathType::Other}, {"/p/docs/plan.md", PathType::Other},
                  {"/link", PathType::Folder}};
  const std::vector<fs::path> sources = {"/p/docs/plan.md"};
  // Many rows come in pairs that differ in one respect. Creating /p/build counts, but a file
  // inside it does not; README.md counts when renamed, but not when its data changes. One
  // qualifying path is enough: in {"/p/.x", "/p/y"} the first is hidden, yet the event counts
  // through the second.
  struct Case {
    const char* what;
    FsEvent event;
    fs::path target;
    bool want;
  } cases[] = {
      {"rescan without paths", ev(EventKind::Other, {}, true), root, true},
      {"no paths, no rescan", ev(EventKind::ModifyData, {}), root, false},
      {"target itself", ev(EventKind::ModifyData, {"/p"}), root, true},
      {"access other, target itself", ev(EventKind::AccessOther, {"/p/MIRL.md"}), "/p/MIRL.md", false},
      {"closed after writing", ev(EventKind::AccessCloseWrite, {"/p/src/notes/MIRL.md"}), root, true},
      {"nested task file", ev(EventKind::ModifyData, {"/p/src/notes/MIRL.md"}), root, true},
      {"in node_modules", ev(EventKind::ModifyData, {"/p/node_modules/pkg/MIRL.md"}), root, false},
      {"in a hidden folder", ev(EventKind::ModifyData, {"/p/.mirl/history/index.jsonl"}), root, false},
      {"hidden folder in the middle", ev(EventKind::CreateFile, {"/p/a/.cache/mirl.md"}), root, false},
      {"lock file", ev(EventKind::CreateFile, {"/p/.MIRL.md.lock"}), root, false},
      {".gitignore", ev(EventKind::ModifyData, {"/p/sub/.gitignore"}), root, true},
      {"mixed case", ev(EventKind::ModifyData, {"/p/Mirl.MD"}), root, true},
      {"build folder at the top", ev(EventKind::CreateFolder, {"/p/build"}), root, true},
      {"file inside build", ev(EventKind::CreateFile, {"/p/build/MIRL.md"}), root, false},
      {"README data", ev(EventKind::ModifyData, {"/p/README.md"}), root, false},
      {"README renamed", ev(EventKind::ModifyName, {"/p/README.md"}), root, true},
      {"removed folder", ev(EventKind::RemoveFolder, {"/p/gone"}), root, true},
      {"removed file", ev(EventKind::RemoveFile, {"/p/gone.txt"}), root, false},
      {"existing folder, metadata", ev(EventKind::ModifyMetadata, {"/p/src"}), root, true},
      {"a task source of any name", ev(EventKind::ModifyData, {"/p/docs/plan.md"}), root, true},
      {"outside the target", ev(EventKind::ModifyData, {"/q/MIRL.md"}), root, false},
      {"second path qualifies", ev(EventKind::ModifyName, {"/p/.x", "/p/y"}), root, true},
      {"non-UTF-8 name skips the name rule", ev(EventKind::ModifyName, {"/p/.\xff"}), root, true},
      {"non-UTF-8 name, data", ev(EventKind::ModifyData, {"/p/\xff"}), root, false},
      {"target is a link to a folder", ev(EventKind::ModifyData, {"/link/MIRL.md"}), "/link", true},
      {"file target: sibling", ev(EventKind::ModifyName, {"/p/README.md"}), "/p/MIRL.md", false},
      {"file target: itself", ev(EventKind::RemoveFile, {"/p/MIRL.md"}), "/p/MIRL.md", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_concerns_path(c.event, c.target, sources, fake.stat()), c.want) << c.what;
  }
  // The same event as in the "a task source of any name" row, now with an empty list: it was the
  // list that made it count, not the name plan.md.
  EXPECT_FALSE(event_concerns_path(ev(EventKind::ModifyData, {"/p/docs/plan.md"}), root, {}, fake.stat()));
}

// --- against real inotify ------------------------------------------------------

// Everything the watcher reports until it has been quiet for a while.
std::vector<FsReport> settle(InotifyWatcher& w) {
  // The 80 ms wait starts anew after each drain, so the loop ends once nothing has arrived for
  // that long, or when poll fails. Draining is also what empties the descriptor; without it poll
  // would return at once every time.
  std::vector<FsReport> out;
  for (;;) {
    pollfd p{w.fd(), POLLIN, 0};
    if (::poll(&p, 1, 80) <= 0) return out;
    w.drain(out);
  }
}

// Stops at the first report that matters, so errors after it go unchecked. With no stat function
// passed, paths are looked up on the real disk as it is now, after the action, not as it was when
// the event arose.
bool any_concerns(const std::vector<FsReport>& reports, const fs::path& target, const std::vector<fs::path>& sources) {
  for (const FsReport& r : reports) {
    EXPECT_FALSE(r.is_error) << r.error;
    if (!r.is_error && event_concerns_path(r.event, target, sources)) return true;
  }
  return false;
}

// The stream closes on return, so the close after writing has already happened when the caller
// goes on to collect events.
void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each action runs on a tree of its own, so what one row creates or renames cannot affect another.
TEST(InotifyFilter, RealEventsTable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> act;
    bool with_sources;
    bool want;
  } cases[] = {
      {"src/notes/MIRL.md", [](const fs::path& p) { put(p / "src/notes/MIRL.md", "x"); }, false, true},
      {"node_modules/pkg/MIRL.md", [](const fs::path& p) { put(p / "node_modules/pkg/MIRL.md", "x"); }, false, false},
      {".git/index", [](const fs::path& p) { put(p / ".git/index", "x"); }, false, false},
      {".mirl/history/index.jsonl", [](const fs::path& p) { put(p / ".mirl/history/index.jsonl", "{}\n"); }, false,
       false},
      {".MIRL.md.lock", [](const fs::path& p) { put(p / ".MIRL.md.lock", ""); }, false, false},
      {"build created at the top", [](const fs::path& p) { fs::create_directory(p / "build"); }, false, true},
      {"file inside existing build",
       [](const fs::path& p) {
         put(p / "build/MIRL.md", "x");
       },
       false, false},
      {"file inside existing dist", [](const fs::path& p) { put(p / "dist/MIRL.md", "x"); }, false, false},
      {"README.md edited", [](const fs::path& p) { put(p / "README.md", "changed"); }, false, false},
      {"README.md renamed", [](const fs::path& p) { fs::rename(p / "README.md", p / "README.txt"); }, false, true},
      {"Mirl.MD", [](const fs::path& p) { put(p / "Mirl.MD", "x"); }, false, true},
      {"docs/plan.md in place, a source", [](const fs::path& p) { put(p / "docs/plan.md", "---\nmirl-spec: 1\n---\n"); },
       true, true},
      {"docs/plan.md in place, not a source",
       [](const fs::path& p) { put(p / "docs/plan.md", "---\nmirl-spec: 1\n---\n"); }, false, false},
      {"MIRL.md only read",
       [](const fs::path& p) {
         // Opens and reads the task file itself without changing it, so the name would qualify and
         // only the kind of event can rule it out.
         std::ifstream in(p / "MIRL.md");
         std::string s;
         in >> s;
       },
       false, false},
      {"mkdir -p a/b then a/b/MIRL.md",
       [](const fs::path& p) {
         // The inner folder and the file may appear before the watcher has a watch on their
         // parents. The row does not depend on that, because the creation of "a" directly under
         // the watched root already counts.
         fs::create_directories(p / "a/b");
         put(p / "a/b/MIRL.md", "x");
       },
       false, true},
  };
  for (const Case& c : cases) {
    ScratchTree t;
    const fs::path p = t.mkdir("p");
    // All of this is written before the watcher exists, so the setup raises no events. The .keep
    // files are there to make their folders exist.
    t.write("p/src/notes/.keep", "");
    t.write("p/node_modules/pkg/.keep", "");
    t.write("p/.git/index", "");
    t.write("p/.mirl/history/index.jsonl", "");
    t.write("p/dist/.keep", "");
    t.write("p/README.md", "readme");
    t.write("p/MIRL.md", "task");
    t.write("p/docs/plan.md", "---\nmirl-spec: 1\n---\n");
    // Made for this one row: if build were already there, create_directory in the "build created
    // at the top" row would do nothing and raise no event.
    if (std::string_view(c.what) == "file inside existing build") t.write("p/build/.keep", "");
    auto w = InotifyWatcher::create(p, true);
    ASSERT_TRUE(w) << w.error();
    const std::vector<fs::path> sources = c.with_sources ? std::vector<fs::path>{p / "docs/plan.md"}
                                                         : std::vector<fs::path>{};
    c.act(p);
    EXPECT_EQ(any_concerns(settle(**w), p, sources), c.want) << c.what;
  }
}

// Ruled-out folders are skipped with everything below them, at any depth: build/z inside "a" gets
// no watch, just like node_modules/x/y at the top. The link to "a" adds none either.
TEST(InotifyWatcher, OneWatchPerFolderSkippingRuledOutNames) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.mkdir("p/a/b/c");
  t.mkdir("p/node_modules/x/y");
  t.mkdir("p/.git/objects");
  t.mkdir("p/a/build/z");
  std::filesystem::create_directory_symlink(p / "a", p / "link");
  auto w = InotifyWatcher::create(p, true);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ((*w)->watch_count(), 4u);  // p, a, a/b, a/b/c
  // Without recursion only the folder itself is watched, whatever lies below it.
  auto flat = InotifyWatcher::create(p, false);
  ASSERT_TRUE(flat);
  EXPECT_EQ((*flat)->watch_count(), 1u);
}

TEST(InotifyWatcher, EventKindsFromInotify) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.write("p/old", "x");
  auto w = InotifyWatcher::create(p, true);
  ASSERT_TRUE(w);
  std::vector<FsReport> reports;
  fs::create_directory(p / "d");
  // Collecting here is needed before going on: otherwise d/f could be created and removed before
  // "d" has a watch, and its events would be lost.
  reports = settle(**w);  // the new folder gets its watch
  put(p / "d/f", "x");
  fs::rename(p / "old", p / "new");
  fs::permissions(p / "new", fs::perms::owner_read);
  // The file is read-only by now, but removing it needs write permission on the folder, not on the
  // file.
  fs::remove(p / "new");
  fs::remove(p / "d/f");
  fs::remove(p / "d");
  std::vector<std::pair<EventKind, std::string>> got;
  for (const FsReport& r : settle(**w)) reports.push_back(r);
  for (const FsReport& r : reports) {
    ASSERT_FALSE(r.is_error) << r.error;
    // Each report carries a single path, so a rename arrives as two ModifyName reports, one for
    // "old" and one for "new".
    ASSERT_EQ(r.event.paths.size(), 1u);
    // The entries are gone from the disk by now; fs::relative copes with paths that no longer
    // exist.
    got.emplace_back(r.event.kind, fs::relative(r.event.paths[0], p).native());
  }
  // Looks only for presence: order, repeats and additional reports do not matter, which leaves
  // room for the kernel to merge or add events.
  auto has = [&](EventKind k, const std::string& rel) {
    return std::find(got.begin(), got.end(), std::make_pair(k, rel)) != got.end();
  };
  EXPECT_TRUE(has(EventKind::CreateFolder, "d"));
  EXPECT_TRUE(has(EventKind::CreateFile, "d/f"));
  EXPECT_TRUE(has(EventKind::ModifyData, "d/f"));
  EXPECT_TRUE(has(EventKind::AccessCloseWrite, "d/f"));
  EXPECT_TRUE(has(EventKind::ModifyName, "old"));
  EXPECT_TRUE(has(EventKind::ModifyName, "new"));
  EXPECT_TRUE(has(EventKind::ModifyMetadata, "new"));
  EXPECT_TRUE(has(EventKind::RemoveFile, "new"));
  EXPECT_TRUE(has(EventKind::RemoveFile, "d/f"));
  EXPECT_TRUE(has(EventKind::RemoveFolder, "d"));
}

TEST(InotifyWatcher, FolderMovedInIsWatchedAndItsEntriesCount) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.write("outside/deep/MIRL.md", "x");
  auto w = InotifyWatcher::create(p, true);
  ASSERT_TRUE(w);
  // For a folder moved in, inotify reports the folder alone and nothing about its contents. The
  // CreateFile expected below must therefore come from the watcher walking the new folder.
  fs::rename(t / "outside", p / "moved");
  const auto first = settle(**w);
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const FsReport& r) {
    return r.event.kind == EventKind::CreateFile && r.event.paths == std::vector<fs::path>{p / "moved/deep/MIRL.md"};
  }));
  // Overwriting the nested file shows that the inner folders also received watches, not just the
  // one that was moved.
  put(p / "moved/deep/MIRL.md", "y");
  EXPECT_TRUE(any_concerns(settle(**w), p, {}));
  // Moved out again: nothing under its old name is reported afterwards.
  fs::rename(p / "moved", t / "back");
  // The move has to be drained before the next write. An inotify watch stays with the folder
  // wherever it goes, so watches still in place would report the write in "back" as well.
  settle(**w);
  put(t / "back/deep/MIRL.md", "z");
  EXPECT_TRUE(settle(**w).empty());
}

}  // namespace
}  // namespace mirl::desktop::watch
