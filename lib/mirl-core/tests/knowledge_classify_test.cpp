/*
 * Checks the functions that classify a knowledge document and prepare its text: path to logical
 * type, path to stem, content to title, document ids and the spacing of CJK text. Tables of input
 * and result do most of the work, with no files or database. The functions meet in one place: the
 * stem serves as the title when the content has no usable heading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mirl/knowledge.hpp"
#include "mirl/text_hash.hpp"

namespace mirl::knowledge {
namespace {

// The order of the rules shows in rows that fit two of them: environment.md under
// docs/architecture is architecture, while docs/Environment.md is environment. Case is ignored.
// "explanation.md" has the letters "plan" inside a word and still counts as implementation, so
// whole-word matching would break that row.
TEST(KnowledgeClassify, LogicalTypeTable) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"MIRL.md", "tasks"},
      {"docs/tasks.markdown", "tasks"},
      {"待办.md", "tasks"},
      {"README.md", "brief"},
      {"docs/architecture/README.md", "brief"},
      {"项目介绍.md", "brief"},
      {"docs/architecture/environment.md", "architecture"},
      {"architecture/runbook.md", "architecture"},
      {"设计方案.md", "architecture"},
      {"docs/Environment.md", "environment"},
      {"开发环境.md", "environment"},
      {"ops/runbook.md", "runbook"},
      {"部署手册.md", "runbook"},
      {"AGENTS.md", "agent_instructions"},
      {"CLAUDE.md", "agent_instructions"},
      {"CHANGELOG.md", "progress"},
      {"changelog-2024.md", "progress"},
      {"进度.md", "progress"},
      {"docs/adr/0001-use-sqlite.md", "decision"},
      {"notes/决策记录.md", "decision"},
      {"explanation.md", "implementation"},
      {"实施方案.md", "implementation"},
      {"docs/Research/x.md", "reference"},
      {"资料/a.md", "reference"},
      {"docs/notes.md", "general"},
      // The stem rules win over every path rule below them.
      {"docs/adr/readme.md", "brief"},
      {"plan/agents.md", "agent_instructions"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_knowledge_document(c.path), c.type) << c.path;
    const std::string_view t = classify_knowledge_document(c.path);
    // A type the classifier returns must also be in the public list, so a new type needs an entry
    // there.
    EXPECT_NE(std::find(KNOWLEDGE_LOGICAL_TYPES.begin(), KNOWLEDGE_LOGICAL_TYPES.end(), t),
              KNOWLEDGE_LOGICAL_TYPES.end());
  }
}

// Suffixes go in a fixed order: trailing ".md" first, repeatedly, then ".markdown". So
// "readme.markdown.md" loses both, while "notes.md.markdown" keeps its inner ".md". Lowercasing
// reaches beyond ASCII, as É shows.
TEST(KnowledgeClassify, StemTable) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"readme.markdown.md", "readme"},
      {"notes.md.markdown", "notes.md"},
      {"a/b/x.md.md", "x"},
      {"ÉTAT.md", "état"},
      {"docs/Setup-Guide.md", "setup-guide"},
      {"Docs/README", "readme"},
      {"a\\B.md", "a\\b"},  // "\" is a name character
      {".md", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(knowledge_file_stem(c.path), c.stem) << c.path;
}

// A BOM before the "#" keeps the line from being a heading, and fences are not recognised, so a
// heading inside one counts.
TEST(KnowledgeClassify, TitleTable) {
  struct Case {
    const char* content;
    const char* title;
  } cases[] = {
      {"   # Release plan  \nbody", "Release plan"},
      {"intro\n\n# First\n# Second", "First"},
      {"## x\n#x\n", "stem"},
      {"\xEF\xBB\xBF# T\n", "stem"},
      {"#   \n# Real\n", "Real"},  // an empty heading does not qualify
      {"# 标题\r\n", "标题"},
      {"\t#\tTab\n", "stem"},  // "#" must be followed by a space
      {"", "stem"},
      {"```\n# In fence\n```", "In fence"},
  };
  for (const Case& c : cases) EXPECT_EQ(knowledge_title(c.content, "stem"), c.title) << c.content;
  EXPECT_EQ(knowledge_title("## Setup\n", knowledge_file_stem("docs/Setup-Guide.md")), "setup-guide");
}

TEST(KnowledgeClassify, DocumentIdsAndContentHash) {
  // The ids are fixed here because they come from project and path alone; another hash would give
  // stored documents new ids.
  EXPECT_EQ(knowledge_document_id("p1", "docs/a.md"), "kdoc275140515aabde82");
  EXPECT_EQ(knowledge_document_id("p1", "docs/b.md"), "kdoc233012ad70f5610f");
  EXPECT_NE(knowledge_document_id("p2", "docs/a.md"), knowledge_document_id("p1", "docs/a.md"));
  // The separator byte keeps "p1"+"x/a" apart from "p1x"+"/a".
  EXPECT_NE(knowledge_document_id("p1", "x/a.md"), knowledge_document_id("p1x", "/a.md"));
  EXPECT_EQ(text_hash(""), "30406ea523c53def");
}

// A space goes in just where two CJK characters touch, so "a项b" and the already spaced "项 目" stay
// as they are. Brackets such as 【 count as CJK.
TEST(KnowledgeClassify, CjkSpacingTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"项目管理 plan", "项 目 管 理 plan"},
      {"a项b", "a项b"},
      {"【说明】", "【 说 明 】"},
      {"かな한글", "か な 한 글"},
      {"项 目", "项 目"},
      {"", ""},
      {"\xFF项项", "\xFF项 项"},  // a bad byte is copied and is not CJK
  };
  for (const Case& c : cases) EXPECT_EQ(space_cjk_text(c.in), c.out) << c.in;
}

TEST(KnowledgeClassify, CjkRangesAtTheirEdges) {
  struct Case {
    char32_t c;
    bool cjk;
  } cases[] = {
      {0x2FFF, false}, {0x3000, true},  {0x303F, true},  {0x30FF, true},  {0x3100, false},
      {0x33FF, false}, {0x3400, true},  {0x4DBF, true},  {0x4DC0, false}, {0x4E00, true},
      {0x9FFF, true},  {0xA000, false}, {0xABFF, false}, {0xAC00, true},  {0xD7AF, true},
      {0xD7B0, false}, {0xF8FF, false}, {0xF900, true},  {0xFAFF, true},  {0xFB00, false},
      {U'a', false},
  };
  // Printed as a hex number, since a char32_t does not stream as a readable code point.
  for (const Case& c : cases) EXPECT_EQ(is_cjk_char(c.c), c.cjk) << std::hex << static_cast<std::uint32_t>(c.c);
}

}  // namespace
}  // namespace mirl::knowledge
