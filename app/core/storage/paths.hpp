#pragma once
// Where the application keeps its files, after the XDG base directories.
#include <optional>
#include <string>

namespace zelk::paths {

inline constexpr const char* kAppId = "com.dovovur.app";

// $XDG_DATA_HOME/com.dovovur.app (default ~/.local/share/com.dovovur.app).
// Read from the environment on every call, so tests can point it elsewhere.
std::string applicationSupportDir();

// Where the Xray core executable is run from: the directory of the running
// program when an "xray" lies beside it (a package that ships the core), else
// {application support}/xray.
std::string coreBinaryDir();

// The XDG documents directory, or nothing when the system names none.
std::optional<std::string> documentsDir();

// The system temporary directory.
std::string temporaryDir();

// Creates a directory and its parents, readable by the user only when new.
bool ensureDir(const std::string& path);

// Writes a file atomically: a temporary file next to it, flushed to disk,
// then renamed over the target. The file gets the given mode. Throws
// std::system_error on failure.
void writeFileAtomic(const std::string& path, const std::string& contents, int mode = 0600,
                     const std::string& tmpSuffix = ".tmp");

}  // namespace zelk::paths
