// bench-links: zelk_ui
// The icon cache: what one icon costs on first use and when drawn again, and
// how much heap the cache holds once every icon (at its own and at a second
// stroke width), every flag and the mark have been used.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <malloc.h>

#include <string>

#include "core/theme/country_flags.hpp"
#include "ui/theme/icons.hpp"

namespace {

using namespace zelk;
using namespace zelk::ui;

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 48);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

std::string lower(std::string_view code) {
  std::string out(code);
  for (auto& c : out) c = char(c - 'A' + 'a');
  return out;
}

// Runs first: the cache is empty until it fills it.
void BM_FillWholeCache(benchmark::State& state) {
  Canvas canvas;
  size_t before = 0, after = 0;
  for (auto _ : state) {
    before = mallinfo2().uordblks;
    for (int i = 0; i < kIconRoleCount; ++i) {
      const auto& data = appIcon(IconRole(i));
      paintIcon(canvas.cr, data, data.strokeWidth, 0, 0, 24, Color{});
      paintIcon(canvas.cr, data, 2.0, 0, 0, 24, Color{});
    }
    for (auto code : kFlagCodes) paintFlag(canvas.cr, lower(code), 0, 0, 36);
    paintBrandMark(canvas.cr, 0, 0, 48, Color{});
    after = mallinfo2().uordblks;
  }
  const auto stats = iconCacheStats();
  state.counters["icons"] = double(stats.icons);
  state.counters["flags"] = double(stats.flags);
  state.counters["held_kib"] = stats.bytes / 1024.0;
  state.counters["heap_kib"] = (after - before) / 1024.0;
}
BENCHMARK(BM_FillWholeCache)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DrawCachedIcon(benchmark::State& state) {
  Canvas canvas;
  const auto& data = appIcon(IconRole::shieldCheck);
  for (auto _ : state) paintIcon(canvas.cr, data, data.strokeWidth, 0, 0, 24, Color{});
}
BENCHMARK(BM_DrawCachedIcon);

void BM_DrawCachedFlag(benchmark::State& state) {
  Canvas canvas;
  for (auto _ : state) paintFlag(canvas.cr, "de", 0, 0, 36);
}
BENCHMARK(BM_DrawCachedFlag);

}  // namespace
