// test-links: zelk_ui
// The desktop servers panel over a real AppState: its summary, key field,
// group lists (titles, actions button, Auto row) and compact rows.
#include "ui/features/servers/servers_panel.hpp"

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "core/state/app_state.hpp"
#include "core/theme/format.hpp"
#include "core/utils/text.hpp"
#include "servers_fixture.hpp"
#include "ui/components/badges.hpp"
#include "ui/features/servers/server_sheets.hpp"
#include "ui/navigation/refresh_when_shown.hpp"
#include "support/app_state_test_access.hpp"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using test::shows;

// Shows a ServersPanel in a scroller on a wide window and checks how its groups, rows, summary and
// key field follow the AppState. Servers come from real imports, before or after open(); after a
// change a test settles the loop so that the panel catches up, then reads the widgets through
// panel and row(). Latencies are written straight into the state, which by itself tells nobody, so
// a notification or a tap has to follow.
class ServersPanelTest : public test::ServersUiTest {
 protected:
  ServersPanel& open() {
    host();
    panel = Gtk::make_managed<ServersPanel>(*scope);
    // Fixes the minimum width at 440 pixels and leaves the height, -1, to the content.
    panel->set_size_request(440, -1);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->add(*panel);
    _page->pack_start(*scroller);
    _window->resize(1280, 800);
    _page->show_all();
    settle();
    return *panel;
  }
  // Searches one group, as the panel has a list per subscription and the empty id stands for the
  // individual keys. Null means that the group, the name or a CompactRow for it was not found.
  CompactRow* row(const std::string& subscriptionId, const std::string& name) {
    GroupList* group = panel->group(subscriptionId);
    if (group == nullptr) return nullptr;
    for (const Profile& p : group->list().items()) {
      if (p.name == name) return dynamic_cast<CompactRow*>(group->list().rowFor(p.id));
    }
    return nullptr;
  }

  ServersPanel* panel = nullptr;
};

TEST_F(ServersPanelTest, WithoutServersItShowsTheCard) {
  open();
  EXPECT_TRUE(panel->emptyCard().get_visible());
  EXPECT_TRUE(shows(panel->emptyCard(), "Paste a key or subscription link from your account."));
  EXPECT_EQ(panel->summaryLabel().get_text(), "");
  // Without individual keys their group does not exist at all, rather than being an empty one.
  EXPECT_EQ(panel->group(""), nullptr);
}

TEST_F(ServersPanelTest, GroupListRules) {
  const std::string one = subscribe("/one", {test::vless("de.example", "Solo")},
                                    {{"profile-title", "One"}});
  open();
  // One subscription: no title, but the actions button; one server, no Auto.
  GroupList* single = panel->group(one);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->titleLabel()->get_text(), "");
  ASSERT_NE(single->moreButton(), nullptr);
  EXPECT_EQ(single->autoRow(), nullptr);
  EXPECT_EQ(panel->summaryLabel().get_text(), "One");

  const int64_t expire = wallNow().ms / 1000 + 10 * 24 * 3600;
  // Imported while the panel is open, so the group that had no title must gain one in place.
  const std::string two = subscribe(
      "/two", {test::vless("nl.example", "First"), test::vless("fi.example", "Second")},
      {{"profile-title", "Two"}, {"subscription-userinfo", "expire=" + std::to_string(expire)}});
  importKey(test::vless("us.example", "Mine"));
  settle();
  // Two subscriptions: both titled; the individual keys have a title only.
  EXPECT_EQ(panel->group(one)->titleLabel()->get_text(), "One");
  EXPECT_EQ(panel->group(two)->titleLabel()->get_text(), "Two");
  ASSERT_NE(panel->group(""), nullptr);
  EXPECT_EQ(panel->group("")->titleLabel()->get_text(), "Individual keys");
  EXPECT_EQ(panel->group("")->moreButton(), nullptr);
  EXPECT_EQ(panel->group("")->autoRow(), nullptr);
  ASSERT_NE(panel->group(two)->autoRow(), nullptr);
  // The key was imported last, and an import selects what it added.
  EXPECT_TRUE(row("", "Mine")->showsSelected());

  // Auto: only the Auto row says "selected".
  panel->group(two)->autoRow()->tap();
  settle();
  EXPECT_TRUE(state->autoSelect());
  EXPECT_TRUE(panel->group(two)->autoRow()->showsSelected());
  EXPECT_TRUE(shows(*panel->group(two)->autoRow(), "selected"));
  // Covers the rows of all three groups, since choosing Auto in one must clear the mark in the
  // others too.
  for (const auto& [group, name] : std::vector<std::pair<std::string, std::string>>{
           {two, "First"}, {two, "Second"}, {one, "Solo"}, {"", "Mine"}}) {
    EXPECT_FALSE(row(group, name)->showsSelected()) << name;
  }
  // The summary names the subscription whose Auto is on, followed by its end in lower case;
  // DateTime takes milliseconds, so the header's seconds are multiplied by 1000.
  EXPECT_EQ(panel->summaryLabel().get_text(),
            "Two \u00b7 " + text::lower(format::until(DateTime{expire * 1000})));
  test::ServersUiTest::screenshot("panel");

  // A server: its row is selected and shows no latency.
  AppStateTestAccess::latencies(*state)[panel->group(one)->list().items()[0].id] = 120;
  row(one, "Solo")->tap();
  settle();
  EXPECT_TRUE(row(one, "Solo")->showsSelected());
  EXPECT_FALSE(row(one, "Solo")->ping().get_visible());
  EXPECT_FALSE(panel->group(two)->autoRow()->showsSelected());
}

TEST_F(ServersPanelTest, OneLatencyResultChangesOneRow) {
  subscribe("/sub", {test::vless("nl.example", "A"), test::vless("de.example", "B"),
                     test::vless("fi.example", "C")});
  open();
  // The counters keep running, so the test compares the difference: of three rows, just the one
  // with the new latency may count as updated.
  const RowStats before = panel->rowStats();
  const std::string id = state->profiles()[2].id;
  AppStateTestAccess::latencies(*state)[id] = 80;
  state->notifyListeners();
  settle();
  EXPECT_EQ(panel->rowStats().updated - before.updated, 1u);
}

TEST_F(ServersPanelTest, TheKeyFieldImportsAndClearsOnlyOnSuccess) {
  open();
  ManualKeyField& field = panel->keyField();
  field.entry().set_text("not a key");
  field.entry().activate();
  // The failed text stays in the entry; clearing it would make the user type the key again.
  EXPECT_EQ(snack(), "Unsupported key format.");
  EXPECT_EQ(field.entry().get_text(), "not a key");
  EXPECT_FALSE(panel->busy());

  // snack() returns as soon as any text shows, so the old message has to go first or it would be
  // taken for the new one.
  host().hideSnackBar();
  field.entry().set_text(test::vless("nl.example", "Typed"));
  field.addButton().button().clicked();
  EXPECT_EQ(snack(), "Added: Typed");
  runFor(RefreshWhenShown::kGap);  // the list's paced refresh
  EXPECT_EQ(field.entry().get_text(), "");
  EXPECT_FALSE(panel->busy());
  EXPECT_FALSE(panel->emptyCard().get_visible());
}

}  // namespace
}  // namespace zelk::ui
