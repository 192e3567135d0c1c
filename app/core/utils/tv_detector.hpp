#pragma once
// Whether the device is a television (screens switch to a remote-friendly
// layout there). A desktop build never runs on one; the answer is worked out
// once and kept.

namespace zelk {

class TvDetector {
 public:
  static bool isTV();
};

}  // namespace zelk
