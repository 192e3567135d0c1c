/*
 * Asks the update endpoint whether a newer version exists and carries the update out in the way
 * the channel calls for. check() stores the parsed answer in _info, which the prompt logic and the
 * update steps read later, so a channel that downloads needs a successful check first and
 * otherwise opens a release page. update() runs one channel's steps under the _busy flag and turns
 * whatever they throw into phase failed plus an error text. A download goes through a ".part"
 * file, a digest comparison and a rename before its path reaches an installer. The side effects on
 * the system sit behind _hooks and _native, so they can be replaced.
 */
#include "core/controllers/update_controller.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/async/combinators.hpp"
#include "core/async/gio.hpp"
#include "core/async/scheduler.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/vpn_service.hpp"
#include "core/storage/file_writer.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/build_settings.hpp"
#include "core/utils/crypto.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"
#include "core/utils/text.hpp"

namespace zelk {
namespace {

bool exists(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Failures that mean the server could not be reached at all.
bool isConnectionFailure(std::exception_ptr error) {
  // An exception_ptr can't be inspected directly, so it is thrown again and sorted by the catch
  // clauses. A cancelled IoError does not count: it says nothing about whether the server can be
  // reached.
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (const IoError& e) {
    return !e.cancelled();
  } catch (...) {
    return false;
  }
}

// The text an update failure shows: an HTTP or format error's own message,
// anything else in its text form.
std::string failureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpError& e) {
    return e.message();
  } catch (const FormatError& e) {
    return e.message();
  } catch (...) {
    return textForm(error);
  }
}

// The first lambda starts the GLib call and the second collects its result. The link is captured
// by value, so its characters outlive this function's own parameter.
Task<bool> openInBrowser(std::string link) {
  co_return co_await GioCall<bool>(
      [link](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        g_app_info_launch_default_for_uri_async(link.c_str(), nullptr, cancellable, ready, data);
      },
      [](GObject*, GAsyncResult* result, GError** error) -> bool {
        return g_app_info_launch_default_for_uri_finish(result, error);
      });
}

// Taken by value because argv needs a writable buffer; the trailing nullptr ends the argument
// list. The child is not waited for and keeps running after this process exits. Throws when it
// can't be started.
void startDetached(std::string file) {
  gchar* argv[] = {file.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    throwGError(error);
  }
}

// Downloaded code runs only when the answer named its digest.
void requireDigest(const UpdateDownload& download) {
  // Refuses both forms that _matches() would let through, an absent digest and an empty one. That
  // is why it has to run before _download().
  if (!download.sha256 || download.sha256->empty()) throw FormatError(L10n::s().updateUnverified);
}

}  // namespace

const char* platformOf(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::windows:
      return "windows";
    case UpdateChannel::desktopLink:
      return "linux";
    // The remaining channels, none included, ask as "android".
    default:
      return "android";
  }
}

// The absent answers of this base class steer the callers: canInstall() without a value sends
// _updateAndroid() to needsPermission, and playUpdate() without one makes the play channel open
// the store page instead.
Task<std::optional<bool>> UpdateNative::canInstall() {
  co_return std::nullopt;
}
Task<void> UpdateNative::install(std::string) {
  co_return;
}
Task<std::optional<bool>> UpdateNative::openInstallSettings() {
  co_return std::nullopt;
}
Task<std::optional<bool>> UpdateNative::openStore() {
  co_return std::nullopt;
}
Task<std::optional<bool>> UpdateNative::playUpdate() {
  co_return std::nullopt;
}

std::unique_ptr<UpdateController> UpdateController::create() {
  return std::make_unique<UpdateController>();
}

// Trailing slashes are cut from the origin because check() appends a path that starts with one.
UpdateController::UpdateController(UpdateChannel channel, std::shared_ptr<UpdateNative> native,
                                   UpdateHooks hooks, std::optional<std::string> apiOrigin,
                                   HttpClientOptions clientOptions)
    : _channel(channel),
      _version(settings::appVersion()),
      _native(native ? std::move(native) : std::make_shared<UpdateNative>()),
      _hooks(std::move(hooks)),
      _apiOrigin(apiOrigin ? std::move(*apiOrigin) : settings::apiOrigin()),
      _client(std::move(clientOptions)) {
  while (!_apiOrigin.empty() && _apiOrigin.back() == '/') _apiOrigin.pop_back();
  // Each empty hook gets its default here, so the rest of the class calls the hooks without
  // testing them; calling an empty std::function would throw.
  if (!_hooks.temporaryDirectory)
    _hooks.temporaryDirectory = [] { return std::string(g_get_tmp_dir()); };
  if (!_hooks.stopVpn) _hooks.stopVpn = [] { return VpnService::instance().stopVpn(); };
  if (!_hooks.exitApplication) _hooks.exitApplication = [](int code) { std::exit(code); };
  if (!_hooks.launchLink) _hooks.launchLink = openInBrowser;
  if (!_hooks.startInstaller) _hooks.startInstaller = startDetached;
}

// A StateError from instance() becomes null. shouldPrompt() then acts as if nothing had been
// dismissed, and dismiss() stores nothing.
KvStore* UpdateController::_kv() const {
  try {
    return &KvStore::instance();
  } catch (const StateError&) {
    return nullptr;
  }
}

// For a change of phase alone. Where other fields change with it, the code sets _phase directly
// and notifies once, after all of them hold their new values.
void UpdateController::_setPhase(UpdatePhase phase) {
  _phase = phase;
  notifyListeners();
}

Task<void> UpdateController::check(bool force) {
  if (_phase == UpdatePhase::checking || _busy) co_return;
  const DateTime now = Scheduler::current().now();
  // Unforced checks are spaced by kCheckInterval, 12 h or 43,200,000 ms: 11 h after the last one
  // the call returns here, at exactly 12 h it goes on. _lastCheck moves only on success, so a
  // failed check may be repeated at once.
  if (!force && _lastCheck &&
      now.ms - _lastCheck->ms <
          std::chrono::duration_cast<std::chrono::milliseconds>(kCheckInterval).count()) {
    co_return;
  }
  _setPhase(UpdatePhase::checking);
  try {
    // Escaped so that characters such as "+" or "&" can't change the query: "1.2+3" is sent as
    // "1.2%2B3". GLib allocates the result, hence the g_free() once it has been copied into the
    // request.
    gchar* version = g_uri_escape_string(_version.c_str(), nullptr, TRUE);
    HttpRequest request(_apiOrigin + "/api/app/update?platform=" + platformOf(_channel) +
                        "&version=" + version);
    g_free(version);
    request.timeout = kCheckTimeout;
    request.maxBodyBytes = 1024 * 1024;
    const HttpResponse response = co_await _client.send(std::move(request));
    if (response.status != 200) throw HttpError("HTTP " + std::to_string(response.status));
    // When the request or the parsing throws, this assignment is not reached and the previous
    // answer stays in use.
    _info = AppUpdateInfo::parse(response.body);
    _lastCheck = Scheduler::current().now();
    _checkFailed = false;
  } catch (const std::exception& e) {
    _checkFailed = true;
    logVpnInfo("Проверка обновлений не удалась: " + textForm(e));
  }
  // update() looks only at _busy, so it may have started during the await above. Its phase must
  // not be overwritten with idle.
  if (_phase == UpdatePhase::checking) _phase = UpdatePhase::idle;
  notifyListeners();
}

// What counts as available depends on the channel: a store build reports only mandatory updates,
// and a play build goes by its own flag instead of _info.
bool UpdateController::updateAvailable() const {
  switch (_channel) {
    case UpdateChannel::play:
      return _storeUpdateAvailable;
    case UpdateChannel::store:
      return _info && _info->mandatory;
    case UpdateChannel::none:
      return false;
    default:
      return _info && _info->updateAvailable;
  }
}

// A mandatory update prompts whatever was dismissed. Otherwise the stored version is compared with
// the latest: after dismissing "1.4" the prompt stays away until the answer names another version,
// say "1.5". With nothing stored the empty optional differs from any string, so it prompts.
bool UpdateController::shouldPrompt() const {
  if (_info && _info->mandatory) return true;
  if (!updateAvailable()) return false;
  std::optional<std::string> dismissed;
  if (KvStore* kv = _kv()) dismissed = kv->getString(kDismissedKey);
  return dismissed != (_info ? _info->latest : std::string());
}

void UpdateController::dismiss() {
  if (KvStore* kv = _kv()) kv->setString(kDismissedKey, _info ? _info->latest : std::string());
  notifyListeners();
}

Task<void> UpdateController::update() {
  if (_busy) co_return;
  // Set before the first await, so a second call returns at once instead of writing the same
  // files.
  _busy = true;
  _error.reset();
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await _updateByChannel();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logVpnError("Обновление не удалось", failure);
    _phase = UpdatePhase::failed;
    _error = failureText(failure);
    _progress.reset();
  }
  // Cleared before the notification, so listeners that read busy() see the finished state. After
  // success the phase stays where the channel's steps left it, for example at needsPermission.
  _busy = false;
  notifyListeners();
}

Task<void> UpdateController::_updateByChannel() {
  switch (_channel) {
    case UpdateChannel::apk:
      co_await _updateAndroid();
      break;
    case UpdateChannel::play: {
      const std::optional<bool> started = co_await _native->playUpdate();
      // Covers both false and an absent answer.
      if (started != true) co_await _native->openStore();
      break;
    }
    case UpdateChannel::store:
      co_await _native->openStore();
      break;
    case UpdateChannel::windows:
      co_await _updateWindows();
      break;
    case UpdateChannel::desktopLink:
      // Without a stored answer there is nothing to open. The direct download is preferred to the
      // release page, and an empty link is skipped.
      if (_info) {
        const std::string link = _info->download ? _info->download->url : _info->releaseUrl;
        if (!link.empty()) co_await _launch(link);
      }
      break;
    case UpdateChannel::none:
      break;
  }
}

// The fallback when no download is known: the release page of the answer, or the general install
// page without an answer. The phase changes silently because update() notifies when it ends.
Task<void> UpdateController::_openReleasePage() {
  _phase = UpdatePhase::idle;
  // Chosen before the await: g++ 12 frees a ?: temporary inside co_await early.
  std::string link = settings::installPage();
  if (_info) link = _info->releaseUrl;
  co_await _launch(std::move(link));
}

Task<void> UpdateController::_updateWindows() {
  if (!_info || !_info->download) {
    co_await _openReleasePage();
    co_return;
  }
  requireDigest(*_info->download);
  const std::string file = co_await _download(*_info->download);
  _setPhase(UpdatePhase::installing);
  // The installer is started first because this step can throw: the tunnel then still runs and the
  // application stays open with the error shown. Only after that are the tunnel stopped and the
  // process ended. The default exit hook does not return, so the end of update() is reached only
  // with a replaced one.
  _hooks.startInstaller(file);
  co_await _hooks.stopVpn();
  _hooks.exitApplication(0);
}

Task<void> UpdateController::_updateAndroid() {
  if (!_info || !_info->download) {
    co_await _openReleasePage();
    co_return;
  }
  const std::optional<bool> allowed = co_await _native->canInstall();
  // Permission is asked before downloading, so a refusal costs no traffic. Anything but a clear
  // true leads to the settings, and an absent answer from there counts as opened.
  if (allowed == true) {
    requireDigest(*_info->download);
    const std::string file = co_await _download(*_info->download);
    _setPhase(UpdatePhase::installing);
    co_await _native->install(file);
  } else {
    _setPhase(UpdatePhase::needsPermission);
    _installSettingsOpened = (co_await _native->openInstallSettings()).value_or(true);
  }
}

// Does nothing outside needsPermission, so it can be called on every return to the foreground.
// Once permission is there, the whole update() runs again from its start, including a second
// canInstall().
Task<void> UpdateController::resumeAfterPermission() {
  if (_phase != UpdatePhase::needsPermission || _busy) co_return;
  const std::optional<bool> allowed = co_await _native->canInstall();
  if (allowed == true) co_await update();
}

Task<void> UpdateController::_launch(std::string link) {
  co_await _hooks.launchLink(std::move(link));
}

// No digest means nothing to compare, which counts as a match; callers that need one use
// requireDigest() first. A file whose digest can't be computed does not match. Both sides are
// lower case, so an answer in capitals matches too.
bool UpdateController::_matches(const std::string& file, const std::optional<std::string>& sha256) {
  if (!sha256 || sha256->empty()) return true;
  const std::optional<std::string> digest = crypto::sha256OfFile(file);
  return digest && crypto::hexLower(*digest) == text::asciiLower(*sha256);
}

// Returns the path of a complete file. The sources are tried in order, and each attempt writes to
// the ".part" file, so an interrupted download never carries the final name.
Task<std::string> UpdateController::_download(UpdateDownload download) {
  const std::string dir = _hooks.temporaryDirectory() + "/updates";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkdir " + dir);
  }
  // Only a plain file name: the answer must not choose where we write.
  gchar* base = g_path_get_basename(download.name.c_str());
  const std::string name = base;
  g_free(base);
  // The name must equal its own last path component: "a/b.exe" gives "b.exe" and is refused, and
  // an empty name gives "." and is refused too.
  if (name.empty() || name == "." || name == ".." || name == "/" || name != download.name) {
    throw FormatError("update answer: bad file name");
  }
  const std::string file = dir + "/" + name;
  // A file left by an earlier run is reused when it matches, without any network access.
  if (exists(file) && _matches(file, download.sha256)) co_return file;
  const std::string part = file + ".part";
  std::vector<std::string> sources{download.url};
  if (download.fallbackUrl) sources.push_back(*download.fallbackUrl);
  const auto& messages = L10n::s();
  for (size_t i = 0; i < sources.size(); ++i) {
    std::exception_ptr failure;
    try {
      co_await _fetch(sources[i], part, download.size);
      if (!_matches(part, download.sha256)) throw FormatError(messages.updateCorrupted);
      break;
    } catch (...) {
      failure = std::current_exception();
    }
    // Removed after each failure, a wrong digest included, so the next source starts without
    // leftovers. With two sources the first failure is only logged and the second one is thrown.
    if (exists(part)) g_unlink(part.c_str());
    if (i + 1 == sources.size()) {
      if (isConnectionFailure(failure)) throw HttpError(L10n::s().updateNoConnection);
      std::rethrow_exception(failure);
    }
    logVpnError("Обновление: " + sources[i] + " не отдал файл, пробуем запасной", failure);
  }
  if (exists(file)) g_unlink(file.c_str());
  if (::rename(part.c_str(), file.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "rename " + part);
  }
  // _fetch() leaves the progress at 0 when no size is known, so the end is set here; the caller's
  // next phase change announces it.
  _progress = 1.0;
  co_return file;
}

// Each attempt starts again at progress 0, the fallback source included.
Task<void> UpdateController::_fetch(std::string url, std::string file, int64_t size) {
  _phase = UpdatePhase::downloading;
  _progress = 0.0;
  notifyListeners();
  HttpRequest request(url);
  request.openTimeout = kDownloadTimeout;
  HttpBodyStream body = co_await _client.open(std::move(request));
  if (body.status != 200) throw HttpError(L10n::s().updateDownloadHttp(body.status));
  // The size from the answer wins over the Content-Length header. With neither, total is 0 and no
  // fractions are reported.
  const int64_t total = size >= 1 ? size : body.contentLength.value_or(0);
  FileWriter out(file, 0600);
  int64_t received = 0;
  double reported = 0;
  for (;;) {
    // The 30 s apply to each read and not to the whole body, so a slow but steady download is not
    // cut off. An empty chunk marks the end.
    const std::string chunk = co_await body.read(kDownloadTimeout);
    if (chunk.empty()) break;
    out.append(chunk);
    received += static_cast<int64_t>(chunk.size());
    if (total >= 1) {
      const double fraction = double(received) / double(total);
      // Listeners hear of steps of at least one percent, not of each chunk: with a total of 1000
      // bytes, 15 received are reported, 20 are not, 26 are. Reaching the total is reported
      // whatever the step, and the clamp covers a body longer than announced.
      if (fraction - reported >= 0.01 || fraction >= 1) {
        _progress = std::clamp(fraction, 0.0, 1.0);
        notifyListeners();
        reported = fraction;
      }
    }
  }
  // On disk before it is renamed into place.
  out.finish();
}

}  // namespace zelk
