// The GTK clipboard port on a real X display (run under xvfb-run): the
// clipboard is set and read back through GTK itself.

#include "platform/desktop_host.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace mirl::desktop::platform {
namespace {

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

std::optional<std::string> text_through_gtk() {
  gchar* text = gtk_clipboard_wait_for_text(system_clipboard());
  if (!text) return std::nullopt;
  std::string s(text);
  g_free(text);
  return s;
}

TEST(GtkClipboard, ReadsTheTextAsItIs) {
  auto port = gtk_clipboard();
  for (const char* text : {"  a\n", "路径 ✓", ""}) {
    gtk_clipboard_set_text(system_clipboard(), text, -1);
    EXPECT_EQ(port->read_text(), std::optional<std::string>(text));
  }
}

TEST(GtkClipboard, AnImageOrNothingReadsAsNone) {
  auto port = gtk_clipboard();
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(image, 0x336699ff);
  gtk_clipboard_set_image(system_clipboard(), image);
  g_object_unref(image);
  EXPECT_EQ(port->read_text(), std::nullopt);

  gtk_clipboard_clear(system_clipboard());
  EXPECT_EQ(port->read_text(), std::nullopt);
}

TEST(GtkClipboard, WrittenTextIsTheClipboards) {
  auto port = gtk_clipboard();
  ASSERT_TRUE(port->write_text("路径 ✓"));
  EXPECT_EQ(text_through_gtk(), "路径 ✓");

  // Over the limit the clipboard keeps what it held.
  auto refused = clipboard_write_text(*port, std::string(kClipboardTextLimit + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "剪贴板内容过大");
  EXPECT_EQ(text_through_gtk(), "路径 ✓");
}

}  // namespace
}  // namespace mirl::desktop::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No accessibility bus: its start-up keeps allocations to the end of the process.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "gtk_clipboard_test: no display (run it under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
