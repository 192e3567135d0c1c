// Getting and updating the core against a release page on 127.0.0.1: a good
// update, and every refusal (digest wrong, missing or malformed, a truncated
// archive, entries that climb out, links, an oversize entry, a new core that
// does not answer, a server that dies mid-download) leaves the old core in
// place and working, with no staging folder behind.
#include "core/controllers/core_update_controller.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/async/process.hpp"
#include "core/l10n/l10n.hpp"
#include "core/storage/kv_store.hpp"
#include "core/utils/crypto.hpp"
#include "support/core_release_server.hpp"
#include "support/fake_loop.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using test::CoreReleaseServer;
using test::ZipEntry;
namespace fs = std::filesystem;

const std::string kOldCore = "#!/bin/sh\necho 'Xray 26.1.31 (old core)'\n";
const std::string kNewCore = "#!/bin/sh\necho 'Xray 26.8.1 (new core)'\n";
const std::string kSilentCore = "#!/bin/sh\nexit 3\n";

// The version a core answers, read as the application reads it.
Task<std::optional<std::string>> answeredVersion(std::string executable) {
  return readCoreVersion(std::move(executable));
}

std::vector<ZipEntry> release(const std::string& core) {
  return {{.name = "LICENSE", .contents = "Mozilla Public License Version 2.0\n"},
          {.name = "README.md", .contents = "# Xray\n"},
          {.name = "geoip.dat", .contents = std::string(3000, 'i')},
          {.name = "geosite.dat", .contents = std::string(2000, 's')},
          {.name = "xray", .contents = core, .mode = 0755}};
}

struct CoreUpdateControllerTest : test::FakeLoopTest {
  test::TempDir home;
  CoreReleaseServer page;
  std::string coreDir = home.file("xray");
  bool connected = false;

  CoreUpdateControllerTest() {
    KvStore::setInstance(KvStore::open(home.file("zelk_store.json"), {}));
    L10n::instance().setLanguage(AppLanguage::en);
    fs::create_directories(coreDir);
    fs::permissions(coreDir, fs::perms::owner_all);
    test::writeFile(coreDir + "/xray", kOldCore);
    fs::permissions(coreDir + "/xray", fs::perms(0755));
    test::writeFile(coreDir + "/geoip.dat", "old geoip");
  }
  ~CoreUpdateControllerTest() override {
    L10n::instance().setLanguage(AppLanguage::system);
    KvStore::setInstance(nullptr);
  }

  std::unique_ptr<CoreUpdateController> controller(CoreLimits limits = {}) {
    CoreUpdateHooks hooks{.readVersion = answeredVersion,
                          .connected = [this] { return connected; },
                          .machine = "x86_64"};
    return std::make_unique<CoreUpdateController>(coreDir, std::move(hooks), page.origin(),
                                                  HttpClientOptions{.proxy = "DIRECT"}, limits);
  }

  void expectOldCoreKept() {
    EXPECT_EQ(test::readFile(coreDir + "/xray"), kOldCore);
    EXPECT_EQ(test::readFile(coreDir + "/geoip.dat"), "old geoip");
    EXPECT_EQ(run(answeredVersion(coreDir + "/xray")), "26.1.31");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(coreDir))
      left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"geoip.dat", "xray"}));
  }
};

TEST_F(CoreUpdateControllerTest, PutsTheCheckedCoreInPlaceWithItsFilesAndReportsProgress) {
  const std::string zip = test::makeZip(release(kNewCore));
  page.publish("26.8.1", zip, test::digestFileOf(zip), crypto::hexLower(crypto::sha256(zip)));
  auto update = controller();
  std::vector<CoreUpdatePhase> phases;
  std::vector<double> progress;
  auto listening = update->addListener([&] {
    if (phases.empty() || phases.back() != update->phase()) phases.push_back(update->phase());
    if (update->progress()) progress.push_back(*update->progress());
  });

  run(update->update("26.1.31"));
  EXPECT_EQ(update->error(), std::nullopt);
  EXPECT_EQ(phases, (std::vector{CoreUpdatePhase::checking, CoreUpdatePhase::downloading,
                                 CoreUpdatePhase::verifying, CoreUpdatePhase::installing,
                                 CoreUpdatePhase::done}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_EQ(update->latestVersion(), "26.8.1");
  EXPECT_EQ(update->installedVersion(), "26.8.1");
  EXPECT_TRUE(update->replaced());
  EXPECT_EQ(run(answeredVersion(coreDir + "/xray")), "26.8.1");
  EXPECT_EQ(test::readFile(coreDir + "/geosite.dat"), std::string(2000, 's'));
  EXPECT_EQ(test::readFile(coreDir + "/LICENSE"), "Mozilla Public License Version 2.0\n");
  EXPECT_FALSE(fs::exists(coreDir + "/README.md"));
  EXPECT_EQ(fs::status(coreDir + "/xray").permissions(), fs::perms(0700));  // the user's alone
  for (const auto& entry : fs::directory_iterator(coreDir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".staging-")) << entry.path();
  }
  // The API asked for the latest release once, with a User-Agent.
  EXPECT_TRUE(page.server.requests().at(0).headers.get("User-Agent").has_value());
  EXPECT_EQ(uncaughtErrors(), std::vector<std::string>{});
}

TEST_F(CoreUpdateControllerTest, TheStandInCoreItselfCanBeFetchedAndAnswers) {
  // A real program (sanitised, on a busy machine) may take longer than the
  // default quiet time before virtual time runs out its 5-second limit.
  fake().setIoGrace(std::chrono::seconds(2));
  const std::string standIn = test::readFile(std::string(ZELK_FAKE_XRAY_DIR) + "/xray");
  const std::string zip = test::makeZip(release(standIn));
  page.publish("26.7.28", zip, test::digestFileOf(zip));
  auto update = controller();
  run(update->update());
  ASSERT_EQ(update->phase(), CoreUpdatePhase::done) << update->error().value_or("");
  EXPECT_EQ(run(answeredVersion(coreDir + "/xray")), "26.7.28");
}

TEST_F(CoreUpdateControllerTest, TheLatestReleaseAlreadyInUseIsNotDownloaded) {
  const std::string zip = test::makeZip(release(kNewCore));
  page.publish("26.8.1", zip, test::digestFileOf(zip));
  auto update = controller();
  run(update->update("26.8.1"));
  EXPECT_EQ(update->phase(), CoreUpdatePhase::done);
  EXPECT_FALSE(update->replaced());
  EXPECT_EQ(page.server.requests().size(), 1u);
  expectOldCoreKept();
}

TEST_F(CoreUpdateControllerTest, WhileConnectedTheCheckedCoreWaitsForTheTunnelToStop) {
  const std::string zip = test::makeZip(release(kNewCore));
  page.publish("26.8.1", zip, test::digestFileOf(zip));
  auto update = controller();
  connected = true;
  update->start();
  runLoopUntil([&] { return update->phase() == CoreUpdatePhase::waiting; });
  runFor(10s);
  EXPECT_EQ(update->phase(), CoreUpdatePhase::waiting);
  EXPECT_EQ(test::readFile(coreDir + "/xray"), kOldCore);
  connected = false;
  runFor(CoreUpdateController::kTunnelPoll);
  runLoopUntil([&] { return !update->busy(); });
  EXPECT_EQ(update->phase(), CoreUpdatePhase::done);
  EXPECT_EQ(test::readFile(coreDir + "/xray"), kNewCore);
}

struct Refusal {
  const char* name;
  std::function<void(CoreReleaseServer&)> publish;
  std::string message;  // the English text of the refusal
  CoreLimits limits{};
};

std::string zipOf(std::vector<ZipEntry> entries) {
  return test::makeZip(entries);
}

std::string truncated(std::string bytes) {
  bytes.resize(bytes.size() / 2);
  return bytes;
}

TEST_F(CoreUpdateControllerTest, EveryRefusalLeavesTheOldCoreWorking) {
  const auto& s = L10n::s();
  const std::string good = zipOf(release(kNewCore));
  auto withExtra = [](std::vector<ZipEntry> extra) {
    auto entries = release(kNewCore);
    entries.erase(entries.begin() + 4);  // no plain "xray"
    entries.insert(entries.end(), extra.begin(), extra.end());
    return zipOf(entries);
  };
  const std::vector<Refusal> cases = {
      {"wrong digest",
       [&](CoreReleaseServer& p) { p.publish("26.8.1", good, test::digestFileOf("other")); },
       s.coreDigestMismatch},
      {"no digest file", [&](CoreReleaseServer& p) { p.publish("26.8.1", good, std::nullopt); },
       s.coreDigestMissing},
      {"digest file without a SHA-256 line",
       [&](CoreReleaseServer& p) { p.publish("26.8.1", good, "MD5= 00\n"); }, s.coreDigestMissing},
      {"malformed digest",
       [&](CoreReleaseServer& p) { p.publish("26.8.1", good, "SHA2-256= 12ab-not-hex\n"); },
       s.coreDigestMalformed},
      {"the API's digest disagrees",
       [&](CoreReleaseServer& p) {
         p.publish("26.8.1", good, test::digestFileOf(good), std::string(64, 'a'));
       },
       s.coreDigestMismatch},
      {"truncated archive",
       [&](CoreReleaseServer& p) {
         const std::string cut = truncated(good);
         p.publish("26.8.1", cut, test::digestFileOf(cut));
       },
       s.coreArchiveBroken},
      {"entry climbing out with ../",
       [&](CoreReleaseServer& p) {
         const std::string zip = withExtra({{.name = "../xray", .contents = kNewCore, .mode = 0755},
                                            {.name = "x/../../xray", .contents = kNewCore}});
         p.publish("26.8.1", zip, test::digestFileOf(zip));
       },
       s.coreArchiveNoCore},
      {"xray is a symlink",
       [&](CoreReleaseServer& p) {
         const std::string zip =
             withExtra({{.name = "xray", .contents = "/bin/sh", .kind = ZipEntry::Kind::symlink}});
         p.publish("26.8.1", zip, test::digestFileOf(zip));
       },
       s.coreArchiveEntryNotFile("xray")},
      {"xray is a folder",
       [&](CoreReleaseServer& p) {
         const std::string zip = withExtra({{.name = "xray/", .kind = ZipEntry::Kind::folder}});
         p.publish("26.8.1", zip, test::digestFileOf(zip));
       },
       s.coreArchiveNoCore},
      {"oversize streamed entry",
       [&](CoreReleaseServer& p) {
         auto entries = release(kNewCore);
         entries[2] = {.name = "geoip.dat", .contents = std::string(200000, 'g'), .streamed = true};
         const std::string zip = zipOf(entries);
         p.publish("26.8.1", zip, test::digestFileOf(zip));
       },
       s.coreArchiveEntryTooLarge("geoip.dat"), CoreLimits{.maxEntryBytes = 100000}},
      {"oversize download",
       [&](CoreReleaseServer& p) { p.publish("26.8.1", good, test::digestFileOf(good)); },
       s.coreDownloadTooLarge, CoreLimits{.maxArchiveBytes = 100}},
      {"new core does not answer",
       [&](CoreReleaseServer& p) {
         const std::string zip = zipOf(release(kSilentCore));
         p.publish("26.8.1", zip, test::digestFileOf(zip));
       },
       s.coreNewCoreSilent},
      {"release without this machine's archive",
       [&](CoreReleaseServer& p) {
         p.server.on("/repos/XTLS/Xray-core/releases/latest", [](const test::ServedRequest&) {
           return test::Reply{.contentType = "application/json",
                              .body = R"({"tag_name":"v26.8.1","assets":[]})"};
         });
       },
       s.coreNoAssetForMachine(CoreReleaseServer::kAsset)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish(page);  // every case replaces what the page serves
    CoreUpdateHooks hooks{.readVersion = answeredVersion, .connected = {}, .machine = "x86_64"};
    CoreUpdateController update(coreDir, std::move(hooks), page.origin(),
                                HttpClientOptions{.proxy = "DIRECT"}, c.limits);
    run(update.update("26.1.31"));
    EXPECT_EQ(update.phase(), CoreUpdatePhase::failed);
    EXPECT_EQ(update.error(), c.message);
    EXPECT_FALSE(update.replaced());
    expectOldCoreKept();
  }
}

TEST_F(CoreUpdateControllerTest, AServerDyingMidDownloadChangesNothing) {
  const std::string zip = test::makeZip(release(kNewCore));
  // The head promises the whole archive; half of it comes, then the server goes.
  test::RawTcpServer dying("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                           std::to_string(zip.size()) + "\r\n\r\n" + zip.substr(0, zip.size() / 2));
  page.serveArchiveFrom(dying.url("/Xray-linux-64.zip"));
  page.publish("26.8.1", zip, test::digestFileOf(zip));
  auto update = controller();
  run(update->update());
  EXPECT_EQ(update->phase(), CoreUpdatePhase::failed);
  EXPECT_EQ(update->error(), L10n::s().coreDownloadShort);
  expectOldCoreKept();
}

TEST(CoreReleaseTest, PicksThisMachinesArchiveAndReadsDigestFiles) {
  const std::pair<const char*, std::optional<std::string>> machines[] = {
      {"x86_64", "Xray-linux-64.zip"}, {"aarch64", "Xray-linux-arm64-v8a.zip"},
      {"i686", "Xray-linux-32.zip"},   {"armv7l", "Xray-linux-arm32-v7a.zip"},
      {"pdp11", std::nullopt},
  };
  for (const auto& [machine, asset] : machines) EXPECT_EQ(coreAssetName(machine), asset) << machine;

  const std::string hex(64, 'c');
  EXPECT_EQ(parseCoreDigest("MD5= 1\nSHA2-256= " + std::string(64, 'C') + "\r\n"), hex);
  EXPECT_EQ(parseCoreDigest("SHA256=" + hex + "\n"), hex);
  EXPECT_EQ(parseCoreDigest("SHA1= 00\n"), std::nullopt);
  EXPECT_THROW(parseCoreDigest("SHA2-256= abc\n"), AppError);
  EXPECT_THROW(parseCoreDigest("SHA256=" + hex + "\nSHA2-256= " + std::string(64, 'd')), AppError);
}

}  // namespace
}  // namespace zelk
