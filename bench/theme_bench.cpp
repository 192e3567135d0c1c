// The theme's share of start-up that needs no display: generating the
// stylesheet from a palette, and one step of a light/dark blend.
#include <benchmark/benchmark.h>

#include "core/theme/app_colors.hpp"
#include "core/theme/theme_css.hpp"

namespace {

void BM_ThemeCss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zelk::themeCss(zelk::AppColors::dark()));
}
BENCHMARK(BM_ThemeCss);

void BM_BlendStep(benchmark::State& state) {
  const auto& light = zelk::AppColors::light();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk::themeCss(zelk::AppColors::dark().lerp(&light, 0.5)));
  }
}
BENCHMARK(BM_BlendStep);

}  // namespace
