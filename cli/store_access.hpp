#pragma once
// The user's own settings, as the application keeps them: the commands that
// change them or run the core hold the settings' lock for their whole run.
#include <string>

namespace zelk::cli {

// Takes the lock for the rest of the process. When another process (the
// application or another zelkctl) holds it, prints the localised refusal and
// returns false; the caller exits 1 without touching the store.
bool lockStore(const std::string& command);

// Opens the store as the application does (XDG_DATA_HOME respected) and takes
// the language the user chose there.
void openStore();

}  // namespace zelk::cli
