/*
 * Checks the small pieces used when an article is exported: its random ID, the cleaned parts of
 * its file name, a path that is still free, and the Markdown header. Randomness is passed in as a
 * function, so the ID tests can fix the digits or make the source fail; the path test works on
 * real entries in a temporary folder.
 */
#include "mirl/reading/export_helpers.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/temp_dir.hpp"

namespace mirl::reading {
namespace {

// Fills the buffer with the bytes of n, lowest first, starting over after eight bytes.
io::RandomFill fixed(std::uint64_t n) {
  return [n](std::span<std::uint8_t> out) -> Result<void> {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * (i % 8)));
    return {};
  };
}

TEST(ExportHelpers, ArticleIdDigitsComeLeastSignificantFirst) {
  EXPECT_EQ(new_article_id(fixed(0)).value(), "r000000000000");
  EXPECT_EQ(new_article_id(fixed(37)).value(), "r110000000000");
  EXPECT_EQ(new_article_id(fixed(35 + 36 * 10)).value(), "rza0000000000");
  // Bits above 36^12 are dropped: 36^12 itself reads as zero.
  EXPECT_EQ(new_article_id(fixed(4738381338321616896ULL)).value(), "r000000000000");
  EXPECT_EQ(new_article_id(fixed(~0ULL)).value().size(), 13U);
  const io::RandomFill broken = [](std::span<std::uint8_t>) -> Result<void> {
    return std::unexpected(CoreError::simple(ErrorKind::RandomSource));
  };
  EXPECT_FALSE(new_article_id(broken).has_value());
  // Without an argument the real random source is used, so only the shape can be checked: an "r"
  // and twelve base-36 digits.
  const auto real = new_article_id();
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->size(), 13U);
  EXPECT_EQ(real->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 1), std::string::npos);
}

struct Part {
  std::string in;
  bool suffix;
  std::string out;
};

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Without the suffix flag, spaces are trimmed at the start; with it, spaces and dots at the end.
// The limit of 40 counts characters, not bytes. A lone space that the cut leaves at the end stays,
// as with 39 b, but dots left there go together with the space before them, as with 37 b.
TEST(ExportHelpers, CleansNameParts) {
  const Part cases[] = {
      {"  My: notes ", false, "My notes "},
      {" ab . .", true, " ab"},
      {" . . ", true, ""},
      {"..", false, ".."},
      {"a\tb\nc\u0085d\u007f\u009fe", false, "abcde"},
      {"\"*/:<>?\\|x", true, "x"},
      {"  ", false, ""},
      {"中文 é 😀", true, "中文 é 😀"},
      {times("a", 39) + " bcdef", false, times("a", 39) + " "},
      {times("中", 45), false, times("中", 40)},
      {times("b", 37) + " ..xyz", true, times("b", 37)},
      {times("b", 39) + " xyz", true, times("b", 39) + " "},
      {times("😀", 41), true, times("😀", 40)},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_name_part(c.in, c.suffix), c.out) << c.in;
}

TEST(ExportHelpers, ExportPathSkipsEveryTakenName) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(unique_export_path(dir.path(), "a", "md"), dir.path() / "a.md");
  std::ofstream(dir.path() / "a.md") << "x";
  std::ofstream(dir.path() / "a-2.md") << "x";
  // Numbering starts at 2, and the extension is part of the name: a.html is still free.
  EXPECT_EQ(unique_export_path(dir.path(), "a", "md"), dir.path() / "a-3.md");
  EXPECT_EQ(unique_export_path(dir.path(), "a", "html"), dir.path() / "a.html");

  std::filesystem::create_directory(dir.path() / "b.md");
  EXPECT_EQ(unique_export_path(dir.path(), "b", "md"), dir.path() / "b-2.md");

  // A dangling link is taken: writing there would land wherever it points.
  ASSERT_EQ(::symlink((dir.path() / "elsewhere").c_str(), (dir.path() / "c.md").c_str()), 0);
  EXPECT_EQ(unique_export_path(dir.path(), "c", "md"), dir.path() / "c-2.md");
  // The function only picks a name; it does not create the file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c-2.md"));
}

// A missing byline drops its line, while an empty one keeps the label. The body is trimmed and
// ends in one newline; a body of blanks alone, the wide U+3000 included, counts as none. Markdown
// signs in the fields are not escaped.
TEST(ExportHelpers, MarkdownHeader) {
  ArticleHeaderFields a{"T", std::nullopt, "S", "U"};
  EXPECT_EQ(render_markdown_header(a, std::nullopt), "# T\n\n- 来源：S\n- 原始链接：U\n\n");
  EXPECT_EQ(render_markdown_header(a, "\n  text  \n"), "# T\n\n- 来源：S\n- 原始链接：U\n\ntext\n");
  EXPECT_EQ(render_markdown_header(a, " \u3000\n"), "# T\n\n- 来源：S\n- 原始链接：U\n\n");
  ArticleHeaderFields b{"*T*", "", "", "http://a.test/_x_"};
  EXPECT_EQ(render_markdown_header(b, "body"), "# *T*\n\n- 作者：\n- 来源：\n- 原始链接：http://a.test/_x_\n\nbody\n");
  b.byline = "B";
  EXPECT_EQ(render_markdown_header(b, std::nullopt), "# *T*\n\n- 作者：B\n- 来源：\n- 原始链接：http://a.test/_x_\n\n");
}

}  // namespace
}  // namespace mirl::reading
