// The daemon meeting faults, as a real process on loopback: a Marvessa that hangs, cuts its
// reply short or sends a huge one; a pid file that cannot be written or that someone else
// removed; and SIGTERM in every phase of the daemon's life. Each test is bounded in time;
// the 35-second time-out runs beside the rest (ctest -j).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/daemon_harness.h"

namespace pelloro::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = BundleRun::Stream;

// The client's cap on a reply body.
constexpr std::size_t kBodyCap = std::size_t{64} << 20;

// ---- Marvessa misbehaving. ------------------------------------------------------------------

// How long a case whose outcome does not depend on time may take on a slow, loaded machine.
constexpr auto NO_TIME_BOUND = std::chrono::milliseconds(240s);

// `{"ok": true, "result": "xxx…"}` with a result of `size` bytes.
PeerReply ok_with_result_of_size(std::size_t size) {
  return Peer::json(R"({"ok": true, "result": ")" + std::string(size, 'x') + R"("})");
}

// A small OK reply after white space, `size` bytes in all.
PeerReply padded_ok_of_size(std::size_t size) {
  const std::string reply = R"({"ok": true, "result": "padded"})";
  return Peer::json(std::string(size - reply.size(), ' ') + reply);
}

PeerReply hanging() {
  PeerReply reply;
  reply.hang = true;
  return reply;
}

PeerReply cut_short() {
  PeerReply reply = Peer::json(R"({"ok": true, "result": "a result that never arrives"})");
  reply.close_after_body_bytes = 12;
  return reply;
}

struct ReplyCase {
  const char* name;
  std::function<PeerReply()> reply;  // for POST /api/actions/x.five
  // The outcome line of x.five starts with this and ends with `line_end`.
  std::string line_start;
  std::string line_end;
  std::size_t line_size;  // 0: any
  std::chrono::milliseconds earliest;
  // The outcome is bound to come before this (a time-out), or NO_TIME_BOUND: it comes on its
  // own, however long the machine takes over the bytes.
  std::chrono::milliseconds latest;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class MarvessaFault : public ::testing::TestWithParam<ReplyCase> {};

// The outcome line comes as the reply warrants, a fast action goes through meanwhile, and the
// daemon runs on.
TEST_P(MarvessaFault, PrintsOneOutcomeLineAndRunsOn) {
  const ReplyCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // A 64 MiB body crawls through ThreadSanitizer's instrumented peer and daemon on a loaded
  // machine; the size rules are shown by the other builds.
  if (c.name == std::string("BodyAtTheCap") || c.name == std::string("BodyBeyondTheCap")) {
    GTEST_SKIP() << "a body at the size cap is too slow under ThreadSanitizer";
  }
#endif
  const std::chrono::milliseconds latest = c.latest;
  DaemonRun run;
  run.peer().on("POST", "/api/actions/x.five", c.reply());
  run.write_bindings(R"({"<f5>": "x.five", "<f6>": "x.six"})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  const std::size_t started = run.out().size();

  const auto pressed = Clock::now();
  ASSERT_EQ(run.press("f5"), 1u);
  ASSERT_TRUE(run.peer().wait_for_request(0, 10s));
  // A slow exchange holds up neither the listener nor another sender.
  ASSERT_EQ(run.press("f6"), 1u);
  const std::string six = "OK   x.six -> done";
  std::optional<std::size_t> first_six = run.bundle().wait_for_line(Stream::out, six, 10s, started);
  ASSERT_TRUE(first_six.has_value());

  std::optional<std::size_t> at = run.bundle().wait_for_line(
      Stream::out,
      [](const std::string& line) {
        return line.starts_with("ERR  x.five -> ") || line.starts_with("OK   x.five -> ");
      },
      latest + 5s, started);
  ASSERT_TRUE(at.has_value());
  const auto took = Clock::now() - pressed;
  EXPECT_GE(took, c.earliest);
  if (latest != NO_TIME_BOUND) {
    EXPECT_LE(took, latest);
  }
  const std::string line = run.out()[*at];
  EXPECT_THAT(line.substr(0, 200), StartsWith(c.line_start));
  EXPECT_THAT(line.substr(line.size() - std::min<std::size_t>(line.size(), 200)),
              EndsWith(c.line_end));
  if (c.line_size != 0) {
    EXPECT_EQ(line.size(), c.line_size);
  }

  ASSERT_EQ(run.press("f6"), 1u);
  ASSERT_TRUE(run.wait_line(six, 10s, std::max(*first_six, *at) + 1));
  EXPECT_EQ(run.out().size(), started + 3);
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, MarvessaFault,
    ::testing::Values(
        // The built-in 35-second time-out, and not a second one after it.
        ReplyCase{"AcceptsAndNeverAnswers", hanging, "ERR  x.five -> ", ERR_END, 0, 34500ms, 60s},
        // Well before any time-out.
        ReplyCase{"ClosesMidBody", cut_short, "ERR  x.five -> ", ERR_END, 0, 0ms, 20s},
        ReplyCase{"HugeResultPrintedWhole", [] { return ok_with_result_of_size(8 << 20); },
                  "OK   x.five -> xxxxxxxx", "xxxxxxxx",
                  std::string("OK   x.five -> ").size() + (8 << 20), 0ms, NO_TIME_BOUND},
        ReplyCase{"BodyAtTheCap", [] { return padded_ok_of_size(kBodyCap); },
                  "OK   x.five -> padded", "OK   x.five -> padded", 0, 0ms, NO_TIME_BOUND},
        ReplyCase{"BodyBeyondTheCap", [] { return padded_ok_of_size(kBodyCap + 1); },
                  "ERR  x.five -> reply body larger than 64 MiB", ERR_END, 0, 0ms, NO_TIME_BOUND},
        ReplyCase{"HugeBodyThatIsNoJson", [] { return Peer::json(std::string(16 << 20, '{')); },
                  "ERR  x.five -> ", ERR_END, 0, 0ms, NO_TIME_BOUND}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// ---- The pid file in trouble. ---------------------------------------------------------------

enum class PidTrouble {
  read_only_dir,
  folder_in_its_place,
  fifo_in_its_place,
  removed_by_someone_else
};
enum class Ending { sigterm, ctrl_c, watchdog };

struct PidCase {
  const char* name;
  PidTrouble trouble;
  Ending ending;
  int status;
};

void PrintTo(const PidCase& c, std::ostream* os) {
  *os << c.name;
}

class PidFileTrouble : public ::testing::TestWithParam<PidCase> {
 protected:
  ~PidFileTrouble() override {
    // Writable again, so that the run's folder can be removed.
    ::chmod(run_.bundle().dir().c_str(), 0700);
  }

  DaemonRun run_;
};

// The daemon runs without its pid file, says nothing about it, and every ending gives its own
// status.
TEST_P(PidFileTrouble, DaemonRunsAndEndsSilentlyWithItsStatus) {
  const PidCase& c = GetParam();
  const std::string dir = run_.bundle().dir();
  const std::string pid_path = run_.bundle().path("daemon.pid");
  run_.write_bindings(R"({"<f5>": "x.five"})");
  if (c.trouble == PidTrouble::read_only_dir) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const std::string probe = run_.bundle().path("probe");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      GTEST_SKIP() << "a read-only folder does not stop this user's writes (root); the "
                      "FolderInItsPlace cases make the write fail instead";
    }
  }
  if (c.trouble == PidTrouble::folder_in_its_place) {
    ASSERT_TRUE(fs::create_directory(pid_path));
  }
  // Nobody reads it: opening it for writing would wait for a reader before the SIGTERM handler
  // is in place.
  if (c.trouble == PidTrouble::fifo_in_its_place) {
    ASSERT_EQ(::mkfifo(pid_path.c_str(), 0600), 0);
  }

  run_.start();
  ASSERT_TRUE(run_.wait_line(READY));
  ASSERT_TRUE(run_.wait_for_tap());
  EXPECT_THAT(run_.out(), ElementsAre("  <f5>  ->  x.five", listening(run_, 1), READY));
  if (c.trouble == PidTrouble::removed_by_someone_else) {
    ASSERT_TRUE(fs::remove(pid_path));
  }
  // The hotkeys work all the same.
  run_.press("f5");
  ASSERT_TRUE(run_.wait_line("OK   x.five -> done"));
  ASSERT_TRUE(run_.wait_main_loop());

  std::vector<std::string> expected = run_.out();
  switch (c.ending) {
    case Ending::sigterm:
      ASSERT_TRUE(run_.bundle().send_signal(SIGTERM));
      break;
    case Ending::ctrl_c:
      ASSERT_TRUE(run_.bundle().send_signal(SIGINT));
      break;
    case Ending::watchdog:
      // A replacement listener that cannot create its tap dies at once.
      run_.set_input_monitoring(false);
      run_.write_bindings(R"({"<f6>": "x.six"})");
      expected.insert(expected.end(), {CHANGED, "  <f6>  ->  x.six", reloaded(run_, 1), DIED});
      break;
  }
  EXPECT_EQ(run_.bundle().wait_exit(15s), exited(c.status));
  EXPECT_EQ(run_.out(), expected);
  EXPECT_THAT(run_.err(), IsEmpty());
  if (c.trouble == PidTrouble::folder_in_its_place) {
    EXPECT_TRUE(fs::is_directory(pid_path));
    EXPECT_TRUE(fs::is_empty(pid_path));
  } else {
    EXPECT_FALSE(fs::exists(pid_path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, PidFileTrouble,
    ::testing::Values(
        PidCase{"ReadOnlyDirSigterm", PidTrouble::read_only_dir, Ending::sigterm, 0},
        PidCase{"ReadOnlyDirCtrlC", PidTrouble::read_only_dir, Ending::ctrl_c, 0},
        PidCase{"ReadOnlyDirWatchdog", PidTrouble::read_only_dir, Ending::watchdog, 1},
        PidCase{"FolderInItsPlaceSigterm", PidTrouble::folder_in_its_place, Ending::sigterm, 0},
        PidCase{"FolderInItsPlaceCtrlC", PidTrouble::folder_in_its_place, Ending::ctrl_c, 0},
        PidCase{"FolderInItsPlaceWatchdog", PidTrouble::folder_in_its_place, Ending::watchdog, 1},
        PidCase{"FifoInItsPlaceSigterm", PidTrouble::fifo_in_its_place, Ending::sigterm, 0},
        PidCase{"FifoInItsPlaceCtrlC", PidTrouble::fifo_in_its_place, Ending::ctrl_c, 0},
        PidCase{"FifoInItsPlaceWatchdog", PidTrouble::fifo_in_its_place, Ending::watchdog, 1},
        PidCase{"RemovedSigterm", PidTrouble::removed_by_someone_else, Ending::sigterm, 0},
        PidCase{"RemovedCtrlC", PidTrouble::removed_by_someone_else, Ending::ctrl_c, 0},
        PidCase{"RemovedWatchdog", PidTrouble::removed_by_someone_else, Ending::watchdog, 1}),
    [](const ::testing::TestParamInfo<PidCase>& info) { return info.param.name; });

// ---- SIGTERM in every phase. ----------------------------------------------------------------

// Replaces the recording `xdg-open` with one that records and then blocks until the run's
// folder is gone, so that a page-opening callback holds the listener's thread.
void block_the_browser(DaemonRun& run) {
  const std::string dir = run.bundle().dir();
  const std::string path = run.bundle().path("bin/xdg-open");
  {
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << dir << "/xdg-open.log'\n"
           << "while [ -d '" << dir << "' ]; do sleep 0.1; done\n";
  }
  ::chmod(path.c_str(), 0755);
}

struct PhaseCase {
  const char* name;
  std::function<void(DaemonRun&)> reach;  // starts the daemon and brings it into the phase
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << c.name;
}

void reach_first_permission_wait(DaemonRun& run) {
  run.set_input_monitoring(false);
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(WAITING));
}

void reach_idle(DaemonRun& run) {
  run.write_bindings("{}");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_main_loop());
}

void reach_listening(DaemonRun& run) {
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  ASSERT_TRUE(run.wait_main_loop());
}

// Leaving the idle state without Input Monitoring: the watcher's reload waits in the gate,
// holding the manager's lock.
void reach_permission_wait_of_a_reload(DaemonRun& run) {
  run.set_input_monitoring(false);
  reach_idle(run);
  run.write_bindings(R"({"<f5>": "x.five"})");
  ASSERT_TRUE(run.wait_line(WAITING, 10s));
}

// The reload stops the old listener and waits for its thread, which is busy opening a page.
void reach_reload_joining_a_busy_listener(DaemonRun& run) {
  block_the_browser(run);
  run.write_bindings(R"({"<f13>": {"action": "mixer.open", "open_ui": true}})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  run.press("f13");
  ASSERT_TRUE(run.wait_opened(1));
  run.write_bindings(R"({"<f5>": "x.five"})");
  ASSERT_TRUE(run.wait_line("  <f5>  ->  x.five", 10s));
  // Past its build, the reload waits on a futex for the old listener's thread to end. No
  // other thread of the daemon waits on one for long, but the watchdog, should its pass come
  // now, for the lock that the reload holds.
  ASSERT_TRUE(run.wait_threads(
      [](const std::vector<ThreadCall>& threads) { return count_in(threads, SYS_futex) > 0; },
      "reload waiting for the old listener"));
}

void reach_requests_under_way(DaemonRun& run) {
  run.peer().on("POST", "/api/actions/*", hanging());
  reach_listening(run);
  for (int press = 0; press < 3; ++press) ASSERT_EQ(run.press("f5"), 1u);
  ASSERT_TRUE(run.peer().wait_for_request(2, 10s));
}

class SigtermPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(SigtermPhase, EndsAtOnceWithStatusZeroAndNoPidFile) {
  DaemonRun run;
  ASSERT_NO_FATAL_FAILURE(GetParam().reach(run));
  ASSERT_TRUE(run.pid_file().has_value());
  const std::vector<std::string> printed = run.out();

  const auto sent = Clock::now();
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  // At once: a signal left for the permission gate's 2 s poll to notice would mostly come
  // later, and an ending held by a lock, a join or a request's time-out not within the 10 s.
  EXPECT_LT(Clock::now() - sent, 1500ms + EXIT_DELAY);
  EXPECT_EQ(run.pid_file(), std::nullopt);
  EXPECT_EQ(run.out(), printed);
  EXPECT_THAT(run.err(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, SigtermPhase,
    ::testing::Values(PhaseCase{"FirstPermissionWait", reach_first_permission_wait},
                      PhaseCase{"Idle", reach_idle}, PhaseCase{"Listening", reach_listening},
                      PhaseCase{"PermissionWaitOfAReload", reach_permission_wait_of_a_reload},
                      PhaseCase{"ReloadJoiningABusyListener", reach_reload_joining_a_busy_listener},
                      PhaseCase{"RequestsUnderWay", reach_requests_under_way}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelloro::test
