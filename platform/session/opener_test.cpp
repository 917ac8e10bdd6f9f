// The browser and System Settings openers, with recording fakes of xdg-open and open first on
// PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/session/scratch_folder.h"
#include "platform/session/session.h"

namespace pelloro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What every fake records about itself: its arguments, its signal mask, where its standard
// streams go and whether a descriptor of the test process reached it.
constexpr const char* kRecordBody = R"sh(
while read -r key value; do [ "$key" = "SigBlk:" ] && blocked=$value; done < /proc/$$/status
in=$(readlink /proc/$$/fd/0)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
{
  echo "pid $$"
  echo "args $#"
  for arg in "$@"; do printf '[%s]\n' "$arg"; done
  echo "blocked $blocked"
  echo "stdin $in"
  echo "stdout $out"
  echo "stderr $err"
  if [ -e /proc/$$/fd/57 ]; then echo "fd57 open"; else echo "fd57 closed"; fi
} > "$record.tmp"
mv "$record.tmp" "$record"
)sh";

class OpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = scratch_.path() + "/bin";
    fs::create_directories(bin_);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    ::setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // A fake `name` that runs `before` and then records itself in <scratch>/<name>.record.
  void fake(const std::string& name, const std::string& before, int status = 0) {
    const std::string path = bin_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nrecord='" << record_path(name) << "'\n"
                        << before << "\n"
                        << kRecordBody << "exit " << status << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  std::string record_path(const std::string& name) const {
    return scratch_.path() + "/" + name + ".record";
  }

  std::string record(const std::string& name) const {
    std::ifstream in(record_path(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool wait_for_record(const std::string& name) const {
    for (int i = 0; i < 1000 && !fs::exists(record_path(name)); ++i)
      std::this_thread::sleep_for(10ms);
    return fs::exists(record_path(name));
  }

  static std::string own_stdin() {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/0", ignored).string();
  }

  ScratchFolder scratch_;
  SimulatedSession session_{scratch_.path()};
  std::string bin_;
  std::string old_path_;
};

TEST_F(OpenerTest, OpenUrlRunsXdgOpenWithTheUrlAsOneWordAndWaits) {
  fake("xdg-open", "sleep 0.3");
  const std::string url = "http://127.0.0.1:8117/ui#a b;$(touch " + scratch_.path() + "/pwned)'\"";
  session_.open_url(url);
  // Already there: open_url returned only after the fake had ended.
  const std::string text = record("xdg-open");
  EXPECT_NE(text.find("args 1\n[" + url + "]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdout /dev/null\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(scratch_.path() + "/pwned"));
}

TEST_F(OpenerTest, OpenUrlIgnoresAFailingOpener) {
  fake("xdg-open", "", 3);
  session_.open_url("http://x/ui#a");
  EXPECT_NE(record("xdg-open").find("[http://x/ui#a]"), std::string::npos);
}

TEST_F(OpenerTest, MissingOpenersAreIgnored) {
  ::setenv("PATH", bin_.c_str(), 1);  // neither xdg-open nor open anywhere
  // A missing opener is no failure of the caller's: neither call may throw or end the test.
  EXPECT_NO_THROW(session_.open_url("http://x/ui#a"));
  EXPECT_NO_THROW(session_.start_settings_opener("x-apple.systempreferences:test"));
}

TEST_F(OpenerTest, ChildrenGetNoBlockedSignalsNorOurDescriptors) {
  fake("xdg-open", "");
  // As the daemon does in all its threads.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t old;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_EQ(::dup2(leaked, 57), 57);
  session_.open_url("http://x/");
  ::close(57);
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  const std::string text = record("xdg-open");
  EXPECT_NE(text.find("blocked 0000000000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fd57 closed\n"), std::string::npos) << text;
}

TEST_F(OpenerTest, SettingsOpenerStartsWithoutWaitingAndIsCollected) {
  const std::string go = scratch_.path() + "/go";
  // Holds until the test has got control back, which it could not if it were waited for.
  fake("open", "i=0; while [ ! -e '" + go +
                   "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n" + "[ -e '" + go +
                   "' ] || exit 9");
  const std::string address =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
  session_.start_settings_opener(address);
  std::ofstream(go).close();
  ASSERT_TRUE(wait_for_record("open"));
  const std::string text = record("open");
  EXPECT_NE(text.find("args 1\n[" + address + "]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin " + own_stdin() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdout /dev/null\nstderr /dev/null\n"), std::string::npos) << text;

  // Once it has ended, no zombie stays behind.
  const std::string pid = text.substr(4, text.find('\n') - 4);
  const std::string proc = "/proc/" + pid;
  for (int i = 0; i < 500 && fs::exists(proc); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(proc)) << "the opener " << pid << " was not collected";
}

}  // namespace
}  // namespace pelloro::platform
