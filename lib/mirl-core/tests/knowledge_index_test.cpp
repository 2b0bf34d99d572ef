/*
 * Runs knowledge scans against real files and a real SQLite registry, then reads the tables back.
 * A test writes files under the project root, scans, and compares three things: the counts in the
 * report, the rows of knowledge_documents, and the rows of knowledge_fts that hold the searchable
 * text. The two tables are tied by document id, and a living document should have one full-text
 * row, a tombstoned one none. Some tests skip the registry and call the file walk directly, and
 * two inject a failing statement through KnowledgeScanSeam to see what a broken scan leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "knowledge/fts_rowid.hpp"
#include "knowledge/scan_seam.hpp"
#include "mirl/text_hash.hpp"
#include "mirl/knowledge.hpp"
#include "support/knowledge_project.hpp"
#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::knowledge {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::raw_db;
using testing::rows_of;

using mirl::testing::message;

// Builds on the project fixture, which supplies the registry, the project root and id_. An empty
// id passed to the helpers means that project.
class KnowledgeIndex : public testing::KnowledgeProject {
 protected:
  // A failed scan marks the test as failed but hands back an empty report, so the caller can go
  // on. The message is built just on failure, when there is an error to read.
  KnowledgeScanReport scan(const std::string& id = {}) const {
    auto r = scan_knowledge_documents(s_.folder(), id.empty() ? id_ : id);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(KnowledgeScanReport{});
  }
  // A row comes back as one string with its columns joined by "|", which is why the expectations
  // are written that way.
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(s_.file(), sql); }
  // "path|tombstone" of the project's rows, as listed.
  std::vector<std::string> listed(const std::string& id = {}) const {
    auto docs = list_knowledge_documents(s_.folder(), id.empty() ? id_ : id);
    EXPECT_TRUE(docs) << message(docs.error());
    std::vector<std::string> out;
    for (const auto& d : docs.value_or(std::vector<KnowledgeDocument>{})) {
      out.push_back(d.relative_path + (d.tombstone ? "|dead" : "|live"));
    }
    return out;
  }
  // doc_id of each full-text row with its count.
  std::map<std::string, int> fts_counts() const {
    std::map<std::string, int> out;
    // A map of counts rather than a set, so that a doubled row shows as 2 instead of vanishing.
    for (const std::string& r : rows("SELECT doc_id FROM knowledge_fts")) ++out[r];
    return out;
  }
};

TEST_F(KnowledgeIndex, FirstScanIndexesAndRescanKeepsUnchangedFullTextRows) {
  write("README.md", "# 项目 Intro\nhello");
  write("docs/adr/0001-use-sqlite.md", "# Use SQLite\n");
  write("notes.md", "no heading");

  const KnowledgeScanReport first = scan();
  EXPECT_EQ(first.scanned, 3u);
  EXPECT_EQ(first.indexed, 3u);
  EXPECT_EQ(first.unchanged, 0u);
  EXPECT_EQ(first.tombstoned, 0u);
  ASSERT_EQ(first.documents.size(), 3u);
  // Documents come in byte order of their paths, and capitals sort before small letters:
  // README.md, docs/adr/..., notes.md.
  const KnowledgeDocument& readme = first.documents[0];
  EXPECT_EQ(readme.relative_path, "README.md");
  EXPECT_EQ(readme.id, id_of("README.md"));
  EXPECT_EQ(readme.project_id, id_);
  EXPECT_EQ(readme.logical_type, "brief");
  EXPECT_EQ(readme.title, "项目 Intro");
  EXPECT_EQ(readme.classification_source, "suggested");
  EXPECT_FALSE(readme.tombstone);
  EXPECT_EQ(first.documents[2].title, "notes");
  // The full-text row holds the spaced CJK text, "项 目", while the document's own title above stays
  // unspaced.
  EXPECT_EQ(rows("SELECT title, body FROM knowledge_fts WHERE doc_id = '" + id_of("README.md") + "'"),
            std::vector<std::string>{"项 目 Intro|# 项 目 Intro\nhello"});
  EXPECT_EQ(rows("SELECT DISTINCT content_hash FROM knowledge_documents WHERE relative_path = 'notes.md'"),
            std::vector<std::string>{text_hash("no heading")});

  // The rowid is part of the comparison, so a row that came back with the same text in another
  // place would count as changed.
  const std::string fts_rows = "SELECT rowid, doc_id, title, body FROM knowledge_fts ORDER BY rowid";
  const auto fts_before = rows(fts_rows);
  const KnowledgeScanReport second = scan();
  EXPECT_EQ(second.scanned, 3u);
  EXPECT_EQ(second.indexed, 0u);
  EXPECT_EQ(second.unchanged, 3u);
  EXPECT_EQ(second.tombstoned, 0u);
  // Two scans may fall within one clock tick, so the test can ask no more than that the time does
  // not run backwards.
  EXPECT_GE(second.documents[0].indexed_at, first.documents[0].indexed_at);
  // Every row is written again; the full-text rows stay as they were.
  EXPECT_EQ(rows("SELECT DISTINCT indexed_at FROM knowledge_documents"),
            std::vector<std::string>{std::to_string(second.documents[0].indexed_at)});
  EXPECT_EQ(rows(fts_rows), fts_before);
}

// What makes a rescan write a document's full-text row again, each case on
// its own document beside one that stays as it was.
TEST_F(KnowledgeIndex, RescanWritesTheFullTextRowOfEveryDocumentThatNeedsIt) {
  // change runs between two scans on a document that is already indexed. title and body are what
  // its full-text row must hold afterwards; the texts are ASCII, so no CJK spacing alters them.
  struct Case {
    const char* name;
    std::function<void(const std::string& rel)> change;
    std::string title;  // of the full-text row after the rescan
    std::string body;
  };
  const std::vector<Case> cases = {
      {"new text", [this](const std::string& rel) { write(rel, "# Doc\nnew words\n"); }, "Doc",
       "# Doc\nnew words\n"},
      {"new heading", [this](const std::string& rel) { write(rel, "# Other\nold words\n"); },
       "Other", "# Other\nold words\n"},
      {"row lost",
       [this](const std::string& rel) {
         // The file and its stored hash still agree here, so a scan that went by the hash alone
         // would leave the document without a full-text row.
         sql("DELETE FROM knowledge_fts WHERE doc_id = '" + id_of(rel) + "'");
       },
       "Doc", "# Doc\nold words\n"},
      {"row doubled",
       [this](const std::string& rel) {
         // The extra row has the body 'x'. The rescan must end with a single row that carries the
         // file's text, whichever of the two it keeps or replaces.
         sql("INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('" + id_of(rel) + "', 'Doc', 'x')");
       },
       "Doc", "# Doc\nold words\n"},
      {"back from a tombstone with its old text",
       [this](const std::string& rel) {
         // The suffix .away takes the file out of the walk, so the scan in between buries the row
         // and drops its full text. Renaming it back brings the same bytes, and therefore the same
         // hash, yet the full-text row has to be written anew.
         fs::rename(root() / rel, root() / (rel + ".away"));
         scan();
         fs::rename(root() / (rel + ".away"), root() / rel);
       },
       "Doc", "# Doc\nold words\n"},
  };
  const std::string fts_of = "SELECT title, body FROM knowledge_fts WHERE doc_id = ";
  // The cases share one project, and earlier files stay on disk. Numbered names keep a case from
  // meeting the documents of another.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const std::string rel = fmt::format("c{}.md", k);
    const std::string kept = fmt::format("kept{}.md", k);
    write(rel, "# Doc\nold words\n");
    write(kept, "# Kept\nkept words\n");
    scan();
    // Taken with its rowid before the change, to prove below that the neighbour was not rewritten
    // elsewhere.
    const auto kept_row = rows("SELECT rowid, title, body FROM knowledge_fts WHERE doc_id = '" + id_of(kept) + "'");
    ASSERT_EQ(kept_row.size(), 1u);
    cases[k].change(rel);
    scan();
    EXPECT_EQ(rows(fts_of + "'" + id_of(rel) + "'"), std::vector<std::string>{cases[k].title + "|" + cases[k].body});
    EXPECT_EQ(rows("SELECT rowid, title, body FROM knowledge_fts WHERE doc_id = '" + id_of(kept) + "'"), kept_row);
    EXPECT_EQ(rows("SELECT title FROM knowledge_documents WHERE id = '" + id_of(rel) + "'"),
              std::vector<std::string>{cases[k].title});
  }
}

TEST_F(KnowledgeIndex, ACopyCountsUnchangedAndTakesItsOwnRow) {
  write("a.md", "# A\n");
  scan();
  // The path is new but the text is already known to the project. So the copy is counted as
  // unchanged, not indexed, and still gets a document row of its own.
  write("copy/a.md", "# A\n");
  const KnowledgeScanReport r = scan();
  EXPECT_EQ(r.scanned, 2u);
  EXPECT_EQ(r.indexed, 0u);
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.md|live", "copy/a.md|live"}));
}

TEST_F(KnowledgeIndex, TombstoneAndRestoreKeepTheIdAndTheConfirmedClassification) {
  write("docs/a.md", "# First\n");
  write("z.md", "z");
  scan();
  // Stands in for a user who confirmed the classification. From here on a scan must not overwrite
  // the type or the title.
  sql("UPDATE knowledge_documents SET classification_source = 'confirmed', logical_type = 'runbook', "
      "title = 'Kept' WHERE relative_path = 'docs/a.md'");

  fs::remove(root() / "docs/a.md");
  const KnowledgeScanReport gone = scan();
  EXPECT_EQ(gone.scanned, 1u);
  EXPECT_EQ(gone.tombstoned, 1u);
  // z.md comes first although "docs/a.md" sorts before it, because tombstones are listed after
  // living rows.
  EXPECT_EQ(listed(), (std::vector<std::string>{"z.md|live", "docs/a.md|dead"}));
  EXPECT_EQ(fts_counts().count(id_of("docs/a.md")), 0u);

  // The file returns with other text. Its id comes from project and path and so is the same; the
  // body is indexed anew, while the confirmed title "Kept" wins over the new heading, in the
  // full-text row too.
  write("docs/a.md", "# Changed heading\n");
  const KnowledgeScanReport back = scan();
  EXPECT_EQ(back.tombstoned, 0u);
  EXPECT_EQ(back.indexed, 1u);
  ASSERT_EQ(back.documents.size(), 2u);
  const KnowledgeDocument& a = back.documents[0];
  EXPECT_EQ(a.id, id_of("docs/a.md"));
  EXPECT_FALSE(a.tombstone);
  EXPECT_EQ(a.logical_type, "runbook");
  EXPECT_EQ(a.title, "Kept");
  EXPECT_EQ(a.classification_source, "confirmed");
  EXPECT_EQ(rows("SELECT title, body FROM knowledge_fts WHERE doc_id = '" + a.id + "'"),
            std::vector<std::string>{"Kept|# Changed heading\n"});
  // A suggested row follows its heading.
  write("z.md", "# Zed\n");
  EXPECT_EQ(scan().documents[1].title, "Zed");
}

TEST_F(KnowledgeIndex, AMissingRootTombstonesEveryLiveRow) {
  write("a.md", "a");
  write("b.md", "b");
  scan();
  // A folder that is gone reads as a project with no files, not as an error. The document rows
  // remain as tombstones, and their full-text rows go.
  fs::remove_all(root());
  const KnowledgeScanReport r = scan();
  EXPECT_EQ(r.scanned, 0u);
  EXPECT_EQ(r.tombstoned, 2u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.md|dead", "b.md|dead"}));
  EXPECT_TRUE(fts_counts().empty());
}

TEST_F(KnowledgeIndex, AnUnregisteredIdWritesNothing) {
  write("a.md", "a");
  auto scanned = scan_knowledge_documents(s_.folder(), "x");
  ASSERT_FALSE(scanned);
  EXPECT_EQ(message(scanned.error()), "注册项目不存在: x");
  auto list = list_knowledge_documents(s_.folder(), "x");
  ASSERT_FALSE(list);
  EXPECT_EQ(message(list.error()), "注册项目不存在: x");
  // Adds the row counts of both tables, so one zero shows that neither was written.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM knowledge_documents) + (SELECT count(*) FROM knowledge_fts)"),
            std::vector<std::string>{"0"});
}

TEST_F(KnowledgeIndex, ListsLiveFirstThenByPathBytes) {
  // The order is by bytes: "a.md" precedes "a/b.md" because "." is 0x2E and "/" is 0x2F, and é
  // starts with 0xC3, after ASCII. The test needs a file system that tells b.md from B.md.
  for (const char* p : {"b.md", "B.md", "a/b.md", "a.md", "é.md"}) write(p, p);
  scan();
  // By bytes B.md would lead the list, so finding it last shows that living rows come first.
  fs::remove(root() / "B.md");
  scan();
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.md|live", "a/b.md|live", "b.md|live", "é.md|live", "B.md|dead"}));
}

TEST_F(KnowledgeIndex, AtMostTwoThousandFilesTheSameOnesEveryScan) {
  // Zero padding makes the byte order of the names equal to their number order, so d/2000.md is
  // the last file within the limit.
  for (int i = 1; i <= 2000; ++i) write(fmt::format("d/{:04}.md", i), "x");
  EXPECT_EQ(scan().scanned, 2000u);
  // One more file that the walk meets first pushes the last one out.
  write("d/0000.md", "x");
  const KnowledgeScanReport r = scan();
  EXPECT_EQ(r.scanned, 2000u);
  EXPECT_EQ(r.tombstoned, 1u);
  EXPECT_EQ(rows("SELECT relative_path FROM knowledge_documents WHERE tombstone = 1"),
            std::vector<std::string>{"d/2000.md"});
  // With the files unchanged, the same 2000 are picked again, and the file beyond the limit is not
  // buried a second time.
  const KnowledgeScanReport again = scan();
  EXPECT_EQ(again.scanned, 2000u);
  EXPECT_EQ(again.tombstoned, 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM knowledge_fts"), std::vector<std::string>{"2000"});
}

// Calls the walk on its own, without a registry or a scan, so a test can look at which files are
// picked and in what order.
std::vector<std::string> collected_paths(const fs::path& root) {
  std::vector<std::string> out;
  for (const KnowledgeSourceFile& f : collect_knowledge_files(root)) out.push_back(f.relative_path);
  return out;
}

TEST_F(KnowledgeIndex, WalkTestsEachEntry) {
  // The size limit is inclusive: a file of exactly the maximum is taken, and one byte more leaves
  // it out.
  write("exact.md", std::string(MAX_KNOWLEDGE_FILE_BYTES, 'a'));
  write("over.md", std::string(MAX_KNOWLEDGE_FILE_BYTES + 1, 'a'));
  // The extension is matched with its case, so .MD and .Markdown do not count.
  write("README.MD", "x");
  write("notes.Markdown", "x");
  write("x.markdown", "x");
  write(".md", "x");
  write(".hidden.md", "x");
  write(".config/a.md", "x");
  // Build and tool directories are skipped by full name at whatever depth, as x/build shows.
  // "builds" merely begins like one and is walked.
  for (const char* d : {"node_modules", "dist", "build", "target", ".venv", ".bresk", ".mirl", "x/build"}) {
    write(std::string(d) + "/a.md", "x");
  }
  write("builds/a.md", "x");
  write("git-ignored.md", "x");
  // .gitignore has no say in the walk, so its file stays in the result, while the .ignore files at
  // the root and in sub do take effect.
  write(".gitignore", "git-ignored.md\n");
  write("ignored.md", "x");
  write("sub/also.md", "x");
  write("sub/.ignore", "also.md\n");
  write(".ignore", "ignored.md\n");
  // C3 opens a two-byte sequence and "(" cannot continue it, so the content is not UTF-8 and the
  // file is left out. The backslash in the next name is an ordinary character on POSIX systems,
  // not a separator.
  write("bad-utf8.md", "ok\xC3(");
  write("back\\slash.md", "x");
  write("plain.txt", "x");
  EXPECT_EQ(collected_paths(root()), (std::vector<std::string>{"back\\slash.md", "builds/a.md", "exact.md",
                                                                "git-ignored.md", "x.markdown"}));
}

TEST_F(KnowledgeIndex, ParentIgnoreAndRepositoryExcludes) {
  // The parent's .ignore sits outside any repository for "plain" and in the
  // repository's top for "repo/sub".
  s_.tree().write(".ignore", "parent-rule.md\n");
  s_.tree().write("repo/.ignore", "parent-rule.md\n");
  // This plays the user's global git excludes. It applies inside a repository, so global-rule.md
  // disappears from repo/sub but stays in plain.
  s_.tree().write("home/.config/git/ignore", "global-rule.md\n");
  // Writing this file also creates repo/.git, which makes repo a repository. Its exclude rule has
  // no force in plain, next door.
  s_.tree().write("repo/.git/info/exclude", "local-rule.md\n");
  for (const char* p : {"parent-rule.md", "global-rule.md", "local-rule.md", "kept.md"}) {
    s_.tree().write(std::string("plain/") + p, "x");
    s_.tree().write(std::string("repo/sub/") + p, "x");
  }
  EXPECT_EQ(collected_paths(s_.tree() / "plain"), (std::vector<std::string>{"global-rule.md", "kept.md",
                                                                            "local-rule.md"}));
  EXPECT_EQ(collected_paths(s_.tree() / "repo/sub"), std::vector<std::string>{"kept.md"});
  // A root that is a repository's top still honours the .ignore above it.
  s_.tree().write("repoB/.git/HEAD", "ref: refs/heads/main\n");
  s_.tree().write("repoB/parent-rule.md", "x");
  s_.tree().write("repoB/kept.md", "x");
  EXPECT_EQ(collected_paths(s_.tree() / "repoB"), std::vector<std::string>{"kept.md"});
}

TEST_F(KnowledgeIndex, LinksInsideTheProjectOnlyAndNamesThatAreNotUtf8) {
  write("docs/a.md", "# A\n");
  s_.tree().write("elsewhere/x.md", "secret");
  // Five links: one to a file inside the project, which is read as a document of its own under the
  // link's name; two that lead outside, by a relative and by an absolute path; one to a directory,
  // which is not walked; and one with no target.
  fs::create_symlink("docs/a.md", root() / "in.md");
  fs::create_symlink("../elsewhere/x.md", root() / "out.md");
  fs::create_symlink(s_.tree() / "elsewhere/x.md", root() / "abs-out.md");
  fs::create_symlink("docs", root() / "linked-dir");
  fs::create_symlink("missing.md", root() / "broken.md");
  // The name itself is not UTF-8 and the file is passed over. The file system has to accept such
  // names for the test to run.
  write("bad\xFF.md", "x");
  write("good.md", "x");
  const auto files = collect_knowledge_files(root());
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"docs/a.md", "good.md", "in.md"}));
  EXPECT_EQ(files[2].content, "# A\n");

  // A link that comes to lead outside turns its row into a tombstone.
  scan();
  fs::remove(root() / "in.md");
  // Same name as before, but the target now lies outside the project. For the scan the document is
  // gone, and its row becomes a tombstone.
  fs::create_symlink("../elsewhere/x.md", root() / "in.md");
  EXPECT_EQ(scan().tombstoned, 1u);
  // The text behind the outside links must not have reached the searchable table in any row.
  EXPECT_EQ(rows("SELECT count(*) FROM knowledge_fts WHERE body LIKE '%secret%'"), std::vector<std::string>{"0"});
}

TEST_F(KnowledgeIndex, RealWorldLikeCheckout) {
  // The heading here has two "#", so the title falls back to the stem "mirl". README.md ends up as
  // "readme" for another reason: the BOM stands before its "#".
  write("MIRL.md", "---\ntitle: x\n---\n## 待办\n- [ ] a\n");
  write("README.md", "\xEF\xBB\xBF# Widget\n\nA widget.\n");
  write("CHANGELOG.md", "## 1.0\n");
  write("AGENTS.md", "# Agent rules\n");
  write("docs/adr/0001-use-sqlite.md", "# 使用 SQLite\n");
  write("docs/adr/0002-drop-xml.md", "# Drop XML\n");
  write("docs/architecture/overview.md", "# 架构\n");
  write("docs/笔记/开发环境.md", "# 开发环境说明\n本地需要 Node 20。\n");
  write("docs/笔记/会议.md", "会议纪要\n");
  write("docs/draft-plan.md", "# Draft\n");
  write("docs/scratch.md", "ignored by .ignore");
  write(".ignore", "docs/scratch.md\n");
  // Creates .git as well, so the checkout counts as a repository and the pattern takes out
  // notes.local.md.
  write(".git/info/exclude", "*.local.md\n");
  write("notes.local.md", "x");
  write("node_modules/pkg/README.md", "# vendored\n");
  write("target/doc/a.md", "# built\n");
  write("web/dist/index.md", "# built\n");
  scan();
  std::vector<std::string> got;
  // Lists the result of a second scan, so types and titles must hold when the rows already exist.
  for (const auto& d : scan().documents) got.push_back(d.relative_path + "|" + d.logical_type + "|" + d.title);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "AGENTS.md|agent_instructions|Agent rules",
                     "CHANGELOG.md|progress|changelog",
                     "MIRL.md|tasks|mirl",
                     "README.md|brief|readme",
                     "docs/adr/0001-use-sqlite.md|decision|使用 SQLite",
                     "docs/adr/0002-drop-xml.md|decision|Drop XML",
                     "docs/architecture/overview.md|architecture|架构",
                     "docs/draft-plan.md|implementation|Draft",
                     "docs/笔记/会议.md|general|会议",
                     "docs/笔记/开发环境.md|environment|开发环境说明",
                 }));
  EXPECT_EQ(rows("SELECT body FROM knowledge_fts WHERE doc_id = '" + id_of("docs/笔记/开发环境.md") + "'"),
            std::vector<std::string>{"# 开 发 环 境 说 明\n本 地 需 要 Node 20。\n"});
}

TEST_F(KnowledgeIndex, OtherProjectsFullTextRowsStayAndDuplicatesGo) {
  const std::string other = add("q");
  {
    sqlite::Database db = raw_db(s_.file());
    exec_sql(db, "BEGIN");
    // Full-text rows for the other project, with no document rows behind them. A scan that cleaned
    // up rows without a document would delete them. One transaction spares a commit for each
    // insert.
    for (int i = 0; i < 500; ++i) {
      exec_sql(db, fmt::format("INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('{}', 't', 'b')",
                               knowledge_document_id(other, fmt::format("{}.md", i))));
    }
    exec_sql(db, "COMMIT");
  }
  // Picks the rows whose id has no document. These are the 500 from above, compared with their
  // rowids so that a move would show.
  const auto others = [&] { return rows("SELECT rowid, doc_id FROM knowledge_fts WHERE doc_id NOT IN "
                                        "(SELECT id FROM knowledge_documents) ORDER BY rowid"); };
  const auto before = others();
  ASSERT_EQ(before.size(), 500u);
  write("a.md", "a");
  write("b.md", "b");
  scan();
  scan();
  EXPECT_EQ(others(), before);
  const std::string a = id_of("a.md");
  // A second row for a document that is itself unchanged. The next scan must bring it back to one
  // without touching b.md or the other project.
  sql("INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('" + a + "', 'dup', 'dup')");
  EXPECT_EQ(fts_counts()[a], 2);
  scan();
  const auto counts = fts_counts();
  EXPECT_EQ(counts.at(a), 1);
  EXPECT_EQ(counts.at(id_of("b.md")), 1);
  EXPECT_EQ(others(), before);
}

// A registry whose full-text rows an earlier version wrote (rowids in
// insertion order), with another project's row sitting in a document's home
// slot: the scan moves this project's rows into its band, one per document,
// and leaves every other row as it was.
TEST_F(KnowledgeIndex, RowsOfAnEarlierVersionMoveIntoTheBandAndNoOtherRowIsTouched) {
  const std::string other = add("q");
  for (const char* name : {"a.md", "b.md", "c.md", "d.md"}) write(name, fmt::format("# {}\nword {}\n", name, name));
  s_.tree().write("q/a.md", "# qa\nword\n");
  scan();
  scan(other);
  to_older_rowids("1");
  // The range of rowids set aside for this project. fts_home_rowid names the slot within it where
  // a document's row belongs.
  const FtsRowRange band = fts_row_range(id_);
  // Another document's row in a.md's home slot (two ids naming one slot).
  const std::int64_t a_home = fts_home_rowid(id_, id_of("a.md"));
  // Occupies that slot with a row of the other project, so a.md cannot take its home and has to go
  // elsewhere in the band.
  sql(fmt::format("INSERT INTO knowledge_fts (rowid, doc_id, title, body) VALUES ({}, '{}', 'x', 'x')", a_home,
                  knowledge_document_id(other, "x.md")));
  // The rows as an earlier version left them: positive rowids.
  ASSERT_EQ(rows(fmt::format("SELECT count(*) FROM knowledge_fts WHERE rowid < 0 AND rowid != {}", a_home)),
            std::vector<std::string>{"0"});
  // Everything that is not this project's: the row of q/a.md and the intruder in the slot, hence
  // the two rows asked for below.
  const std::string foreign = "SELECT rowid, doc_id, title, body FROM knowledge_fts WHERE doc_id NOT IN "
                              "(SELECT id FROM knowledge_documents WHERE project_id = '" + id_ + "') ORDER BY rowid";
  const auto others_before = rows(foreign);
  ASSERT_EQ(others_before.size(), 2u);
  // b.md gets new text and d.md goes, while a.md and c.md stay the same. That gives the counts
  // below: one indexed, two unchanged, one tombstoned.
  write("b.md", "# b.md\nnew words\n");
  fs::remove(root() / "d.md");

  const KnowledgeScanReport r = scan();
  EXPECT_EQ(r.indexed, 1u);
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(r.tombstoned, 1u);
  EXPECT_EQ(rows(foreign), others_before);
  const auto mine = rows("SELECT doc_id, rowid FROM knowledge_fts WHERE doc_id IN (SELECT id FROM knowledge_documents "
                         "WHERE project_id = '" + id_ + "') ORDER BY doc_id");
  ASSERT_EQ(mine.size(), 3u);
  std::map<std::string, std::int64_t> at;
  for (const std::string& row : mine) {
    const std::size_t bar = row.find('|');
    // The rowids in the band are negative, and stoll reads the sign along with the digits.
    at[row.substr(0, bar)] = std::stoll(row.substr(bar + 1));
  }
  EXPECT_EQ(at.size(), 3u);
  for (const auto& [doc, rowid] : at) EXPECT_TRUE(band.contains(rowid)) << doc << " at " << rowid;
  // Its home slot is held by the other project's row, so a.md sits in the next one. c.md has no
  // such rival and is at home.
  EXPECT_EQ(at.at(id_of("a.md")), fts_next_rowid(a_home));
  EXPECT_EQ(at.at(id_of("c.md")), fts_home_rowid(id_, id_of("c.md")));
  EXPECT_EQ(rows("SELECT body FROM knowledge_fts WHERE doc_id = '" + id_of("b.md") + "'"),
            std::vector<std::string>{"# b.md\nnew words\n"});

  // In place now: the next scan writes no full-text row.
  const std::string all = "SELECT rowid, doc_id, title, body FROM knowledge_fts ORDER BY rowid";
  const auto settled = rows(all);
  scan();
  EXPECT_EQ(rows(all), settled);
  // The search reaches a.md in its displaced slot as well. b.md now says "words", which "word"
  // does not match, d.md is a tombstone, and q/a.md belongs to the other project.
  auto hits = search_knowledge_documents(s_.folder(), id_, "word");
  ASSERT_TRUE(hits) << message(hits.error());
  std::vector<std::string> found;
  for (const KnowledgeHit& h : *hits) found.push_back(h.document.relative_path);
  // Sorted so that the check does not depend on the order of the hits.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.md", "c.md"}));
}

TEST_F(KnowledgeIndex, AFailingStatementKeepsEarlierDocumentsAndRollsBackItsOwn) {
  write("a.md", "# A\n");
  write("b.md", "# B\n");
  write("c.md", "# C\n");
  KnowledgeScanSeam seam;
  // Called after a document's row is written, with that document's number counted from 0. So n ==
  // 1 is b.md, and the bad column name makes SQLite refuse the statement.
  seam.after_upsert = [](sqlite::Database& db, std::size_t n) -> sqlite::DbResult<void> {
    if (n != 1) return {};
    return db.exec("INSERT INTO knowledge_fts (no_such_column) VALUES (1)");
  };
  auto r = scan_knowledge_documents(s_.folder(), id_, seam);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "SQLite projection error: table knowledge_fts has no column named no_such_column");
  // a.md was complete before the failure and stays. b.md had its document row written, but that is
  // undone with the failure, and c.md is not reached.
  EXPECT_EQ(rows("SELECT relative_path FROM knowledge_documents"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(rows("SELECT doc_id FROM knowledge_fts"), std::vector<std::string>{id_of("a.md")});

  // A document that had a row keeps the row it had.
  scan();
  write("b.md", "# B2\n");
  ASSERT_FALSE(scan_knowledge_documents(s_.folder(), id_, seam));
  // Title and hash are still those of "# B", so the next scan will see that the file differs and
  // index it.
  EXPECT_EQ(rows("SELECT title, content_hash FROM knowledge_documents WHERE relative_path = 'b.md'"),
            std::vector<std::string>{"B|" + text_hash("# B\n")});
  EXPECT_EQ(rows("SELECT title FROM knowledge_fts WHERE doc_id = '" + id_of("b.md") + "'"),
            std::vector<std::string>{"B"});
}

TEST_F(KnowledgeIndex, AFailureInALaterTransactionKeepsEveryDocumentBeforeIt) {
  // More files than one transaction holds; the failing one lies in the second.
  const std::size_t files = KNOWLEDGE_SCAN_BATCH + 5;
  const std::size_t failing = KNOWLEDGE_SCAN_BATCH + 2;
  // Padded numbers keep the walk in the order of i, so the seam's n and the number in the file
  // name agree.
  for (std::size_t i = 0; i < files; ++i) write(fmt::format("n{:04}.md", i), fmt::format("# N{}\n", i));
  KnowledgeScanSeam seam;
  seam.after_upsert = [failing](sqlite::Database& db, std::size_t n) -> sqlite::DbResult<void> {
    if (n != failing) return {};
    return db.exec("INSERT INTO knowledge_fts (no_such_column) VALUES (1)");
  };
  ASSERT_FALSE(scan_knowledge_documents(s_.folder(), id_, seam));
  const std::vector<std::string> stored = rows("SELECT relative_path FROM knowledge_documents ORDER BY 1");
  // The documents numbered 0 to failing - 1 are stored. The last two lie in the batch that failed,
  // so a plain rollback of that batch would lose them.
  ASSERT_EQ(stored.size(), failing);
  EXPECT_EQ(stored.back(), fmt::format("n{:04}.md", failing - 1));
  const std::map<std::string, int> fts = fts_counts();
  EXPECT_EQ(fts.size(), failing);
  for (const std::string& path : stored) EXPECT_EQ(fts.count(id_of(path)), 1u) << path;
  for (const auto& [doc, count] : fts) EXPECT_EQ(count, 1) << doc;

  // The next scan without the failure writes the rest, each with one full-text row.
  const KnowledgeScanReport r = scan();
  // Three files were left over, and the count of unchanged documents shows that the earlier ones
  // are not indexed again.
  EXPECT_EQ(r.indexed, files - failing);
  EXPECT_EQ(r.unchanged, failing);
  EXPECT_EQ(fts_counts().size(), files);
  // The map counts distinct ids and this counts rows; both equal to files means that no document
  // has two.
  EXPECT_EQ(rows("SELECT count(*) FROM knowledge_fts").front(), std::to_string(files));

  // Failing again: the documents written a second time after the rollback
  // lose their old full-text row again, and the others keep theirs.
  ASSERT_FALSE(scan_knowledge_documents(s_.folder(), id_, seam));
  EXPECT_EQ(fts_counts().size(), files);
  for (const auto& [doc, count] : fts_counts()) EXPECT_EQ(count, 1) << doc;
}

TEST(KnowledgeJson, KeysInFieldOrder) {
  KnowledgeScanReport r;
  r.scanned = 2;
  r.indexed = 1;
  r.unchanged = 1;
  r.tombstoned = 3;
  // The fields are filled by position, so their order in the struct matters here as well as in the
  // output. The quote in the path checks escaping, and -1 that times are written as signed
  // numbers. The counters need not match the one document; they are written as given.
  r.documents.push_back(KnowledgeDocument{"kdoc1", "p", "a\"b.md", "brief", "T", "suggested", 5, -1, true});
  std::string out;
  json::Writer w(out);
  serialize_knowledge_scan_report(w, r);
  EXPECT_EQ(out,
            "{\"scanned\":2,\"indexed\":1,\"unchanged\":1,\"tombstoned\":3,\"documents\":[{\"id\":\"kdoc1\","
            "\"project_id\":\"p\",\"relative_path\":\"a\\\"b.md\",\"logical_type\":\"brief\",\"title\":\"T\","
            "\"classification_source\":\"suggested\",\"modified_at\":5,\"indexed_at\":-1,\"tombstone\":true}]}");
}

}  // namespace
}  // namespace mirl::knowledge
