/*
 * Takes one update of the xray core through its phases: finds the newest release, downloads it,
 * compares digests, unpacks it, asks the new binary for its version and only then installs it.
 * _run() does the work and throws on trouble; update() turns whatever escapes into an error text
 * and the failed phase. Each phase change goes through _moveTo(), which consults the table in
 * allows() and tells the listeners. The phase is also the lock: while busy() is true, start() and
 * update() return without doing anything.
 */
#include "core/controllers/core_update_controller.hpp"

#include "core/async/scheduler.hpp"
#include "core/l10n/l10n.hpp"
#include "core/services/xray/core_version.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/logger.hpp"

namespace zelk {
namespace {

using P = CoreUpdatePhase;

// With a tunnel up, installing is entered twice: verifying, installing, waiting, installing, done.
// Checking may go straight to done when no newer release exists.
bool allows(P from, P to) {
  switch (to) {
    case P::checking:
      return from == P::idle || from == P::done || from == P::failed;
    case P::downloading:
      return from == P::checking;
    case P::verifying:
      return from == P::downloading;
    case P::installing:
      return from == P::verifying || from == P::waiting;
    case P::waiting:
      return from == P::installing;
    case P::done:
      return from == P::checking || from == P::installing;
    case P::failed:
      return from != P::idle && from != P::done && from != P::failed;
    case P::idle:
      return false;
  }
  return false;
}

// The message a failure shows: ours as it is, anything else by its text.
std::string messageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Something thrown that is neither type gives an empty text; update() still stores it and moves
  // to failed.
  return {};
}

}  // namespace

Task<std::optional<std::string>> readCoreVersion(std::string executable) {
  const std::optional<CoreVersion> version =
      co_await CoreVersionReader::read(std::move(executable));
  if (!version) co_return std::nullopt;
  co_return version->toString();
}

const char* coreUpdatePhaseName(CoreUpdatePhase phase) {
  switch (phase) {
    case P::idle:
      return "idle";
    case P::checking:
      return "checking";
    case P::downloading:
      return "downloading";
    case P::verifying:
      return "verifying";
    case P::installing:
      return "installing";
    case P::waiting:
      return "waiting";
    case P::done:
      return "done";
    case P::failed:
      return "failed";
  }
  return "?";
}

CoreUpdateController::CoreUpdateController(std::string coreDir, CoreUpdateHooks hooks,
                                           std::optional<std::string> releasesOrigin,
                                           HttpClientOptions clientOptions, CoreLimits limits)
    : _hooks(std::move(hooks)),
      _releases(std::move(releasesOrigin), std::move(clientOptions)),
      _installer(std::move(coreDir), limits),
      _phase("Обновление ядра", P::idle, coreUpdatePhaseName, allows) {
  // Reads the member, since the parameter has been moved from. The connected hook gets no default,
  // so _run() tests it before calling.
  if (_hooks.machine.empty()) _hooks.machine = machineName();
  if (!_hooks.readVersion) _hooks.readVersion = readCoreVersion;
}

CoreUpdateController::~CoreUpdateController() {
  // Destroys a waiting update while the members its frame uses are still alive.
  _work.close();
}

bool CoreUpdateController::busy() const {
  const P now = _phase.state();
  return now != P::idle && now != P::done && now != P::failed;
}

void CoreUpdateController::_moveTo(CoreUpdatePhase phase, std::string_view why) {
  // A refused move leaves the progress alone and notifies nobody.
  if (!_phase.moveTo(phase, why)) return;
  if (phase != P::downloading) _progress.reset();
  notifyListeners();
}

void CoreUpdateController::start(std::optional<std::string> current) {
  if (busy()) return;
  // The task runs up to its first suspension inside spawn(), so the phase has already left idle
  // when a second start() checks busy().
  _work.spawn(update(std::move(current)));
}

Task<void> CoreUpdateController::update(std::optional<std::string> current) {
  if (busy()) co_return;
  _error.reset();
  _replaced = false;
  _moveTo(P::checking, "запрошено");
  std::exception_ptr failure;
  try {
    co_await _run(std::move(current));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Set before the move, so listeners told of the failure can already read the text.
  _error = messageOf(failure);
  logVpnError("Обновление ядра не выполнено", failure);
  _moveTo(P::failed, *_error);
}

Task<void> CoreUpdateController::_run(std::optional<std::string> current) {
  const auto& s = L10n::s();
  const std::optional<std::string> assetName = coreAssetName(_hooks.machine);
  if (!assetName) throw AppError(s.coreNoAssetForMachine(_hooks.machine));
  const CoreRelease release = co_await _releases.latest(*assetName);
  _latest = release.version;
  const auto latest = CoreVersion::parse(release.version);
  const auto inUse = current ? CoreVersion::parse(*current) : std::nullopt;
  // A missing or unparsable version on either side skips this exit, and the release is downloaded.
  if (latest && inUse && *inUse >= *latest) {
    _installed = current;
    _moveTo(P::done, "уже последняя версия " + release.version);
    co_return;
  }

  // Comes before the new folder is made. A run destroyed while waiting never reaches the catch
  // below, so its folders stay behind.
  _installer.removeLeftovers();
  const std::string download = _installer.newStagingFolder();
  std::string staging;
  try {
    _moveTo(P::downloading, release.archive.name + " " + release.version);
    _progress = 0.0;
    const std::string archive = download + "/" + release.archive.name;
    const std::string got = co_await _releases.download(
        release.archive, archive, _installer.limits().maxArchiveBytes,
        [this, reported = -1.0](int64_t received, std::optional<int64_t> total) mutable {
          if (!total || *total <= 0) return;
          const double fraction = std::min(1.0, double(received) / double(*total));
          // Notifies in steps of at least one percent: of 1000 bytes, 5 is reported, 12 is skipped
          // (0.007 more), 20 is reported. The end always passes.
          if (fraction - reported < 0.01 && fraction < 1.0) return;
          reported = fraction;
          _progress = fraction;
          notifyListeners();
        });

    _moveTo(P::verifying, "сверяем SHA-256");
    const std::string published = co_await _releases.digest(release);
    // Thrown before unpacking, so nothing from a mismatched archive is run.
    if (got != published) throw AppError(s.coreDigestMismatch);

    _moveTo(P::installing, "распаковка");
    staging = co_await _installer.unpack(archive);
    CoreInstaller::discard(download);
    // The old core stays in place until the new one has answered.
    const std::optional<std::string> answered = co_await _hooks.readVersion(staging + "/xray");
    if (!answered) throw AppError(s.coreNewCoreSilent);
    // The wait has no deadline. No suspension lies between the last connected() check and
    // install().
    if (_hooks.connected && _hooks.connected()) {
      _moveTo(P::waiting, "туннель работает, ядро заменим после отключения");
      while (_hooks.connected()) co_await sleep(kTunnelPoll);
      _moveTo(P::installing, "туннель остановлен");
    }
    _installer.install(staging);
    // Emptied only after install() returns: if it throws, the catch still discards the folder;
    // afterwards the catch leaves that path alone.
    staging.clear();
    _installed = answered;
    _replaced = true;
    logVpnInfo("Ядро обновлено до " + *answered);
    _moveTo(P::done, "установлено " + *answered);
  } catch (...) {
    CoreInstaller::discard(download);
    if (!staging.empty()) CoreInstaller::discard(staging);
    throw;
  }
}

}  // namespace zelk
