#pragma once
// The core's own error log file: the core appends to it for as long as it
// runs, so it is kept small here and read back without blocking the loop.
//
// Rotation keeps one older file, "{log}.1". Before a core starts the log is
// moved there by rename (nobody writes to it then) and an empty log readable
// by the user alone is made for the core to append to. While a core runs the
// file cannot be renamed under it, so a log past the size limit is copied to
// "{log}.1" and then truncated in place (the core appends, so it goes on at
// the new end).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/scheduler.hpp"
#include "core/async/task.hpp"

namespace zelk::coreerrorlog {

using namespace std::chrono_literals;

inline constexpr uint64_t kSizeLimit = 4 * 1024 * 1024;
inline constexpr Scheduler::Duration kCheckInterval = 30s;
// A tail of 200 lines never needs more than this much of the file's end.
inline constexpr size_t kTailBytes = 256 * 1024;

// "{log}.1": the one older file kept.
std::string previousFile(const std::string& log);

// Before a core starts: a non-empty log becomes "{log}.1" (replacing the
// older one), and an empty log of mode 0600 is created. Errors are logged,
// never thrown: a start does not fail over its log.
void prepareForStart(const std::string& log);

// One size check: past `limit`, the log is copied to "{log}.1" and
// truncated. True when it rotated. I/O errors are logged; cancellation
// throws as usual.
Task<bool> trimIfLarge(std::string log, uint64_t limit = kSizeLimit);

// While a core runs: trimIfLarge every `interval` until cancelled (the
// caller's scope ends it when the core stops).
Task<void> keepSmall(std::string log, uint64_t limit = kSizeLimit,
                     Scheduler::Duration interval = kCheckInterval);

// The last `maxLines` lines that are not blank, read asynchronously from at
// most the last `maxBytes` of the file (a line cut by that window is left
// out). Nothing when the file does not exist; IoError on other failures.
Task<std::optional<std::vector<std::string>>> readTail(std::string log, size_t maxLines,
                                                       size_t maxBytes = kTailBytes);

}  // namespace zelk::coreerrorlog
