// test-links: zelk_ui
// The sidebar's note on the core: what it says when the core is missing and
// when it lacks its permission, and the grant it offers.
#include "ui/features/settings/core_status.hpp"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "settings_fixture.hpp"
#include "ui/components/app_button.hpp"

namespace zelk::ui {
namespace {

class CoreStatusTest : public test::SettingsUiTest {};

TEST_F(CoreStatusTest, SaysWhatIsWrongWithTheCoreAndHowToFixIt) {
  auto* note = Gtk::make_managed<CoreStatus>(*scope, stand->tools());
  showInNavigator(*note);
  EXPECT_EQ(note->state(), CoreFiles::State::missing);
  EXPECT_TRUE(note->get_visible());
  EXPECT_EQ(note->title().get_text(), "xray not found");
  // What to do is true for this build: reinstall only when its package carries the core.
  if (CoreFiles::shipsCore()) {
    EXPECT_EQ(note->note().get_text(), "Reinstall Dovo VUR – the core ships with it");
    EXPECT_FALSE(note->getCoreButton().get_visible());
  } else {
    EXPECT_EQ(
        note->note().get_text(),
        "Dovo VUR comes without the core: get it here, or put xray in " + appSupport + "/xray");
    ASSERT_TRUE(note->getCoreButton().get_visible());
    EXPECT_EQ(note->getCoreButton().button().get_accessible()->get_name(), "Get the core");
  }
  EXPECT_FALSE(note->grantButton().get_visible());

  // Installed meanwhile; any change of the state looks again.
  placeCore();
  state->notifyListeners();
  EXPECT_EQ(note->state(), CoreFiles::State::lacksPermission);
  EXPECT_EQ(note->title().get_text(), "The core can't bring up the tunnel");
  EXPECT_EQ(note->note().get_text(), "It needs permission once; you'll be asked for your password");
  ASSERT_TRUE(note->grantButton().get_visible());
  EXPECT_FALSE(note->getCoreButton().get_visible());
  EXPECT_EQ(note->grantButton().button().get_accessible()->get_name(), "Grant permissions");

  note->grantButton().button().clicked();
  ASSERT_TRUE(waitFor([this] { return !host().snackBarText().empty(); }));
  EXPECT_EQ(host().snackBarText(), "Permissions granted");
  EXPECT_FALSE(stand->setcapArgs().empty());
}

TEST_F(CoreStatusTest, ACoreTooOldToRunOffersItsUpdate) {
  const std::string core = placeCore();
  zelk::test::writeFile(core, "#!/bin/sh\necho 'Xray 25.12.8 (old)'\n");
  auto* note = Gtk::make_managed<CoreStatus>(*scope, stand->tools());
  showInNavigator(*note);
  // The version is read without blocking; the note follows once it is known.
  ASSERT_TRUE(waitFor([&] { return note->getCoreButton().get_visible(); }));
  EXPECT_EQ(note->title().get_text(), "Xray 25.12.8 is too old: 26.1.31 or later is needed");
  EXPECT_EQ(note->getCoreButton().button().get_accessible()->get_name(), "Update the core");
  EXPECT_FALSE(note->grantButton().get_visible());
}

}  // namespace
}  // namespace zelk::ui
