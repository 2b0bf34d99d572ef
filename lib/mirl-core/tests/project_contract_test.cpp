/*
 * Tests the project contract in two halves. The first writes .bresk/project.yaml into a temporary
 * root, loads it and compares either the resulting struct or the exact error text, including field
 * path, line and column. The second skips YAML: it builds a contract in memory, runs the rule
 * check against a small tree and compares the list of findings in order. Two plain tests at the
 * end cover path classification and the JSON form of a report. Hostile or blocking inputs have
 * their own tests, some run in a child process with a deadline.
 */
#include "mirl/project_contract.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_deadline.hpp"
#include "support/hostile_yaml.hpp"
#include "support/temp_dir.hpp"

namespace mirl::project_contract {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ContractLoad : public ::testing::Test {
 protected:
  // The .bresk folder has to exist first, because an ofstream creates a file but not its parent
  // folder.
  ContractLoad() : dir_("mirl-contract") { fs::create_directories(dir_.path() / ".bresk"); }

  fs::path root() const { return dir_.path(); }
  fs::path file() const { return root() / ".bresk" / "project.yaml"; }

  // Binary mode lets carriage returns, byte order marks and invalid bytes reach the disk
  // unchanged. The temporary stream closes at the end of the statement, so the data is written out
  // before a load begins.
  void put(std::string_view bytes) const { std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes; }

  // The loaded contract, failing the test otherwise.
  ProjectContract load_ok(std::string_view bytes) const {
    put(bytes);
    auto r = load_project_contract(root());
    // The result has two layers: an error, or an optional that is empty when there is no contract.
    // Both must be passed before the contract can be read.
    EXPECT_TRUE(r && *r) << bytes << "\n" << (r ? "no contract" : fmt_core_error(r.error()));
    // EXPECT_TRUE does not end the function, so this return keeps the lines below from reading a
    // missing value.
    if (!r || !*r) return {};
    EXPECT_EQ((*r)->path, file());
    return (*r)->contract;
  }

  // The message of the failed load.
  std::string refusal(std::string_view bytes) const {
    put(bytes);
    return refusal_of_current();
  }

  // Loads whatever stands at the path now, without writing first, for tests that put a folder
  // there. The two kinds of success become marker strings, so a comparison with an error text
  // fails readably.
  std::string refusal_of_current() const {
    auto r = load_project_contract(root());
    if (r) return *r ? "<loaded>" : "<no contract>";
    return fmt_core_error(r.error());
  }

  // Puts the file's path in front, so test tables can leave out the temporary folder's name.
  std::string invalid(std::string_view description) const {
    return "invalid configuration " + file().string() + ": " + std::string(description);
  }

  mirl::testing::TempDir dir_;
};

constexpr std::string_view kHead = "schema_version: 1\nproject:\n  id: demo\n  name: Demo\n";

TEST_F(ContractLoad, RefusalsNameTheFaultItsPathAndPosition) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::string head(kHead);
  const Case cases[] = {
      {"", "missing field `schema_version`"},
      {"# nothing here yet\n\n", "missing field `schema_version`"},
      {"schema_version: 1\n", "missing field `project`"},
      {"# c\nschema_version: 1\n", "missing field `project` at line 2 column 1"},
      {"schema_version: 1\nproject:\n", "project: missing field `id` at line 2 column 9"},
      {"schema_version: 1\nproject:\n  name: x\n", "project: missing field `id` at line 3 column 3"},
      {"schema_version: 1\nproject: {}\n", "project: missing field `id` at line 2 column 10"},
      {"schema_version: \"1\"\nproject: {id: a, name: b}\n",
       "schema_version: invalid type: string \"1\", expected u32 at line 1 column 17"},
      {"schema_version: 4294967296\nproject: {id: a, name: b}\n",
       "schema_version: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"schema_version: 0x100000000\n", "schema_version: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"schema_version: 0b100000000000000000000000000000000\n",
       "schema_version: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"schema_version: 99999999999999999999\n",
       "schema_version: invalid value: integer `99999999999999999999`, expected u32 at line 1 column 17"},
      {"schema_version: -1\n", "schema_version: invalid type: integer `-1`, expected u32 at line 1 column 17"},
      {"schema_version: 1.0\n", "schema_version: invalid type: floating point `1.0`, expected u32 at line 1 column 17"},
      {"schema_version: 0b12\n", "schema_version: invalid type: string \"0b12\", expected u32 at line 1 column 17"},
      {"version: 1\n",
       "unknown field `version`, expected one of `schema_version`, `project`, `sources`, `documents`, `policy`"},
      {"Schema_Version: 1\n",
       "unknown field `Schema_Version`, expected one of `schema_version`, `project`, `sources`, `documents`, `policy`"},
      {head + "documents:\n  plan:\n    path: p.md\n    role: x\n",
       "documents.plan: unknown field `role`, expected `path` or `auxiliary` at line 8 column 5"},
      {head + "documents:\n  Tasks: {path: MIRL.md}\n",
       "documents: unknown variant `Tasks`, expected one of `tasks`, `plan`, `architecture`, `progress`, `runbook`, "
       "`decisions`, `environment`, `handoff`, `agent_instructions` at line 6 column 3"},
      {head + "documents:\n  plan: docs/plan.md\n",
       "documents.plan: invalid type: string \"docs/plan.md\", expected struct DocumentRef at line 6 column 9"},
      {head + "documents:\n  plan:\n", "documents.plan: missing field `path` at line 6 column 8"},
      {head + "documents:\n  plan: {path: p.md, auxiliary: yes}\n",
       "documents.plan.auxiliary: invalid type: string \"yes\", expected a boolean at line 6 column 33"},
      {head + "documents:\n  plan: {path: p.md, auxiliary: 'true'}\n",
       "documents.plan.auxiliary: invalid type: string \"true\", expected a boolean at line 6 column 33"},
      {head + "documents: [plan]\n", "documents: invalid type: sequence, expected a map at line 5 column 12"},
      {head + "project: {id: a, name: b}\n", "duplicate field `project` at line 5 column 1"},
      {"schema_version: 1\nproject:\n  id: a\n  name: b\n  id: c\n", "project: duplicate field `id` at line 5 column 3"},
      {head + "sources: ~\n", "sources: invalid type: null, expected a sequence at line 5 column 10"},
      {head + "sources: main\n", "sources: invalid type: string \"main\", expected a sequence at line 5 column 10"},
      {head + "sources:\n  - id: main\n", "sources[0]: missing field `path` at line 6 column 5"},
      {head + "sources:\n  - {id: a, path: x}\n  - {path: y}\n", "sources[1]: missing field `id` at line 7 column 5"},
      {head + "sources:\n  - [a]\n", "sources[0]: invalid type: sequence, expected struct SourceDecl at line 6 column 5"},
      {head + "project2: 1\n",
       "unknown field `project2`, expected one of `schema_version`, `project`, `sources`, `documents`, `policy` at line "
       "5 column 1"},
      {"schema_version: 1\nproject: ~\n", "project: invalid type: null, expected struct ProjectMeta at line 2 column 10"},
      {"schema_version: 1\nproject:\n  id: [a]\n  name: b\n",
       "project.id: invalid type: sequence, expected a string at line 3 column 7"},
      {head + "policy: ~\n", "policy: invalid type: null, expected struct Policy at line 5 column 9"},
      {head + "policy:\n  enforcement: strict\n",
       "policy.enforcement: unknown variant `strict`, expected one of `observe`, `guided`, `enforced` at line 6 column "
       "16"},
      {head + "policy:\n  checks:\n    require_test_evidence: 1\n",
       "policy.checks.require_test_evidence: invalid type: integer `1`, expected a boolean at line 7 column 28"},
      {head + "policy:\n  checks:\n    require_tests: true\n",
       "policy.checks: unknown field `require_tests`, expected one of `require_task_reference_for_completion`, "
       "`require_test_evidence`, `require_session_handoff` at line 7 column 5"},
      {head + "---\n" + head, "deserializing from YAML containing more than one document is not supported"},
      {"[a]: 1\n", "invalid type: sequence, expected field identifier"},
      {"~\n", "invalid type: null, expected struct ProjectContract"},
      {"- a\n", "invalid type: sequence, expected struct ProjectContract"},
  };
  // The input is printed on failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), invalid(c.description)) << c.text;
}

TEST_F(ContractLoad, SyntaxErrorsComeAfterTheRecordFaultsBeforeThem) {
  const std::string head(kHead);
  // An unclosed flow sequence: libyaml's words and its problem mark.
  std::string got = refusal(head + "sources: [{id: a, path: b}\n");
  // Just the start and the end of the message are compared; the list of expected tokens in the
  // middle is left open. Column 10 is where the opening bracket of the sequence stands.
  EXPECT_TRUE(got.starts_with(invalid("while parsing a flow sequence at line 5 column 10, did not find expected"))) << got;
  EXPECT_TRUE(got.ends_with(" at line 6 column 1")) << got;
  // A complete item before the unclosed end is judged first.
  EXPECT_EQ(refusal(head + "sources: [{id: a}\n"), invalid("sources[0]: missing field `path` at line 5 column 11"));
  // The cut-short item itself is not judged for its missing path.
  EXPECT_EQ(refusal(head + "sources: [{id: a\n"),
            invalid("while parsing a flow mapping at line 5 column 11, did not find expected ',' or '}' at line 6 "
                    "column 1"));

  // A fault met before the syntax error wins.
  EXPECT_EQ(refusal("schema_version: 1\nversion: 2\nproject: [\n"),
            invalid("unknown field `version`, expected one of `schema_version`, `project`, `sources`, `documents`, "
                    "`policy` at line 2 column 1"));
  EXPECT_EQ(refusal(head + "sources:\n  - {id: a, path: x, tag: y}\nbroken: [\n"),
            invalid("sources[0]: unknown field `tag`, expected one of `id`, `path`, `role` at line 6 column 22"));

  // A record cut short by the syntax error is not missing anything: the
  // syntax error is reported.
  const std::string unfinished[] = {
      "schema_version: 1\nproject: {id: a\n",
      "schema_version: 1\nproject:\n  id: a\n  name: [b\n",
      "schema_version: 1\nproject:\n  id: \"a\n",
      head + "documents:\n  plan: {path: a\n",
      head + "sources:\n  - {id: a, path: b}\n  - {id: c\n",
  };
  // What each message must not say matters here: blaming a missing field or a wrong type would
  // send the user after a fault that comes from the text breaking off.
  for (const std::string& text : unfinished) {
    got = refusal(text);
    EXPECT_TRUE(got.starts_with(invalid(""))) << got;
    EXPECT_EQ(got.find("missing field"), std::string::npos) << text << ": " << got;
    EXPECT_EQ(got.find("invalid type"), std::string::npos) << text << ": " << got;
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  }

  // A syntax error after a complete contract still fails the load.
  got = refusal(head + "]\n");
  // All required fields have been read by the time the stray bracket appears, and the load must
  // still not return them.
  EXPECT_TRUE(got.starts_with(invalid(""))) << got;
  EXPECT_NE(got.find("did not find expected"), std::string::npos) << got;
}

TEST_F(ContractLoad, TheDescribedExampleLoadsExactly) {
  // The text leaves out several optional keys on purpose, so the comparison below checks their
  // defaults too.
  ProjectContract got = load_ok(
      "schema_version: 1\n"
      "project:\n"
      "  id: demo-app\n"
      "  name: Demo App\n"
      "sources:\n"
      "  - id: main\n"
      "    path: MIRL.md\n"
      "    role: tasks\n"
      "documents:\n"
      "  plan:\n"
      "    path: docs/plan.md\n"
      "  handoff:\n"
      "    path: docs/handoff.md\n"
      "    auxiliary: true\n"
      "policy:\n"
      "  agent_instructions: docs/agent-guide.md\n"
      "  enforcement: enforced\n"
      "  checks:\n"
      "    require_session_handoff: true\n");
  ProjectContract want;
  want.schema_version = 1;
  // The text gives neither description nor status; they load as no value and as active.
  want.project = {"demo-app", "Demo App", std::nullopt, "active"};
  want.sources = {{"main", "MIRL.md", "tasks"}};
  // An omitted auxiliary key means false, in contrast to the handoff entry, which sets it.
  want.documents[DocumentRole::Plan] = {"docs/plan.md", false};
  want.documents[DocumentRole::Handoff] = {"docs/handoff.md", true};
  want.policy.agent_instructions = "docs/agent-guide.md";
  want.policy.enforcement = Enforcement::Enforced;
  want.policy.checks.require_session_handoff = true;
  // Comparing whole structs also catches a field that was filled in without being written, such as
  // policy.skill.
  EXPECT_EQ(got, want);
}

// A contract saved by an editor that writes a byte order mark reads as the
// same text without it.
TEST_F(ContractLoad, AByteOrderMarkInFrontReadsAsWithoutIt) {
  const std::string text = "schema_version: 1\nproject:\n  id: kvlite\n  name: kvlite\n";
  const ProjectContract plain = load_ok(text);
  EXPECT_EQ(plain.project.id, "kvlite");
  // EF BB BF is the byte order mark in UTF-8. If it were kept, it would become part of the first
  // key and schema_version would not be recognised.
  EXPECT_EQ(load_ok("\xEF\xBB\xBF" + text), plain);
}

TEST_F(ContractLoad, DefaultsAndScalarForms) {
  const std::string head(kHead);
  // A policy that is absent, empty or {} must give the same defaults; an explicit ~ is refused in
  // the table of faults above.
  for (const std::string& policy : {std::string(), std::string("policy:\n"), std::string("policy: {}\n")}) {
    ProjectContract c = load_ok(head + policy);
    EXPECT_EQ(c.policy, Policy{}) << policy;
    EXPECT_EQ(c.policy.enforcement, Enforcement::Guided);
    EXPECT_FALSE(c.policy.agent_instructions);
    EXPECT_FALSE(c.policy.skill);
    EXPECT_EQ(c.policy.checks, Checks{});
    EXPECT_TRUE(c.sources.empty());
    EXPECT_TRUE(c.documents.empty());
  }
  EXPECT_EQ(load_ok(head).project.status, "active");
  EXPECT_EQ(load_ok(head).project.description, std::nullopt);

  // Pairs the YAML spelling of a value with what should be loaded from it, where nullopt means no
  // description.
  struct Description {
    std::string written;
    std::optional<std::string> loaded;
  };
  // Unquoted null forms and an empty value mean no description, while quotes turn the same
  // characters into text. The number 42 is kept as the string 42. In the commented value the two
  // inner blanks stay, and the blanks before the # go. The block form loses its indentation and
  // keeps its line breaks.
  const Description descriptions[] = {
      {"~", std::nullopt},   {"null", std::nullopt},   {"NULL", std::nullopt}, {"", std::nullopt},
      {"'~'", "~"},          {"\"null\"", "null"},     {"''", ""},             {"42", "42"},
      {"a  b  # note", "a  b"}, {"|\n    two\n    lines", "two\nlines\n"},
  };
  for (const auto& d : descriptions) {
    ProjectContract c = load_ok(head + "  description: " + d.written + "\n");
    EXPECT_EQ(c.project.description, d.loaded) << d.written;
  }

  // A required string takes a plain ~ as that character, unlike the optional description above. An
  // empty sources key gives an empty list, and 0b101 is 4 + 1 = 5.
  ProjectContract c = load_ok("schema_version: 0b101\nproject:\n  id: 42\n  name: ~\n  status: ''\nsources:\n");
  EXPECT_EQ(c.schema_version, 5u);
  EXPECT_EQ(c.project.id, "42");
  EXPECT_EQ(c.project.name, "~");
  EXPECT_EQ(c.project.status, "");
  EXPECT_TRUE(c.sources.empty());

  // Leading zeros do not mean octal, so 007 is 7, whereas 0o17 is 8 + 7 = 15. The largest entry is
  // the top of the u32 range, one below the value refused earlier.
  const std::pair<std::string, std::uint32_t> versions[] = {
      {"2", 2}, {"+7", 7}, {"0x1F", 31}, {"0o17", 15}, {"0b0", 0}, {"4294967295", 4294967295u}, {"007", 7},
  };
  for (const auto& [written, value] : versions) {
    EXPECT_EQ(load_ok("schema_version: " + written + "\nproject: {id: a, name: b}\n").schema_version, value)
        << written;
  }

  // A role named twice: the later entry, no error; the map walks in role order.
  c = load_ok(head +
              "documents:\n  progress: {path: p.md}\n  plan: {path: first.md}\n  tasks: {path: MIRL.md}\n"
              "  plan: {path: second.md, auxiliary: True}\n");
  // Four entries were written, two of them for plan, so three remain.
  ASSERT_EQ(c.documents.size(), 3u);
  EXPECT_EQ(c.documents.at(DocumentRole::Plan), (DocumentRef{"second.md", true}));
  std::vector<DocumentRole> order;
  for (const auto& [role, ref] : c.documents) order.push_back(role);
  // The file lists progress first and an alphabetical order would put plan first, so only the
  // order of the roles themselves gives this sequence.
  EXPECT_EQ(order, (std::vector<DocumentRole>{DocumentRole::Tasks, DocumentRole::Plan, DocumentRole::Progress}));
}

TEST_F(ContractLoad, RealWorldLikeContract) {
  std::string text =
      "# Contract of the demo project\n"
      "schema_version: 1   # the only version\n"
      "project:\n"
      "  id: demo\n"
      "  name: \"Demo: the app\"\n"
      "  description: >\n"
      "    Folded\n"
      "    text\n"
      "  status: paused\n"
      "sources: [{id: main, path: MIRL.md}, {id: docs, path: ./docs/MIRL.md, role: backlog}]\n"
      "documents:\n"
      "  plan: &shared\n"
      "    path: docs/plan.md\n"
      "  progress: *shared\n"
      "  runbook: {path: 'docs/run book.md', auxiliary: false}\n"
      "policy:\n"
      "  skill: skills/SKILL.md\n"
      "  checks: {require_task_reference_for_completion: TRUE, require_test_evidence: false}\n";
  // The same text with CRLF line ends must load to an equal contract, so no carriage return may
  // end up in a value such as the folded description.
  std::string crlf;
  for (char ch : text) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  ProjectContract want;
  want.schema_version = 1;
  // The > form joins its two lines with a space and keeps one final newline, hence Folded text
  // with a line break at its end.
  want.project = {"demo", "Demo: the app", "Folded text\n", "paused"};
  // Paths are kept as written, with ./ in front, and a source role is free text: backlog is no
  // document role yet is accepted.
  want.sources = {{"main", "MIRL.md", std::nullopt}, {"docs", "./docs/MIRL.md", "backlog"}};
  want.documents[DocumentRole::Plan] = {"docs/plan.md", false};
  // Progress is an alias of the plan mapping, so it gets the same path and a false auxiliary flag
  // of its own.
  want.documents[DocumentRole::Progress] = {"docs/plan.md", false};
  want.documents[DocumentRole::Runbook] = {"docs/run book.md", false};
  want.policy.skill = "skills/SKILL.md";
  want.policy.checks.require_task_reference_for_completion = true;
  EXPECT_EQ(load_ok(text), want);
  // Both variants are compared with the same expected struct, which shows their equality without
  // comparing them directly.
  EXPECT_EQ(load_ok(crlf), want);
}

TEST_F(ContractLoad, FileSystemCases) {
  mirl::testing::TempDir bare("mirl-contract-bare");
  // Having no contract is not an error: the load succeeds and holds an empty optional. The steps
  // below reach that outcome without the .bresk folder, without the root, and with the folder but
  // no file.
  auto none = load_project_contract(bare.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::create_directory(bare.path() / ".bresk");
  none = load_project_contract(bare.path() / "missing-root");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  none = load_project_contract(bare.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A dangling link: its metadata cannot be had, so there is no contract.
  fs::create_symlink(bare.path() / "nowhere.yaml", bare.path() / ".bresk" / "project.yaml");
  none = load_project_contract(bare.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A folder at the file's place does exist, so it is an I/O error and does not count as having no
  // contract.
  fs::create_directory(file());
  EXPECT_EQ(refusal_of_current(), "I/O error for " + file().string() + ": Is a directory");
  // The folder has to go, or the next put could not create a file under that name.
  fs::remove(file());

  // In UTF-8 the byte E9 starts a three-byte sequence, but a newline follows it. The fault is
  // expected as an I/O error with the file's path, not as a configuration fault with a position.
  EXPECT_EQ(refusal(std::string(kHead) + "  description: caf\xe9\n"),
            "I/O error for " + file().string() + ": stream did not contain valid UTF-8");
}

TEST_F(ContractLoad, UnreadableEntriesNeitherHangNorFlood) {
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that simply opened the file would hang.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // The load runs in a child so that a hang costs 20 seconds and not the whole test run; an empty
  // result means the child gave no answer in time.
  auto load_in_child = [&] {
    return mirl::testing::run_in_child(
        [&] {
          // The outcome is turned into a string inside the child, the form in which it is handed
          // back.
          auto r = load_project_contract(root());
          return r ? std::string("loaded") : fmt_core_error(r.error());
        },
        20s);
  };
  auto got = load_in_child();
  ASSERT_TRUE(got) << "the load of a FIFO did not come back";
  EXPECT_EQ(*got, "I/O error for " + file().string() + ": not a regular file");

  // The FIFO must be removed first, because create_symlink fails when the name is taken.
  fs::remove(file());
  // Reading /dev/zero has no end, so reading to the end of file would use up memory. The entry is
  // a link, and the expected refusal concerns the device behind it.
  fs::create_symlink("/dev/zero", file());
  got = load_in_child();
  ASSERT_TRUE(got) << "the load of /dev/zero did not come back";
  EXPECT_EQ(*got, "I/O error for " + file().string() + ": not a regular file");
}

TEST_F(ContractLoad, HostileFilesAreRefusedAtOnce) {
  std::string got = refusal(mirl::testing::alias_bomb());
  // Just the beginning is compared, because the line at which the limit trips depends on how the
  // helper lays out its text.
  EXPECT_TRUE(got.starts_with(invalid("alias expansion limit exceeded at line "))) << got;

  // The top mapping is the first level.
  auto nested = [](std::size_t sequences) {
    // The sequences start at column 10, after "project: ", and each level adds one column.
    return "schema_version: 1\nproject: " + mirl::testing::nested_sequences(sequences) + "\n";
  };
  // With the top mapping, 127 sequences make 128 levels, which is refused. The last bracket stands
  // at column 10 + 126 = 136.
  EXPECT_EQ(refusal(nested(127)), invalid("recursion limit exceeded at line 2 column 136"));
  // One level less passes the limit, and the ordinary type fault is reported at the first bracket,
  // so the two calls pin the limit from both sides.
  EXPECT_EQ(refusal(nested(126)),
            invalid("project: invalid type: sequence, expected struct ProjectMeta at line 2 column 10"));
}

// ---- the check ------------------------------------------------------------------

class ContractCheck : public ::testing::Test {
 protected:
  // These three files are the ones that exist for the check; other names used in the tests below
  // are missing on purpose. No contract file is written, since the contract is handed over as a
  // value.
  ContractCheck() : dir_("mirl-contract-check") {
    fs::create_directories(root() / "docs");
    touch("MIRL.md");
    touch("docs/plan.md");
    touch("AGENTS.md");
  }

  fs::path root() const { return dir_.path(); }
  // The parent folder must already exist, because the stream does not create it.
  void touch(const std::string& rel) const { std::ofstream(root() / rel) << "x\n"; }

  // A small contract without findings. Tests change a fresh copy, so each finding they see comes
  // from their own change.
  static ProjectContract valid() {
    ProjectContract c;
    c.schema_version = 1;
    c.project = {"demo", "Demo", std::nullopt, "active"};
    c.sources = {{"main", "MIRL.md", std::nullopt}};
    return c;
  }

  // The first argument is the path the report names as the contract's location; the fixture never
  // creates that file.
  ContractReport check(const ProjectContract& c) const {
    return check_project_contract_rules(root() / ".bresk" / "project.yaml", c, root());
  }

  mirl::testing::TempDir dir_;
};

// Builds an expected finding; leaving out the path stands for a finding that is tied to no file.
DocsFinding f(std::string rule, FindingSeverity s, std::string message, std::optional<std::string> path = {}) {
  return {std::move(rule), s, std::move(message), std::move(path)};
}

constexpr auto kError = FindingSeverity::Error;
constexpr auto kWarning = FindingSeverity::Warning;

TEST_F(ContractCheck, NoContractIsOneError) {
  // With no contract there is no enforcement setting to read, so the report falls back to guided.
  // The finding gives the expected location relative to the root, while contract_path stays empty.
  ContractReport r = check_project_contract_rules(std::nullopt, std::nullopt, root());
  EXPECT_EQ(r.contract_path, std::nullopt);
  EXPECT_EQ(r.enforcement, Enforcement::Guided);
  EXPECT_EQ(r.findings,
            (std::vector<DocsFinding>{f("VPC001", kError,
                                        "no project contract found; expected .bresk/project.yaml under the project root",
                                        ".bresk/project.yaml")}));
  // An absent contract path is written as null, so the key is still present for readers of the
  // JSON.
  EXPECT_EQ(contract_report_json(r),
            "{\"contract_path\":null,\"enforcement\":\"guided\",\"findings\":[{\"rule\":\"VPC001\",\"severity\":"
            "\"error\",\"message\":\"no project contract found; expected .bresk/project.yaml under the project "
            "root\",\"path\":\".bresk/project.yaml\"}]}");
}

TEST_F(ContractCheck, ValidContractHasNoFindingsAndOnlyTheVersionIsJudged) {
  EXPECT_TRUE(check(valid()).findings.empty());
  ProjectContract c = valid();
  // The plan file and the agent guide named below exist, so the version is the one thing left to
  // report.
  c.schema_version = 2;
  c.documents[DocumentRole::Plan] = {"docs/plan.md", false};
  c.policy.agent_instructions = "AGENTS.md";
  ContractReport r = check(c);
  EXPECT_EQ(r.contract_path, (root() / ".bresk" / "project.yaml").string());
  EXPECT_EQ(r.findings, (std::vector<DocsFinding>{
                            f("VPC001", kError, "unsupported contract schema_version 2; this build supports 1")}));
}

TEST_F(ContractCheck, FindingsInStepOrder) {
  const std::string contract_file = (root() / ".bresk" / "project.yaml").string();
  ProjectContract c = valid();
  c.schema_version = 3;
  c.project.id = " \t";
  // U+3000 is a wide space outside ASCII, and a name made of it must count as blank just like the
  // space and tab above.
  c.project.name = "\u3000";
  // Sources are walked one by one, id first, then path. The second empty id is both empty and a
  // duplicate. The id " x" does not clash with "x", because ids are compared untrimmed. The file
  // ./docs/MIRL.md does not exist and yet gets no finding, so source paths are not tested for
  // existence. A drive-style path such as C:\x passes as a relative name.
  c.sources = {
      {"", "MIRL.md", std::nullopt},           {"", "../x", std::nullopt},
      {"x", "/x", std::nullopt},               {" x", "  ", std::nullopt},
      {"x", "./docs/MIRL.md", std::nullopt},   {"y", "MIRL.md", std::nullopt},
      {"z", "MIRL.md", std::nullopt},          {"w", "C:\\x", std::nullopt},
      {"v", "a/../b", std::nullopt},
  };
  // One entry for each outcome: missing, present, absolute, missing but auxiliary, and missing
  // again. The auxiliary flag lowers the handoff finding to a warning.
  c.documents[DocumentRole::Tasks] = {"missing-tasks.md", false};
  c.documents[DocumentRole::Plan] = {"docs/plan.md", false};
  c.documents[DocumentRole::Architecture] = {"/abs.md", false};
  c.documents[DocumentRole::Handoff] = {"docs/handoff.md", true};
  c.documents[DocumentRole::AgentInstructions] = {"nope.md", false};
  // Both required roles are mapped, so these switches add no finding even though the mapped files
  // are missing.
  c.policy.checks.require_task_reference_for_completion = true;
  c.policy.checks.require_session_handoff = true;
  c.policy.agent_instructions = "missing-guide.md";
  // A blank policy path is reported as unsafe, whereas the blank source path above is called
  // empty.
  c.policy.skill = "  ";
  ContractReport r = check(c);
  EXPECT_EQ(r.enforcement, Enforcement::Guided);
  // The order is part of the contract of the check: version, project, sources, documents, shared
  // paths, then policy files. Three sources use MIRL.md, which gives two findings, one for each
  // source after the first.
  const std::vector<DocsFinding> want = {
      f("VPC001", kError, "unsupported contract schema_version 3; this build supports 1"),
      f("VPC001", kError, "project.id must be a non-empty string"),
      f("VPC001", kError, "project.name must be a non-empty string"),
      f("VPC001", kError, "sources[].id must be a non-empty string"),
      f("VPC001", kError, "sources[].id must be a non-empty string"),
      f("VPC001", kError, "duplicate source id ``", contract_file),
      f("VPC001", kError, "sources[].path `../x` escapes the project root or contains unsafe components", "../x"),
      f("VPC001", kError, "sources[].path `/x` must be a relative path", "/x"),
      f("VPC001", kError, "sources[].path is an empty path", "  "),
      f("VPC001", kError, "duplicate source id `x`", contract_file),
      f("VPC001", kError, "sources[].path `a/../b` escapes the project root or contains unsafe components", "a/../b"),
      f("VPC002", kError, "document mapped as `tasks` does not exist", "missing-tasks.md"),
      f("VPC001", kError, "documents `/abs.md` must be a relative path", "/abs.md"),
      f("VPC002", kWarning, "document mapped as `handoff` does not exist", "docs/handoff.md"),
      f("VPC002", kError, "document mapped as `agent_instructions` does not exist", "nope.md"),
      f("VPC004", kWarning,
        "sources `MIRL.md` and this entry share path `MIRL.md`; one should be removed or made auxiliary", "MIRL.md"),
      f("VPC004", kWarning,
        "sources `MIRL.md` and this entry share path `MIRL.md`; one should be removed or made auxiliary", "MIRL.md"),
      f("VPC005", kWarning, "policy.agent_instructions references a file that does not exist", "missing-guide.md"),
      f("VPC001", kError, "policy.skill `  ` escapes the project root or contains unsafe components", "  "),
  };
  EXPECT_EQ(r.findings, want);
}

TEST_F(ContractCheck, RoleSeverityAndRequiredRolesByMode) {
  // Each case sets the mode and two switches and lists the complete findings; map_handoff maps a
  // file that does not exist.
  struct Case {
    Enforcement mode;
    bool map_handoff;
    bool require_tasks;
    std::vector<DocsFinding> want;
  };
  const auto missing_handoff = [](FindingSeverity s) {
    return f("VPC002", s, "document mapped as `handoff` does not exist", "docs/handoff.md");
  };
  const auto unmapped = [](std::string_view role, FindingSeverity s) {
    return f("VPC003", s,
             "role `" + std::string(role) + "` is required by the enabled policy checks but has no mapped document");
  };
  // Enforced mode adds this finding to the one about the unmapped role, so that case expects two
  // findings for one omission.
  const DocsFinding enforced = f("VPC007", kError, "enforced mode requires a `handoff` document mapping");
  // A missing or unmapped handoff is a warning in the observe and guided modes and an error when
  // enforced. An unmapped tasks role is an error even in observe mode. Where both are unmapped,
  // tasks is reported first.
  const Case cases[] = {
      {Enforcement::Observe, true, false, {missing_handoff(kWarning)}},
      {Enforcement::Guided, true, false, {missing_handoff(kWarning)}},
      {Enforcement::Enforced, true, false, {missing_handoff(kError)}},
      {Enforcement::Guided, false, false, {unmapped("handoff", kWarning)}},
      {Enforcement::Enforced, false, false, {unmapped("handoff", kError), enforced}},
      {Enforcement::Observe, false, true, {unmapped("tasks", kError), unmapped("handoff", kWarning)}},
      {Enforcement::Enforced, false, true, {unmapped("tasks", kError), unmapped("handoff", kError), enforced}},
  };
  for (const auto& c : cases) {
    ProjectContract k = valid();
    k.policy.enforcement = c.mode;
    k.policy.checks.require_session_handoff = true;
    k.policy.checks.require_task_reference_for_completion = c.require_tasks;
    // The fixture has no docs/handoff.md, so mapping it changes the finding from an unmapped role
    // to a missing file.
    if (c.map_handoff) k.documents[DocumentRole::Handoff] = {"docs/handoff.md", false};
    ContractReport r = check(k);
    EXPECT_EQ(r.enforcement, c.mode);
    // The mode and both switches are printed as digits, enough to find the failing row.
    EXPECT_EQ(r.findings, c.want) << static_cast<int>(c.mode) << c.map_handoff << c.require_tasks;
  }

  // A tasks entry whose file is missing is VPC002, not VPC003.
  ProjectContract k = valid();
  k.policy.checks.require_task_reference_for_completion = true;
  // The mapping satisfies the requirement by itself, so one finding is expected where a check on
  // the file's presence would give two.
  k.documents[DocumentRole::Tasks] = {"gone.md", false};
  EXPECT_EQ(check(k).findings,
            (std::vector<DocsFinding>{f("VPC002", kError, "document mapped as `tasks` does not exist", "gone.md")}));

  // A refused handoff path still counts as mapped under enforcement.
  k = valid();
  k.policy.enforcement = Enforcement::Enforced;
  k.policy.checks.require_session_handoff = true;
  // The refused path must yield this one finding: no missing file, because a path outside the root
  // is not looked up, and no complaint about an absent mapping.
  k.documents[DocumentRole::Handoff] = {"../handoff.md", false};
  EXPECT_EQ(check(k).findings,
            (std::vector<DocsFinding>{f("VPC001", kError,
                                        "documents `../handoff.md` escapes the project root or contains unsafe components",
                                        "../handoff.md")}));
}

TEST_F(ContractCheck, PolicyFilesAreRefusedAsUnsafeAndTestedForExistence) {
  struct Case {
    std::optional<std::string> skill;
    std::vector<DocsFinding> want;
  };
  // Policy paths have a single wording for empty, absolute and escaping values, whereas sources
  // and documents get separate texts for an absolute path.
  const auto unsafe = [](const std::string& p) {
    return f("VPC001", kError, "policy.skill `" + p + "` escapes the project root or contains unsafe components", p);
  };
  // The folder docs passes, so the test is for existence and not for a regular file. /etc/passwd
  // and ../AGENTS.md are refused by their form, before it matters whether they exist. A path that
  // is well formed but missing gives a warning.
  const Case cases[] = {
      {std::nullopt, {}},
      {"AGENTS.md", {}},
      {"docs", {}},
      {"", {unsafe("")}},
      {"/etc/passwd", {unsafe("/etc/passwd")}},
      {"../AGENTS.md", {unsafe("../AGENTS.md")}},
      {"skills/none.md", {f("VPC005", kWarning, "policy.skill references a file that does not exist", "skills/none.md")}},
  };
  for (const auto& c : cases) {
    ProjectContract k = valid();
    k.policy.skill = c.skill;
    EXPECT_EQ(check(k).findings, c.want) << c.skill.value_or("<none>");
  }
}

TEST(ContractPath, Classification) {
  // A component counts as unsafe when it is exactly two dots, even in a/../b, which would stay
  // inside the root. Three dots or ..x are ordinary names, and so are single dots and a trailing
  // slash. Backslashes and drive letters have no special meaning. " /x" is not absolute because it
  // starts with a space.
  const std::pair<std::string_view, std::optional<ContractPathIssue>> cases[] = {
      {"", ContractPathIssue::Empty},          {" \t", ContractPathIssue::Empty},
      {"\u3000", ContractPathIssue::Empty},    {"/x", ContractPathIssue::Absolute},
      {"//x", ContractPathIssue::Absolute},    {"..", ContractPathIssue::Unsafe},
      {"../x", ContractPathIssue::Unsafe},     {"a/..", ContractPathIssue::Unsafe},
      {"a/../b", ContractPathIssue::Unsafe},   {"x", std::nullopt},
      {"./docs/MIRL.md", std::nullopt},        {"a/./b/", std::nullopt},
      {"...", std::nullopt},                   {"..x/y", std::nullopt},
      {"C:\\x", std::nullopt},                 {"C:x", std::nullopt},
      {" /x", std::nullopt},
  };
  // No value means the path is acceptable, so the same comparison covers accepted and refused
  // paths.
  for (const auto& [path, issue] : cases) EXPECT_EQ(classify_contract_path(path), issue) << path;
}

TEST(ContractReportJson, KeysInOrderAndTextsEscaped) {
  ContractReport r;
  // The quotes in the path and the tab in a message below must come out escaped, while the
  // accented letter is written as it is.
  r.contract_path = "/p/\"q\"/.bresk/project.yaml";
  r.enforcement = Enforcement::Enforced;
  // The second and third findings have no path, so their path key must appear with null and not be
  // left out.
  r.findings = {f("VPC004", kWarning, "tab\there", "é.md"), f("VPC007", kError, "x"),
                f("VDS001", FindingSeverity::Info, "i")};
  EXPECT_EQ(contract_report_json(r),
            "{\"contract_path\":\"/p/\\\"q\\\"/.bresk/project.yaml\",\"enforcement\":\"enforced\",\"findings\":["
            "{\"rule\":\"VPC004\",\"severity\":\"warning\",\"message\":\"tab\\there\",\"path\":\"é.md\"},"
            "{\"rule\":\"VPC007\",\"severity\":\"error\",\"message\":\"x\",\"path\":null},"
            "{\"rule\":\"VDS001\",\"severity\":\"info\",\"message\":\"i\",\"path\":null}]}");
}

}  // namespace
}  // namespace mirl::project_contract
