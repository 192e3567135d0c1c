// test-links: zelk_ui
// What the update sheet and the settings' version row say as the controller
// checks, downloads, fails and is told the update is mandatory.
#include "ui/features/update/update_texts.hpp"

#include <gtest/gtest.h>

#include "core/async/task_scope.hpp"
#include "support/update_controller_fixture.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakeNative;
using test::kFile;
using test::Reply;
using test::ServedRequest;
using test::UpdateControllerTest;

TEST_F(UpdateControllerTest, SheetAndRowSayWhatTheControllerIsDoing) {
  // Without a controller the row still names the installed version, but it offers nothing to
  // check, so there is no subtitle and no tap.
  EXPECT_EQ(versionRowTexts(nullptr).title, "Version 1.5.1");
  EXPECT_EQ(versionRowTexts(nullptr).subtitle, std::nullopt);
  EXPECT_FALSE(versionRowTexts(nullptr).tappable);

  auto update = controller(UpdateChannel::windows);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "Check for updates");
  EXPECT_EQ(updateSheetTexts(*update).title, "Update available");
  EXPECT_EQ(updateSheetTexts(*update).subtitle, "You have 1.5.1");

  // The server holds this reply. One second in, the check is still running; after 16 seconds in
  // all it has given up, and the snack blames the connection.
  api.on("/api/app/update", [](const ServedRequest&) { return Reply{.hold = true}; });
  TaskScope scope;
  // Spawned rather than run, because the texts have to be read while the check is still in flight.
  scope.spawn(update->check());
  runFor(1s);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "Checking…");
  EXPECT_FALSE(versionRowTexts(update.get()).tappable);
  runFor(15s);
  EXPECT_EQ(versionCheckSnack(*update), "Couldn't check for updates – no connection to the server");
  EXPECT_FALSE(versionCheckOpensSheet(*update));

  // Half of the file arrives, then nothing.
  files.on("/dovo.bin", [](const ServedRequest&) {
    // The offer below declares 4000 bytes and 2000 arrive, so progress stands at 2000 / 4000 = 0.5
    // and the button shows 50%. Change either number and both expectations move.
    return Reply{.body = std::string(2000, 'x'), .chunkedThenStall = true};
  });
  serveUpdate(R"({"latest":"2.0.0","updateAvailable":true,"notes":"New tunnel",)"
              R"("download":{"url":")" +
              files.url("/dovo.bin") + R"(","name":"dovo.bin","size":4000,"sha256":")" + digest() +
              R"("}})");
  run(update->check(true));
  EXPECT_TRUE(versionCheckOpensSheet(*update));
  auto texts = updateSheetTexts(*update);
  EXPECT_EQ(texts.title, "Version 2.0.0 is available");
  EXPECT_EQ(texts.notes, "New tunnel");
  EXPECT_FALSE(texts.mandatory);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "2.0.0 available");
  EXPECT_TRUE(versionRowTexts(update.get()).accent);

  scope.spawn(update->update());
  runFor(1s);
  // The sheet's texts are a snapshot of the controller's state, so they are taken again after each
  // step; the earlier copy would still describe the offer.
  texts = updateSheetTexts(*update);
  EXPECT_EQ(texts.progress, 0.5);
  EXPECT_EQ(texts.button, "Downloading… 50%");
  EXPECT_TRUE(texts.busy);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "Downloading update…");
  runFor(31s);  // the stalled body gives up
  texts = updateSheetTexts(*update);
  EXPECT_EQ(texts.failure,
            "Failed: can't reach the update server – check your internet connection and tap "
            "“Update” again");
  // After a failure the sheet leaves the busy state and its button drops the percentage, so the
  // download can be started again.
  EXPECT_EQ(texts.button, "Download");
  EXPECT_FALSE(texts.busy);

  // The language belongs to a shared instance and is read when texts are built, so the sheet is
  // asked again below and the row's title changes too.
  L10n::instance().setLanguage(AppLanguage::ru);
  // This offer has neither notes nor a download, which shows that the mandatory title and the
  // warning depend on the flag alone.
  serveUpdate(R"({"latest":"2.0.0","updateAvailable":true,"mandatory":true})");
  run(update->check(true));
  texts = updateSheetTexts(*update);
  EXPECT_TRUE(texts.mandatory);
  EXPECT_EQ(texts.title, "Нужно обновить приложение");
  EXPECT_EQ(texts.unsupported,
            "Эта версия больше не поддерживается – без обновления подключение может не работать.");
  EXPECT_EQ(texts.subtitle, "У вас 1.5.1");
  EXPECT_EQ(versionRowTexts(update.get()).title, "Версия 1.5.1");
}

TEST_F(UpdateControllerTest, ThePermissionHintDependsOnWhetherSettingsOpened) {
  files.on("/dovo.bin", [](const ServedRequest&) { return Reply{.body = kFile}; });
  serveUpdate(offer(files.url("/dovo.bin"), R"(,"sha256":")" + digest() + "\""));
  auto update = controller(UpdateChannel::apk, std::make_shared<FakeNative>());
  // The check comes first so that the update has an offer to act on; the hint is read once the
  // update has run.
  run(update->check());
  run(update->update());
  EXPECT_EQ(updateSheetTexts(*update).permission,
            "Allow installation manually: Settings → Apps or Security → Install unknown apps → "
            "Dovo VUR. Then come back here – the update will continue automatically.");
}

}  // namespace
}  // namespace zelk
