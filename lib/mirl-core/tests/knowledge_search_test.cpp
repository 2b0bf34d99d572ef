#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "knowledge/fts_rowid.hpp"
#include "knowledge/search_statement.hpp"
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

class KnowledgeSearch : public testing::KnowledgeProject {
 protected:
  void scan(const std::string& id = {}) const {
    auto r = scan_knowledge_documents(s_.folder(), id.empty() ? id_ : id);
    ASSERT_TRUE(r) << message(r.error());
  }
  std::vector<KnowledgeHit> search(std::string_view q) const {
    auto r = search_knowledge_documents(s_.folder(), id_, q);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(std::vector<KnowledgeHit>{});
  }
  std::vector<std::string> paths(std::string_view q) const {
    std::vector<std::string> out;
    for (const KnowledgeHit& h : search(q)) out.push_back(h.document.relative_path);
    return out;
  }
};

TEST(KnowledgeText, PhraseQueriesAndCjkSpacing) {
  EXPECT_EQ(fts_phrase_query("项目"), "\"项 目\"");
  EXPECT_EQ(fts_phrase_query("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(unspace_cjk_text("项 目 【管 理】 plan …"), "项目【管理】 plan …");
  EXPECT_EQ(unspace_cjk_text(" 项 目 "), " 项目 ");
  EXPECT_EQ(unspace_cjk_text("项 … 目"), "项 … 目");
  EXPECT_EQ(unspace_cjk_text("a b"), "a b");
  EXPECT_EQ(collect_chars("a项"), (std::vector<char32_t>{U'a', U'\u9879'}));
}

TEST_F(KnowledgeSearch, BlankQueriesOpenNothing) {
  // A file where the registry folder should be: any open would fail.
  const fs::path not_a_folder = s_.tree().write("blocked", "x");
  for (std::string_view q : {"", "\u3000 ", " \t\n"}) {
    auto r = search_knowledge_documents(not_a_folder, "x", q);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_TRUE(r->empty());
  }
  auto unknown = search_knowledge_documents(s_.folder(), "x", "plan");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "注册项目不存在: x");
}

TEST_F(KnowledgeSearch, TermsArePhrasesAllRequired) {
  write("both.md", "# Both\nfoo and bar here\n");
  write("two.md", "# Two\nfoo bar only\n");
  write("quote.md", "# Q\nsay a\"b loudly\n");
  write("api.md", "# Api\nthe api guide\n");
  write("title.md", "# Zephyrword\nnothing else\n");
  scan();
  EXPECT_EQ(paths("foo AND bar"), std::vector<std::string>{"both.md"});
  EXPECT_EQ(paths("foo bar").size(), 2u);
  EXPECT_EQ(paths("  foo\u3000bar "), paths("foo bar"));
  EXPECT_EQ(paths("API"), std::vector<std::string>{"api.md"});
  EXPECT_EQ(paths("zephyrword"), std::vector<std::string>{"title.md"});
  // Quotes, operators and punctuation never make an FTS5 error.
  for (std::string_view q : {"a\"b", "\"", "foo*", "NEAR(", "-", "body:foo", "()", "!!!"}) {
    auto r = search_knowledge_documents(s_.folder(), id_, q);
    EXPECT_TRUE(r) << q << ": " << message(r.error());
  }
}

TEST_F(KnowledgeSearch, NulInAQuerySeparatesWordsAsInTheIndexedText) {
  write("both.md", "# Both\nfoo and bar here\n");
  write("two.md", "# Two\nfoo bar only\n");
  scan();
  using namespace std::string_view_literals;
  EXPECT_TRUE(search("\0"sv).empty());
  EXPECT_TRUE(search(" \0\0 "sv).empty());
  EXPECT_EQ(paths("foo\0bar"sv), std::vector<std::string>{"two.md"});
  EXPECT_EQ(paths("bar\0"sv), paths("bar"));
  EXPECT_EQ(paths("bar").size(), 2u);
}

TEST_F(KnowledgeSearch, CjkPairsInsideLongerRunsWithSnippet) {
  write("zh.md", "# 说明\n我们的项目管理方法\n");
  scan();
  const std::vector<KnowledgeHit> hits = search("目管");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].document.relative_path, "zh.md");
  EXPECT_NE(hits[0].snippet.find("【目管】"), std::string::npos) << hits[0].snippet;
  EXPECT_EQ(hits[0].snippet.find("目 管"), std::string::npos) << hits[0].snippet;
  EXPECT_TRUE(search("管目").empty());
  EXPECT_EQ(paths("  项目 方法").size(), 1u);
}

TEST_F(KnowledgeSearch, AtMostTwentyBestFirstAndOnlyThisProjectsLiveDocuments) {
  for (int i = 0; i < 25; ++i) {
    // More occurrences of the word rank better.
    std::string body = "# D\n";
    for (int k = 0; k <= i; ++k) body += "needle ";
    body += std::string(static_cast<std::size_t>(200 - i * 4), 'x') + "\n";
    write(fmt::format("d{:02}.md", i), body);
  }
  write("gone.md", "needle needle needle needle needle needle needle needle needle needle needle needle needle "
                   "needle needle needle needle needle needle needle needle needle needle needle needle needle\n");
  scan();
  fs::remove(root() / "gone.md");
  scan();
  const std::string other = add("q");
  s_.tree().write("q/o.md", "needle needle needle needle needle needle needle needle needle needle needle\n");
  scan(other);
  // A full-text row whose document row is gone (a deleted project's leftovers).
  sql("INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('kdocorphan', 'needle', 'needle needle needle')");

  const std::vector<KnowledgeHit> hits = search("needle");
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits.front().document.relative_path, "d24.md");
  for (const KnowledgeHit& h : hits) {
    EXPECT_EQ(h.document.project_id, id_);
    EXPECT_FALSE(h.document.tombstone);
    EXPECT_NE(h.document.relative_path, "gone.md");
  }
}

std::string hits_json(const std::vector<KnowledgeHit>& hits) {
  std::string out;
  json::Writer w(out);
  serialize_knowledge_hits(w, hits);
  return out;
}

// The hits of the plain statement over every project's rows, as JSON.
std::string plain_hits(sqlite::Database& db, const std::string& project, std::string_view query) {
  auto q = db.prepare(knowledge_search_sql());
  EXPECT_TRUE(q);
  EXPECT_TRUE(q->bind_text(1, knowledge_match_expression(query)));
  EXPECT_TRUE(q->bind_text(2, project));
  std::vector<KnowledgeHit> hits;
  for (;;) {
    auto more = q->step();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    auto hit = knowledge_hit_from_row(*q);
    EXPECT_TRUE(hit);
    if (hit) hits.push_back(std::move(*hit));
  }
  return hits_json(hits);
}


// The search limited to the project's rowid band gives the hits of the plain
// statement, in its order, on a registry of several projects whose rows lie
// where this version or an earlier one put them; and it is used only when
// every live document's row is in the band.
TEST_F(KnowledgeSearch, BandSearchGivesThePlainStatementsHits) {
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "needle", "plan", "release", "board"};
  static const char* han[] = {"项", "目", "管", "理", "文", "档"};
  const auto text = [](int seed, int lines) {
    std::string out = fmt::format("# Doc {}\n", seed % 7);
    std::uint32_t v = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
    for (int l = 0; l < lines; ++l) {
      for (int k = 0; k < 6; ++k) {
        v = v * 1103515245u + 12345u;
        out += l % 3 == 2 ? han[(v >> 16) % 6] : words[(v >> 16) % 8];
        if (l % 3 != 2) out += ' ';
      }
      out += '\n';
    }
    return out;
  };
  const std::string q_id = add("q");
  const std::string r_id = add("r");
  for (int i = 0; i < 40; ++i) {
    write(fmt::format("p{:02}.md", i), text(i, 3 + i % 9));
    s_.tree().write(fmt::format("q/q{:02}.md", i), text(i + 100, 3 + i % 5));
  }
  // Copies rank equal: their order is the table's.
  for (int i = 0; i < 6; ++i) {
    write(fmt::format("copy{}.md", i), text(7, 6));
    s_.tree().write(fmt::format("q/copy{}.md", i), text(7, 6));
  }
  write("gone.md", "needle needle needle");
  scan();
  fs::remove(root() / "gone.md");
  scan();
  scan(q_id);
  for (int i = 0; i < 30; ++i) s_.tree().write(fmt::format("r/r{:02}.md", i), text(i + 300, 4));
  scan(r_id);
  // Project r's rows as an earlier version left them, and a deleted project's.
  to_older_rowids("doc_id IN (SELECT id FROM knowledge_documents WHERE project_id = '" + r_id + "')");
  sql("INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('kdoc00000000000000aa', 'needle', 'needle plan')");

  const std::vector<std::string> queries = {"needle", "plan release", "alpha beta gamma", "项目", "管理 文档",
                                            "release 项目", "Doc", "nothing"};
  const auto same_as_plain = [&](const std::string& layout, bool band_expected) {
    SCOPED_TRACE(layout);
    sqlite::Database db = raw_db(s_.file());
    auto in_band = project_rows_in_band(db, id_);
    ASSERT_TRUE(in_band) << message(in_band.error());
    EXPECT_EQ(*in_band, band_expected);
    for (const std::string& q : queries) {
      const std::vector<KnowledgeHit> hits = search(q);
      EXPECT_EQ(hits_json(hits), plain_hits(db, id_, q)) << q;
      if (q == "needle") {
        EXPECT_EQ(hits.size(), 20u) << q;
      }
    }
  };
  same_as_plain("this version's rows", true);

  // An earlier version rewrote one document: its home slot is empty.
  to_older_rowids("doc_id = '" + id_of("p03.md") + "'");
  same_as_plain("one row moved by an earlier version", false);
  to_older_rowids("doc_id IN (SELECT id FROM knowledge_documents WHERE project_id = '" + id_ + "')");
  same_as_plain("every row of the project from an earlier version", false);
  // One written right above another project's row, where an earlier version
  // puts it when that row has the largest rowid.
  {
    const std::string p07 = id_of("p07.md");
    // The project ids are new each run: the rowid above a row of q may be
    // the one an older layout above gave a row of r, so take a free one.
    std::int64_t above = 0;
    for (int i = 0; i < 40 && above == 0; ++i) {
      const std::int64_t candidate =
          fts_home_rowid(q_id, knowledge_document_id(q_id, fmt::format("q{:02}.md", i))) + 1;
      const auto taken = [&](std::int64_t rowid) {
        return rows_of(s_.file(), fmt::format("SELECT count(*) FROM knowledge_fts WHERE rowid = {}", rowid)) ==
               std::vector<std::string>{"1"};
      };
      if (taken(candidate - 1) && !taken(candidate)) {
        above = candidate;
      }
    }
    ASSERT_NE(above, 0);
    ASSERT_FALSE(fts_rowid_is_placed(above));
    sql(fmt::format("INSERT INTO knowledge_fts (rowid, doc_id, title, body) SELECT {}, doc_id, title, body FROM "
                    "knowledge_fts WHERE doc_id = '{}' LIMIT 1; DELETE FROM knowledge_fts WHERE doc_id = '{}' "
                    "AND rowid != {}",
                    above, p07, p07, above));
  }
  same_as_plain("one row above another project's", false);
  scan();
  // Every live document's row back in the band, at its home.
  EXPECT_EQ(rows_of(s_.file(), "SELECT count(*) FROM knowledge_fts f JOIN knowledge_documents d ON d.id = f.doc_id "
                               "WHERE d.project_id = '" + id_ + "'"),
            std::vector<std::string>{"46"});
  for (const std::string& doc : rows_of(s_.file(), "SELECT id FROM knowledge_documents WHERE tombstone = 0 AND "
                                                   "project_id = '" + id_ + "'")) {
    EXPECT_EQ(rows_of(s_.file(), "SELECT rowid FROM knowledge_fts WHERE doc_id = '" + doc + "'"),
              std::vector<std::string>{std::to_string(fts_home_rowid(id_, doc))});
  }
  same_as_plain("rescanned", true);
}

// The search keeps its connection and what it read until another connection
// commits: a phrase's count over every project's rows, the band check, the
// registered projects. Each step below changes one of them elsewhere; the
// hits must still be the plain statement's.
TEST_F(KnowledgeSearch, KeptConnectionFollowsOtherConnectionsCommits) {
  // d1 and d2 tie but for which of the two words is rarer in the whole table.
  write("d1.md", "# D\nalpha alpha alpha beta filler\n");
  write("d2.md", "# D\nalpha beta beta beta filler\n");
  for (int i = 0; i < 10; ++i) write(fmt::format("f{}.md", i), "# F\nfiller words only\n");
  const std::string q_id = add("q");
  const auto fill_q = [&](std::string_view word) {
    for (int i = 0; i < 4; ++i) s_.tree().write(fmt::format("q/q{}.md", i), fmt::format("# Q\n{} here\n", word));
    scan(q_id);
  };
  fill_q("alpha");
  scan();
  const auto same_as_plain = [&](const std::string& step) {
    SCOPED_TRACE(step);
    sqlite::Database db = raw_db(s_.file());
    for (const std::string q : {"alpha beta", "alpha", "beta filler", "nothing"}) {
      EXPECT_EQ(hits_json(search(q)), plain_hits(db, id_, q)) << q;
    }
  };
  same_as_plain("alpha common");
  EXPECT_EQ(paths("alpha beta"), (std::vector<std::string>{"d2.md", "d1.md"}));

  // Another project's rows make beta the common word: the order turns.
  fill_q("beta");
  same_as_plain("beta common");
  EXPECT_EQ(paths("alpha beta"), (std::vector<std::string>{"d1.md", "d2.md"}));

  // A row moved out of its home slot: the band no longer holds the project.
  to_older_rowids("doc_id = '" + id_of("d1.md") + "'");
  same_as_plain("d1 moved");
  EXPECT_EQ(paths("alpha beta"), (std::vector<std::string>{"d1.md", "d2.md"}));

  // The project unregistered by another connection.
  sql("DELETE FROM workspace_projects WHERE project_id = '" + id_ + "'; DELETE FROM projects WHERE id = '" + id_ +
      "'");
  auto gone = search_knowledge_documents(s_.folder(), id_, "alpha");
  ASSERT_FALSE(gone);
  EXPECT_EQ(message(gone.error()), "注册项目不存在: " + id_);
}

// A phrase's count of rows is read only as far as half the table, where
// bm25's idf reaches its floor. A word in one row less than half still
// outweighs one in half the rows or more: d1 (the rarer word three times,
// but longer) comes before d2, which would win were the two weighed alike.
TEST_F(KnowledgeSearch, WordInJustUnderHalfTheRowsOutweighsACommonOne) {
  write("d1.md", "# D\nalpha alpha alpha beta filler filler filler\n");
  write("d2.md", "# D\nalpha beta beta beta\n");
  const auto count = [&](const std::string& match) {
    const std::string where = match.empty() ? "" : " WHERE knowledge_fts MATCH '" + match + "'";
    return std::stoll(rows_of(s_.file(), "SELECT count(*) FROM knowledge_fts" + where).at(0));
  };
  scan();
  int files = 0;
  for (;;) {
    const long long rows = count("");
    const long long alpha = count("alpha");
    if (rows % 2 == 1 && alpha * 2 == rows - 1) break;
    ASSERT_LT(files, 40);
    write(fmt::format("f{}.md", files++), alpha * 2 < rows - 1 ? "# F\nalpha\n" : "# F\nbeta\n");
    scan();
  }
  ASSERT_GE(count("beta") * 2, count(""));
  sqlite::Database db = raw_db(s_.file());
  EXPECT_EQ(hits_json(search("alpha beta")), plain_hits(db, id_, "alpha beta"));
  const std::vector<std::string> order = paths("alpha beta");
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2), (std::vector<std::string>{"d1.md", "d2.md"}));
}

// A registry put in the place of the one searched before is the one searched
// (the kept connection still holds the old file open), and a newer schema
// written meanwhile is refused as an open refuses it.
TEST_F(KnowledgeSearch, KeptConnectionLeavesAReplacedOrUpgradedRegistry) {
  write("a.md", "# A\nalpha\n");
  scan();
  ASSERT_EQ(paths("alpha"), std::vector<std::string>{"a.md"});

  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(s_.file().native() + suffix);
  auto ws = workspace::create_workspace(s_.folder(), "w", "");
  ASSERT_TRUE(ws) << message(ws.error());
  auto old_id = search_knowledge_documents(s_.folder(), id_, "alpha");
  ASSERT_FALSE(old_id);
  EXPECT_EQ(message(old_id.error()), "注册项目不存在: " + id_);
  auto added = workspace::add_project_to_workspace(s_.folder(), ws->id, root());
  ASSERT_TRUE(added) << message(added.error());
  id_ = added->project.id;
  write("b.md", "# B\nalpha\n");
  scan();
  std::vector<std::string> found = paths("alpha");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"a.md", "b.md"}));

  sql("UPDATE meta SET value = '" + std::to_string(workspace::kRegistrySchemaVersion + 1) +
      "' WHERE key = 'schema_version'");
  auto newer = search_knowledge_documents(s_.folder(), id_, "alpha");
  ASSERT_FALSE(newer);
  auto opened = workspace::open_workspace_registry(s_.folder());
  ASSERT_FALSE(opened);
  EXPECT_EQ(message(newer.error()), message(opened.error()));
}

TEST_F(KnowledgeSearch, HitJson) {
  KnowledgeHit h;
  h.document.id = "kdoc1";
  h.snippet = "【a】…";
  std::string out;
  json::Writer w(out);
  serialize_knowledge_hits(w, {h});
  EXPECT_EQ(out,
            "[{\"document\":{\"id\":\"kdoc1\",\"project_id\":\"\",\"relative_path\":\"\",\"logical_type\":\"\","
            "\"title\":\"\",\"classification_source\":\"\",\"modified_at\":0,\"indexed_at\":0,\"tombstone\":false},"
            "\"snippet\":\"【a】…\"}]");
}

// ---- reading ----

TEST(KnowledgeRender, ExtensionsAndSanitisedRawHtml) {
  const std::string html = render_knowledge_html(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~x~~ and a note[^n]\n\n[^n]: the note\n\n- [ ] a\n\n"
      "<script>alert(1)</script>\n\n[x](javascript:alert(1)) <b>bold</b> <span onclick=\"x()\">s</span>\n");
  EXPECT_NE(html.find("<table>"), std::string::npos) << html;
  EXPECT_NE(html.find("<del>x</del>"), std::string::npos) << html;
  EXPECT_NE(html.find("the note"), std::string::npos) << html;
  EXPECT_NE(html.find("<section"), std::string::npos) << html;
  EXPECT_NE(html.find("[ ] a"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("alert(1)</"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;
  EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
  EXPECT_NE(html.find("<b>bold</b>"), std::string::npos) << html;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KnowledgeRender, RealWorldLikeReadmeGolden) {
  const fs::path dir = fs::path(MIRL_TEST_FIXTURES) / "knowledge";
  const std::string html = render_knowledge_html(slurp(dir / "readme.md"));
  EXPECT_EQ(html, slurp(dir / "readme.html"));
}

TEST_F(KnowledgeSearch, ReadsTheCurrentFileAndRefusesWhatIsNotAProjectFile) {
  write("docs/a.md", "# A\n\n~~old~~\n");
  write("b.md", "# B\n");
  write("pipe.md", "# P\n");
  write("dir.md", "# D\n");
  write("out.md", "# O\n");
  s_.tree().write("elsewhere/x.md", "secret");
  scan();
  write("docs/a.md", "# A\n\nnew text\n");
  auto a = read_knowledge_document(s_.folder(), id_of("docs/a.md"));
  ASSERT_TRUE(a) << message(a.error());
  EXPECT_EQ(a->document.relative_path, "docs/a.md");
  EXPECT_NE(a->content_html.find("new text"), std::string::npos);

  std::string json;
  json::Writer w(json);
  serialize_knowledge_document_content(w, *a);
  EXPECT_TRUE(json.starts_with("{\"id\":\"" + id_of("docs/a.md") + "\",\"project_id\":")) << json;
  EXPECT_NE(json.find("\"tombstone\":false,\"content_html\":\""), std::string::npos) << json;

  auto unknown = read_knowledge_document(s_.folder(), "kdoc0000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "工作空间注册表无效: 文档不存在: kdoc0000");

  fs::remove(root() / "docs/a.md");
  auto gone = read_knowledge_document(s_.folder(), id_of("docs/a.md"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(message(gone.error()), "I/O error for " + (root() / "docs/a.md").native() + ": No such file or directory");

  // A tombstone whose file came back, and past the scan's size limit.
  fs::remove(root() / "b.md");
  scan();
  write("b.md", "# B\n\n" + std::string(600 * 1024, 'y') + "\n");
  auto b = read_knowledge_document(s_.folder(), id_of("b.md"));
  ASSERT_TRUE(b) << message(b.error());
  EXPECT_TRUE(b->document.tombstone);
  EXPECT_NE(b->content_html.find(std::string(600 * 1024, 'y')), std::string::npos);

  fs::remove(root() / "pipe.md");
  ASSERT_EQ(::mkfifo((root() / "pipe.md").c_str(), 0600), 0);
  fs::remove(root() / "dir.md");
  fs::create_directory(root() / "dir.md");
  fs::remove(root() / "out.md");
  fs::create_symlink(s_.tree() / "elsewhere/x.md", root() / "out.md");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"pipe.md", "not a regular file"},
      {"dir.md", "not a regular file"},
      {"out.md", "path leads outside the project"},
  };
  for (const auto& [rel, why] : refused) {
    auto r = read_knowledge_document(s_.folder(), id_of(rel));
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(message(r.error()), "I/O error for " + (root() / rel).native() + ": " + why);
  }
}

// ---- confirmation ----

TEST_F(KnowledgeSearch, ConfirmFreezesTypeAndTitle) {
  write("notes.md", "# First title\n");
  scan();
  const fs::path not_a_folder = s_.tree().write("blocked", "x");
  auto bad = confirm_knowledge_type(not_a_folder, id_of("notes.md"), "Tasks");
  ASSERT_FALSE(bad);
  EXPECT_EQ(message(bad.error()), "工作空间注册表无效: 未知文档类型: Tasks");

  const std::int64_t before = workspace::now_unix_ms();
  auto ok = confirm_knowledge_type(s_.folder(), id_of("notes.md"), "tasks");
  ASSERT_TRUE(ok) << message(ok.error());
  EXPECT_EQ(ok->logical_type, "tasks");
  EXPECT_EQ(ok->classification_source, "confirmed");
  EXPECT_GE(ok->indexed_at, before);
  EXPECT_LE(ok->indexed_at, workspace::now_unix_ms());
  EXPECT_EQ(ok->title, "First title");

  write("notes.md", "# Second title\n");
  scan();
  auto docs = list_knowledge_documents(s_.folder(), id_);
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0].logical_type, "tasks");
  EXPECT_EQ((*docs)[0].title, "First title");

  auto again = confirm_knowledge_type(s_.folder(), id_of("notes.md"), "reference");
  ASSERT_TRUE(again) << message(again.error());
  EXPECT_EQ(again->logical_type, "reference");

  auto unknown = confirm_knowledge_type(s_.folder(), "kdocnone", "tasks");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "工作空间注册表无效: 文档不存在: kdocnone");
}

}  // namespace
}  // namespace mirl::knowledge
