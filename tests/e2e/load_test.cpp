// The daemon under load, as a real process on loopback: a chord pressed a thousand times in one
// second, a key map of ten thousand bindings, a key map rewritten a hundred times while the
// daemon watches it, replies that never end and requests that a peer holds. Each test is
// bounded in time and runs beside the others (ctest -j).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon_harness.h"
#include "tests/support/proc_stats.h"
#include "tools/post/keyboard.h"
#include "tools/post/post.h"

namespace pelloro::test {
namespace {

using ::testing::IsEmpty;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stream = BundleRun::Stream;

// AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer shadows every byte:
// under either, the daemon's resident size says nothing about its own use of memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A number from the "Name:   value" line `name` of /proc/<pid>/status, or nothing.
std::optional<long> proc_status_value(const std::string& pid, const std::string& name) {
  return status_value("/proc/" + pid + "/status", name);
}

// Polls the daemon's thread count until it is at most `count`; false when `timeout` passes.
bool threads_settle_to(const std::string& pid, long count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<long> threads = proc_status_value(pid, "Threads");
    if (threads && *threads <= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The lines other than `expected`, one per line: what went wrong when a count falls short.
std::string other_lines(const std::vector<std::string>& lines, const std::string& expected) {
  std::string others;
  for (const std::string& line : lines) {
    if (line != expected) others += line + "\n";
  }
  return others;
}

// The line numbers of `line` on standard output, waiting until `count` of them have come.
// Fewer when `timeout` passes first.
std::vector<std::size_t> wait_for_lines(DaemonRun& run, const std::string& line, std::size_t count,
                                        std::chrono::milliseconds timeout) {
  std::vector<std::size_t> found;
  const auto deadline = Clock::now() + timeout;
  std::size_t from = 0;
  while (found.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    std::optional<std::size_t> at = run.bundle().wait_for_line(Stream::out, line, left, from);
    if (!at) break;
    found.push_back(*at);
    from = *at + 1;
  }
  return found;
}

// A daemon's figures when it is idle: in its main loop with its listener's tap in place, so
// with every thread that it keeps for good (the supervision threads start before the last
// start-up line) and none of those it makes for an action.
struct Idle {
  std::string pid;
  long threads = 0;
  long rss_kib = 0;
};

// Waits until the started `run` is idle and takes its figures.
void settle_idle(DaemonRun& run, Idle& idle) {
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  ASSERT_TRUE(run.wait_main_loop());
  idle.pid = std::to_string(run.bundle().pid());
  const std::optional<long> threads = proc_status_value(idle.pid, "Threads");
  const std::optional<long> rss = proc_status_value(idle.pid, "VmRSS");
  ASSERT_TRUE(threads && rss);
  idle.threads = *threads;
  idle.rss_kib = *rss;
}

// Starts `run` with `bindings`, then as settle_idle.
void start_idle(DaemonRun& run, const std::string& bindings, Idle& idle) {
  run.write_bindings(bindings);
  run.start();
  settle_idle(run, idle);
}

TEST(Load, ThousandActivationsInOneSecondGiveAThousandRequestsAndLines) {
  constexpr std::size_t kPresses = 1000;
  DaemonRun run;
  Idle idle;
  ASSERT_NO_FATAL_FAILURE(
      start_idle(run, R"({"<f5>": {"action": "x.five", "params": {"n": 1}}})", idle));

  // One key down and up per millisecond.
  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  const auto began = Clock::now();
  for (std::size_t press = 0; press < kPresses; ++press) {
    std::this_thread::sleep_until(began + press * 1ms);
    ASSERT_EQ(post::post_events(run.session(), stroke), 1u) << "press " << press;
  }
  const auto posting = Clock::now() - began;
  RecordProperty(
      "posting_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(posting).count()));
  // The listener keeps taking events while it starts a thousand senders: posting is never
  // held up for long (the bound is loose: a loaded machine may be several times slower).
  if (!kSanitized) {
    EXPECT_LT(posting, 15s);
  }

  const std::string ok = "OK   x.five -> done";
  // Sanitized peers and daemons on a loaded machine take far longer; this bounds a hang only.
  EXPECT_EQ(wait_for_lines(run, ok, kPresses, kSanitized ? 200s : 90s).size(), kPresses)
      << other_lines(run.out(), ok) << other_lines(run.err(), "");
  std::vector<PeerRequest> actions;
  for (const PeerRequest& request : run.peer().requests()) {
    if (request.method == "POST") actions.push_back(request);
  }
  ASSERT_EQ(actions.size(), kPresses);
  for (const PeerRequest& request : actions) {
    ASSERT_EQ(request.target, "/api/actions/x.five");
    ASSERT_EQ(request.body, R"({"params": {"n": 1}, "source": "key:<f5>"})");
  }

  // Every sender thread ends, and the memory they used goes back.
  EXPECT_TRUE(threads_settle_to(idle.pid, idle.threads, 10s))
      << proc_status_value(idle.pid, "Threads").value_or(-1) << " threads, " << idle.threads
      << " when idle";
  const std::optional<long> after_rss = proc_status_value(idle.pid, "VmRSS");
  ASSERT_TRUE(after_rss.has_value());
  RecordProperty("idle_rss_kib", static_cast<int>(idle.rss_kib));
  RecordProperty("after_rss_kib", static_cast<int>(*after_rss));
  RecordProperty("peak_rss_kib",
                 static_cast<int>(proc_status_value(idle.pid, "VmHWM").value_or(0)));
  if (!kSanitized) {
    EXPECT_LE(*after_rss, idle.rss_kib + 16 * 1024) << "kiB, idle " << idle.rss_kib;
  }

  std::this_thread::sleep_for(500ms);  // no line beyond one per press
  std::vector<std::string> out = run.out();
  EXPECT_EQ(count_of(out, ok), kPresses);
  EXPECT_EQ(out.size(), 3 + kPresses);
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

// Ten thousand distinct hotkeys that no keyboard sends (Control with key codes beyond any key)
// beside one real chord.
std::string many_bindings(std::size_t count) {
  std::string text = R"({"<ctrl>+<alt>+p": "x.play")";
  for (std::size_t i = 1; i < count; ++i) {
    text += ", \"<ctrl>+<" + std::to_string(100000 + i) + ">\": \"x.filler\"";
  }
  return text + "}";
}

TEST(Load, TenThousandBindingsRegisterAndAChordStillFires) {
  constexpr int kBindings = 10000;
  DaemonRun run;
  run.write_bindings(many_bindings(kBindings));
  run.start();
  ASSERT_TRUE(run.wait_line(READY, 60s));
  std::vector<std::string> out = run.out();
  ASSERT_EQ(out.size(), kBindings + 2u);
  EXPECT_EQ(out[0], "  <ctrl>+<100001>  ->  x.filler");
  EXPECT_EQ(out[kBindings - 1], "  <ctrl>+<alt>+p  ->  x.play");
  EXPECT_EQ(out[kBindings], listening(run, kBindings));

  ASSERT_TRUE(run.wait_for_tap());
  EXPECT_EQ(run.press("ctrl+alt+p"), 1u);
  ASSERT_TRUE(run.wait_line("OK   x.play -> done", 10s, kBindings));
  std::vector<PeerRequest> actions;
  for (const PeerRequest& request : run.peer().requests()) {
    if (request.method == "POST") actions.push_back(request);
  }
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].target, "/api/actions/x.play");

  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

TEST(Load, ReloadFromAHugeKeymapToASmallOneGivesTheMemoryBack) {
  constexpr int kBindings = 100000;
  // A daemon with one binding, for its idle resident size.
  Idle small;
  {
    DaemonRun run;
    ASSERT_NO_FATAL_FAILURE(start_idle(run, R"({"<f5>": "x.five"})", small));
    run.bundle().send_signal(SIGTERM);
    run.bundle().wait_exit(10s);
  }
  const long idle_rss = small.rss_kib;
  DaemonRun run;
  run.write_bindings(many_bindings(kBindings));
  run.start();
  ASSERT_TRUE(run.wait_line(READY, 240s));
  std::optional<std::string> pid = run.pid_file();
  ASSERT_TRUE(pid.has_value());
  const std::optional<long> large_rss = proc_status_value(*pid, "VmRSS");
  const std::size_t started = run.out().size();
  run.write_bindings(R"({"<f5>": "x.five"})");
  ASSERT_TRUE(run.wait_line(reloaded(run, 1), 240s, started));
  // The reload's clean-up comes after its line, and takes longer on a loaded machine: wait
  // for the memory to come back rather than guess how long that takes.
  std::optional<long> after_rss = proc_status_value(*pid, "VmRSS");
  for (auto deadline = Clock::now() + 30s;
       !kSanitized && after_rss && *after_rss > idle_rss + 16 * 1024 && Clock::now() < deadline;
       after_rss = proc_status_value(*pid, "VmRSS")) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(large_rss && after_rss);
  RecordProperty("idle_rss_kib", static_cast<int>(idle_rss));
  RecordProperty("large_rss_kib", static_cast<int>(*large_rss));
  RecordProperty("after_rss_kib", static_cast<int>(*after_rss));
  if (!kSanitized) {
    EXPECT_LE(*after_rss, idle_rss + 16 * 1024) << "kiB, idle " << idle_rss;
  }
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

TEST(Load, HundredRewritesInTenSecondsReloadOnceAfterTheBurst) {
  DaemonRun run;
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  const std::size_t started = run.out().size();

  // Every 100 ms a different key map, the last one binding F6 alone.
  Clock::time_point last_save;
  for (int save = 1; save <= 100; ++save) {
    std::this_thread::sleep_for(100ms);
    run.write_bindings(save == 100 ? R"({"<f6>": "x.six"})"
                                   : R"({"<f5>": "x.five", "<f)" + std::to_string(7 + save % 5) +
                                         R"(>": "x.burst"})");
    last_save = Clock::now();
    ASSERT_EQ(count_of(run.out(), CHANGED), 0u)
        << "reloaded in the middle of the burst, save " << save;
  }
  std::optional<std::size_t> changed = run.bundle().wait_for_line(Stream::out, CHANGED, 10s);
  ASSERT_TRUE(changed.has_value());
  const auto seen = Clock::now();
  EXPECT_GE(seen - last_save, 2000ms);
  ASSERT_TRUE(run.wait_line(reloaded(run, 1), 10s, *changed));

  // The key map of the last save is the one in force.
  ASSERT_TRUE(run.wait_for_tap());
  run.press("f6");
  ASSERT_TRUE(run.wait_line("OK   x.six -> done", 10s));
  std::this_thread::sleep_for(3s);  // no second reload
  std::vector<std::string> out = run.out();
  EXPECT_EQ(std::vector<std::string>(out.begin() + static_cast<std::ptrdiff_t>(started), out.end()),
            (std::vector<std::string>{CHANGED, "  <f6>  ->  x.six", reloaded(run, 1),
                                      "OK   x.six -> done"}));
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

TEST(Load, EndlessRepliesEachEndWithTheirErrLineAndMemoryStaysBounded) {
  constexpr std::size_t kReplies = 25;
  DaemonRun run;
  PeerReply endless = Peer::json("");
  endless.endless = true;
  run.peer().on("POST", "/api/actions/x.flood", endless);
  Idle idle;
  ASSERT_NO_FATAL_FAILURE(start_idle(run, R"({"<f5>": "x.flood"})", idle));

  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  for (std::size_t press = 0; press < kReplies; ++press) {
    ASSERT_EQ(post::post_events(run.session(), stroke), 1u) << "press " << press;
  }
  const auto is_err = [](const std::string& line) { return line.starts_with("ERR  x.flood -> "); };
  std::size_t from = 0;
  for (std::size_t ended = 0; ended < kReplies; ++ended) {
    std::optional<std::size_t> at = run.bundle().wait_for_line(Stream::out, is_err, 240s, from);
    ASSERT_TRUE(at) << ended << " of " << kReplies << " ERR lines";
    from = *at + 1;
  }
  EXPECT_TRUE(threads_settle_to(idle.pid, idle.threads, 10s));
  const std::optional<long> peak_rss = proc_status_value(idle.pid, "VmHWM");
  const std::optional<long> after_rss = proc_status_value(idle.pid, "VmRSS");
  ASSERT_TRUE(peak_rss && after_rss);
  RecordProperty("idle_rss_kib", static_cast<int>(idle.rss_kib));
  RecordProperty("peak_rss_kib", static_cast<int>(*peak_rss));
  RecordProperty("after_rss_kib", static_cast<int>(*after_rss));
  if (!kSanitized) {
    EXPECT_LT(*peak_rss, 256 * 1024) << "kiB";
    EXPECT_LE(*after_rss, idle.rss_kib + 16 * 1024) << "kiB, idle " << idle.rss_kib;
  }

  std::vector<std::string> out = run.out();
  std::vector<std::string> errs;
  std::copy_if(out.begin(), out.end(), std::back_inserter(errs), is_err);
  EXPECT_EQ(errs.size(), kReplies);
  EXPECT_THAT(errs, ::testing::Each(::testing::AnyOf(
                        std::string("ERR  x.flood -> reply body larger than 64 MiB") + ERR_END,
                        std::string("ERR  x.flood -> reply bodies under way would hold more "
                                    "than 128 MiB") +
                            ERR_END)));
  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

std::size_t open_descriptors(const std::string& pid) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The soft and hard limits on open files of process `pid`, from /proc/<pid>/limits.
std::optional<std::pair<std::string, std::string>> open_file_limits(const std::string& pid) {
  std::ifstream limits("/proc/" + pid + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return std::make_pair(soft, hard);
  }
  return std::nullopt;
}

// Started with the common soft limit of 1024 open files, the daemon raises it to the hard
// limit; 400 requests held by a slow peer take one descriptor each, and a new action and a
// reload still work beside them.
TEST(Load, HeldRequestsTakeOneDescriptorEachAndLeaveRoomForMore) {
  constexpr std::size_t kHeld = 400;
  DaemonRun run;
  PeerReply hang;
  hang.hang = true;
  run.peer().on("POST", "/api/actions/x.held", hang);
  run.write_bindings(R"({"<f5>": "x.held", "<f6>": "x.six"})");
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1024) {
    GTEST_SKIP() << "the hard limit on open files is " << own.rlim_max;
  }
  {
    // Only the daemon starts with the low soft limit; this process gets its own back at once.
    rlimit low = own;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    run.start();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  Idle idle;
  ASSERT_NO_FATAL_FAILURE(settle_idle(run, idle));
  const auto limits = open_file_limits(idle.pid);
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->first, limits->second) << "soft limit not raised to the hard one";
  const std::size_t idle_descriptors = open_descriptors(idle.pid);

  post::Keyboard keyboard;
  const std::vector<platform::KeyEvent> stroke = keyboard.tap("f5");
  for (std::size_t press = 0; press < kHeld; ++press) {
    ASSERT_EQ(post::post_events(run.session(), stroke), 1u) << "press " << press;
  }
  ASSERT_TRUE(run.peer().wait_for_request(kHeld - 1, 120s));
  // Each held request's connection, the HTTP client's few shared descriptors, and some
  // slack for a health probe under way.
  EXPECT_LE(open_descriptors(idle.pid), idle_descriptors + kHeld + 8)
      << idle_descriptors << " when idle";

  run.press("f6");
  EXPECT_TRUE(run.wait_line("OK   x.six -> done", 30s));
  run.write_bindings(R"({"<f6>": "x.six"})");
  EXPECT_TRUE(run.wait_line(reloaded(run, 1), 30s));
  // Nothing went wrong for want of descriptors. A held request may only have reached its
  // time-out, when the machine is slow enough for the steps above to take 35 s.
  std::vector<std::string> out = run.out();
  const std::string timed_out =
      std::string("ERR  x.held -> Timeout was reached: no data for 35000 ms") + ERR_END;
  out.erase(std::remove(out.begin(), out.end(), timed_out), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"  <f5>  ->  x.held", "  <f6>  ->  x.six",
                                           listening(run, 2), READY, "OK   x.six -> done", CHANGED,
                                           "  <f6>  ->  x.six", reloaded(run, 1)}));

  ASSERT_TRUE(run.bundle().send_signal(SIGTERM));
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

}  // namespace
}  // namespace pelloro::test
