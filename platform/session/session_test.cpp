#include "platform/session/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/session/scratch_folder.h"

namespace pelloro::platform {
namespace {

namespace fs = std::filesystem;

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeDirVariable {
 public:
  explicit RuntimeDirVariable(const char* value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    }
  }
  ~RuntimeDirVariable() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(SessionFolder, FollowsTheRuntimeDirectory) {
  const std::string fallback = "/tmp/pelloro-session-" + std::to_string(::getuid());
  {
    RuntimeDirVariable set("/run/user/1000");
    EXPECT_EQ(session_folder(), "/run/user/1000/pelloro-session");
  }
  {
    RuntimeDirVariable empty("");
    EXPECT_EQ(session_folder(), fallback);
  }
  {
    RuntimeDirVariable unset(nullptr);
    EXPECT_EQ(session_folder(), fallback);
  }
}

class SessionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  void touch(const std::string& name) { std::ofstream(scratch_.path() + "/" + name) << "any"; }
  std::string read(const std::string& name) {
    std::ifstream in(scratch_.path() + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ScratchFolder scratch_;
  SimulatedSession session_{scratch_.path()};
};

TEST_F(SessionTest, PermissionsAreFiles) {
  EXPECT_FALSE(session_.preflight_listen_event_access());
  EXPECT_FALSE(session_.is_process_trusted());
  touch("input-monitoring");
  EXPECT_TRUE(session_.preflight_listen_event_access());
  EXPECT_FALSE(session_.is_process_trusted());
  touch("accessibility");
  EXPECT_TRUE(session_.is_process_trusted());
  fs::remove(scratch_.path() + "/input-monitoring");
  EXPECT_FALSE(session_.preflight_listen_event_access());
  EXPECT_TRUE(session_.has_listen_access_api());
  EXPECT_TRUE(session_.has_accessibility_api());
}

TEST_F(SessionTest, EachRequestAppendsOneLine) {
  session_.request_listen_event_access();
  session_.request_listen_event_access();
  const std::string line = "listen-event-access " + std::to_string(::getpid()) + "\n";
  EXPECT_EQ(read("requests"), line + line);
  EXPECT_FALSE(session_.preflight_listen_event_access());  // asking grants nothing
}

TEST_F(SessionTest, RequestCreatesAMissingFolder) {
  SimulatedSession fresh(scratch_.path() + "/fresh");
  fresh.request_listen_event_access();
  EXPECT_EQ(read("fresh/requests"), "listen-event-access " + std::to_string(::getpid()) + "\n");
}

TEST_F(SessionTest, RequestInAnUnusableFolderIsIgnored) {
  SimulatedSession nowhere(scratch_.path() + "/missing/parent");
  nowhere.request_listen_event_access();
  EXPECT_FALSE(fs::exists(scratch_.path() + "/missing"));
}

TEST_F(SessionTest, NoTapWithoutInputMonitoring) {
  EXPECT_EQ(session_.create_event_tap(), nullptr);
  EXPECT_FALSE(fs::exists(scratch_.path() + "/taps"));
  touch("input-monitoring");
  EXPECT_NE(session_.create_event_tap(), nullptr);
  EXPECT_TRUE(fs::is_directory(scratch_.path() + "/taps"));
}

TEST_F(SessionTest, NoTapInAFolderOthersCanWrite) {
  touch("input-monitoring");
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
  EXPECT_EQ(session_.create_event_tap(), nullptr);
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((scratch_.path() + "/taps").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((scratch_.path() + "/taps").c_str(), 0777), 0);
  EXPECT_EQ(session_.create_event_tap(), nullptr);
}

TEST_F(SessionTest, NoTapWhenTapsIsNoFolder) {
  touch("input-monitoring");
  touch("taps");
  EXPECT_EQ(session_.create_event_tap(), nullptr);
}

}  // namespace
}  // namespace pelloro::platform
