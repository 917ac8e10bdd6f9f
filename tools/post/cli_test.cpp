/*
 * Tests pelloro-post's command line in two layers. Parsing is checked on good and bad argument
 * lists with no I/O at all. run_steps is checked end to end against a real Unix datagram socket
 * bound in a scratch session folder, whose received datagrams are read back and parsed as JSON.
 */
#include "tools/post/cli.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/session/scratch_folder.h"

namespace pelloro::post {
namespace {

using Kind = Step::Kind;

TEST(CommandLine, ReadsOptionsAndSteps) {
  const CommandLine command =
      parse_command_line({"--session", "/s", "--pid=42", "-v", "down:SHIFT", "tap:1", "up:shift",
                          "chord:cmd+shift+x", "raw:not json", "sleep:250", "raw:"});
  EXPECT_EQ(command.session, "/s");
  EXPECT_EQ(command.pid, 42);
  EXPECT_TRUE(command.verbose);
  EXPECT_FALSE(command.help);
  // Keys keep the case they were typed in, and "raw:" becomes a raw step with an empty argument.
  const std::vector<std::pair<Kind, std::string>> want = {
      {Kind::kDown, "SHIFT"},   {Kind::kTap, "1"},
      {Kind::kUp, "shift"},     {Kind::kChord, "cmd+shift+x"},
      {Kind::kRaw, "not json"}, {Kind::kSleep, "250"},
      {Kind::kRaw, ""}};
  ASSERT_EQ(command.steps.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(command.steps[i].kind, want[i].first) << i;
    EXPECT_EQ(command.steps[i].argument, want[i].second) << i;
  }
  // Index 5 is the sleep step; only that kind sets pause.
  EXPECT_EQ(command.steps[5].pause, std::chrono::milliseconds(250));
}

TEST(CommandLine, HelpNeedsNoStep) {
  EXPECT_TRUE(parse_command_line({"--help"}).help);
}

class BadCommandLine : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadCommandLine, IsRefusedBeforeAnythingRuns) {
  EXPECT_THROW(parse_command_line(GetParam()), std::invalid_argument);
}

// Each list must throw. Examples: "-v" alone has no step, "tap:a", "--pid" runs out of value,
// "sleep:1.5" leaves text unparsed, and "--session=" gives an empty folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-v"},
                    std::vector<std::string>{"tap:a", "tap:hyper"}, std::vector<std::string>{"a"},
                    std::vector<std::string>{"press:a"}, std::vector<std::string>{"chord:ctrl+"},
                    std::vector<std::string>{"chord:a+a"}, std::vector<std::string>{"sleep:"},
                    std::vector<std::string>{"sleep:-1"}, std::vector<std::string>{"sleep:1.5"},
                    std::vector<std::string>{"sleep:999999999999"},
                    std::vector<std::string>{"--pid", "x", "tap:a"},
                    std::vector<std::string>{"--pid=-3", "tap:a"},
                    std::vector<std::string>{"tap:a", "--pid"},
                    std::vector<std::string>{"--session=", "tap:a"},
                    std::vector<std::string>{"--frobnicate", "tap:a"}));

class RunSteps : public testing::Test {
 protected:
  void SetUp() override {
    // post_datagram delivers to sockets in the session's taps/ folder, so the folder must exist
    // before binding.
    ASSERT_EQ(::mkdir((scratch_.path() + "/taps").c_str(), 0700), 0);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Binding one datagram socket here gives the fixture exactly one listening tap.
    const std::string path = scratch_.path() + "/taps/1-1.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  void TearDown() override { ::close(fd_); }

  // The zero timeout reads only datagrams already queued, which relies on run_steps having
  // finished its sends.
  std::vector<std::string> received() {
    std::vector<std::string> all;
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1) {
      // A fresh 64 KiB buffer for each datagram; recv then shrinks it to the datagram's size.
      std::string buffer(65536, '\0');
      const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
      buffer.resize(static_cast<std::size_t>(size));
      all.push_back(buffer);
    }
    return all;
  }

  platform::ScratchFolder scratch_;
  int fd_ = -1;
};

TEST_F(RunSteps, PostsEachEventOfEachStepInOrder) {
  std::ostringstream out;
  run_steps(
      parse_command_line({"--pid", "9", "-v", "down:shift", "tap:1", "up:shift", "raw:{\"x\":1}"}),
      scratch_.path(), out);
  const std::vector<std::string> datagrams = received();
  // down:shift, the press and release of tap:1, up:shift and the raw step make five datagrams.
  ASSERT_EQ(datagrams.size(), 5u);
  const auto bang = nlohmann::json::parse(datagrams[1]);
  EXPECT_EQ(bang["chars"], "!");
  EXPECT_EQ(bang["keycode"], 18);
  EXPECT_EQ(bang["pid"], 9);
  // Datagram 3 is the release of Shift, after which no modifier flag is left.
  EXPECT_EQ(nlohmann::json::parse(datagrams[3])["flags"], 0);
  EXPECT_EQ(datagrams[4], "{\"x\":1}");  // raw steps go out as written
  std::string expected;
  // With -v, each datagram is echoed with its count of one tap.
  for (const std::string& datagram : datagrams) expected += datagram + " -> 1 tap\n";
  EXPECT_EQ(out.str(), expected);
}

// Closing and unlinking the only socket leaves taps/ empty, so post_one sees zero deliveries and
// throws.
TEST_F(RunSteps, NoTapListeningIsAnError) {
  ::close(fd_);
  fd_ = -1;
  ::unlink((scratch_.path() + "/taps/1-1.sock").c_str());
  std::ostringstream out;
  EXPECT_THROW(run_steps(parse_command_line({"tap:a"}), scratch_.path(), out), std::runtime_error);
}

}  // namespace
}  // namespace pelloro::post
