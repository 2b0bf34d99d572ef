// The clipboard commands through mirl-dispatch, over its in-memory clipboard.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "support/dispatch_runner.hpp"

namespace {

using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;

// Runs clipboard commands as JSON lines through one dispatch process per call and compares the
// answer lines in order. Clipboard contents carry over between commands of the same run, so each
// read shows what the earlier writes left; every call to clipboard_answers starts with its own
// sandbox. Text goes through write_string, which escapes it, so a newline inside the text cannot
// split a command line.
std::string clipboard_write_line(const std::string& text) {
  std::string line = R"({"cmd":"clipboard_write_text","args":{"text":)";
  mirl::json::write_string(line, text);
  return line + "}}\n";
}

const std::string kClipboardRead = "{\"cmd\":\"reading_clipboard_text\"}\n";

std::vector<std::string> clipboard_answers(const std::string& input) {
  DispatchSandbox box;
  auto r = box.run(input);
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(r.status, 0) << r.err;
  return answer_lines(r.out);
}

TEST(ClipboardCommands, WrittenTextReadsBackUnchanged) {
  // The read before any write gives null, but after writing "" it gives "", so empty and unset
  // stay distinct.
  const auto a = clipboard_answers(kClipboardRead + clipboard_write_line("路径 ✓") + kClipboardRead + clipboard_write_line("  a\n") + kClipboardRead +
                             clipboard_write_line("") + kClipboardRead + "{\"cmd\":\"clipboard_write_text\",\"args\":{}}\n" + kClipboardRead);
  const std::vector<std::string> expected = {
      R"({"ok":null})",       R"({"ok":null})", R"({"ok":"路径 ✓"})", R"({"ok":null})",
      R"({"ok":"  a\n"})",    R"({"ok":null})", R"({"ok":""})",
      R"({"err":"invalid args `text` for command `clipboard_write_text`: command clipboard_write_text missing required key text"})",
      R"({"ok":""})",
  };
  EXPECT_EQ(a, expected);
}

TEST(ClipboardCommands, TextOverEightMebibytesIsRefusedAndTheClipboardKept) {
  // 8 * 1024 * 1024 is 8388608 bytes; adding "y" makes the smallest text that is refused.
  const std::string limit(std::size_t{8} * 1024 * 1024, 'x');
  const auto a = clipboard_answers(clipboard_write_line("keep") + clipboard_write_line(limit + "y") + kClipboardRead + clipboard_write_line(limit) + kClipboardRead);
  // Stops here on a wrong count, as the checks below index up to a[4].
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], R"({"ok":null})");
  EXPECT_EQ(a[1], R"({"err":"剪贴板内容过大"})");
  EXPECT_EQ(a[2], R"({"ok":"keep"})");
  // Exactly the limit is still taken.
  EXPECT_EQ(a[3], R"({"ok":null})");
  EXPECT_EQ(a[4], "{\"ok\":\"" + limit + "\"}");
}

}  // namespace
