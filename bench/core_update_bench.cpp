// Getting the core from a release page on 127.0.0.1: the whole update of a
// 30 MB archive (release answer, download with its SHA-256, the digest file,
// unpacking with libarchive, asking the new core its version, the renames),
// and the unpack-and-swap part alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/async/run.hpp"
#include "core/controllers/core_update_controller.hpp"
#include "core/services/xray/core_installer.hpp"
#include "support/core_release_server.hpp"
#include "support/temp_dir.hpp"

namespace zelk {
namespace {

constexpr size_t kArchiveMegabytes = 30;

// Bytes that do not compress, so the archive is as large as its contents.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

const std::string& archive() {
  static const std::string zip = [] {
    const size_t megabyte = 1 << 20;
    return test::makeZip({{.name = "LICENSE", .contents = "Mozilla Public License Version 2.0\n"},
                          {.name = "geoip.dat", .contents = noise(10 * megabyte, 1)},
                          {.name = "geosite.dat", .contents = noise(2 * megabyte, 2)},
                          {.name = "xray",
                           .contents = "#!/bin/sh\necho 'Xray 26.8.1 (bench)'\nexit 0\n" +
                                       noise((kArchiveMegabytes - 12) * megabyte, 3),
                           .mode = 0755}});
  }();
  return zip;
}

void BM_CoreUpdate30MB(benchmark::State& state) {
  test::CoreReleaseServer page;
  page.publish("26.8.1", archive(), test::digestFileOf(archive()));
  test::TempDir dir;
  for (auto _ : state) {
    CoreUpdateController update(dir.file("xray"), CoreUpdateHooks{.machine = "x86_64"},
                                page.origin(), HttpClientOptions{.proxy = "DIRECT"});
    runUntilComplete(update.update());
    if (update.phase() != CoreUpdatePhase::done) state.SkipWithError("update failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().size()));
}
BENCHMARK(BM_CoreUpdate30MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CoreUnpackAndSwap30MB(benchmark::State& state) {
  test::TempDir dir;
  const std::string file = dir.file("core.zip");
  test::writeFile(file, archive());
  CoreInstaller installer(dir.file("xray"));
  for (auto _ : state) {
    installer.install(runUntilComplete(installer.unpack(file)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive().size()));
}
BENCHMARK(BM_CoreUnpackAndSwap30MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace zelk
