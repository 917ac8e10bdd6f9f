/*
 * Tests posting against a scratch session whose taps folder holds datagram sockets the test binds
 * itself. The tests cover delivery to every socket, skipping of non-sockets, removal of stale
 * sockets, waiting while a queue is full, failure when a queue stays full, JSON encoding of events
 * and the minimum count from post_events.
 */
#include "tools/post/post.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/scratch_folder.h"
#include "tools/post/event_json.h"

namespace pelloro::post {
namespace {

using namespace std::chrono_literals;

// A session folder whose taps/ holds sockets bound by the test itself.
class PostTest : public testing::Test {
 protected:
  // mkdir fails if taps/ already exists, and the ASSERT then aborts the test before it runs.
  void SetUp() override { ASSERT_EQ(::mkdir(taps().c_str(), 0700), 0); }
  void TearDown() override {
    // Only the descriptors are closed here. The socket files stay in the scratch folder.
    for (int fd : sockets_) ::close(fd);
  }

  std::string taps() const { return scratch_.path() + "/taps"; }
  const std::string& session() const { return scratch_.path(); }

  int bind_socket(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = taps() + "/" + name;
    // The copy stops one byte short, so the value-initialised last byte keeps the path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // The descriptor is returned and tracked even when bind fails, so TearDown still closes it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    sockets_.push_back(fd);
    return fd;
  }

  static std::string receive(int fd, std::chrono::milliseconds wait = 2000ms) {
    pollfd ready{fd, POLLIN, 0};
    // "<nothing>" is returned on timeout and differs from every datagram the tests send.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return "<nothing>";
    // A datagram longer than 64 KiB would be truncated by recv. The tests send far less.
    std::string buffer(65536, '\0');
    const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return buffer;
  }

  bool exists(const std::string& name) const {
    return std::filesystem::exists(taps() + "/" + name);
  }

 private:
  platform::ScratchFolder scratch_;
  std::vector<int> sockets_;
};

TEST_F(PostTest, SendsTheDatagramUnchangedToEveryTap) {
  const int first = bind_socket("100-1.sock");
  const int second = bind_socket("200-1.sock");
  // A regular file in taps/ must be skipped and not counted.
  std::ofstream(taps() + "/note.txt") << "not a socket";
  EXPECT_EQ(post_datagram(session(), R"({"any": ["thing"]})"), 2u);
  EXPECT_EQ(receive(first), R"({"any": ["thing"]})");
  EXPECT_EQ(receive(second), R"({"any": ["thing"]})");
}

TEST_F(PostTest, NoTapListeningIsZero) {
  EXPECT_EQ(post_datagram(session(), "{}"), 0u);
  platform::ScratchFolder without_taps;
  EXPECT_EQ(post_datagram(without_taps.path(), "{}"), 0u);
}

TEST_F(PostTest, RemovesASocketLeftByAProcessThatEnded) {
  const int live = bind_socket("100-1.sock");
  const int stale = bind_socket("999-1.sock");
  ::close(stale);  // bound, never unlinked: what an immediate exit leaves
  // The closed socket refuses the connect, so it is removed and only the live tap counts.
  EXPECT_EQ(post_datagram(session(), "{}"), 1u);
  EXPECT_FALSE(exists("999-1.sock"));
  EXPECT_TRUE(exists("100-1.sock"));
  EXPECT_EQ(receive(live), "{}");
}

TEST_F(PostTest, AFullQueueWaitsForRoomThenDelivers) {
  const int fd = bind_socket("100-1.sock");
  // Nobody reads until the sleep ends, so the queue fills and the poster must wait for room.
  constexpr int kCount = 40;  // several times the queue
  std::vector<std::size_t> delivered(kCount, 0);
  std::atomic<int> posted{0};
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      delivered[i] = post_datagram(session(), std::to_string(i));
      ++posted;
    }
  });
  std::this_thread::sleep_for(300ms);  // let the queue fill while nobody reads
  // posted is atomic because the poster thread updates it while this thread reads it.
  EXPECT_LT(posted.load(), kCount);    // the poster waits rather than dropping
  std::vector<std::string> received;
  // Reading in order checks that the waiting neither drops nor reorders datagrams.
  for (int i = 0; i < kCount; ++i) received.push_back(receive(fd));
  poster.join();
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(received[i], std::to_string(i));
    EXPECT_EQ(delivered[i], 1u);
  }
}

TEST_F(PostTest, AQueueThatStaysFullFailsLoudlyAndOthersStillGetIt) {
  // This tap's queue is never drained, so it eventually fills and each send waits 100 ms before
  // failing.
  bind_socket("100-1.sock");  // never read
  const int drained = bind_socket("200-1.sock");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) receive(drained, 50ms);
  });
  std::optional<PostError> failure;
  // Posting repeats until the unread queue is full, with up to 200 attempts.
  for (int i = 0; i < 200 && !failure; ++i) {
    try {
      post_datagram(session(), "{}", 100ms);
    } catch (const PostError& error) {
      failure = error;
    }
  }
  done = true;
  reader.join();
  ASSERT_TRUE(failure.has_value());
  // Only the drained tap received the failing datagram.
  EXPECT_EQ(failure->delivered(), 1u);
  EXPECT_NE(std::string(failure->what()).find("100-1.sock"), std::string::npos) << failure->what();
  // A full queue is not a refusal, so the socket file stays.
  EXPECT_TRUE(exists("100-1.sock"));  // a live tap is never removed
}

TEST_F(PostTest, PostEventEncodesEveryMember) {
  const int fd = bind_socket("100-1.sock");
  platform::KeyEvent event;
  event.type = platform::kKeyDown;
  event.keycode = 4;
  event.flags = platform::kFlagControl;
  event.chars = "\x08";
  event.pid = 77;
  event.subtype = 3;
  event.data1 = -5;
  EXPECT_EQ(post_event(session(), event), 1u);
  const auto json = nlohmann::json::parse(receive(fd));
  EXPECT_EQ(json, (nlohmann::json{{"type", 10},
                                  {"keycode", 4},
                                  {"flags", 0x40000},
                                  {"chars", "\x08"},
                                  {"pid", 77},
                                  {"subtype", 3},
                                  {"data1", -5}}));
}

TEST_F(PostTest, EventsWithCharsThatAreNotUtf8AreRefused) {
  platform::KeyEvent event;
  event.chars = "\xff";
  // A lone 0xFF byte is never valid UTF-8.
  EXPECT_THROW(encode_event(event), std::invalid_argument);
  // Encoding happens before any socket is touched, so post_event throws the same way.
  EXPECT_THROW(post_event(session(), event), std::invalid_argument);
}

TEST_F(PostTest, PostEventsReportsTheFewestReceivers) {
  bind_socket("100-1.sock");
  EXPECT_EQ(post_events(session(), {}), 0u);
  // One tap receives both events, so the minimum is 1.
  EXPECT_EQ(post_events(session(), {platform::KeyEvent{}, platform::KeyEvent{}}), 1u);
}

}  // namespace
}  // namespace pelloro::post
