#include "core/theme/svg_path.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/theme/brand_mark.hpp"

namespace zelk {
namespace {

using Kind = PathStep::Kind;

PathStep move(double x, double y) { return {Kind::move, {PathPoint{x, y}}}; }
PathStep line(double x, double y) { return {Kind::line, {PathPoint{x, y}}}; }
PathStep curve(PathPoint a, PathPoint b, PathPoint c) { return {Kind::curve, {a, b, c}}; }
PathStep close() { return {Kind::close, {}}; }

void expectNear(const std::vector<PathStep>& got, const std::vector<PathStep>& want,
                const std::string& data) {
  ASSERT_EQ(got.size(), want.size()) << data;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << data << " step " << i;
    for (size_t p = 0; p < 3; ++p) {
      EXPECT_NEAR(got[i].points[p].x, want[i].points[p].x, 1e-9) << data << " step " << i;
      EXPECT_NEAR(got[i].points[p].y, want[i].points[p].y, 1e-9) << data << " step " << i;
    }
  }
}

TEST(SvgPathTest, CommandsBecomeAbsoluteSteps) {
  const struct {
    const char* data;
    std::vector<PathStep> steps;
  } cases[] = {
      {"M1 2L3 4", {move(1, 2), line(3, 4)}},
      {"m1 2l3 4h1v-1z", {move(1, 2), line(4, 6), line(5, 6), line(5, 5), close()}},
      {"M1 1H4V6", {move(1, 1), line(4, 1), line(4, 6)}},
      // Pairs after a move draw lines, relative after a relative move.
      {"M0 0 1 1 2 2", {move(0, 0), line(1, 1), line(2, 2)}},
      {"m1 1 2 2", {move(1, 1), line(3, 3)}},
      // Compact numbers as icon sets write them.
      {"M.5.5-1-1", {move(0.5, 0.5), line(-1, -1)}},
      {"M0.5.25L1e1-2E-1", {move(0.5, 0.25), line(10, -0.2)}},
      {"M 1 , 2 L 3 , 4", {move(1, 2), line(3, 4)}},
      // After a close the pen is back at the start of the subpath.
      {"M1 1l2 0zl0 3", {move(1, 1), line(3, 1), close(), line(1, 4)}},
      {"M0 0C1 0 2 1 2 2S3 4 4 4",
       {move(0, 0), curve({1, 0}, {2, 1}, {2, 2}), curve({2, 3}, {3, 4}, {4, 4})}},
      // S after something other than a curve starts its first control at the pen.
      {"M1 1L2 2S3 3 4 4", {move(1, 1), line(2, 2), curve({2, 2}, {3, 3}, {4, 4})}},
      {"M0 0Q3 3 6 0", {move(0, 0), curve({2, 2}, {4, 2}, {6, 0})}},
      {"M0 0Q3 3 6 0T12 0",
       {move(0, 0), curve({2, 2}, {4, 2}, {6, 0}), curve({8, -2}, {10, -2}, {12, 0})}},
      // A zero radius is a straight line; an arc to where the pen is, nothing.
      {"M0 0A0 5 0 0 1 4 0", {move(0, 0), line(4, 0)}},
      {"M3 3a5 5 0 1 1 0 0", {move(3, 3)}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const SvgPath path = parseSvgPath(c.data);
    EXPECT_TRUE(path.complete) << c.data;
    expectNear(path.steps, c.steps, c.data);
  }
}

TEST(SvgPathTest, ArcsFollowTheirEllipseInTheFlaggedDirection) {
  // Half circles from (0,0) to (2,0) around (1,0); the sweep flag picks the
  // upper (y < 0 on a screen) or lower half.
  for (const bool sweep : {true, false}) {
    const std::string data = std::string("M0 0A1 1 0 0 ") + (sweep ? "1" : "0") + " 2 0";
    const SvgPath path = parseSvgPath(data);
    ASSERT_TRUE(path.complete);
    ASSERT_EQ(path.steps.size(), 3u) << data;  // the move and two quarter turns
    EXPECT_NEAR(path.steps[1].points[2].x, 1, 1e-9);
    EXPECT_NEAR(path.steps[1].points[2].y, sweep ? -1 : 1, 1e-9);
    EXPECT_EQ(path.steps[2].points[2], (PathPoint{2, 0}));
    // The curve's midpoint lies on the circle (the cubic is a close fit).
    const auto& s = path.steps[1];
    const PathPoint p0{0, 0};
    const double mx = (p0.x + 3 * s.points[0].x + 3 * s.points[1].x + s.points[2].x) / 8;
    const double my = (p0.y + 3 * s.points[0].y + 3 * s.points[1].y + s.points[2].y) / 8;
    EXPECT_NEAR(std::hypot(mx - 1, my), 1, 1e-3) << data;
  }
  // Radii too small to reach the end grow until they do: the same half circle.
  const SvgPath small = parseSvgPath("M0 0A0.1 0.1 0 0 1 2 0");
  expectNear(small.steps, parseSvgPath("M0 0A1 1 0 0 1 2 0").steps, "small radii");
  // Flags written without separators, as minifiers do.
  expectNear(parseSvgPath("M0 0a1 1 0 012 0").steps, parseSvgPath("M0 0A1 1 0 0 1 2 0").steps,
             "packed flags");
}

TEST(SvgPathTest, AnErrorKeepsWhatCameBeforeIt) {
  const struct {
    const char* data;
    size_t steps;
  } cases[] = {
      {"L1 1", 0},          // no move first
      {"M1 1L2", 1},        // a missing number
      {"M1 1L2 2 x", 2},    // a stray character
      {"M1 1Z 3 3", 2},     // numbers after a close
      {"M1 1A1 1 0 2 0 3 3", 1},  // a flag that is not 0 or 1
      {"M1 1K2 2", 1},      // no such command
      {"5 5", 0},
  };
  for (const auto& c : cases) {
    const SvgPath path = parseSvgPath(c.data);
    EXPECT_FALSE(path.complete) << c.data;
    EXPECT_EQ(path.steps.size(), c.steps) << c.data;
  }
}

TEST(SvgPathTest, TheBrandMarkParsesWhole) {
  const SvgPath mark = parseSvgPath(brand::kMarkPath);
  EXPECT_TRUE(mark.complete);
  size_t moves = 0;
  for (const auto& step : mark.steps) moves += step.kind == Kind::move;
  EXPECT_EQ(moves, 3u);  // the figure and its two eyes
  for (const auto& step : mark.steps) {
    if (step.kind == Kind::close) continue;
    const PathPoint end = step.kind == Kind::curve ? step.points[2] : step.points[0];
    EXPECT_GE(end.x, brand::kViewX);
    EXPECT_LE(end.x, brand::kViewX + brand::kViewWidth);
    EXPECT_GE(end.y, brand::kViewY);
    EXPECT_LE(end.y, brand::kViewY + brand::kViewHeight);
  }
}

}  // namespace
}  // namespace zelk
