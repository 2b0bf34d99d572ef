/*
 * Pins how one key's value is read out of a block of `key: value` lines, and how a failed session
 * write is reported. The value tests go through a table of small blocks, then compare CRLF input
 * with LF input. The error test checks the kind, the joined path and the displayed text.
 */
#include "mirl/session.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace mirl::session {
namespace {

TEST(FrontmatterLineValue, ReadsTheFirstMatchingLine) {
  struct Case {
    std::string_view block;
    std::string_view value;
  };
  // A match needs a space after the colon once the line is trimmed, so a bare `status:` is passed
  // over and the later `"late"` wins, whereas `status: ""` matches and stops the search with an
  // empty value.
  const Case cases[] = {
      {"status: \"active\"\n", "active"},
      {"id: \"s-1\"\n   status:    active   \nmode: x\n", "active"},
      {"status: \"\"\nstatus: \"done\"\n", ""},
      {"status:\nstatus: \"late\"\n", "late"},
      {"status:   \n", ""},
      {"status:\n", ""},
      {"status:\"active\"\n", ""},
      {"Status: \"active\"\n", ""},
      {"status: \"\"x\"\"\n", "x"},
      {"status: \"a\"b\"\n", "a\"b"},
      {"status: \"  spaced  \"\n", "  spaced  "},
      {"status: 'single'\n", "'single'"},
      {"status: active # note\n", "active # note"},
      {"id: \"a\"\r\nstatus: \"done\"\r\n", "done"},
      {"\u3000status: \"active\"\u3000\n", "active"},
      {"status: \"first\"\nstatus: \"second\"\n", "first"},
      {"status: last", "last"},
      {"status: a\rb\n", "a\rb"},
      {"", ""},
      {"goal: \"status: x\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(frontmatter_line_value(c.block, "status"), c.value) << c.block;
}

TEST(FrontmatterLineValue, CrlfBlockReadsLikeLf) {
  const std::string lf = "id: \"s-1\"\nstarted_at: \"1700000000000\"\nstatus: \"interrupted\"\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  for (std::string_view key : {"id", "started_at", "status", "missing"}) {
    EXPECT_EQ(frontmatter_line_value(crlf, key), frontmatter_line_value(lf, key)) << key;
  }
  // Equality alone would also hold if both reads came back empty, so one value is pinned outright.
  EXPECT_EQ(frontmatter_line_value(crlf, "started_at"), "1700000000000");
}

TEST(SessionWriteError, NamesTheFileInsideTheFolder) {
  const std::filesystem::path dir = "/work/project/.bresk/sessions";
  CoreError e = session_write_error("s-1.md", dir, std::error_code(ENOSPC, std::system_category()));
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_EQ(e.path, "/work/project/.bresk/sessions/s-1.md");
  EXPECT_EQ(fmt_core_error(e), "I/O error for /work/project/.bresk/sessions/s-1.md: No space left on device");
}

}  // namespace
}  // namespace mirl::session
