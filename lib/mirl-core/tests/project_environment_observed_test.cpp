#include <gtest/gtest.h>

#include "mirl/project_environment.hpp"

namespace mirl::project_environment {
namespace {

constexpr std::string_view kEmptyText =
    R"({"package_manager":null,"runtimes":[],"commands":[],"services":[],"ports":[],"env_var_names":[],"source_files":[]})";

ObservedEnvironment full_record() {
  ObservedEnvironment e;
  e.package_manager = "p\"n\\pm";
  e.runtimes = {"node", "类型\n脚本"};
  e.commands = {{"dev", "package.json"}, {"build \"all\"", "Make\\file"}, {"dev", "package.json"}};
  e.services = {"web", "web", "数据库"};
  e.ports = {"8080:80", "", "\t5432"};
  e.env_var_names = {"A\nB", "C"};
  e.source_files = {"package.json", "Makefile"};
  return e;
}

TEST(ObservedEnvironmentJson, EmptyRecordIsTheSevenKeysInOrder) {
  const ObservedEnvironment empty;
  EXPECT_EQ(observed_environment_to_json(empty), kEmptyText);
  EXPECT_EQ(parse_observed_environment(std::string(kEmptyText)), empty);
}

TEST(ObservedEnvironmentJson, FullRecordIsCompactEscapedAndReadsBackEqual) {
  const ObservedEnvironment e = full_record();
  const std::string text = observed_environment_to_json(e);
  EXPECT_EQ(text,
            R"({"package_manager":"p\"n\\pm","runtimes":["node","类型\n脚本"],)"
            R"("commands":[{"name":"dev","source":"package.json"},{"name":"build \"all\"","source":"Make\\file"},)"
            R"({"name":"dev","source":"package.json"}],"services":["web","web","数据库"],)"
            R"("ports":["8080:80","","\t5432"],"env_var_names":["A\nB","C"],)"
            R"("source_files":["package.json","Makefile"]})");
  EXPECT_EQ(parse_observed_environment(text), e);
}

// Texts that read as a record, with the record they give.
TEST(ObservedEnvironmentJson, StoredTextsReadAsRecords) {
  ObservedEnvironment with_pm;
  with_pm.package_manager = "pnpm";
  with_pm.runtimes = {"node"};
  with_pm.commands = {{"n", "s"}};
  const ObservedEnvironment empty;
  const std::string lists = R"("runtimes":[],"commands":[],"services":[],"ports":[],"env_var_names":[],"source_files":[])";

  const std::vector<std::pair<std::string, ObservedEnvironment>> cases = {
      {R"({"source_files":[],"env_var_names":[],"ports":[],"services":[],"commands":[{"source":"s","name":"n"}],)"
       R"("runtimes":["node"],"package_manager":"pnpm"})",
       with_pm},
      {R"({"package_manager":"pnpm","extra":{"a":[1,2]},"runtimes":["node"],"commands":[{"name":"n","x":1,"source":"s"}],)"
       R"("services":[],"ports":[],"env_var_names":[],"source_files":[]})",
       with_pm},
      {"{" + lists + "}", empty},
      {R"({"package_manager":null,)" + lists + "}", empty},
      {std::string(kEmptyText) + "  \n\r\n\t ", empty},
      {"\n " + std::string(kEmptyText), empty},
      {R"(["pnpm",["node"],[["n","s"]],[],[],[],[]])", with_pm},
      {R"([null,[],[],[],[],[],[]])", empty},
      {R"({"package_manager":"pnpm","runtimes":["node"],"commands":[["n","s"]],"services":[],"ports":[],)"
       R"("env_var_names":[],"source_files":[]})",
       with_pm},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_observed_environment(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ObservedEnvironmentJson, DamagedTextsReadAsNone) {
  const std::string tail = R"("services":[],"env_var_names":[],"source_files":[])";
  const std::string base = R"({"package_manager":null,"runtimes":[],"commands":[],)";
  const std::vector<std::optional<std::string>> cases = {
      std::nullopt,
      "",
      "null",
      "  ",
      base + tail + "}",                                           // ports missing
      base + R"("ports":null,)" + tail + "}",                      // ports null
      base + R"("ports":"80",)" + tail + "}",                      // ports not a list
      base + R"("ports":[80],)" + tail + "}",                      // an item not a string
      base + R"("ports":[],"ports":[],)" + tail + "}",             // ports twice
      base + R"("ports":[],"x":1,"x":1,)" + tail + "}",            // an extra key twice
      std::string(kEmptyText) + "x",                               // trailing text
      std::string(kEmptyText) + std::string(kEmptyText),           // two values
      R"({"package_manager":7,"runtimes":[],"commands":[],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":[{"name":"n"}],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":[{"name":"n","source":"s","name":"m"}],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":[{"name":"n","source":1}],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":[["n"]],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":[["n","s","t"]],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"package_manager":null,"runtimes":[],"commands":["n"],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"({"Package_manager":null,"Runtimes":[],"commands":[],"services":[],"ports":[],"env_var_names":[],"source_files":[]})",
      R"([null,[],[],[],[],[]])",                                  // six elements
      R"([null,[],[],[],[],[],[],[]])",                            // eight elements
      "\xEF\xBB\xBF" + std::string(kEmptyText),                    // byte-order mark
      "[" + std::string(kEmptyText) + "]",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(parse_observed_environment(text), std::nullopt) << text.value_or("NULL");
  }
}

}  // namespace
}  // namespace mirl::project_environment
