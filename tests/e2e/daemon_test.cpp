// The daemon as a user runs it: start-up, its report lines, key presses, the permission gate,
// the pid file and its endings by signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/support/daemon_harness.h"

namespace pelloro::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using Stream = BundleRun::Stream;
using namespace std::chrono_literals;

// A failed send is recorded, yet the wait still runs, so the caller compares whatever exit came
// within 10 s.
std::optional<BundleRun::Exit> end_with(DaemonRun& run, int signal) {
  EXPECT_TRUE(run.bundle().send_signal(signal));
  return run.bundle().wait_exit(10s);
}

TEST(DaemonStart, PrintsTheTableInCodePointOrderThenListens) {
  DaemonRun run;
  // "a+" is no valid hotkey and 5 is no action; the six remaining bindings are usable.
  run.write_bindings(R"({"b": "x.b", "a": "x.a", "A": "x.A", "<ctrl>+a": "x.ctrl",
                         "<f10>": "x.f10", "<f1>": "x.f1", "a+": "x.bad", "n": 5})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  // Code point order: '<' comes before 'A', which comes before 'a'. "<f10>" precedes "<f1>"
  // because '0' sorts before '>'. Skip lines take their key's place in the same order.
  EXPECT_THAT(run.out(),
              ElementsAre("  <ctrl>+a  ->  x.ctrl", "  <f10>  ->  x.f10", "  <f1>  ->  x.f1",
                          "  A  ->  x.A", "  a  ->  x.a", "Skipping a+ — invalid hotkey: a+",
                          "  b  ->  x.b", "Skipping n — no action", listening(run, 6), READY));
  // Already granted: no request is recorded and no settings opener starts.
  EXPECT_EQ(run.requests(), std::nullopt);
  EXPECT_THAT(run.started_settings(), IsEmpty());

  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
  // SIGTERM adds no line to the ten printed before it.
  EXPECT_THAT(run.out(), SizeIs(10));
  EXPECT_THAT(run.err(), IsEmpty());
  // A clean exit removes the pid file.
  EXPECT_EQ(run.pid_file(), std::nullopt);
}

TEST(DaemonStart, PidFileHoldsTheBareProcessIdOverAnyOldContent) {
  DaemonRun run;
  run.write_bindings(R"({"<f5>": "x"})");
  std::filesystem::path pid_path = run.bundle().path("daemon.pid");
  { std::ofstream(pid_path) << "4242\nstale\n"; }
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  std::optional<std::string> pid = run.pid_file();
  ASSERT_TRUE(pid.has_value());
  // regex_match covers the whole text: digits only, no leading zero, no newline.
  EXPECT_TRUE(std::regex_match(*pid, std::regex("[1-9][0-9]*"))) << *pid;
  // The same process made the tap.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(run.session() + "/taps")) {
    // Tap sockets are named with their process id and a dash first, which ties the tap to the pid
    // in the file.
    found = found || entry.path().filename().string().starts_with(*pid + "-");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
  EXPECT_FALSE(std::filesystem::exists(pid_path));
}

TEST(DaemonStart, IdleWhenNoBindingIsUsableAndIgnoresOtherArguments) {
  // Without Input Monitoring: an idle start never runs the gate.
  DaemonRun run({.input_monitoring = false, .accessibility = false});
  // A null action and a list action are both skipped, and m prints before n in key order.
  run.write_bindings(R"({"n": null, "m": ["action"]})");
  run.start({"--verbose", "list"});
  ASSERT_TRUE(run.wait_line(READY));
  EXPECT_THAT(run.out(), ElementsAre("Skipping m — no action", "Skipping n — no action",
                                     listening(run, 0), READY));
  EXPECT_EQ(run.requests(), std::nullopt);
  EXPECT_THAT(run.started_settings(), IsEmpty());
  EXPECT_TRUE(run.pid_file().has_value());
  // Waiting for the main loop puts SIGINT there, where it ends with status 0 as in the
  // DaemonSignal table.
  ASSERT_TRUE(run.wait_main_loop());
  EXPECT_EQ(end_with(run, SIGINT), exited(0));
  EXPECT_THAT(run.err(), IsEmpty());
}

// No bindings file is written, so the daemon stops at the unreadable keymap.
TEST(DaemonStart, WithoutKeymapEndsWithStatusOneAfterTheReloadLine) {
  DaemonRun run;
  run.start();
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(1));
  std::vector<std::string> out = run.out();
  ASSERT_THAT(out, SizeIs(1));
  EXPECT_THAT(out[0], StartsWith(UNREADABLE));
  EXPECT_THAT(run.err(), IsEmpty());
  EXPECT_EQ(run.pid_file(), std::nullopt);
}

// A FIFO in the library's place would hold the loader until someone writes to it; it is no
// library, so the backend is unavailable as when the file is missing.
class DaemonWithoutBackend : public ::testing::TestWithParam<bool> {
 protected:
  // A static helper whose ASSERTs only return from itself, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  static void break_backend(DaemonRun& run) {
    const std::string backend =
        run.bundle().dir() + "/Pelloro.app/Contents/Frameworks/libpelloro-hotkeys.so";
    ASSERT_TRUE(std::filesystem::remove(backend));
    // With the parameter true a FIFO takes the library's place; with false the library is simply
    // gone.
    if (GetParam()) {
      ASSERT_EQ(::mkfifo(backend.c_str(), 0600), 0);
    }
  }
};

TEST_P(DaemonWithoutBackend, ListsActionsButTheDaemonEndsWithStatusOne) {
  {
    DaemonRun list;
    ASSERT_NO_FATAL_FAILURE(break_backend(list));
    list.peer().on("GET", "/api/actions",
                   Peer::json(R"({"actions": [{"id": "transport.play", "label": "Play"}]})"));
    list.write_bindings("{}");
    // Listing actions needs only the peer, so it succeeds with status 0 without the backend.
    list.start({"--list"});
    EXPECT_EQ(list.bundle().wait_exit(10s), exited(0));
    EXPECT_THAT(list.out(), ElementsAre("transport.play                       Play"));
  }
  DaemonRun run;
  ASSERT_NO_FATAL_FAILURE(break_backend(run));
  run.write_bindings(R"({"a": "x.a"})");
  run.start();
  // A normal start needs the backend and ends with status 1 after one line naming it.
  EXPECT_EQ(run.bundle().wait_exit(10s), exited(1));
  std::vector<std::string> out = run.out();
  ASSERT_THAT(out, SizeIs(1));
  EXPECT_THAT(out[0], StartsWith("The hotkey backend is required: libpelloro-hotkeys.so"));
  EXPECT_THAT(run.err(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Daemon, DaemonWithoutBackend, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the instances after the backend's state.
                           return info.param ? "FifoInItsPlace" : "Missing";
                         });

// ---- key presses ---------------------------------------------------------------------------

TEST(DaemonKeys, ChordSendsTheBoundActionAndPrintsTheOutcome) {
  DaemonRun run;
  run.write_bindings(
      R"({"<ctrl>+<alt>+p": {"action": "transport.play", "params": {"fade": 0.5, "to": "é"}}})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  EXPECT_EQ(run.press("ctrl+alt+p"), 1u);
  ASSERT_TRUE(run.wait_line("OK   transport.play -> done"));

  std::vector<PeerRequest> actions;
  for (const PeerRequest& request : run.peer().requests()) {
    // Only action requests are counted; other requests to the peer are left out.
    if (request.path.starts_with("/api/actions/")) actions.push_back(request);
  }
  ASSERT_THAT(actions, SizeIs(1));
  EXPECT_EQ(actions[0].method, "POST");
  EXPECT_EQ(actions[0].target, "/api/actions/transport.play");
  EXPECT_EQ(actions[0].header("Content-Type"), "application/json");
  EXPECT_EQ(actions[0].body,
            R"({"params": {"fade": 0.5, "to": "\u00e9"}, "source": "key:<ctrl>+<alt>+p"})");
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
}

TEST(DaemonKeys, PageBindingOpensTheBrowserAndSendsNothing) {
  DaemonRun run;
  run.write_bindings(R"({"<f13>": {"action": "mixer.open", "open_ui": true}})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  ASSERT_TRUE(run.wait_for_tap());
  // An open_ui binding goes through the browser opener to the peer's base URL plus "/ui#" and the
  // action id.
  run.press("f13");
  ASSERT_TRUE(run.wait_opened(1));
  EXPECT_THAT(run.opened_urls(), ElementsAre(run.peer().base_url() + "/ui#mixer.open"));
  for (const PeerRequest& request : run.peer().requests()) {
    EXPECT_FALSE(request.path.starts_with("/api/actions/")) << request.path;
  }
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
  // The page binding prints no outcome line, so the output is only the table and start-up lines.
  EXPECT_THAT(run.out(), ElementsAre("  <f13>  ->  mixer.open", listening(run, 1), READY));
}

// ---- the permission gate ----------------------------------------------------------------------

TEST(DaemonGate, GrantedDuringTheWaitStartsTheHotkeys) {
  DaemonRun run({.input_monitoring = false, .accessibility = false});
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(WAITING));
  std::optional<std::string> pid = run.pid_file();
  ASSERT_TRUE(pid.has_value());
  // The gate records one request line carrying the daemon's own pid from the pid file.
  EXPECT_EQ(run.requests(), "listen-event-access " + *pid + "\n");
  ASSERT_TRUE(run.wait_settings(1));
  EXPECT_THAT(run.started_settings(), ElementsAre(SETTINGS));

  // Granted during the wait, the gate goes on to GRANTED, the accessibility NOTE, listening and
  // READY.
  run.set_input_monitoring(true);
  ASSERT_TRUE(run.wait_line(READY, 10s));
  EXPECT_THAT(run.out(),
              ElementsAre("  <f5>  ->  x.five", WAITING, GRANTED, NOTE, listening(run, 1), READY));
  // The hotkeys work once the wait is over.
  ASSERT_TRUE(run.wait_for_tap());
  run.press("f5");
  ASSERT_TRUE(run.wait_line("OK   x.five -> done"));
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
  // Accessibility was never granted, so the not-trusted report is the one stderr line.
  EXPECT_THAT(run.err(), ElementsAre(NOT_TRUSTED));
}

// Nobody reads a FIFO at the request record: opening it for writing would hold the gate
// before its waiting line. The record fails and the wait goes on as usual.
TEST(DaemonGate, ARequestRecordThatIsNoFileDoesNotHoldTheWait) {
  // Accessibility is granted, so no NOTE line is expected after GRANTED.
  DaemonRun run({.input_monitoring = false, .accessibility = true});
  const std::string requests = run.session() + "/requests";
  ASSERT_EQ(::mkfifo(requests.c_str(), 0600), 0);
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(WAITING));
  ASSERT_TRUE(run.wait_settings(1));
  EXPECT_THAT(run.started_settings(), ElementsAre(SETTINGS));
  run.set_input_monitoring(true);
  ASSERT_TRUE(run.wait_line(READY, 10s));
  EXPECT_THAT(run.out(),
              ElementsAre("  <f5>  ->  x.five", WAITING, GRANTED, listening(run, 1), READY));
  struct stat info {};
  ASSERT_EQ(::lstat(requests.c_str(), &info), 0);
  // The FIFO is still in place: the daemon neither wrote to it nor replaced it.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
}

TEST(DaemonGate, AlreadyGrantedPrintsOnlyTheAccessibilityNote) {
  // Only accessibility is missing: the note prints, but no request is made and no settings opener
  // starts.
  DaemonRun run({.input_monitoring = true, .accessibility = false});
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  ASSERT_TRUE(run.wait_line(READY));
  EXPECT_THAT(run.out(), ElementsAre("  <f5>  ->  x.five", NOTE, listening(run, 1), READY));
  EXPECT_EQ(run.requests(), std::nullopt);
  EXPECT_THAT(run.started_settings(), IsEmpty());
  EXPECT_EQ(end_with(run, SIGTERM), exited(0));
}

// ---- signals in each phase ----------------------------------------------------------------------

struct SignalCase {
  const char* name;
  bool in_permission_wait;  // else in the main loop
  int signal;
  int status;
  // Whether the pid file is still there after the exit.
  bool pid_file_kept;
  bool reported_on_stderr;
};

class DaemonSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DaemonSignal, EndsWithItsStatus) {
  const SignalCase& c = GetParam();
  // Withholding Input Monitoring holds the daemon in the permission wait; granting it lets it
  // reach the main loop.
  DaemonRun run({.input_monitoring = !c.in_permission_wait, .accessibility = true});
  run.write_bindings(R"({"<f5>": "x.five"})");
  run.start();
  const std::string last = c.in_permission_wait ? WAITING : READY;
  ASSERT_TRUE(run.wait_line(last));
  if (!c.in_permission_wait) {
    ASSERT_TRUE(run.wait_main_loop());
  }
  // The count before the signal, to show the signal adds no line and the phase's line stays last.
  const std::size_t printed = run.out().size();

  EXPECT_EQ(end_with(run, c.signal), exited(c.status));
  EXPECT_THAT(run.out(), SizeIs(printed));
  EXPECT_EQ(run.out().back(), last);
  EXPECT_EQ(run.pid_file().has_value(), c.pid_file_kept);
  EXPECT_EQ(run.err().empty(), !c.reported_on_stderr) << ::testing::PrintToString(run.err());
}

// Only SIGINT during the permission wait differs: status 130, which is 128 plus SIGINT's number 2,
// with the pid file kept and a report on stderr. Every other case exits 0 with the pid file
// removed and stderr empty.
INSTANTIATE_TEST_SUITE_P(
    Daemon, DaemonSignal,
    ::testing::Values(SignalCase{"TermDuringPermissionWait", true, SIGTERM, 0, false, false},
                      SignalCase{"IntDuringPermissionWait", true, SIGINT, 130, true, true},
                      SignalCase{"TermInMainLoop", false, SIGTERM, 0, false, false},
                      SignalCase{"IntInMainLoop", false, SIGINT, 0, false, false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pelloro::test
