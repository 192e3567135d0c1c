#pragma once
// Which core runs, by one rule. The cores found are the one shipped with the
// program (beside its executable: /usr/lib/dovo-vur, or the build's own
// folder) and the one the user installed or updated (the user's core
// folder). Of these, the newest version the user has granted (its file
// carries the tunnel's capabilities) runs; with none granted, the newest
// that runs at all. A core too old for our documents counts only when
// nothing else is there; a tie goes to the earlier candidate.
//
// What runs and where the core's files live are two things: `executable` is
// started, `folder` holds its geo data and licence, runs `xray api bo` and
// names a leftover core as ours. They are one folder for the cores found on
// disk; the privileged helper's trusted copy (core_grant.hpp) runs from its
// own path with the files of the core it copies.
//
// choose() is cheap (a stat, an attribute read and the version cache per
// candidate): fine on the UI thread. locate() reads the versions not cached
// yet (a child process each, once per file) and then chooses.
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/services/xray/core_version.hpp"

namespace zelk {

struct CoreCandidate {
  enum class Source { bundled, user, trusted };
  Source source = Source::user;
  std::string executable;
  std::string folder;

  // A core whose executable is "xray" in `folder`.
  static CoreCandidate inFolder(Source source, std::string folder);
  bool operator==(const CoreCandidate&) const = default;
};

// One candidate as found on disk.
struct CoreFound {
  CoreCandidate candidate;
  std::optional<CoreVersion> version;  // none: not read yet, or it did not answer
  bool granted = false;
};

class CoreLocator {
 public:
  // Every place a core may be, in the order that breaks ties; only those
  // whose executable exists.
  static std::vector<CoreCandidate> candidates();
  // The rule itself, over what was found (in candidates() order).
  static std::optional<CoreCandidate> pick(const std::vector<CoreFound>& found);
  // The rule over the candidates with the versions known so far; nothing
  // when no core is installed.
  static std::optional<CoreCandidate> choose();
  // Asks the helper for this user's trusted copy (kept as a candidate until
  // the next locate()), reads the candidates' versions (cached per file),
  // then chooses.
  static Task<std::optional<CoreCandidate>> locate();
  // The trusted copy the last locate() learnt of.
  static std::optional<CoreCandidate> trusted();
};

}  // namespace zelk
