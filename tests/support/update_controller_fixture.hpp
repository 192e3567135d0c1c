#pragma once
// The update controller against an update endpoint and download servers on
// 127.0.0.1, in virtual time: its hooks and native side record what they are
// asked to do. Shared by the controller's tests and those of its texts.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core/controllers/update_controller.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/crypto.hpp"
#include "core/utils/logger.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk::test {

inline const std::string kFile(4000, 'x');

inline std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline Reply json(std::string body, int status = 200) {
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

struct UpdateControllerTest : FakeLoopTest {
  TempDir dir;
  LocalHttpServer api, files, fallback;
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

}  // namespace zelk::test
