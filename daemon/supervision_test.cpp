#include "daemon/supervision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/mtime.h"
#include "platform/fake/fake_platform.h"
#include "platform/session/scratch_folder.h"
#include "tests/support/peer.h"
#include "tests/support/stdout_capture.h"

namespace pelloro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A death-test child that ends with this status was still running when it chose to stop.
constexpr int kStillRunning = 42;
constexpr int kChildCheckFailed = 43;

constexpr const char* kChangedLine = "keymap.json changed — reloading hotkeys\n";

// ---- A hotkey backend whose listeners are plain flags. -------------------------------------

class FakeListener : public hotkeys::Listener {
 public:
  explicit FakeListener(bool fail_start) : fail_start_(fail_start) {}

  void start() override {
    if (fail_start_) throw std::runtime_error("event tap could not be created");
    alive_ = true;
  }
  void stop() override { alive_ = false; }
  void join() override {
    if (fail_join_) throw std::runtime_error("listener failed while stopping");
  }
  bool is_alive() const override {
    ++alive_questions_;
    if (before_first_answer_) std::call_once(first_answer_, before_first_answer_);
    return alive_;
  }

  // The listener's thread ended by itself.
  void die() { alive_ = false; }
  void fail_join() { fail_join_ = true; }
  // Runs on the asking thread before the first is-alive answer.
  void set_before_first_answer(std::function<void()> hook) {
    before_first_answer_ = std::move(hook);
  }
  int alive_questions() const { return alive_questions_; }

 private:
  const bool fail_start_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> fail_join_{false};
  mutable std::atomic<int> alive_questions_{0};
  std::function<void()> before_first_answer_;
  mutable std::once_flag first_answer_;
};

class FakeBackend : public hotkeys::Backend {
 public:
  std::optional<std::string> check(const std::string& /*hotkey*/) const override {
    return std::nullopt;
  }

  std::shared_ptr<hotkeys::Listener> build(const hotkeys::HotkeyTable& /*table*/) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto listener = std::make_shared<FakeListener>(fail_start_);
    listeners_.push_back(listener);
    built_at_.push_back(Clock::now());
    changed_.notify_all();
    return listener;
  }

  void set_fail_start(bool fail) {
    std::lock_guard<std::mutex> hold(mutex_);
    fail_start_ = fail;
  }
  std::size_t builds() {
    std::lock_guard<std::mutex> hold(mutex_);
    return listeners_.size();
  }
  std::shared_ptr<FakeListener> listener(std::size_t index) {
    std::lock_guard<std::mutex> hold(mutex_);
    return index < listeners_.size() ? listeners_[index] : nullptr;
  }
  Clock::time_point built_at(std::size_t index) {
    std::lock_guard<std::mutex> hold(mutex_);
    return built_at_.at(index);
  }
  bool wait_for_builds(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return listeners_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool fail_start_ = false;
  std::vector<std::shared_ptr<FakeListener>> listeners_;
  std::vector<Clock::time_point> built_at_;
};

// ---- Helpers. ------------------------------------------------------------------------------

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

timespec shifted(timespec time, std::chrono::nanoseconds offset) {
  long long ns = static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec + offset.count();
  return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

timespec mtime_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("no status for " + path);
  return status.st_mtim;
}

void set_mtime(const std::string& path, timespec mtime) {
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

// A loop of the given kind on its own thread, stopped and joined when this goes away.
class LoopThread {
 public:
  explicit LoopThread(std::function<void(std::stop_token)> loop)
      : thread_([this, loop = std::move(loop)](std::stop_token stop) {
          try {
            loop(stop);
          } catch (const std::exception& e) {
            std::lock_guard<std::mutex> hold(mutex_);
            escaped_ = e.what();
          }
          ended_ = true;
        }) {}

  bool ended() const { return ended_; }
  std::string escaped() {
    std::lock_guard<std::mutex> hold(mutex_);
    return escaped_;
  }

 private:
  std::mutex mutex_;
  std::string escaped_;
  std::atomic<bool> ended_{false};
  std::jthread thread_;  // last: stops and joins before the members above go away
};

// ---- Fixture. ------------------------------------------------------------------------------

// Death-test children run the test again from the start; they find the parent's folder here,
// so that both look at the same files and only the parent removes them.
constexpr const char* kSharedFolderVariable = "PELLORO_SUPERVISION_TEST_FOLDER";

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* shared = std::getenv(kSharedFolderVariable)) {
      folder_ = shared;
    } else {
      owned_folder_.emplace();
      folder_ = owned_folder_->path();
      ::setenv(kSharedFolderVariable, folder_.c_str(), 1);
    }
    saved_keymap_path_ = KEYMAP_PATH;
    saved_pid_path_ = PID_PATH;
    saved_backend_ = hotkey_backend();
    KEYMAP_PATH = folder_ + "/keymap.json";
    PID_PATH = folder_ + "/daemon.pid";
    set_hotkey_backend(&backend_);
  }

  void TearDown() override {
    set_hotkey_backend(saved_backend_);
    KEYMAP_PATH = saved_keymap_path_;
    PID_PATH = saved_pid_path_;
    if (owned_folder_) {
      ::unsetenv(kSharedFolderVariable);
      owned_folder_.reset();
    }
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Puts `text` in place as the key map in one step (a rename), so that no poll sees a
  // half-written file or a passing modification time; `mtime` is the time it arrives with.
  void put_keymap(const std::string& text, std::optional<timespec> mtime = std::nullopt) {
    const std::string staged = path("keymap.json.new");
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out << text;
    }
    if (mtime) set_mtime(staged, *mtime);
    ASSERT_EQ(std::rename(staged.c_str(), KEYMAP_PATH.c_str()), 0);
  }

  static std::string keymap_with(int bindings, const std::string& server = "http://127.0.0.1:9") {
    std::string text = R"({"server": ")" + server + R"(", "bindings": {)";
    for (int i = 0; i < bindings; ++i) {
      text += (i ? ", " : "") + std::string("\"<ctrl>+<alt>+") + static_cast<char>('a' + i) +
              "\": \"demo.action\"";
    }
    return text + "}}";
  }

  // Start-up as main does it: the first reload, then the watcher's baseline.
  double start_with(int bindings, const std::string& server = "http://127.0.0.1:9") {
    put_keymap(keymap_with(bindings, server));
    EXPECT_TRUE(manager_.reload());
    std::optional<double> baseline = modification_time(KEYMAP_PATH);
    EXPECT_TRUE(baseline.has_value());
    return baseline.value_or(0);
  }

  void write_pidfile() { std::ofstream(PID_PATH) << "12345"; }

  std::optional<platform::ScratchFolder> owned_folder_;  // in the parent only
  std::string folder_;
  std::string saved_keymap_path_;
  std::string saved_pid_path_;
  hotkeys::Backend* saved_backend_ = nullptr;
  platform::FakePlatform platform_;
  FakeBackend backend_;
  HotkeyManager manager_{platform_};
};

// ---- Key map watcher. ----------------------------------------------------------------------

class KeymapWatcher : public Supervision {
 protected:
  void SetUp() override {
    Supervision::SetUp();
    timing_.watcher_pass = 20ms;
    timing_.quiet_window = 300ms;
    out_.emplace();
  }

  void TearDown() override {
    // Failure messages went to the capture too; show them with the report lines.
    std::string captured = out_->finish();
    out_.reset();
    if (HasFailure()) std::fprintf(stderr, "---- standard output ----\n%s", captured.c_str());
    Supervision::TearDown();
  }

  LoopThread watch(double baseline) {
    return LoopThread([this, baseline](std::stop_token stop) {
      _keymap_watcher(manager_, baseline, timing_, stop);
    });
  }

  SupervisionTiming timing_;
  std::optional<test::StdoutCapture> out_;
};

struct MtimeChange {
  const char* name;
  std::chrono::nanoseconds offset;
};
void PrintTo(const MtimeChange& value, std::ostream* out) {
  *out << value.name;
}

class KeymapWatcherChange : public KeymapWatcher,
                            public ::testing::WithParamInterface<MtimeChange> {};

TEST_P(KeymapWatcherChange, ReloadsOnceAfterTheQuietWindow) {
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  const auto changed = Clock::now();
  set_mtime(KEYMAP_PATH, shifted(mtime_of(KEYMAP_PATH), GetParam().offset));
  ASSERT_TRUE(backend_.wait_for_builds(2, 5s)) << out.text();
  EXPECT_GE(backend_.built_at(1) - changed, timing_.quiet_window);

  ASSERT_TRUE(out.wait_for("Pelloro reloaded", 5s)) << out.text();
  // Nothing further without a further change.
  std::this_thread::sleep_for(3 * timing_.quiet_window);
  std::string text = out.text();
  EXPECT_EQ(backend_.builds(), 2u);
  EXPECT_EQ(count_of(text, kChangedLine), 1u) << text;
  EXPECT_LT(text.find(kChangedLine), text.find("Pelloro reloaded")) << text;
  EXPECT_EQ(manager_.current(), backend_.listener(1));
}

INSTANTIATE_TEST_SUITE_P(AnyDifference, KeymapWatcherChange,
                         ::testing::Values(MtimeChange{"later", 100s},
                                           MtimeChange{"earlier", -100s},
                                           MtimeChange{"by_a_millisecond", 1ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeymapWatcher, BurstOfSavesReloadsOnceAfterTheLast) {
  timing_.quiet_window = 600ms;
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  // Each save comes well inside the window of the one before.
  Clock::time_point last_save;
  for (int save = 1; save <= 5; ++save) {
    set_mtime(KEYMAP_PATH, shifted(mtime_of(KEYMAP_PATH), 1s));
    last_save = Clock::now();
    std::this_thread::sleep_for(timing_.quiet_window / 6);
  }
  ASSERT_TRUE(backend_.wait_for_builds(2, 5s)) << out.text();
  EXPECT_GE(backend_.built_at(1) - last_save, timing_.quiet_window);

  std::this_thread::sleep_for(3 * timing_.quiet_window);
  EXPECT_EQ(backend_.builds(), 2u);
  EXPECT_EQ(count_of(out.text(), kChangedLine), 1u);
}

TEST_F(KeymapWatcher, NewContentWithTheSameMtimeGoesUnnoticed) {
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  // A new file (new inode, new change time) that keeps the modification time.
  put_keymap(keymap_with(2), mtime_of(KEYMAP_PATH));
  std::this_thread::sleep_for(3 * timing_.quiet_window);
  EXPECT_EQ(backend_.builds(), 1u);
  EXPECT_EQ(count_of(out.text(), kChangedLine), 0u);
}

TEST_F(KeymapWatcher, PendingChangeSurvivesTheFileBeingAway) {
  timing_.quiet_window = 1000ms;
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  const timespec changed = shifted(mtime_of(KEYMAP_PATH), 5s);
  set_mtime(KEYMAP_PATH, changed);
  std::this_thread::sleep_for(10 * timing_.watcher_pass);  // the change is seen
  const std::string text = keymap_with(2);
  ASSERT_EQ(std::remove(KEYMAP_PATH.c_str()), 0);

  // The window passes while the file is missing: nothing happens.
  std::this_thread::sleep_for(timing_.quiet_window + 200ms);
  EXPECT_EQ(backend_.builds(), 1u);
  EXPECT_EQ(count_of(out.text(), kChangedLine), 0u);

  // Back with the time last seen: the window has passed already, so the next poll reloads.
  const auto restored = Clock::now();
  put_keymap(text, changed);
  ASSERT_TRUE(backend_.wait_for_builds(2, 5s)) << out.text();
  EXPECT_LT(backend_.built_at(1) - restored, timing_.quiet_window / 2);
  // The capture reads on its own thread: the reload's last line brings the ones before it.
  ASSERT_TRUE(out.wait_for("Pelloro reloaded 2 hotkeys", 5s)) << out.text();
  EXPECT_EQ(count_of(out.text(), kChangedLine), 1u);
}

TEST_F(KeymapWatcher, FileRemovedWithNothingPendingKeepsTheHotkeys) {
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  ASSERT_EQ(std::remove(KEYMAP_PATH.c_str()), 0);
  std::this_thread::sleep_for(3 * timing_.quiet_window);
  EXPECT_EQ(count_of(out.text(), kChangedLine), 0u);
  EXPECT_EQ(manager_.current(), backend_.listener(0));
  EXPECT_FALSE(watcher.ended());
}

TEST_F(KeymapWatcher, FailedReloadWaitsForTheNextChange) {
  test::StdoutCapture& out = *out_;
  double baseline = start_with(1);
  LoopThread watcher = watch(baseline);

  put_keymap("{ not json", shifted(mtime_of(KEYMAP_PATH), 1s));
  ASSERT_TRUE(wait_until([&] { return count_of(out.text(), kChangedLine) == 1; }, 5s));
  std::this_thread::sleep_for(4 * timing_.quiet_window);
  EXPECT_EQ(count_of(out.text(), kChangedLine), 1u) << out.text();
  EXPECT_EQ(backend_.builds(), 1u);
  // The last good hotkeys stay in force.
  EXPECT_EQ(manager_.current(), backend_.listener(0));
  EXPECT_TRUE(backend_.listener(0)->is_alive());

  put_keymap(keymap_with(2), shifted(mtime_of(KEYMAP_PATH), 1s));
  ASSERT_TRUE(out.wait_for("Pelloro reloaded 2 hotkeys", 5s)) << out.text();
  EXPECT_EQ(count_of(out.text(), kChangedLine), 2u);
  EXPECT_EQ(manager_.current(), backend_.listener(1));
}

// A callback failure had ended the listener's thread within the watchdog's pass before a
// settled change: the reload's join passes it out. The process ends for respawn instead of
// running on with neither a listener nor a watcher.
TEST_F(Supervision, ListenerFoundDeadByTheWatchersReloadEndsTheProcessForRespawn) {
  write_pidfile();
  SupervisionTiming timing;
  timing.watcher_pass = 20ms;
  timing.quiet_window = 300ms;
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        double baseline = start_with(1);
        backend_.listener(0)->fail_join();
        LoopThread watcher(
            [&](std::stop_token stop) { _keymap_watcher(manager_, baseline, timing, stop); });
        set_mtime(KEYMAP_PATH, shifted(mtime_of(KEYMAP_PATH), 1s));
        std::this_thread::sleep_for(5s);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(1),
      "keymap.json changed — reloading hotkeys\n.*Hotkey listener died — exiting for respawn\n$");
  EXPECT_FALSE(fs::exists(PID_PATH));
}

// ---- Listener watchdog. --------------------------------------------------------------------

class ListenerWatchdog : public Supervision {
 protected:
  void SetUp() override {
    Supervision::SetUp();
    timing_.watchdog_pass = 20ms;
  }

  LoopThread guard() {
    return LoopThread(
        [this](std::stop_token stop) { _listener_watchdog(manager_, timing_, stop); });
  }

  SupervisionTiming timing_;
};

struct LivelyState {
  const char* name;
  int first_reload_bindings;  // negative: no reload at all
};
void PrintTo(const LivelyState& value, std::ostream* out) {
  *out << value.name;
}

class ListenerWatchdogLeavesAlone : public ListenerWatchdog,
                                    public ::testing::WithParamInterface<LivelyState> {};

TEST_P(ListenerWatchdogLeavesAlone, ForManyPasses) {
  write_pidfile();
  EXPECT_EXIT(
      {
        if (GetParam().first_reload_bindings >= 0) start_with(GetParam().first_reload_bindings);
        LoopThread watchdog = guard();
        std::this_thread::sleep_for(25 * timing_.watchdog_pass);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(kStillRunning), "");
  EXPECT_TRUE(fs::exists(PID_PATH));
}

INSTANTIATE_TEST_SUITE_P(States, ListenerWatchdogLeavesAlone,
                         ::testing::Values(LivelyState{"before_the_first_reload", -1},
                                           LivelyState{"idle", 0}, LivelyState{"live_listener", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Death {
  const char* name;
  bool start_fails;  // false: the listener starts, then its thread ends
};
void PrintTo(const Death& value, std::ostream* out) {
  *out << value.name;
}

class ListenerWatchdogDeath : public ListenerWatchdog,
                              public ::testing::WithParamInterface<Death> {};

TEST_P(ListenerWatchdogDeath, EndsTheProcessWithStatusOne) {
  write_pidfile();
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the report line, where the matcher sees it
        put_keymap(keymap_with(1));
        backend_.set_fail_start(GetParam().start_fails);
        bool started = manager_.reload();
        if (started == GetParam().start_fails) std::_Exit(kChildCheckFailed);
        if (started) backend_.listener(0)->die();
        LoopThread watchdog = guard();
        std::this_thread::sleep_for(5s);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(1), "Hotkey listener died — exiting for respawn\n");
  EXPECT_FALSE(fs::exists(PID_PATH));
}

INSTANTIATE_TEST_SUITE_P(Listeners, ListenerWatchdogDeath,
                         ::testing::Values(Death{"thread_ended", false},
                                           Death{"start_failed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerWatchdog, ListenerReplacedBetweenTheTwoLooksIsLeftAlone) {
  EXPECT_EXIT(
      {
        start_with(1);
        // The watchdog has the first listener in hand when a reload takes it out and stops it.
        backend_.listener(0)->set_before_first_answer([this] { manager_.reload(); });
        LoopThread watchdog = guard();
        bool looked_at_new = wait_until(
            [&] {
              auto replacement = backend_.listener(1);
              return replacement && replacement->alive_questions() >= 5;
            },
            5s);
        bool replaced = manager_.current() == backend_.listener(1) &&
                        !backend_.listener(0)->is_alive() && backend_.listener(1)->is_alive();
        std::_Exit(looked_at_new && replaced ? kStillRunning : kChildCheckFailed);
      },
      ::testing::ExitedWithCode(kStillRunning), "");
}

// ---- Health monitor. -----------------------------------------------------------------------

using test::Peer;
using test::PeerReply;

PeerReply reply(int status, std::string body = "") {
  PeerReply answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

PeerReply hang() {
  PeerReply answer;
  answer.hang = true;
  return answer;
}

// Answers the n-th probe with the n-th reply; the last reply stands for every later probe.
void serve_script(Peer& peer, std::vector<PeerReply> script) {
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  peer.on("GET", "/api/health", [script = std::move(script), served](const test::PeerRequest&) {
    std::size_t index = served->fetch_add(1);
    return script[std::min(index, script.size() - 1)];
  });
}

// A script written as runs of the same reply.
std::vector<PeerReply> runs(std::initializer_list<std::pair<int, PeerReply>> parts) {
  std::vector<PeerReply> script;
  for (const auto& [times, each] : parts) script.insert(script.end(), times, each);
  return script;
}

class HealthMonitor : public Supervision {
 protected:
  void SetUp() override {
    Supervision::SetUp();
    timing_.health_pass = 20ms;
    timing_.health_timeout = 300ms;
    // The children end through the monitor's immediate exit while their peer still holds
    // finished, unjoined connection threads of its own; ThreadSanitizer would take those for
    // leaks and change the exit status. Races are still reported.
    const char* options = std::getenv("TSAN_OPTIONS");
    saved_tsan_options_ = options ? std::optional<std::string>(options) : std::nullopt;
    std::string quiet = saved_tsan_options_.value_or("");
    ::setenv("TSAN_OPTIONS", (quiet + (quiet.empty() ? "" : ":") + "report_thread_leaks=0").c_str(),
             1);
  }

  void TearDown() override {
    if (saved_tsan_options_) {
      ::setenv("TSAN_OPTIONS", saved_tsan_options_->c_str(), 1);
    } else {
      ::unsetenv("TSAN_OPTIONS");
    }
    Supervision::TearDown();
  }

  LoopThread monitor() {
    return LoopThread([this](std::stop_token stop) { _health_monitor(manager_, timing_, stop); });
  }

  SupervisionTiming timing_;
  std::optional<std::string> saved_tsan_options_;
};

constexpr const char* kGiveUpLine = "Marvessa unreachable for 60s — exiting\n";

struct HealthCase {
  const char* name;
  std::vector<PeerReply> script;
  bool gives_up;
};
void PrintTo(const HealthCase& value, std::ostream* out) {
  *out << value.name;
}

class HealthMonitorScript : public HealthMonitor,
                            public ::testing::WithParamInterface<HealthCase> {};

TEST_P(HealthMonitorScript, GivesUpOnlyAfterSixMissesThatFollowASuccess) {
  const HealthCase& scenario = GetParam();
  write_pidfile();
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Peer peer;
        serve_script(peer, scenario.script);
        start_with(0, peer.base_url());  // idle: the monitor probes all the same
        LoopThread probes = monitor();
        // Every scripted reply and a few of the last one, then no more waiting.
        bool served = peer.wait_for_request(scenario.script.size() + 8, 10s).has_value();
        std::_Exit(served ? kStillRunning : kChildCheckFailed);
      },
      ::testing::ExitedWithCode(scenario.gives_up ? 0 : kStillRunning),
      scenario.gives_up ? kGiveUpLine : "");
  EXPECT_EQ(fs::exists(PID_PATH), !scenario.gives_up);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HealthMonitorScript,
    ::testing::Values(
        HealthCase{"never_answered", runs({{1, reply(503)}}), false},
        HealthCase{"success_then_500", runs({{1, reply(200)}, {1, reply(500)}}), true},
        HealthCase{"success_then_404", runs({{1, reply(200)}, {1, reply(404)}}), true},
        HealthCase{"success_then_time_outs", runs({{1, reply(200)}, {1, hang()}}), true},
        HealthCase{"no_content_is_a_success", runs({{1, reply(204)}, {1, reply(500)}}), true},
        HealthCase{"body_not_json_is_a_success",
                   runs({{1, reply(200, "<html>up")}, {1, reply(500)}}), true},
        HealthCase{"five_misses_success_five_misses",
                   runs({{1, reply(200)},
                         {5, reply(500)},
                         {1, reply(200)},
                         {5, reply(500)},
                         {1, reply(200)}}),
                   false},
        HealthCase{"six_misses_after_a_reset",
                   runs({{1, reply(200)}, {5, reply(500)}, {1, reply(200)}, {1, reply(500)}}),
                   true},
        HealthCase{"misses_before_the_first_success_are_forgotten",
                   runs({{8, reply(500)}, {1, reply(200)}, {5, reply(500)}, {1, reply(200)}}),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HealthMonitor, ConnectionsRefusedAfterASuccessAreMisses) {
  write_pidfile();
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Peer peer;
        serve_script(peer, runs({{1, reply(200)}}));
        start_with(0, peer.base_url());
        LoopThread probes = monitor();
        // A second probe means the first one has had its answer.
        if (!peer.wait_for_request(1, 10s)) std::_Exit(kChildCheckFailed);
        peer.stop();
        std::this_thread::sleep_for(10s);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(0), kGiveUpLine);
  EXPECT_FALSE(fs::exists(PID_PATH));
}

struct ProbeUrlCase {
  const char* name;
  std::string prefix;  // before the peer's base URL in the key map's "server"
  std::string suffix;  // after it
  const char* path;    // where the probe arrives
};
void PrintTo(const ProbeUrlCase& value, std::ostream* out) {
  *out << value.name;
}

class HealthMonitorUrl : public HealthMonitor,
                         public ::testing::WithParamInterface<ProbeUrlCase> {};

// The probe's URL is prepared as an action's and the list's are: white space around it
// stripped, the fragment cut. A probe refused before it is sent would never count a first
// answer, and the daemon would never end once Marvessa has gone.
TEST_P(HealthMonitorUrl, IsPreparedAsEveryRequestIs) {
  const ProbeUrlCase& c = GetParam();
  write_pidfile();
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Peer peer;
        auto served = std::make_shared<std::atomic<int>>(0);
        peer.on("GET", c.path, [served](const test::PeerRequest&) {
          return reply(served->fetch_add(1) == 0 ? 200 : 500);
        });
        start_with(0, c.prefix + peer.base_url() + c.suffix);
        LoopThread probes = monitor();
        std::this_thread::sleep_for(10s);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(0), kGiveUpLine);
  EXPECT_FALSE(fs::exists(PID_PATH));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HealthMonitorUrl,
    ::testing::Values(ProbeUrlCase{"leading_blanks", "  ", "", "/api/health"},
                      // Escaped: the text goes into the key map's JSON as it is.
                      ProbeUrlCase{"leading_line_break_and_tab", "\\n\\t", "", "/api/health"},
                      ProbeUrlCase{"leading_no_break_space", "\u00a0", "", "/api/health"},
                      ProbeUrlCase{"fragment", "", "#top", "/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HealthMonitor, FollowsTheBaseUrlOfTheLatestKeymap) {
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Peer answering;
        Peer failing;
        serve_script(answering, runs({{1, reply(200)}}));
        serve_script(failing, runs({{1, reply(500)}}));
        start_with(0, answering.base_url());
        LoopThread probes = monitor();
        if (!answering.wait_for_request(1, 10s)) std::_Exit(kChildCheckFailed);
        put_keymap(keymap_with(0, failing.base_url()));
        if (!manager_.reload()) std::_Exit(kChildCheckFailed);
        std::this_thread::sleep_for(10s);
        std::_Exit(kStillRunning);
      },
      ::testing::ExitedWithCode(0), kGiveUpLine);
}

}  // namespace
}  // namespace pelloro
