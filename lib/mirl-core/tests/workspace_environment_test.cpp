/*
 * Checks how a project's environment profile is stored, with one row per project that holds a
 * declared JSON text and an observed scan side by side. Scanning and declaring each write their
 * own half and timestamp and leave the other half alone, while the shared status follows the
 * latest of the two: "scanned" or "confirmed". The tests drive the registry functions through a
 * fixture with one registered project, then read the table directly to see what was really
 * written. Further cases cover refused input, damaged stored text, deletion of the project and the
 * JSON form of a profile.
 */
#include <gtest/gtest.h>

#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using project_environment::ObservedEnvironment;
using testing::rows_of;

using mirl::testing::message;

// The same text is expected for every refused declaration, whether it is empty, cut short,
// followed by extra text or nested too deeply.
constexpr std::string_view kNotJson = "工作空间注册表无效: 声明环境必须是合法 JSON";

// Fills every list, so a field lost on the way to the database and back shows up as inequality.
// Just the package manager varies, which is enough to tell one scan from another.
ObservedEnvironment observation(std::string manager) {
  ObservedEnvironment e;
  e.package_manager = std::move(manager);
  e.runtimes = {"node"};
  e.commands = {{"dev", "package.json"}, {"build", "Makefile"}};
  e.services = {"web"};
  e.ports = {"8080:80"};
  e.env_var_names = {"A"};
  e.source_files = {"package.json", "Makefile"};
  return e;
}

// Probes the nesting limit: a depth of 127 is accepted and 128 is refused in the tests below.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Registers one project before each test and keeps its id. The helpers get, scan and declare wrap
// the registry calls: a failure is recorded with its message and an empty profile is returned, so
// the test runs on. The streamed message is evaluated just when the check fails, so error() is not
// called on a successful result.
class WorkspaceEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { id_ = s_.register_project("p"); }
  fs::path folder() const { return s_.folder(); }
  // Reads the database file itself, past the registry functions. Columns come back joined by "|"
  // and a missing value as "NULL", as the first scan test shows.
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(s_.file(), sql); }
  // Plants text that the registry would not write itself; an empty optional stands for SQL NULL.
  // This is an UPDATE, so a scan or declaration must have created the row first, otherwise nothing
  // changes.
  void set_observed_text(const std::optional<std::string>& text) const {
    sqlite::Database db = testing::raw_db(s_.file());
    auto st = db.prepare("UPDATE environment_profiles SET observed_json = ?1 WHERE project_id = ?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(sqlite::bind_all(*st, text, id_));
    ASSERT_TRUE(st->run());
  }
  EnvironmentProfile get() const {
    auto r = get_environment_profile(folder(), id_);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(EnvironmentProfile{});
  }
  EnvironmentProfile scan(const ObservedEnvironment& e) const {
    auto r = store_observed_environment(folder(), id_, e);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(EnvironmentProfile{});
  }
  EnvironmentProfile declare(std::string_view text) const {
    auto r = set_declared_environment(folder(), id_, text);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(EnvironmentProfile{});
  }
  std::string row_count() const { return rows("SELECT count(*) FROM environment_profiles").at(0); }

  testing::RegistryScratch s_;
  std::string id_;
};

// Reading must not write: the defaults come back although the table still has no row afterwards.
TEST_F(WorkspaceEnvironment, UnscannedProjectReadsEmptyAndCreatesNoRow) {
  const EnvironmentProfile p = get();
  EXPECT_EQ(p.declared_json, "{}");
  EXPECT_EQ(p.observed, std::nullopt);
  EXPECT_EQ(p.scanned_at, std::nullopt);
  EXPECT_EQ(p.confirmed_at, std::nullopt);
  EXPECT_EQ(p.status, "unscanned");
  EXPECT_EQ(row_count(), "0");
}

TEST_F(WorkspaceEnvironment, FirstScanCreatesTheRowWithAnEmptyDeclaration) {
  // The two clock readings bracket the scan, so scanned_at can be checked without knowing its
  // exact value.
  const std::int64_t t0 = now_unix_ms();
  const EnvironmentProfile p = scan(observation("pnpm"));
  const std::int64_t t1 = now_unix_ms();
  EXPECT_EQ(p.declared_json, "{}");
  EXPECT_EQ(p.observed, observation("pnpm"));
  ASSERT_TRUE(p.scanned_at);
  EXPECT_GE(*p.scanned_at, t0);
  EXPECT_LE(*p.scanned_at, t1);
  EXPECT_EQ(p.confirmed_at, std::nullopt);
  EXPECT_EQ(p.status, "scanned");
  // A fresh read must equal what the scan returned, so the returned profile cannot differ from the
  // stored one.
  EXPECT_EQ(get(), p);
  EXPECT_EQ(rows("SELECT declared_json, observed_json, confirmed_at, status FROM environment_profiles"),
            std::vector<std::string>{"{}|" + project_environment::observed_environment_to_json(observation("pnpm")) +
                                     "|NULL|scanned"});
}

TEST_F(WorkspaceEnvironment, ScanAfterDeclarationKeepsTheDeclaration) {
  const EnvironmentProfile declared = declare(R"({"node":"20"})");
  EXPECT_EQ(declared.status, "confirmed");
  EXPECT_EQ(declared.observed, std::nullopt);
  EXPECT_EQ(declared.scanned_at, std::nullopt);
  ASSERT_TRUE(declared.confirmed_at);

  const EnvironmentProfile scanned = scan(observation("npm"));
  EXPECT_EQ(scanned.status, "scanned");
  EXPECT_EQ(scanned.declared_json, R"({"node":"20"})");
  // The status goes back to "scanned", but the time of the earlier confirmation survives, so
  // status alone does not tell whether a declaration exists.
  EXPECT_EQ(scanned.confirmed_at, declared.confirmed_at);
  EXPECT_EQ(scanned.observed, observation("npm"));
  EXPECT_TRUE(scanned.scanned_at);
  EXPECT_EQ(row_count(), "1");
}

TEST_F(WorkspaceEnvironment, DeclarationAfterScanKeepsTheObservation) {
  const EnvironmentProfile scanned = scan(observation("npm"));
  const EnvironmentProfile declared = declare("[1,2]");
  EXPECT_EQ(declared.status, "confirmed");
  EXPECT_EQ(declared.declared_json, "[1,2]");
  EXPECT_EQ(declared.observed, observation("npm"));
  EXPECT_EQ(declared.scanned_at, scanned.scanned_at);
  ASSERT_TRUE(declared.confirmed_at);
  EXPECT_GE(*declared.confirmed_at, *scanned.scanned_at);

  // A second scan replaces the whole observation and keeps the declaration.
  const EnvironmentProfile rescanned = scan(ObservedEnvironment{});
  // An empty scan is still a scan: observed holds a default value here, which differs from the
  // nullopt of an unscanned project.
  EXPECT_EQ(rescanned.observed, ObservedEnvironment{});
  EXPECT_EQ(rescanned.declared_json, "[1,2]");
  EXPECT_EQ(rescanned.confirmed_at, declared.confirmed_at);
  EXPECT_EQ(rescanned.status, "scanned");
}

// Whitespace, blank lines and bare scalars must survive unchanged, so the text is checked but not
// reformatted. Each round overwrites the previous declaration, and the one-element result also
// shows that no second row appears.
TEST_F(WorkspaceEnvironment, AcceptedDeclarationsAreStoredVerbatim) {
  const std::vector<std::string> texts = {
      "[1,2]", "42", "null", "\"s\"", "\n\n  {\n    \"node\": \"20\",\n\n    \"tools\": [ \"pnpm\" ]\n  }\n\n\t",
      nested_arrays(127), "{}"};
  for (const std::string& text : texts) {
    EXPECT_EQ(declare(text).declared_json, text) << text;
    EXPECT_EQ(get().declared_json, text) << text;
    EXPECT_EQ(rows("SELECT declared_json FROM environment_profiles"), std::vector<std::string>{text});
  }
}

// The text is checked before the id: even the unknown id "x" gets the JSON message, not the one
// for a missing project. A byte order mark and a trailing comma count as invalid too.
TEST_F(WorkspaceEnvironment, RefusedDeclarationsWriteNothingEvenForAnUnknownId) {
  const std::vector<std::string> texts = {"", "  ", "{", "{} x", nested_arrays(128), "\xEF\xBB\xBF{}", "[1,]"};
  for (const std::string& text : texts) {
    for (const std::string& id : {id_, std::string("x")}) {
      auto r = set_declared_environment(folder(), id, text);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(message(r.error()), kNotJson) << text;
    }
  }
  EXPECT_EQ(row_count(), "0");
}

TEST_F(WorkspaceEnvironment, UnknownIdIsRefusedAndNothingIsStored) {
  const std::vector<Result<EnvironmentProfile>> results = {
      get_environment_profile(folder(), "x"), set_declared_environment(folder(), "x", "{}"),
      store_observed_environment(folder(), "x", observation("npm"))};
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "注册项目不存在: x");
  }
  EXPECT_EQ(row_count(), "0");
}

TEST_F(WorkspaceEnvironment, UnreadableStoredObservationIsNull) {
  // Declaring and then scanning creates the row that set_observed_text needs and fills both
  // timestamps, so the loop can show that they survive.
  declare(R"({"a":1})");
  const EnvironmentProfile scanned = scan(observation("npm"));
  // Well-formed JSON, but the "ports" key is missing; one absent key makes the whole observation
  // unreadable.
  const std::string without_ports =
      R"({"package_manager":null,"runtimes":[],"commands":[],"services":[],"env_var_names":[],"source_files":[]})";
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("null"), std::optional<std::string>(""), std::optional<std::string>(without_ports),
        std::optional<std::string>()}) {
    set_observed_text(text);
    const EnvironmentProfile p = get();
    // Unreadable text turns into "no observation" rather than an error, and the rest of the
    // profile is still returned.
    EXPECT_EQ(p.observed, std::nullopt) << text.value_or("NULL");
    EXPECT_EQ(p.declared_json, R"({"a":1})");
    EXPECT_EQ(p.scanned_at, scanned.scanned_at);
    EXPECT_EQ(p.confirmed_at, scanned.confirmed_at);
    EXPECT_EQ(p.status, "scanned");
  }
  // The next scan replaces the damaged text.
  EXPECT_EQ(scan(observation("yarn")).observed, observation("yarn"));
}

TEST_F(WorkspaceEnvironment, DeletingTheProjectDropsTheRow) {
  scan(observation("npm"));
  ASSERT_TRUE(delete_registered_project(folder(), id_));
  EXPECT_EQ(row_count(), "0");
}

TEST_F(WorkspaceEnvironment, ProfileAsJson) {
  EnvironmentProfile p;
  // The declaration is written as an escaped JSON string, not as a nested object, so its spacing
  // and final newline reach the reader. The observation below is nested as a real object.
  p.declared_json = "{\"a\": \"中\"}\n";
  std::string out;
  json::Writer w(out);
  serialize_environment_profile(w, p);
  EXPECT_EQ(out, R"({"declared_json":"{\"a\": \"中\"}\n","observed":null,"scanned_at":null,"confirmed_at":null,)"
                 R"("status":"unscanned"})");

  ObservedEnvironment e;
  e.commands = {{"dev", "package.json"}};
  p.observed = e;
  p.scanned_at = 5;
  p.confirmed_at = -1;
  p.status = "scanned";
  out.clear();
  json::Writer w2(out);
  serialize_environment_profile(w2, p);
  EXPECT_EQ(out, R"({"declared_json":"{\"a\": \"中\"}\n","observed":{"package_manager":null,"runtimes":[],)"
                 R"("commands":[{"name":"dev","source":"package.json"}],"services":[],"ports":[],"env_var_names":[],)"
                 R"("source_files":[]},"scanned_at":5,"confirmed_at":-1,"status":"scanned"})");
}

}  // namespace
}  // namespace mirl::workspace
