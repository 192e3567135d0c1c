// test-links: zelk_ui
// GTK's own texts follow the language chosen in the application: a user whose
// locale is plain C, with Russian stored in the settings, gets a Russian
// context menu in a text field and Russian standard dialog buttons. The
// language is set before GTK starts, as the program does, so this test has
// its own main().
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/storage/paths.hpp"
#include "support/temp_dir.hpp"
#include "ui/startup.hpp"

namespace {

std::vector<std::string> entryMenuLabels() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  std::vector<std::string> labels;
  g_signal_connect(entry, "populate-popup",
                   G_CALLBACK(+[](GtkEntry*, GtkWidget* menu, gpointer data) {
                     auto* out = static_cast<std::vector<std::string>*>(data);
                     GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
                     for (GList* i = items; i != nullptr; i = i->next) {
                       if (!GTK_IS_MENU_ITEM(i->data)) continue;
                       const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
                       if (label != nullptr && *label != '\0') out->emplace_back(label);
                     }
                     g_list_free(items);
                   }),
                   &labels);
  gboolean handled = FALSE;
  g_signal_emit_by_name(entry, "popup-menu", &handled);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gtk_widget_destroy(window);
  return labels;
}

TEST(ToolkitLanguage, AnEntrysContextMenuAndADialogButtonAreRussian) {
  const auto labels = entryMenuLabels();
  ASSERT_FALSE(labels.empty());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "_Копировать"), labels.end())
      << testing::PrintToString(labels);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Вст_авить"), labels.end())
      << testing::PrintToString(labels);

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_CLOSE, "%s", "x");
  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(close)), "_Закрыть");
  gtk_widget_destroy(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  // A user with a plain C locale who chose Russian in the application.
  zelk::test::TempDir home;
  g_setenv("XDG_DATA_HOME", home.path().c_str(), TRUE);
  zelk::paths::ensureDir(zelk::paths::applicationSupportDir());
  zelk::test::writeFile(zelk::paths::applicationSupportDir() + "/zelk_store.json",
                        R"({"app_language":"ru"})");
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) g_unsetenv(name);
  g_setenv("LANG", "C", TRUE);

  zelk::ui::prepareToolkitLanguage();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "needs an X display: run through scripts/test\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
