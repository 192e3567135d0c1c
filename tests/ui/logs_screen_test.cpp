// test-links: zelk_ui
// The logs page under a display: the empty state, copying everything, and
// opening a core log file that is not there.
#include "ui/features/logs/logs_screen.hpp"

#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/label.h>

#include "ui/components/app_button.hpp"
#include "ui_fixture.hpp"

namespace zelk::ui {
namespace {

using test::shows;

class LogsScreenTest : public test::OverlayUiTest {
 protected:
  void SetUp() override {
    OverlayUiTest::SetUp();
    vpnLogBuffer().clear();
  }
  void TearDown() override {
    vpnLogBuffer().clear();
    OverlayUiTest::TearDown();
  }
  LogsScreen& open() {
    host();
    auto* screen = Gtk::make_managed<LogsScreen>(_dir.file("xray-error.log"));
    _page->pack_start(*screen);
    screen->show_all();
    settle();
    // The core log is read off the loop's turn; its lines follow.
    runLoopUntil([screen] { return screen->pendingWork() == 0; });
    settle();
    return *screen;
  }
};

TEST_F(LogsScreenTest, EmptyLogsOfferOnlyRefreshAndTheMissingFileIsSaid) {
  LogsScreen& screen = open();
  EXPECT_TRUE(shows(screen, "No logs"));
  EXPECT_FALSE(screen.copyButton().enabled());
  EXPECT_FALSE(screen.clearButton().enabled());
  screen.openCoreLog();
  EXPECT_EQ(host().snackBarText(), "File xray-error.log not found");
}

TEST_F(LogsScreenTest, CopyAllPutsEveryLineOnTheClipboard) {
  logVpnError("Сбой", "timeout");
  zelk::test::writeFile(_dir.file("xray-error.log"), "2026/12/15 [Warning] slow\n");
  LogsScreen& screen = open();
  EXPECT_FALSE(shows(screen, "No logs"));
  EXPECT_TRUE(shows(screen, "WARN "));
  ASSERT_TRUE(screen.copyButton().enabled());
  screen.copyButton().button().clicked();
  EXPECT_EQ(host().snackBarText(), "Logs copied to clipboard");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), screen.model().copyAllText());

  screen.clearButton().button().clicked();
  settle();
  EXPECT_TRUE(shows(screen, "No logs"));
  EXPECT_TRUE(vpnLogBuffer().empty());
}

}  // namespace
}  // namespace zelk::ui
