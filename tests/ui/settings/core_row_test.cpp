// test-links: zelk_ui
// The Core row over a release page on 127.0.0.1: no core → "Get the core";
// the sheet downloads, checks and installs the stand-in, says that the
// digest comes from the same site, and offers the grant; the row then shows
// the version the new core answers.
#include "ui/features/settings/core_row.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "core/controllers/core_update_controller.hpp"
#include "settings_fixture.hpp"
#include "support/core_release_server.hpp"
#include "support/fake_core.hpp"
#include "ui/app_scope.hpp"
#include "ui/components/app_button.hpp"
#include "ui/components/cards.hpp"

namespace zelk::ui {
namespace {

class CoreRowTest : public test::SettingsUiTest {
 protected:
  CoreSheet* sheet() {
    CoreSheet* found = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* s = dynamic_cast<CoreSheet*>(&w)) found = s;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : c->get_children()) walk(*child);
      }
    };
    walk(host());
    return found;
  }

  zelk::test::CoreReleaseServer page;
};

TEST_F(CoreRowTest, GetsTheCoreFromTheReleasePageAndShowsItsVersion) {
  const std::string core = zelk::test::readFile(std::string(ZELK_FAKE_XRAY_DIR) + "/xray");
  const std::string zip =
      zelk::test::makeZip({{.name = "LICENSE", .contents = "Mozilla Public License Version 2.0\n"},
                           {.name = "geoip.dat", .contents = "geoip"},
                           {.name = "geosite.dat", .contents = "geosite"},
                           {.name = "xray", .contents = core, .mode = 0755}});
  page.publish("26.7.28", zip, zelk::test::digestFileOf(zip));
  scope->coreUpdates = std::make_shared<CoreUpdateController>(
      CoreFiles::userCoreDir(), CoreUpdateHooks{.machine = "x86_64"}, page.origin(),
      HttpClientOptions{.proxy = "DIRECT"});

  auto* row = Gtk::make_managed<CoreRow>(*scope, ColorRole::textMuted, stand->tools());
  showInNavigator(*row);
  EXPECT_EQ(row->row().titleLabel().get_text(), "Core");
  ASSERT_NE(row->row().subtitleLabel(), nullptr);
  EXPECT_EQ(row->row().subtitleLabel()->get_text(), "Not installed");
  EXPECT_EQ(row->actionButton().button().get_accessible()->get_name(), "Get the core");

  row->actionButton().button().clicked();
  settle();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_NE(sheet()->texts().note.find("not who made it"), std::string::npos);
  EXPECT_EQ(sheet()->mainButton().button().get_accessible()->get_name(), "Get the core");
  sheet()->mainButton().button().clicked();

  CoreUpdateController& update = *scope->coreUpdates;
  ASSERT_TRUE(waitFor([&] {
    return update.phase() == CoreUpdatePhase::done || update.phase() == CoreUpdatePhase::failed;
  }));
  EXPECT_EQ(update.error(), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return sheet() != nullptr && sheet()->grantButton() != nullptr; }));
  EXPECT_EQ(sheet()->texts().status, "Xray 26.7.28 installed");
  EXPECT_EQ(sheet()->grantButton()->button().get_accessible()->get_name(),
            "Give the core its permissions");

  // The grant goes through the privileged tools for the new core.
  sheet()->grantButton()->button().clicked();
  ASSERT_TRUE(waitFor([this] { return !host().snackBarText().empty(); }));
  EXPECT_EQ(host().snackBarText(), "Permissions granted");
  EXPECT_NE(stand->setcapArgs().find(CoreFiles::userCoreDir() + "/xray"), std::string::npos)
      << stand->setcapArgs();

  // The row reads the new core's version.
  ASSERT_TRUE(waitFor([&] { return row->installed().version.has_value(); }));
  EXPECT_EQ(row->row().subtitleLabel()->get_text(), "Xray 26.7.28");
  EXPECT_EQ(row->actionButton().button().get_accessible()->get_name(), "Update the core");
}

}  // namespace
}  // namespace zelk::ui
