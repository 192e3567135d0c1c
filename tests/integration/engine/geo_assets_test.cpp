// Geo data files: readiness by size, seeding from the installation, and
// downloads from local mirrors standing in for the build's two sources.
#include "core/services/xray/geo_assets.hpp"

#include <gtest/gtest.h>

#include "core/utils/logger.hpp"
#include "support/fake_core.hpp"
#include "support/fake_loop.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace zelk {
namespace {

// Drives GeoAssets over an assets folder that starts without files, a second folder playing the
// installation, and two loopback HTTP servers named in the mirror variables. A test plants files
// or replies, calls seedFrom() or ensure(), then compares the files on disk and the log messages.
// The log buffer is shared by the process, so the fixture empties it before each test.
const std::string kBig(200 * 1024, 'g');

class GeoAssetsTest : public test::FakeLoopTest {
 public:
  test::TempDir dir;
  test::TempDir install;
  GeoAssets geo{dir.path() + "/assets"};
  // Members initialise in declaration order, so the servers must stand above the overrides that
  // use their URLs.
  test::LocalHttpServer first, second;
  test::ScopedEnv m1{"ZELK_GEO_MIRROR_1", first.url("/a/")};
  test::ScopedEnv m2{"ZELK_GEO_MIRROR_2", second.url("/b/")};

  GeoAssetsTest() { vpnLogBuffer().clear(); }

  std::string asset(const std::string& name) const { return geo.assetsDir() + "/" + name; }
  static test::Reply body(std::string text) { return {.status = 200, .body = std::move(text)}; }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& e : vpnLogBuffer()) lines.push_back(e.message);
    return lines;
  }
};

TEST_F(GeoAssetsTest, ReadyOnlyWithBothFilesAboveTheThreshold) {
  EXPECT_FALSE(geo.isReady());
  test::writeFile(asset("geoip.dat"), kBig);
  EXPECT_FALSE(geo.isReady());
  // geoip.dat already passes at 204800 bytes, so from here geosite.dat alone decides the answer.
  test::writeFile(asset("geosite.dat"), std::string(102400, 's'));
  EXPECT_FALSE(geo.isReady());  // exactly the threshold is not enough
  test::writeFile(asset("geosite.dat"), std::string(102401, 's'));
  EXPECT_TRUE(geo.isReady());
}

TEST_F(GeoAssetsTest, SeedingCopiesOnlyWhatIsMissing) {
  test::writeFile(asset("geoip.dat"), std::string(50 * 1024, 'x'));  // present, too small
  test::writeFile(install.file("geoip.dat"), kBig);
  test::writeFile(install.file("geosite.dat"), kBig);
  // Seeding goes by presence, not size: the 51200-byte geoip.dat stays although it is too small to
  // be ready.
  geo.seedFrom(install.path());
  EXPECT_EQ(test::readFile(asset("geoip.dat")).size(), 50u * 1024);  // left alone
  EXPECT_EQ(test::readFile(asset("geosite.dat")), kBig);
  EXPECT_FALSE(test::fileExists(asset("geosite.dat.part")));

  // ... and ensure() replaces the small one from a mirror.
  first.on("/a/geoip.dat",
           [](const test::ServedRequest&) { return body(std::string(150000, 'n')); });
  EXPECT_TRUE(run(geo.ensure()));
  EXPECT_EQ(test::readFile(asset("geoip.dat")).size(), 150000u);
  // The seeded geosite.dat already passes at 204800 bytes, so only geoip.dat is requested; its new
  // 150000 bytes exceed 102400 and ensure() returns true.
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"ℹ Гео: geoip.dat скачан, 150000 байт"}));
}

TEST_F(GeoAssetsTest, MirrorsAreTriedInOrder) {
  first.on("/a/geoip.dat", [](const test::ServedRequest&) { return test::Reply{.status = 404}; });
  // A 200 reply of 10240 bytes is too small to keep, so the second mirror is asked. This rejection
  // logs nothing, which is why three lines are expected below, not four.
  first.on("/a/geosite.dat",
           [](const test::ServedRequest&) { return body(std::string(10 * 1024, 's')); });
  second.on("/b/geoip.dat", [](const test::ServedRequest&) { return body(kBig); });
  second.on("/b/geosite.dat",
            [](const test::ServedRequest&) { return body(std::string(102400, 's')); });
  // A file of exactly the threshold is kept by a download but is not ready.
  EXPECT_FALSE(run(geo.ensure()));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "ℹ Гео: " + first.url("/a/geoip.dat") + " → HTTP 404",
                       "ℹ Гео: geoip.dat скачан, 204800 байт",
                       "ℹ Гео: geosite.dat скачан, 102400 байт",
                   }));
  for (const char* part : {"geoip.dat.part", "geosite.dat.part"}) {
    EXPECT_FALSE(test::fileExists(asset(part))) << part;
  }
}

TEST_F(GeoAssetsTest, NoMirrorAnswering) {
  // The server is gone once the lambda returns, which leaves a URL whose port no longer answers.
  const std::string closed = [] {
    test::RawTcpServer gone;
    return gone.url("/c/");
  }();
  test::ScopedEnv a("ZELK_GEO_MIRROR_1", closed);
  // The header promises 999999 bytes but five follow: status 200 with a cut-off body must count as
  // a failed download.
  test::RawTcpServer garbage("HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\nshort");
  test::ScopedEnv b("ZELK_GEO_MIRROR_2", garbage.url("/d/"));
  EXPECT_FALSE(run(geo.ensure()));
  const auto lines = log();
  // Each of the two files logs two mirror failures and then a summary, so the summaries are at
  // indexes 2 and 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("ℹ Гео: " + closed + "geoip.dat не скачался: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ℹ Гео: " + garbage.url("/d/") + "geoip.dat не скачался: "))
      << lines[1];
  EXPECT_EQ(lines[2], "✗ Гео-файл geoip.dat не скачан ни с одного зеркала");
  EXPECT_EQ(lines[5], "✗ Гео-файл geosite.dat не скачан ни с одного зеркала");
  EXPECT_FALSE(test::fileExists(asset("geoip.dat.part")));
  EXPECT_FALSE(test::fileExists(asset("geoip.dat")));
}

}  // namespace
}  // namespace zelk
