// The update check, the prompt decision, and carrying an update out, against
// an update endpoint and download servers on 127.0.0.1, in virtual time.
#include "core/controllers/update_controller.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/task_scope.hpp"
#include "core/utils/logger.hpp"
#include "support/update_controller_fixture.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::FakeNative;
using test::json;
using test::kFile;
using test::Reply;
using test::ServedRequest;
using test::UpdateControllerTest;
using test::upper;

TEST_F(UpdateControllerTest, ChecksForThisPlatformAndVersionAtMostTwiceADay) {
  serveUpdate(R"({"latest":"1.6.0","updateAvailable":true,"mandatory":false,"notes":"Faster",)"
              R"("releaseUrl":"https://x.example/r","minVersion":"1.0"})");
  auto update = controller();
  std::vector<UpdatePhase> seen;
  auto listening = update->addListener([&] { seen.push_back(update->phase()); });

  run(update->check());
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].uri, api.url("/api/app/update?platform=linux&version=1.5.1"));
  EXPECT_FALSE(api.requests()[0].headers.get("Authorization").has_value());
  EXPECT_EQ(seen, (std::vector{UpdatePhase::checking, UpdatePhase::idle}));
  ASSERT_TRUE(update->info().has_value());
  EXPECT_EQ(update->info()->latest, "1.6.0");
  EXPECT_EQ(update->info()->notes, "Faster");
  EXPECT_FALSE(update->info()->download.has_value());
  EXPECT_TRUE(update->updateAvailable());
  EXPECT_FALSE(update->checkFailed());

  runFor(11h);
  run(update->check());
  EXPECT_EQ(api.requests().size(), 1u);  // within 12 hours
  run(update->check(true));
  EXPECT_EQ(api.requests().size(), 2u);  // forced
  runFor(12h);
  run(update->check());
  EXPECT_EQ(api.requests().size(), 3u);
}

TEST_F(UpdateControllerTest, AFailedCheckKeepsTheAnswerAndIsRetriedAtOnce) {
  auto update = controller();
  serveUpdate("{}", 503);
  run(update->check());
  EXPECT_TRUE(update->checkFailed());
  serveUpdate(R"({"latest":"1.6.0","updateAvailable":true})");
  run(update->check());  // not forced, and yet asked again
  EXPECT_FALSE(update->checkFailed());
  const auto firstCheck = update->lastCheck();

  const std::pair<int, std::string> failures[] = {
      {503, "{}"},
      {200, "[1]"},
      {200, "not json"},
      {200, "\xff{}"},
      {200, R"({"latest":7})"},
      {200, R"({"minVersion":2})"},
      {200, R"({"download":{"name":"x"}})"},
  };
  for (const auto& [status, body] : failures) {
    serveUpdate(body, status);
    const size_t before = api.requests().size();
    run(update->check(true));
    EXPECT_EQ(api.requests().size(), before + 1) << body;
    EXPECT_TRUE(update->checkFailed()) << body;
    EXPECT_EQ(update->info()->latest, "1.6.0") << body;
    EXPECT_EQ(update->lastCheck(), firstCheck) << body;
    EXPECT_EQ(update->phase(), UpdatePhase::idle) << body;
  }
  EXPECT_EQ(log().front(), "ℹ Проверка обновлений не удалась: HttpException: HTTP 503");

  api.on("/api/app/update", [](const ServedRequest&) { return Reply{.hold = true}; });
  const auto started = fake().elapsed();
  run(update->check(true));
  EXPECT_EQ(fake().elapsed() - started, 15s);
  EXPECT_TRUE(update->checkFailed());
}

TEST_F(UpdateControllerTest, PromptsUnlessThisOptionalVersionWasDismissed) {
  auto update = controller();
  EXPECT_FALSE(update->shouldPrompt());  // nothing known yet

  serveUpdate(R"({"latest":"1.6.0","updateAvailable":true})");
  run(update->check(true));
  EXPECT_TRUE(update->shouldPrompt());
  update->dismiss();
  EXPECT_EQ(KvStore::instance().getString("update_dismissed"), "1.6.0");
  EXPECT_FALSE(update->shouldPrompt());

  serveUpdate(R"({"latest":"1.7.0","updateAvailable":true})");
  run(update->check(true));
  EXPECT_TRUE(update->shouldPrompt());  // a newer version asks again

  serveUpdate(R"({"latest":"1.7.0","updateAvailable":true,"mandatory":true})");
  run(update->check(true));
  update->dismiss();
  EXPECT_TRUE(update->shouldPrompt());  // mandatory ignores a dismissal

  serveUpdate(R"({"latest":"1.7.0","updateAvailable":false})");
  run(update->check(true));
  EXPECT_FALSE(update->shouldPrompt());

  serveUpdate(R"({"latest":"1.8.0","updateAvailable":true})");
  run(update->check(true));
  KvStore::setInstance(nullptr);  // no store: nothing counts as dismissed
  EXPECT_TRUE(update->shouldPrompt());
  update->dismiss();
  EXPECT_TRUE(update->shouldPrompt());
  KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
}

TEST_F(UpdateControllerTest, OnLinuxUpdatingOpensTheDownloadOrTheReleasePage) {
  auto update = controller();
  run(update->update());  // no answer yet: nothing to open
  EXPECT_TRUE(done.empty());

  serveUpdate(offer("https://x.example/dovo.deb"));
  run(update->check(true));
  run(update->update());
  serveUpdate(R"({"latest":"1.6.0","updateAvailable":true,"releaseUrl":"https://x.example/r"})");
  run(update->check(true));
  run(update->update());
  EXPECT_EQ(done, (std::vector<std::string>{"open https://x.example/dovo.deb",
                                            "open https://x.example/r"}));
  EXPECT_EQ(update->phase(), UpdatePhase::idle);
  EXPECT_FALSE(update->busy());

  serveUpdate(R"({"updateAvailable":true,"releaseUrl":"broken:r"})");
  run(update->check(true));
  run(update->update());
  EXPECT_EQ(update->phase(), UpdatePhase::failed);
  EXPECT_EQ(update->error(), "no handler for broken:r");
  EXPECT_EQ(log().back(), "✗ Обновление не удалось: no handler for broken:r");
}

TEST_F(UpdateControllerTest, DownloadsFromTheFallbackVerifiesAndStartsTheInstaller) {
  files.on("/dovo.bin", [](const ServedRequest&) { return Reply{.status = 404}; });
  fallback.on("/dovo.bin", [](const ServedRequest&) { return Reply{.body = kFile}; });
  serveUpdate(offer(files.url("/dovo.bin"), R"(,"fallbackUrl":")" + fallback.url("/dovo.bin") +
                                                R"(","size":4000,"sha256":")" + upper(digest()) +
                                                "\""));
  auto update = controller(UpdateChannel::windows);
  std::vector<UpdatePhase> seen;
  auto listening = update->addListener([&] {
    if (seen.empty() || seen.back() != update->phase()) seen.push_back(update->phase());
  });
  run(update->check());
  run(update->update());

  const std::string file = dir.path() + "/updates/dovo.bin";
  EXPECT_EQ(done, (std::vector<std::string>{"start " + file, "stop vpn", "exit 0"}));
  EXPECT_EQ(test::readFile(file), kFile);
  EXPECT_FALSE(test::fileExists(file + ".part"));
  EXPECT_EQ(update->progress(), 1.0);
  EXPECT_EQ(seen, (std::vector{UpdatePhase::checking, UpdatePhase::idle, UpdatePhase::downloading,
                               UpdatePhase::installing}));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("✗ Обновление: " + files.url("/dovo.bin") +
                                   " не отдал файл, пробуем запасной: "))
      << lines[0];

  // A second update reuses the verified file without asking anyone.
  const size_t served = files.requests().size() + fallback.requests().size();
  done.clear();
  run(update->update());
  EXPECT_EQ(files.requests().size() + fallback.requests().size(), served);
  EXPECT_EQ(done.front(), "start " + file);
}

TEST_F(UpdateControllerTest, DownloadFailuresSayWhatToDo) {
  struct Case {
    Reply reply;
    std::string extra;
    AppLanguage language;
    std::string error;
  };
  const Case cases[] = {
      {Reply{.status = 404}, "", AppLanguage::en, "download: HTTP 404"},
      {Reply{.status = 404}, "", AppLanguage::ru, "скачивание: HTTP 404"},
      {Reply{.hold = true}, "", AppLanguage::en,
       "can't reach the update server – check your internet connection and tap “Update” again"},
      {Reply{.body = "x", .chunkedThenStall = true}, "", AppLanguage::ru,
       "нет связи с сервером обновлений – проверьте интернет и нажмите «Обновить» ещё раз"},
      {Reply{.body = "tampered"}, "", AppLanguage::en,
       "the file was corrupted while downloading – please try again"},
      {Reply{.body = "tampered"}, "", AppLanguage::ru,
       "файл повреждён при скачивании – попробуйте ещё раз"},
  };
  for (const Case& c : cases) {
    L10n::instance().setLanguage(c.language);
    files.on("/dovo.bin", [reply = c.reply](const ServedRequest&) { return reply; });
    serveUpdate(offer(files.url("/dovo.bin"), R"(,"sha256":")" + digest() + "\""));
    auto update = controller(UpdateChannel::windows);
    run(update->check());
    run(update->update());
    EXPECT_EQ(update->phase(), UpdatePhase::failed) << c.error;
    EXPECT_EQ(update->error(), c.error);
    EXPECT_EQ(update->progress(), std::nullopt);
    EXPECT_FALSE(test::fileExists(dir.path() + "/updates/dovo.bin.part")) << c.error;
    EXPECT_TRUE(done.empty()) << c.error;
  }
  // Nothing listens at all.
  L10n::instance().setLanguage(AppLanguage::en);
  std::string closed;
  {
    test::LocalHttpServer gone;
    closed = gone.url("/dovo.bin");
  }
  serveUpdate(offer(closed, R"(,"sha256":")" + digest() + "\""));
  auto update = controller(UpdateChannel::windows);
  run(update->check());
  run(update->update());
  EXPECT_EQ(
      update->error(),
      "can't reach the update server – check your internet connection and tap “Update” again");
}

TEST_F(UpdateControllerTest, OnlyVerifiedDownloadsAreStartedAndOnlyWhereAsked) {
  files.on("/dovo.bin", [](const ServedRequest&) { return Reply{.body = kFile}; });
  // Downloaded code never runs without a digest to check it against.
  serveUpdate(offer(files.url("/dovo.bin")));
  auto update = controller(UpdateChannel::windows);
  run(update->check());
  run(update->update());
  EXPECT_EQ(update->error(), "the download has no checksum, so it won't be started");
  EXPECT_TRUE(files.requests().empty());

  // The answer names a file, not a place to write it.
  for (const char* name : {"../evil.bin", "/tmp/evil.bin", "a/b.bin", "..", ""}) {
    serveUpdate(R"({"updateAvailable":true,"download":{"url":")" + files.url("/dovo.bin") +
                R"(","name":")" + name + R"(","sha256":")" + digest() + R"("}})");
    run(update->check(true));
    run(update->update());
    EXPECT_EQ(update->error(), "update answer: bad file name") << name;
  }
  EXPECT_TRUE(files.requests().empty());
  EXPECT_TRUE(done.empty());
}

TEST_F(UpdateControllerTest, PackagesWaitForPermissionAndResumeOnReturn) {
  files.on("/dovo.bin", [](const ServedRequest&) { return Reply{.body = kFile}; });
  serveUpdate(offer(files.url("/dovo.bin"), R"(,"sha256":")" + digest() + "\""));
  auto native = std::make_shared<FakeNative>();
  auto update = controller(UpdateChannel::apk, native);
  run(update->check());
  run(update->update());
  EXPECT_EQ(update->phase(), UpdatePhase::needsPermission);
  EXPECT_FALSE(update->installSettingsOpened());
  EXPECT_TRUE(files.requests().empty());

  run(update->resumeAfterPermission());  // still not allowed
  EXPECT_EQ(update->phase(), UpdatePhase::needsPermission);
  native->allowed = true;
  run(update->resumeAfterPermission());
  EXPECT_EQ(update->phase(), UpdatePhase::installing);
  EXPECT_EQ(native->calls.back(), "install " + dir.path() + "/updates/dovo.bin");
  EXPECT_EQ(platformOf(UpdateChannel::apk), std::string("android"));
}

}  // namespace
}  // namespace zelk
