/*
 * Tests the simulated session: where its folder lies, how files in it stand for granted
 * permissions, how access requests are appended to a requests record, and when it hands out an
 * event tap. RuntimeDirVariable swaps XDG_RUNTIME_DIR for one block and restores it. SessionTest
 * gives each test a fresh scratch folder with a SimulatedSession rooted there. The parameterized
 * suite shows that a session folder writable by the group or others makes the session refuse
 * permissions, requests and taps. A taps/ folder writable by them refuses only the tap.
 */
#include "platform/session/session.h"

#include <fcntl.h>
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
    // Copied into a string at once, because a later setenv may overwrite the storage that getenv
    // returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    }
  }
  // An old value is set again; a variable that was unset is unset again rather than left empty.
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

// An empty value falls back like an unset one, to /tmp/pelloro-session-<uid>; each braced block
// ends its RuntimeDirVariable before the next begins.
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
  // The content is irrelevant; only the file's presence counts.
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

// input-monitoring governs preflight and accessibility governs trust. Removing the file revokes at
// once, so the session reads the files on each query.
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

// Each request appends "listen-event-access <pid>" and a newline; two calls give two identical
// lines.
TEST_F(SessionTest, EachRequestAppendsOneLine) {
  session_.request_listen_event_access();
  session_.request_listen_event_access();
  const std::string line = "listen-event-access " + std::to_string(::getpid()) + "\n";
  EXPECT_EQ(read("requests"), line + line);
  EXPECT_FALSE(session_.preflight_listen_event_access());  // asking grants nothing
}

// A missing session folder is created when its parent exists.
TEST_F(SessionTest, RequestCreatesAMissingFolder) {
  SimulatedSession fresh(scratch_.path() + "/fresh");
  fresh.request_listen_event_access();
  EXPECT_EQ(read("fresh/requests"), "listen-event-access " + std::to_string(::getpid()) + "\n");
}

// With the parent missing nothing is created, not even the parent, and the request fails without
// throwing.
TEST_F(SessionTest, RequestInAnUnusableFolderIsIgnored) {
  SimulatedSession nowhere(scratch_.path() + "/missing/parent");
  nowhere.request_listen_event_access();
  EXPECT_FALSE(fs::exists(scratch_.path() + "/missing"));
}

// Without the grant the taps/ folder is not even made; with it, create_event_tap creates taps/.
TEST_F(SessionTest, NoTapWithoutInputMonitoring) {
  EXPECT_EQ(session_.create_event_tap(), nullptr);
  EXPECT_FALSE(fs::exists(scratch_.path() + "/taps"));
  touch("input-monitoring");
  EXPECT_NE(session_.create_event_tap(), nullptr);
  EXPECT_TRUE(fs::is_directory(scratch_.path() + "/taps"));
}

// A FIFO in the record's place would open at once with a reader and block without one; either
// way it is no record: the request fails and the caller goes on.
TEST_F(SessionTest, ARequestRecordThatIsNoRegularFileGetsNothing) {
  const std::string path = scratch_.path() + "/requests";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Non-blocking, so this open returns without a writer; with a reader present, a writer's open
  // would succeed, so the session has to refuse the FIFO itself.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  session_.request_listen_event_access();
  char byte = 0;
  // read returns 0 on a FIFO only when no writer holds it open and nothing is queued.
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // end of file: no writer came, nothing was written
  ::close(reader);
}

struct FolderModes {
  const char* name;
  mode_t session;
  mode_t taps;
  // Covers preflight, trust and the requests record together.
  bool session_used;  // its permission files count and requests are recorded
  bool tap_made;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FolderModes& c, std::ostream* os) {
  *os << c.name;
}

class SessionFolderModes : public SessionTest, public ::testing::WithParamInterface<FolderModes> {};

// Anyone else who can write the session folder or taps/ could put a socket of their own in the
// tap's place, or grant the permission: such a session is refused whole.
TEST_P(SessionFolderModes, OnlyAFolderNobodyElseCanWriteIsUsed) {
  const FolderModes& c = GetParam();
  touch("input-monitoring");
  touch("accessibility");
  const std::string taps = scratch_.path() + "/taps";
  // mkdir's mode passes through the umask; the chmod that follows sets the exact bits of each
  // case.
  ASSERT_EQ(::mkdir(taps.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(taps.c_str(), c.taps), 0);
  ASSERT_EQ(::chmod(scratch_.path().c_str(), c.session), 0);

  EXPECT_EQ(session_.preflight_listen_event_access(), c.session_used);
  EXPECT_EQ(session_.is_process_trusted(), c.session_used);
  EXPECT_EQ(session_.create_event_tap() != nullptr, c.tap_made);
  session_.request_listen_event_access();
  EXPECT_EQ(fs::exists(scratch_.path() + "/requests"), c.session_used);
  ::chmod(scratch_.path().c_str(), 0700);
}

// Read and enter bits for others are accepted. A single group or other write bit on the session
// folder (0720, 0703) refuses everything. Write bits on taps/ refuse only the tap, while
// permission files and requests still count.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionFolderModes,
    ::testing::Values(FolderModes{"Private", 0700, 0700, true, true},
                      FolderModes{"OthersMayReadAndEnter", 0755, 0755, true, true},
                      FolderModes{"SessionWritableByAll", 0777, 0700, false, false},
                      FolderModes{"SessionWritableByTheGroup", 0770, 0700, false, false},
                      FolderModes{"SessionWritableByTheGroupOnly", 0720, 0700, false, false},
                      FolderModes{"SessionWritableByOthersOnly", 0703, 0700, false, false},
                      FolderModes{"TapsWritableByAll", 0700, 0777, true, false},
                      FolderModes{"TapsWritableByTheGroup", 0700, 0770, true, false}),
    [](const ::testing::TestParamInfo<FolderModes>& info) { return info.param.name; });

TEST_F(SessionTest, NoTapWhenTapsIsNoFolder) {
  touch("input-monitoring");
  // A regular file named taps stands where the folder should be, and no tap is made.
  touch("taps");
  EXPECT_EQ(session_.create_event_tap(), nullptr);
}

}  // namespace
}  // namespace pelloro::platform
