// The update check, the prompt decision, and carrying an update out, against
// an update endpoint and download servers on 127.0.0.1, in virtual time.
#include "core/controllers/update_controller.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/async/task_scope.hpp"
#include "core/features/update/update_texts.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/crypto.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::ServedRequest;

const std::string kFile(4000, 'x');

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Reply json(std::string body, int status = 200) {
  return Reply{.status = status, .contentType = "application/json", .body = std::move(body)};
}

// An installer channel's native side that answers as told and records calls.
struct FakeNative : UpdateNative {
  std::optional<bool> allowed = false;
  std::vector<std::string> calls;
  Task<std::optional<bool>> canInstall() override {
    calls.push_back("canInstall");
    co_return allowed;
  }
  Task<void> install(std::string path) override {
    calls.push_back("install " + path);
    co_return;
  }
  Task<std::optional<bool>> openInstallSettings() override {
    calls.push_back("openInstallSettings");
    co_return false;
  }
};

struct UpdateControllerTest : test::FakeLoopTest {
  test::TempDir dir;
  test::LocalHttpServer api, files, fallback;
  std::vector<std::string> done;  // what the hooks were asked to do, in order
  std::vector<std::string> phases;

  UpdateControllerTest() {
    KvStore::setInstance(KvStore::open(dir.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    vpnLogBuffer().clear();
  }
  ~UpdateControllerTest() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  std::unique_ptr<UpdateController> controller(UpdateChannel channel = UpdateChannel::desktopLink,
                                               std::shared_ptr<UpdateNative> native = {}) {
    UpdateHooks hooks{
        .temporaryDirectory = [this] { return dir.path(); },
        .stopVpn = [this]() -> Task<void> {
          done.push_back("stop vpn");
          co_return;
        },
        .exitApplication = [this](int code) { done.push_back("exit " + std::to_string(code)); },
        .launchLink = [this](std::string link) -> Task<bool> {
          if (link.starts_with("broken:")) throw std::runtime_error("no handler for " + link);
          done.push_back("open " + link);
          co_return true;
        },
        .startInstaller = [this](std::string file) { done.push_back("start " + file); },
    };
    auto out =
        std::make_unique<UpdateController>(channel, std::move(native), std::move(hooks),
                                           api.url(""), HttpClientOptions{.proxy = "DIRECT"});
    return out;
  }

  void serveUpdate(const std::string& body, int status = 200) {
    api.on("/api/app/update", [body, status](const ServedRequest&) { return json(body, status); });
  }

  // An answer offering kFile from `url`, with an optional fallback and digest.
  std::string offer(const std::string& url, const std::string& extra = "") {
    return R"({"latest":"1.6.0","updateAvailable":true,"releaseUrl":"https://x.example/r",)"
           R"("download":{"url":")" +
           url + R"(","name":"dovo.bin")" + extra + "}}";
  }

  std::string digest() const { return crypto::hexLower(crypto::sha256(kFile)); }

  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& entry : vpnLogBuffer()) out.push_back(entry.message);
    return out;
  }
};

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

TEST_F(UpdateControllerTest, SheetAndRowSayWhatTheControllerIsDoing) {
  EXPECT_EQ(versionRowTexts(nullptr).title, "Version 1.5.1");
  EXPECT_EQ(versionRowTexts(nullptr).subtitle, std::nullopt);
  EXPECT_FALSE(versionRowTexts(nullptr).tappable);

  auto update = controller(UpdateChannel::windows);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "Check for updates");
  EXPECT_EQ(updateSheetTexts(*update).title, "Update available");
  EXPECT_EQ(updateSheetTexts(*update).subtitle, "You have 1.5.1");

  api.on("/api/app/update", [](const ServedRequest&) { return Reply{.hold = true}; });
  TaskScope scope;
  scope.spawn(update->check());
  runFor(1s);
  EXPECT_EQ(versionRowTexts(update.get()).subtitle, "Checking…");
  EXPECT_FALSE(versionRowTexts(update.get()).tappable);
  runFor(15s);
  EXPECT_EQ(versionCheckSnack(*update), "Couldn't check for updates – no connection to the server");
  EXPECT_FALSE(versionCheckOpensSheet(*update));

  // Half of the file arrives, then nothing.
  files.on("/dovo.bin", [](const ServedRequest&) {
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
  EXPECT_EQ(texts.button, "Download");
  EXPECT_FALSE(texts.busy);

  L10n::instance().setLanguage(AppLanguage::ru);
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
  run(update->check());
  run(update->update());
  EXPECT_EQ(updateSheetTexts(*update).permission,
            "Allow installation manually: Settings → Apps or Security → Install unknown apps → "
            "Dovo VUR. Then come back here – the update will continue automatically.");
}

}  // namespace
}  // namespace zelk
