// pelloro-post: posts key events into the simulated session. See usage() in cli.cpp.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/session/session.h"
#include "tools/post/cli.h"

int main(int argc, char** argv) {
  pelloro::post::CommandLine command;
  try {
    command = pelloro::post::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "pelloro-post: " << error.what() << " (see pelloro-post --help)\n";
    // Exit code 2 means the command line was bad. Code 1 means posting failed.
    return 2;
  }
  if (command.help) {
    std::cout << pelloro::post::usage();
    return 0;
  }
  try {
    // Without a given session, the default session folder is used.
    const std::string session = command.session.value_or(pelloro::platform::session_folder());
    pelloro::post::run_steps(command, session, std::cout);
  } catch (const std::exception& error) {
    // Flushing first keeps anything run_steps already printed ahead of the error message.
    std::cout.flush();
    std::cerr << "pelloro-post: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
