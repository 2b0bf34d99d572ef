/*
 * Checks the granted permission table from both sides: the plugin commands that pass for the two
 * interface windows, and combinations of label, origin and command that are refused. The tests
 * share one constant table and none changes it, so they can run in any order. The last test
 * compares the table's entries directly, so a grant that is added or widened fails there even if
 * no refusal case names it.
 */
#include "mirl/desktop/config/permissions.hpp"

#include <gtest/gtest.h>

namespace mirl::desktop::config {
namespace {

const PermissionTable kTable = PermissionTable::granted();

TEST(Permissions, PageCommandsPassForBothWindows) {
  for (const char* label : {"main", "capture"}) {
    for (const char* cmd : {"plugin:window|hide", "plugin:dialog|open", "plugin:event|listen",
                            "plugin:event|unlisten"}) {
      EXPECT_TRUE(kTable.check(label, true, cmd).has_value()) << label << " " << cmd;
    }
  }
}

TEST(Permissions, EverythingElseIsRefusedWithTheText) {
  struct Case {
    const char* label;
    bool local;
    const char* cmd;
  };
  // Rows depart from an allowed request in the command, its spelling, the label or the local flag.
  // The trailing space in "plugin:window|hide " and the capital in "Main" show that names are
  // compared exactly.
  const Case cases[] = {
      {"capture", true, "plugin:window|show"},
      {"main", true, "plugin:dialog|save"},
      {"main", true, "plugin:global-shortcut|register"},
      {"main", true, "plugin:event|emit"},
      {"capture", true, "plugin:event|emit_to"},
      {"main", true, "plugin:webview|internal_toggle_devtools"},
      {"main", true, "plugin:window|hide "},
      {"main", true, "PLUGIN:window|hide"},
      {"agent-session", true, "plugin:window|hide"},
      {"agent-session", true, "plugin:event|listen"},
      {"Main", true, "plugin:window|hide"},
      {"", true, "plugin:dialog|open"},
      {"main", false, "plugin:window|hide"},
      {"capture", false, "plugin:event|listen"},
      {"agent-session", false, "plugin:dialog|open"},
  };
  for (const auto& c : cases) {
    const auto r = kTable.check(c.label, c.local, c.cmd);
    // ASSERT leaves the test here if a case passes, because r.error() may be read only when there
    // is no value.
    ASSERT_FALSE(r.has_value()) << c.label << " " << c.cmd;
    EXPECT_EQ(r.error(), std::string("command ") + c.cmd + " not allowed on window " + c.label);
  }
}

TEST(Permissions, TableIsExactlyTheFourGrantsInNameOrder) {
  const auto& e = kTable.entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].command, "plugin:dialog|open");
  EXPECT_EQ(e[1].command, "plugin:event|listen");
  EXPECT_EQ(e[2].command, "plugin:event|unlisten");
  EXPECT_EQ(e[3].command, "plugin:window|hide");
  for (const auto& entry : e) {
    // Vectors compare element by element, so the order of the labels counts as well.
    EXPECT_EQ(entry.windows, (std::vector<std::string>{"capture", "main"}));
    EXPECT_TRUE(entry.local_only);
  }
}

}  // namespace
}  // namespace mirl::desktop::config
