// The daemon's supervision as a user meets it, with the built-in times: key map changes picked
// up once they settle, a dead listener ending the process for a respawn, and the health
// monitor giving up on a Marvessa that has gone away. These wait real time; each test is
// self-contained so that ctest -j runs them side by side.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon_harness.h"

namespace pelloro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A single save is picked up at the first poll 2.0 s after the poll that saw it: 2.0 to about
// 2.5 s after the save, with room for a loaded machine.
constexpr auto WINDOW_MIN = 2000ms;
constexpr auto WINDOW_MAX = 3200ms;

std::string keymap_text(const DaemonRun& run, const std::string& bindings) {
  return R"({"server": ")" + run.peer().base_url() + R"(", "bindings": )" + bindings + "}";
}

// The lines of standard output from number `from` on.
std::vector<std::string> out_from(const DaemonRun& run, std::size_t from) {
  std::vector<std::string> all = run.out();
  if (from >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

timespec mtime_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {0, 0};
  return status.st_mtim;
}

// Puts `text` in place as the key map in one step, arriving with the modification time
// `mtime`, as a tool that keeps file times would.
void put_keymap(DaemonRun& run, const std::string& text, timespec mtime) {
  const std::string staged = run.bundle().path("keymap.json.staged");
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
  }
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(staged.c_str(), run.bundle().path("keymap.json").c_str()), 0);
}

// A daemon with one hotkey, started and listening.
class Supervised : public ::testing::Test {
 protected:
  void start(const std::string& bindings = R"({"<f5>": "x.five"})") {
    run_.write_bindings(bindings);
    run_.start();
    ASSERT_TRUE(run_.wait_line(READY));
    ready_line_ = run_.out().size();
  }

  // Waits for the line `text` after start-up; the moment it arrived, or nothing.
  std::optional<Clock::time_point> arrival_of(const std::string& text,
                                              std::chrono::milliseconds timeout) {
    if (!run_.wait_line(text, timeout, ready_line_)) return std::nullopt;
    return Clock::now();
  }

  std::vector<std::string> after_start() const { return out_from(run_, ready_line_); }

  void end_by_sigterm() {
    ASSERT_TRUE(run_.bundle().send_signal(SIGTERM));
    EXPECT_EQ(run_.bundle().wait_exit(10s), exited(0));
  }

  DaemonRun run_;
  std::size_t ready_line_ = 0;
};

// ---- Key map watcher. ----------------------------------------------------------------------

TEST_F(Supervised, OneSaveReloadsOnceAfterTheQuietWindow) {
  start();
  ASSERT_TRUE(run_.wait_for_tap());

  const auto saved = Clock::now();
  run_.write_bindings(R"({"<f5>": "x.five", "<f6>": "x.six"})");
  std::optional<Clock::time_point> changed = arrival_of(CHANGED, 10s);
  ASSERT_TRUE(changed);
  EXPECT_GE(*changed - saved, WINDOW_MIN);
  EXPECT_LE(*changed - saved, WINDOW_MAX);
  ASSERT_TRUE(arrival_of(reloaded(run_, 2), 10s));

  // The new hotkey works in the same process.
  ASSERT_TRUE(run_.wait_for_tap());
  run_.press("f6");
  ASSERT_TRUE(arrival_of("OK   x.six -> done", 10s));

  std::this_thread::sleep_for(3s);  // no second reload without a second save
  EXPECT_THAT(after_start(), ElementsAre(CHANGED, "  <f5>  ->  x.five", "  <f6>  ->  x.six",
                                         reloaded(run_, 2), "OK   x.six -> done"));
  end_by_sigterm();
}

TEST_F(Supervised, BurstOfSavesReloadsOnceAfterTheLast) {
  start();
  Clock::time_point last_save;
  for (int save = 1; save <= 5; ++save) {
    if (save > 1) std::this_thread::sleep_for(1s);
    run_.write_bindings(R"({"<f5>": "x.five", "<f)" + std::to_string(5 + save) + R"(>": "x"})");
    last_save = Clock::now();
    EXPECT_EQ(count_of(after_start(), CHANGED), 0u) << "reloaded in the middle of the burst";
  }
  std::optional<Clock::time_point> changed = arrival_of(CHANGED, 10s);
  ASSERT_TRUE(changed);
  EXPECT_GE(*changed - last_save, WINDOW_MIN);
  EXPECT_LE(*changed - last_save, WINDOW_MAX);
  ASSERT_TRUE(arrival_of(reloaded(run_, 2), 10s));

  std::this_thread::sleep_for(3s);
  std::vector<std::string> lines = after_start();
  EXPECT_EQ(count_of(lines, CHANGED), 1u);
  EXPECT_THAT(lines,
              ElementsAre(CHANGED, "  <f10>  ->  x", "  <f5>  ->  x.five", reloaded(run_, 2)));
  end_by_sigterm();
}

TEST_F(Supervised, EarlierModificationTimeCountsAsAChange) {
  start();
  timespec earlier = mtime_of(run_.bundle().path("keymap.json"));
  earlier.tv_sec -= 3600;
  put_keymap(run_, keymap_text(run_, R"({"<f5>": "x.five", "<f6>": "x.six"})"), earlier);
  ASSERT_TRUE(arrival_of(CHANGED, 10s));
  ASSERT_TRUE(arrival_of(reloaded(run_, 2), 10s));
  end_by_sigterm();
}

TEST_F(Supervised, InvalidKeymapKeepsTheOldHotkeysWorking) {
  start();
  ASSERT_TRUE(run_.wait_for_tap());
  run_.bundle().write_keymap("{ \"bindings\": ");
  ASSERT_TRUE(arrival_of(CHANGED, 10s));
  ASSERT_TRUE(run_.bundle().wait_for_line(
      BundleRun::Stream::out, [](const std::string& line) { return line.starts_with(UNREADABLE); },
      10s, ready_line_ + 1));

  run_.press("f5");
  ASSERT_TRUE(arrival_of("OK   x.five -> done", 10s));
  std::this_thread::sleep_for(3s);  // a failed reload is not tried again
  std::vector<std::string> lines = after_start();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], CHANGED);
  EXPECT_THAT(lines[1], StartsWith(UNREADABLE));
  EXPECT_EQ(lines[2], "OK   x.five -> done");
  end_by_sigterm();
}

TEST_F(Supervised, ChangeSurvivesTheKeymapBeingAwayAndReloadsWhenItIsBack) {
  start();
  const std::string keymap = run_.bundle().path("keymap.json");
  const std::string away = run_.bundle().path("keymap.json.away");
  run_.write_bindings(R"({"<f5>": "x.five", "<f6>": "x.six"})");
  std::this_thread::sleep_for(1s);  // two polls: the change is seen
  ASSERT_EQ(std::rename(keymap.c_str(), away.c_str()), 0);

  std::this_thread::sleep_for(3s);  // the window passes while the file is missing
  EXPECT_THAT(after_start(), IsEmpty());

  // Back with the time last seen (a rename keeps it): the next poll reloads.
  const auto restored = Clock::now();
  ASSERT_EQ(std::rename(away.c_str(), keymap.c_str()), 0);
  std::optional<Clock::time_point> changed = arrival_of(CHANGED, 10s);
  ASSERT_TRUE(changed);
  // At the next poll, 0.5 s, with room for a loaded machine; a quiet window restarted by the
  // file's return would take 2.0 s at least.
  EXPECT_LE(*changed - restored, 1800ms);
  ASSERT_TRUE(arrival_of(reloaded(run_, 2), 10s));
  end_by_sigterm();
}

// The save comes while the first reload waits for the permission, after it has read the
// key map: the watcher's baseline is older than the save, so the save is picked up.
TEST_F(Supervised, SaveDuringTheFirstPermissionWaitIsLoaded) {
  run_.set_input_monitoring(false);
  run_.write_bindings(R"({"<f5>": "x.five"})");
  run_.start();
  ASSERT_TRUE(run_.wait_line(WAITING));
  timespec later = mtime_of(run_.bundle().path("keymap.json"));
  later.tv_sec += 1;
  put_keymap(run_, keymap_text(run_, R"({"<f6>": "x.six"})"), later);
  run_.set_input_monitoring(true);
  ASSERT_TRUE(run_.wait_line(READY));
  ready_line_ = run_.out().size();

  ASSERT_TRUE(arrival_of(reloaded(run_, 1), 10s));
  EXPECT_THAT(after_start(), ElementsAre(CHANGED, "  <f6>  ->  x.six", reloaded(run_, 1)));
  ASSERT_TRUE(run_.wait_for_tap());
  run_.press("f6");
  ASSERT_TRUE(arrival_of("OK   x.six -> done", 10s));
  end_by_sigterm();
}

// ---- Listener watchdog. --------------------------------------------------------------------

TEST_F(Supervised, ReplacementListenerWithoutInputMonitoringEndsTheProcessForRespawn) {
  start();
  ASSERT_TRUE(run_.wait_for_tap());
  // Revoked while running: the old tap goes on, but a new one cannot be created.
  run_.set_input_monitoring(false);
  run_.write_bindings(R"({"<f6>": "x.six"})");
  std::optional<Clock::time_point> changed = arrival_of(CHANGED, 10s);
  ASSERT_TRUE(changed);

  std::optional<BundleRun::Exit> end = run_.bundle().wait_exit(10s);
  const auto ended = Clock::now();
  EXPECT_EQ(end, exited(1));
  // The watchdog checks every 3 s: its next pass after the reload, with room for a loaded
  // machine (a pass that let the dead listener by would add 3 s).
  EXPECT_LE(ended - *changed, 4500ms + EXIT_DELAY);
  // The new listener starts, and its thread ends at once without a tap.
  EXPECT_THAT(after_start(), ElementsAre(CHANGED, "  <f6>  ->  x.six", reloaded(run_, 1), DIED));
  EXPECT_EQ(run_.pid_file(), std::nullopt);
}

// ---- Health monitor. -----------------------------------------------------------------------

// Answers the first health probe and refuses the rest with 503.
void answer_first_probe_only(Peer& peer, std::shared_ptr<std::atomic<int>> probes) {
  peer.on("GET", "/api/health", [probes](const PeerRequest&) {
    return probes->fetch_add(1) == 0 ? Peer::json(R"({"ok": true})")
                                     : Peer::json(R"({"error": "shutting down"})", 503);
  });
}

TEST_F(Supervised, HealthMonitorGivesUpSixtySecondsAfterTheLastAnswer) {
  auto probes = std::make_shared<std::atomic<int>>(0);
  answer_first_probe_only(run_.peer(), probes);
  start();
  ASSERT_TRUE(run_.peer().wait_for_request(0, 20s));  // the first probe, about 10 s in
  const auto answered = Clock::now();

  std::optional<BundleRun::Exit> end = run_.bundle().wait_exit(90s);
  const auto ended = Clock::now();
  EXPECT_EQ(end, exited(0));
  EXPECT_GE(ended - answered, 58s);
  // A seventh miss would come at 70 s.
  EXPECT_LE(ended - answered, 66s + EXIT_DELAY);
  EXPECT_EQ(probes->load(), 7);
  EXPECT_THAT(after_start(), ElementsAre(GAVE_UP));
  EXPECT_THAT(run_.err(), IsEmpty());
  EXPECT_EQ(run_.pid_file(), std::nullopt);
}

TEST_F(Supervised, HealthMonitorWaitsForeverForAFirstAnswer) {
  run_.peer().on("GET", "/api/health", Peer::json(R"({"error": "starting"})", 503));
  start("{}");  // idle: probed all the same
  // Seven failed probes, one more than would end a daemon that had been answered.
  ASSERT_TRUE(run_.peer().wait_for_request(6, 90s));
  EXPECT_EQ(run_.bundle().wait_exit(2s), std::nullopt);
  EXPECT_THAT(after_start(), IsEmpty());
  EXPECT_TRUE(run_.pid_file().has_value());
  end_by_sigterm();
}

}  // namespace
}  // namespace pelloro::test
