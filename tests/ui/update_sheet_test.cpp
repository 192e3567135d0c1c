// test-links: zelk_ui
// The update sheet and the version row over a real update controller that
// talks to an update endpoint on 127.0.0.1.
#include "ui/features/update/update_sheet.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "core/controllers/update_controller.hpp"
#include "support/http_server.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"
#include "ui_fixture.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using zelk::test::Reply;
using zelk::test::ServedRequest;

using test::shows;

// Joins a served update answer, a real controller and the overlay host. A test sets the answer,
// lets the controller check, opens the sheet and reads what it shows or what the launch hook
// received.
class UpdateSheetTest : public test::OverlayUiTest {
 protected:
  void SetUp() override {
    OverlayUiTest::SetUp();
    // Made after the base SetUp, which installs the fresh store and the language for this test.
    controller = std::make_unique<UpdateController>(
        UpdateChannel::desktopLink, nullptr,
        UpdateHooks{.launchLink = [this](std::string link) -> Task<bool> {
          // A link starting with "broken:" stands for a launch that fails. The lambda is a
          // coroutine, so the exception goes to its task rather than straight to whoever called
          // the hook.
          if (link.starts_with("broken:")) throw std::runtime_error("no browser");
          opened.push_back(link);
          co_return true;
        }},
        api.url(""), HttpClientOptions{.proxy = "DIRECT"});
  }
  void TearDown() override {
    // The window is still alive here; a version row in it gets null from its getter from now on.
    controller.reset();
    OverlayUiTest::TearDown();
  }

  void answer(const std::string& body, int status = 200) {
    // body and status are captured by value because the handler runs later, when a request comes
    // in. Tests call this again to change the answer between checks.
    api.on("/api/app/update", [body, status](const ServedRequest&) {
      return Reply{.status = status, .contentType = "application/json", .body = body};
    });
  }

  UpdateSheet* open() {
    // Creates the page and its host on first use, so it must run before _page is dereferenced. The
    // result is null when no sheet opened.
    host();
    showUpdateSheet(*_page, *controller);
    settle();
    return host().top() ? dynamic_cast<UpdateSheet*>(sheetContent()) : nullptr;
  }
  // Walks the whole widget tree under the host. Tests call it again after a rebuild instead of
  // trusting an older pointer.
  Gtk::Widget* sheetContent() {
    UpdateSheet* found = nullptr;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* s = dynamic_cast<UpdateSheet*>(&w)) found = s;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : c->get_children()) walk(*child);
      }
    };
    walk(host());
    return found;
  }

  // Serves the loop (real I/O included) until the row's check has answered.
  void waitForAnswer() {
    // No settle(): on a dry loop it would jump to the snack bar's 4 s.
    for (int i = 0; i < 1000 && host().snackBarText().empty() && host().modalCount() == 0; ++i) {
      // Sleeps 1 ms only when nothing was ready, so an idle wait gives up after about a second,
      // without reporting it.
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }

  zelk::test::LocalHttpServer api;
  std::unique_ptr<UpdateController> controller;
  std::vector<std::string> opened;
};

TEST_F(UpdateSheetTest, AMandatoryUpdateCanOnlyBeDownloaded) {
  answer(R"({"latest":"2.0.0","updateAvailable":true,"mandatory":true,)"
         R"("releaseUrl":"https://x.example/r"})");
  // The check is finished before the sheet opens, so the sheet starts from a known answer.
  run(controller->check());
  UpdateSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shows(*sheet, "Update required"));
  EXPECT_TRUE(shows(*sheet, "You have 1.5.1"));
  EXPECT_EQ(sheet->laterButton(), nullptr);

  // Neither the scrim nor Escape may close a mandatory update, so the modal count stays at 1.
  tryToDismiss();
  EXPECT_EQ(host().modalCount(), 1u);

  sheet->mainButton().button().clicked();
  settle();
  EXPECT_EQ(opened, std::vector<std::string>{"https://x.example/r"});
  // Opening the download link does not close the mandatory sheet either.
  EXPECT_EQ(host().modalCount(), 1u);
}

TEST_F(UpdateSheetTest, LaterDismissesThisVersionAndAFailureIsShown) {
  answer(R"({"latest":"2.0.0","updateAvailable":true,"notes":"Faster tunnels",)"
         R"("releaseUrl":"broken:r"})");
  run(controller->check());
  UpdateSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shows(*sheet, "Version 2.0.0 is available"));
  EXPECT_TRUE(shows(*sheet, "Faster tunnels"));

  // The release link is "broken:r", so the launch hook throws and the sheet has to show the
  // message.
  sheet->mainButton().button().clicked();
  settle();
  sheet = dynamic_cast<UpdateSheet*>(sheetContent());  // rebuilt
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(shows(*sheet, "Failed: no browser"));
  // The button is usable again after the failure, so the user can retry.
  EXPECT_TRUE(sheet->mainButton().enabled());

  ASSERT_NE(sheet->laterButton(), nullptr);
  sheet->laterButton()->button().clicked();
  settle();
  EXPECT_EQ(host().modalCount(), 0u);
  // The dismissed version itself is stored, and with 2.0.0 both offered and dismissed the
  // controller no longer asks for a prompt.
  EXPECT_EQ(KvStore::instance().getString("update_dismissed"), "2.0.0");
  EXPECT_FALSE(controller->shouldPrompt());
}

// The sheet is rebuilt whenever the controller moves on (every step of a
// download): the keyboard focus stays on the action that had it.
TEST_F(UpdateSheetTest, TheFocusStaysOnItsActionAcrossARebuild) {
  answer(R"({"latest":"2.0.0","updateAvailable":true,"notes":"Faster tunnels",)"
         R"("releaseUrl":"https://x.example/r"})");
  run(controller->check());
  UpdateSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  for (bool later : {true, false}) {
    SCOPED_TRACE(later ? "later" : "main");
    (later ? sheet->laterButton() : &sheet->mainButton())->button().grab_focus();
    // Forces a rebuild without any change of state, so a moved focus can only come from the
    // rebuild.
    controller->notifyListeners();
    settle();
    // The button is fetched again, as the focus must be on the one the rebuilt sheet shows now.
    AppButton* now = later ? sheet->laterButton() : &sheet->mainButton();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(_window->get_focus(), &now->button());
  }
}

TEST_F(UpdateSheetTest, TheVersionRowChecksAndAnswers) {
  host();
  // The row gets a function that looks the controller up, not the controller itself.
  auto* row =
      Gtk::make_managed<VersionRow>([this] { return controller.get(); }, ColorRole::textSecondary);
  _page->pack_start(*row);
  row->show_all();
  settle();
  EXPECT_EQ(row->row().titleLabel().get_text(), "Version 1.5.1");

  // A 503 is shown with the same words as a server that cannot be reached.
  answer("{}", 503);
  row->tap();
  waitForAnswer();
  EXPECT_EQ(host().snackBarText(), "Couldn't check for updates – no connection to the server");

  answer(R"({"latest":"1.5.1","updateAvailable":false})");
  // waitForAnswer stops at any snack bar text, so the old message must go first or the wait would
  // end at once.
  host().hideSnackBar();
  row->tap();
  waitForAnswer();
  EXPECT_EQ(host().snackBarText(), "You have the latest version");
  EXPECT_EQ(host().modalCount(), 0u);

  answer(R"({"latest":"2.0.0","updateAvailable":true})");
  host().hideSnackBar();
  row->tap();
  waitForAnswer();
  // An available update is answered by opening the sheet, which is what ends this wait.
  EXPECT_EQ(host().modalCount(), 1u);
  settle();
  ASSERT_NE(row->row().subtitleLabel(), nullptr);
  EXPECT_EQ(row->row().subtitleLabel()->get_text(), "2.0.0 available");
}

}  // namespace
}  // namespace zelk::ui
