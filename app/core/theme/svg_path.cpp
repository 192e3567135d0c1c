/*
 * Parses path data in one pass: a Reader cuts the text into command letters, numbers and arc
 * flags, and a Builder turns the commands into absolute steps. The parse loop joins the two,
 * resolving relative coordinates against the Builder's current point. The Builder also remembers
 * the last curve's control point for the smooth commands S and T, so steps must be added in path
 * order. Parsing stops at the first error and keeps the steps gathered so far; empty data gives no
 * steps and counts as complete.
 */
#include "core/theme/svg_path.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace zelk {
namespace {

using Kind = PathStep::Kind;

// A cursor over text it does not own, so the text must outlive it. Each lookup first skips white
// space and commas, even when it then finds nothing. The uchar casts keep the ctype calls defined
// for negative char values.
class Reader {
 public:
  explicit Reader(std::string_view text) : _text(text) {}

  void skipSeparators() {
    while (_at < _text.size() && (std::isspace(uchar(_text[_at])) || _text[_at] == ',')) ++_at;
  }
  bool atEnd() {
    skipSeparators();
    return _at >= _text.size();
  }
  // The next command letter, if the next thing is one.
  std::optional<char> command() {
    skipSeparators();
    // The letter e marks an exponent and is no path command, so it stays unread here and the parse
    // loop ends with an error.
    if (_at < _text.size() && std::isalpha(uchar(_text[_at])) && _text[_at] != 'e' &&
        _text[_at] != 'E') {
      return _text[_at++];
    }
    return std::nullopt;
  }
  bool numberAhead() {
    skipSeparators();
    if (_at >= _text.size()) return false;
    const char c = _text[_at];
    return std::isdigit(uchar(c)) || c == '-' || c == '+' || c == '.';
  }
  // A number as SVG writes it: "-1.5e3", ".5", "5." ("0.5.5" is two numbers).
  std::optional<double> number() {
    skipSeparators();
    const size_t start = _at;
    if (_at < _text.size() && (_text[_at] == '-' || _text[_at] == '+')) ++_at;
    size_t digits = 0;
    while (_at < _text.size() && std::isdigit(uchar(_text[_at]))) ++_at, ++digits;
    if (_at < _text.size() && _text[_at] == '.') {
      ++_at;
      while (_at < _text.size() && std::isdigit(uchar(_text[_at]))) ++_at, ++digits;
    }
    // A sign or point without digits is no number; the cursor goes back to where the token began.
    if (digits == 0) {
      _at = start;
      return std::nullopt;
    }
    // The exponent is taken only when a digit follows, so "5e" reads as 5 and leaves the e unread.
    if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
      size_t exp = _at + 1;
      if (exp < _text.size() && (_text[exp] == '-' || _text[exp] == '+')) ++exp;
      if (exp < _text.size() && std::isdigit(uchar(_text[exp]))) {
        _at = exp;
        while (_at < _text.size() && std::isdigit(uchar(_text[_at]))) ++_at;
      }
    }
    const std::string token(_text.substr(start, _at - start));
    return std::strtod(token.c_str(), nullptr);
  }
  // An arc flag: one character, "0" or "1", separators optional ("011").
  std::optional<bool> flag() {
    skipSeparators();
    if (_at < _text.size() && (_text[_at] == '0' || _text[_at] == '1')) {
      return _text[_at++] == '1';
    }
    return std::nullopt;
  }

 private:
  using uchar = unsigned char;
  std::string_view _text;
  size_t _at = 0;
};

// Collects steps and tracks the pen: _current is where the next step begins, _start is where close
// returns to, and _last with _control tell whether a smooth command has a point to reflect. A new
// drawing method must keep all of these up to date.
class Builder {
 public:
  void moveTo(PathPoint p) {
    _steps.push_back({Kind::move, {p}});
    _current = _start = p;
    _last = Last::none;
  }
  void lineTo(PathPoint p) {
    _steps.push_back({Kind::line, {p}});
    _current = p;
    _last = Last::none;
  }
  void curveTo(PathPoint c1, PathPoint c2, PathPoint p) {
    _steps.push_back({Kind::curve, {c1, c2, p}});
    _current = p;
    _last = Last::cubic;
    _control = c2;
  }
  void quadTo(PathPoint q, PathPoint p) {
    const PathPoint from = _current;
    // A quadratic equals the cubic whose control points lie two thirds of the way from each end to
    // q: from (0,0) with q (3,3) to (6,0) they are (2,2) and (4,2).
    curveTo({from.x + 2.0 / 3 * (q.x - from.x), from.y + 2.0 / 3 * (q.y - from.y)},
            {p.x + 2.0 / 3 * (q.x - p.x), p.y + 2.0 / 3 * (q.y - p.y)}, p);
    // curveTo has just recorded a cubic; a following T must reflect q itself, not the derived
    // control point.
    _last = Last::quadratic;
    _control = q;
  }
  void close() {
    _steps.push_back({Kind::close, {}});
    _current = _start;
    _last = Last::none;
  }
  // The reflection of the previous curve's last control point, when that
  // curve was of the same family (cubic for S, quadratic for T).
  PathPoint reflected(bool quadratic) const {
    if (_last == (quadratic ? Last::quadratic : Last::cubic)) {
      // With the pen at (10,0) and the control point at (8,3) this gives (12,-3).
      return {2 * _current.x - _control.x, 2 * _current.y - _control.y};
    }
    return _current;
  }
  void arcTo(double rx, double ry, double rotation, bool large, bool sweep, PathPoint p);

  PathPoint current() const { return _current; }
  bool empty() const { return _steps.empty(); }
  std::vector<PathStep> take() { return std::move(_steps); }

 private:
  enum class Last { none, cubic, quadratic };  // what drew the last step
  std::vector<PathStep> _steps;
  PathPoint _current, _start;
  Last _last = Last::none;
  PathPoint _control;  // the last curve's last control point
};

// An elliptical arc from the current point as cubic curves of at most a
// quarter turn each (the endpoint-to-centre conversion of SVG's arcs).
void Builder::arcTo(double rx, double ry, double rotation, bool large, bool sweep, PathPoint p) {
  const PathPoint from = _current;
  if (from == p) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    lineTo(p);
    return;
  }
  const double phi = rotation * M_PI / 180;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double dx = (from.x - p.x) / 2, dy = (from.y - p.y) / 2;
  const double x1 = cosPhi * dx + sinPhi * dy;
  const double y1 = -sinPhi * dx + cosPhi * dy;
  // Radii too small to reach the end point grow until they just do.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // From (0,0) to (10,0) with both radii 2, x1 is -5 and lambda 6.25, so the radii grow by 2.5 to
  // 5 and the centre falls midway.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Rounding can push the quotient just below zero, where sqrt would give NaN.
  double coef = std::sqrt(std::max(0.0, num / den));
  // Two ellipses of this size pass through both points; the flags choose between their centres by
  // the sign.
  if (large == sweep) coef = -coef;
  const double cx1 = coef * rx * y1 / ry;
  const double cy1 = -coef * ry * x1 / rx;
  const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + p.x) / 2;
  const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + p.y) / 2;
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the shorter way round; a full turn is added or taken off when the sweep flag asks
  // for the other direction. A sweep of -90 degrees thus becomes 270, drawn as three curves.
  if (!sweep && delta > 0) delta -= 2 * M_PI;
  if (sweep && delta < 0) delta += 2 * M_PI;

  // The small tolerance keeps an exact quarter turn, rounded slightly upwards, from being split
  // into two curves.
  const int segments = std::max(1, int(std::ceil(std::fabs(delta) / (M_PI / 2) - 1e-9)));
  const double step = delta / segments;
  // Control point distance for one segment, about 0.5523 for a quarter turn. It is negative for a
  // negative step, which turns the tangents to the drawing direction.
  const double k = 4.0 / 3 * std::tan(step / 4);
  // A point of the ellipse at parameter t, and its tangent there times k.
  const auto rotated = [&](double ex, double ey) {
    return PathPoint{cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey};
  };
  const auto point = [&](double t) {
    const PathPoint r = rotated(rx * std::cos(t), ry * std::sin(t));
    return PathPoint{r.x + cx, r.y + cy};
  };
  const auto tangent = [&](double t) { return rotated(-rx * std::sin(t) * k, ry * std::cos(t) * k); };
  double t = theta;
  for (int i = 0; i < segments; ++i) {
    const double t2 = t + step;
    const PathPoint a = point(t);
    // The last curve ends on p exactly, so rounding errors do not carry over into later relative
    // commands.
    const PathPoint b = i + 1 == segments ? p : point(t2);
    const PathPoint da = tangent(t), db = tangent(t2);
    curveTo({a.x + da.x, a.y + da.y}, {b.x - db.x, b.y - db.y}, b);
    t = t2;
  }
  // curveTo left a cubic on record, but an S after an arc must not reflect it.
  _last = Last::none;
}

// Reads the arguments of one command (count numbers, arc flags where the arc
// has them); false at an error.
bool readArguments(Reader& in, char command, double* out) {
  const char lower = char(std::tolower(command));
  // Any other letter is read as if it took seven values, so out needs room for seven; parseSvgPath
  // then rejects unknown letters in its switch.
  const int count = lower == 'z'                 ? 0
                    : lower == 'h' || lower == 'v' ? 1
                    : lower == 'm' || lower == 'l' || lower == 't' ? 2
                    : lower == 's' || lower == 'q' ? 4
                    : lower == 'c'                 ? 6
                                                   : 7;
  for (int i = 0; i < count; ++i) {
    if (lower == 'a' && (i == 3 || i == 4)) {
      const auto f = in.flag();
      if (!f) return false;
      out[i] = *f ? 1 : 0;
    } else {
      const auto n = in.number();
      if (!n) return false;
      out[i] = *n;
    }
  }
  return true;
}

}  // namespace

SvgPath parseSvgPath(std::string_view data) {
  Reader in(data);
  Builder path;
  std::optional<char> command;
  bool complete = true;
  while (!in.atEnd()) {
    // Without a letter the previous command repeats with new numbers. z cannot repeat: it takes no
    // arguments, so the loop would never move on.
    if (auto next = in.command()) {
      command = next;
    } else if (!command || !in.numberAhead() || std::tolower(*command) == 'z') {
      complete = false;  // numbers without a command, or stray characters
      break;
    }
    const char c = *command;
    if (path.empty() && std::tolower(c) != 'm') {
      complete = false;  // path data starts with a move
      break;
    }
    double a[7] = {};
    if (!readArguments(in, c, a)) {
      complete = false;
      break;
    }
    const bool relative = std::islower(static_cast<unsigned char>(c));
    // Taken once per command, so all points of a relative curve count from its start, not from one
    // another.
    const PathPoint at = path.current();
    const auto pt = [&](double x, double y) {
      return relative ? PathPoint{at.x + x, at.y + y} : PathPoint{x, y};
    };
    switch (std::tolower(c)) {
      case 'm':
        path.moveTo(pt(a[0], a[1]));
        command = relative ? 'l' : 'L';  // further pairs draw lines
        break;
      case 'l': path.lineTo(pt(a[0], a[1])); break;
      case 'h': path.lineTo({relative ? at.x + a[0] : a[0], at.y}); break;
      case 'v': path.lineTo({at.x, relative ? at.y + a[0] : a[0]}); break;
      case 'c': path.curveTo(pt(a[0], a[1]), pt(a[2], a[3]), pt(a[4], a[5])); break;
      case 's': path.curveTo(path.reflected(false), pt(a[0], a[1]), pt(a[2], a[3])); break;
      case 'q': path.quadTo(pt(a[0], a[1]), pt(a[2], a[3])); break;
      case 't': path.quadTo(path.reflected(true), pt(a[0], a[1])); break;
      case 'a': path.arcTo(a[0], a[1], a[2], a[3] != 0, a[4] != 0, pt(a[5], a[6])); break;
      case 'z': path.close(); break;
      default: complete = false; break;
    }
    if (!complete) break;
  }
  return SvgPath{path.take(), complete};
}

}  // namespace zelk
