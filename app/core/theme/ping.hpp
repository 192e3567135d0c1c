#pragma once
// How a latency reads: its text and the colour band it falls in.
#include <optional>
#include <string>

namespace zelk {

// The colour band of a measured latency: good (0-149 ms), medium (150-399),
// bad (400 and more, or a failed probe, which is negative).
enum class PingTone { good, medium, bad };

PingTone pingToneFor(int latencyMs);

// "no response" for a failed probe, else "{ms} ms"; in the active language.
std::string pingLabelFor(int latencyMs);

}  // namespace zelk
