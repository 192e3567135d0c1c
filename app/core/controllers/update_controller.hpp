#pragma once
// Whether a newer version exists, whether to prompt for it, and carrying the
// update out the way this build updates (on Linux: the download link opens in
// the browser). Failures never escape update(): they land in phase() and
// error(). Every change notifies the listeners.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/change_notifier.hpp"
#include "core/async/task.hpp"
#include "core/features/update/app_update_info.hpp"
#include "core/net/http_client.hpp"
#include "core/utils/date_time.hpp"

namespace zelk {

class KvStore;

enum class UpdateChannel { apk, play, store, windows, desktopLink, none };
enum class UpdatePhase { idle, checking, downloading, installing, needsPermission, failed };

// The "platform" the update endpoint is asked for.
const char* platformOf(UpdateChannel channel);

// The package installer and store hooks of other platforms' builds. Linux has
// none: every answer is absent, which counts as the table's default.
class UpdateNative {
 public:
  virtual ~UpdateNative() = default;
  virtual Task<std::optional<bool>> canInstall();
  virtual Task<void> install(std::string path);
  virtual Task<std::optional<bool>> openInstallSettings();
  virtual Task<std::optional<bool>> openStore();
  virtual Task<std::optional<bool>> playUpdate();
};

// What the controller needs from around it; empty members get the defaults.
struct UpdateHooks {
  std::function<std::string()> temporaryDirectory{};  // the system's
  std::function<Task<void>()> stopVpn{};              // VpnService::stopVpn
  std::function<void(int code)> exitApplication{};    // ends the process
  // Opens a link in the default browser.
  std::function<Task<bool>(std::string link)> launchLink{};
  // Starts a downloaded installer as a detached process.
  std::function<void(std::string file)> startInstaller{};
};

class UpdateController : public ChangeNotifier {
 public:
  static constexpr auto kCheckInterval = std::chrono::hours(12);
  static constexpr auto kCheckTimeout = std::chrono::seconds(15);
  static constexpr auto kDownloadTimeout = std::chrono::seconds(30);
  static constexpr const char* kDismissedKey = "update_dismissed";

  // A controller of this build (no I/O).
  static std::unique_ptr<UpdateController> create();

  explicit UpdateController(UpdateChannel channel = UpdateChannel::desktopLink,
                            std::shared_ptr<UpdateNative> native = {}, UpdateHooks hooks = {},
                            std::optional<std::string> apiOrigin = {},
                            HttpClientOptions clientOptions = {});

  UpdateChannel channel() const { return _channel; }
  const std::string& version() const { return _version; }
  const std::optional<AppUpdateInfo>& info() const { return _info; }
  bool storeUpdateAvailable() const { return _storeUpdateAvailable; }
  const std::optional<DateTime>& lastCheck() const { return _lastCheck; }
  UpdatePhase phase() const { return _phase; }
  const std::optional<double>& progress() const { return _progress; }
  const std::optional<std::string>& error() const { return _error; }
  bool checkFailed() const { return _checkFailed; }
  bool busy() const { return _busy; }
  bool installSettingsOpened() const { return _installSettingsOpened; }

  Task<void> check(bool force = false);
  bool updateAvailable() const;
  bool shouldPrompt() const;
  void dismiss();
  // Never fails.
  Task<void> update();
  // Called whenever the application comes back to the foreground.
  Task<void> resumeAfterPermission();

 private:
  Task<void> _updateByChannel();
  Task<void> _updateAndroid();
  Task<void> _updateWindows();
  Task<void> _openReleasePage();
  Task<std::string> _download(UpdateDownload download);
  Task<void> _fetch(std::string url, std::string file, int64_t size);
  static bool _matches(const std::string& file, const std::optional<std::string>& sha256);
  Task<void> _launch(std::string link);
  KvStore* _kv() const;
  void _setPhase(UpdatePhase phase);

  UpdateChannel _channel;
  std::string _version;
  std::shared_ptr<UpdateNative> _native;
  UpdateHooks _hooks;
  std::string _apiOrigin;
  HttpClient _client;
  std::optional<AppUpdateInfo> _info;
  bool _storeUpdateAvailable = false;
  std::optional<DateTime> _lastCheck;
  UpdatePhase _phase = UpdatePhase::idle;
  std::optional<double> _progress;
  std::optional<std::string> _error;
  bool _checkFailed = false;
  bool _busy = false;
  bool _installSettingsOpened = true;
};

}  // namespace zelk
