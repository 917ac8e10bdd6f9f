// The command line of pelloro-post: its steps, its options and running them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelloro::post {

struct Step {
  enum class Kind { kDown, kUp, kTap, kChord, kRaw, kSleep };
  Kind kind;
  std::string argument;  // the key, the chord or the raw datagram
  std::chrono::milliseconds pause{0};
};

struct CommandLine {
  std::optional<std::string> session;
  std::int64_t pid = 0;
  bool verbose = false;
  bool help = false;
  std::vector<Step> steps;
};

// Reads the arguments after the program name. Every step is checked before anything runs.
// Throws std::invalid_argument with a message for the user.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The --help text.
const char* usage();

// Posts the steps to the taps of `session` in order. With `verbose`, writes each datagram and
// how many taps received it to `out`. Throws PostError, or std::runtime_error when an event
// reached no tap.
void run_steps(const CommandLine& command, const std::string& session, std::ostream& out);

}  // namespace pelloro::post
