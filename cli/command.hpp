#pragma once
// zelkctl commands register themselves: each command file defines one static
// CommandRegistration, so adding a command touches no shared table.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::cli {

// Exit statuses shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNothing = 1;  // the input yields nothing / the operation failed
inline constexpr int kExitUsage = 2;

struct Command {
  std::string name;
  std::string synopsis;                              // one line after "zelkctl NAME"
  std::string help;                                  // a few lines for --help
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

// Prints "zelkctl COMMAND: MESSAGE" to stderr and returns kExitNothing. The
// message goes without the text-form prefix of an error ("Exception: ",
// "Bad state: ", ...): the line already says whose error it is.
int fail(const std::string& command, const std::string& message);

// An error's message without its text-form prefix.
std::string errorMessage(std::string_view text);

// Text from outside (a server's name, a subscription's title, a log line) as
// a terminal may show it: control characters (C0 but tab, DEL, C1) become
// visible escapes ("\x1b", "\u009b"), so no text can move the cursor,
// retitle or clear the user's terminal.
std::string terminalSafe(std::string_view text);

// One line of text, terminalSafe.
void printText(FILE* out, std::string_view text);

// One value as a line of compact JSON on standard output, flushed (readers
// take it line by line through a pipe). DEL and C1 characters are escaped
// like the other control characters.
void printJson(const nlohmann::ordered_json& value);

}  // namespace zelk::cli
