#pragma once
// zelkctl commands register themselves: each command file defines one static
// CommandRegistration, so adding a command touches no shared table.
#include <string>
#include <vector>

namespace zelk::cli {

// Exit statuses shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNothing = 1;  // the input yields nothing / the operation failed
inline constexpr int kExitUsage = 2;

struct Command {
  std::string name;
  std::string synopsis;  // one line after "zelkctl NAME"
  std::string help;      // a few lines for --help
  int (*run)(const std::vector<std::string>& args);  // args after the command name
};

std::vector<Command>& commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { commands().push_back(std::move(command)); }
};

// Standard input read whole, invalid UTF-8 replaced by U+FFFD.
std::string readStdinUtf8();

// Prints a usage error for the command to stderr and returns kExitUsage.
int usageError(const std::string& command, const std::string& message);

}  // namespace zelk::cli
