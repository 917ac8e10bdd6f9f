// The hotkey manager: the table build and the reload transitions, against a scripted backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon.h"
#include "platform/fake/fake_platform.h"
#include "platform/session/scratch_folder.h"
#include "tests/support/stdout_capture.h"

namespace pelloro {
namespace {

using test::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The gate prints this line when the session is untrusted. The transitions expect it only when a
// reload goes from no listener to a started one, between the build and the start. A replacement
// (trusted = false in ReplaceBuildsTheNewBeforeStoppingTheOldAndSkipsTheGate) prints no such line.
const char* const NOTE =
    "Note: Accessibility is not granted to the parent app — the hotkey listener may warn "
    "\"This process is not trusted!\", which is harmless when Input Monitoring is granted.";
// Only the beginning of the backend line is fixed. The rest quotes paths::DIR (see
// BackendLineQuotesTheFolder), so other tests match it with StartsWith or with the trailing "*" of
// expect_lines.
const char* const BACKEND_LINE_START = "The hotkey backend is required: libpelloro-hotkeys.so";

// A listener that runs no thread: it prints what is done to it, so that the order of its
// operations shows among the manager's report lines.
class ScriptedListener : public hotkeys::Listener {
 public:
  // The id is the backend's build count, so "[build n]", "[start n]", "[stop n]" and "[join n]" in
  // the captured lines all name the same listener. An empty error string means that step succeeds.
  ScriptedListener(int id, std::string start_error, std::string join_error)
      : id_(id), start_error_(std::move(start_error)), join_error_(std::move(join_error)) {}

  // The line is printed before the throw, so a failed start still shows "[start n]" among the
  // report lines. alive_ then stays false, which is what the StartFailure transitions check on the
  // current listener.
  void start() override {
    std::printf("[start %d]\n", id_);
    if (!start_error_.empty()) throw std::runtime_error(start_error_);
    alive_ = true;
  }
  // Stopping only prints; liveness changes in join alone.
  void stop() override { std::printf("[stop %d]\n", id_); }
  // alive_ is cleared before the throw, so a listener whose join fails counts as dead all the
  // same.
  void join() override {
    std::printf("[join %d]\n", id_);
    alive_ = false;
    if (!join_error_.empty()) throw std::runtime_error(join_error_);
  }
  // alive_ is atomic because the test thread reads it through current() while the reload thread
  // may be setting it in start().
  bool is_alive() const override { return alive_; }
  int id() const { return id_; }

 private:
  int id_;
  std::string start_error_;
  std::string join_error_;
  std::atomic<bool> alive_{false};
};

// The parser knows only the strings it is told are invalid; build() names the hotkeys it got.
class ScriptedBackend : public hotkeys::Backend {
 public:
  // The map goes from a hotkey string to the parser's description, which the manager prints after
  // "invalid hotkey: ". For example {"a+", "a+"} yields "Skipping a+ — invalid hotkey: a+".
  std::optional<std::string> check(const std::string& hotkey) const override {
    auto found = invalid.find(hotkey);
    if (found == invalid.end()) return std::nullopt;
    return found->second;
  }

  // build_error is thrown before the count rises, so a failed construction uses no id and prints
  // no build line. ConstructionFailureKeepsTheListenerButTakesTheServer expects no "[build 2: c]".
  // Each key is added with a leading space, so the table a, b prints "[build 1: a b]".
  std::shared_ptr<hotkeys::Listener> build(const hotkeys::HotkeyTable& table) override {
    if (!build_error.empty()) throw std::runtime_error(build_error);
    std::string names;
    for (const auto& [keys, callback] : table) names += " " + keys;
    // Ids start at 1, which leaves 0 free for "no listener" in listener_id and Transition.
    int id = ++built;
    std::printf("[build %d:%s]\n", id, names.c_str());
    last_table = table;
    return std::make_shared<ScriptedListener>(id, start_error, join_error);
  }

  std::map<std::string, std::string> invalid;
  std::string build_error;  // construction of the next listeners fails with it
  std::string start_error;  // the next listeners fail to start with it
  // These errors are copied into each listener at build time. The death test therefore sets
  // join_error before its first reload, so that listener 1's join fails during the second.
  std::string join_error;   // joining the next listeners fails with it
  int built = 0;
  hotkeys::HotkeyTable last_table;
};

// A null listener maps to 0, matching expected_current for the idle states. The reference
// dynamic_cast throws std::bad_cast for any listener this backend did not build.
int listener_id(const std::shared_ptr<hotkeys::Listener>& listener) {
  if (!listener) return 0;
  return dynamic_cast<ScriptedListener&>(*listener).id();
}

// Each test gets its own scratch folder for the key map and pid file. The scripted backend is
// installed before each test and removed after it.
class HotkeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager reads the key map from this path, so every test writes its own file here.
    KEYMAP_PATH = dir_ + "/keymap.json";
    // The session is trusted by default, so the NOTE line appears only where a transition sets
    // trusted to false.
    session_.set_trusted(true);
    set_hotkey_backend(&backend_);
  }
  // The backend is cleared so that no later test reaches this fixture's backend_ after it is
  // destroyed. This also undoes the tests that installed nullptr themselves.
  void TearDown() override { set_hotkey_backend(nullptr); }

  void write_keymap(const std::string& text) {
    // trunc keeps a shorter second key map from carrying the tail of the first one. The text is
    // written byte for byte.
    std::ofstream(KEYMAP_PATH, std::ios::binary | std::ios::trunc) << text;
  }

  // One reload with its report lines.
  std::vector<std::string> reload(bool expected) {
    StdoutCapture capture;
    EXPECT_EQ(manager_.reload(), expected);
    return capture.lines();
  }

  platform::ScratchFolder folder_;
  // This member must be declared after folder_, since it is initialised from the folder's path.
  const std::string dir_ = folder_.path();
  platform::FakePlatform session_;
  ScriptedBackend backend_;
  // This member must be declared after session_, which it takes.
  HotkeyManager manager_{session_};
};

// ---- _build ------------------------------------------------------------------------------

TEST_F(HotkeyManagerTest, BuildTakesBindingsInCodePointOrderWhateverTheFileOrder) {
  // UTF-16 order would put the astral character before the full-width z.
  write_keymap(R"({"bindings": {"b": "x.b", "a": "x.a", "A": "x.A", "<ctrl>+a": "x.ctrl",
                   "<f10>": "x.f10", "<f1>": "x.f1", "\uff5a": "x.fullwidth",
                   "\ud834\udd1e": "x.clef", "\u00e9": "x.e"}})");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  EXPECT_THAT(capture.lines(),
              ElementsAre("  <ctrl>+a  ->  x.ctrl", "  <f10>  ->  x.f10", "  <f1>  ->  x.f1",
                          "  A  ->  x.A", "  a  ->  x.a", "  b  ->  x.b", "  é  ->  x.e",
                          "  ｚ  ->  x.fullwidth", "  𝄞  ->  x.clef"));
  ASSERT_TRUE(built.table.has_value());
  std::vector<std::string> keys;
  for (const auto& entry : *built.table) keys.push_back(entry.first);
  // The keys are in code point order. For example '<' (0x3C) < 'A' (0x41) < 'a' (0x61) < 'é'
  // (U+00E9) < 'ｚ' (U+FF5A) < '𝄞' (U+1D11E). "<f10>" comes before "<f1>" because '0' (0x30) < '>'
  // (0x3E).
  EXPECT_THAT(keys, ElementsAre("<ctrl>+a", "<f10>", "<f1>", "A", "a", "b", "é", "ｚ", "𝄞"));
  // A key map without "server" gives DEFAULT_SERVER.
  EXPECT_EQ(built.server, DEFAULT_SERVER);
}

TEST_F(HotkeyManagerTest, BuildSkipsBindingsWithoutActionBeforeTestingTheHotkey) {
  // "bad" has an entry in the parser's list but no action, so it is skipped as "no action" without
  // being checked. "a+" has a string action and reaches the parser.
  backend_.invalid = {{"a+", "a+"}, {"bad", "<nope>"}};
  // Non-string actions (null, 3, "", [1, "two"]) are kept and printed as None, 3, an empty text
  // and [1, 'two']. Bindings whose value is not a string and has no "action" member are skipped.
  write_keymap(R"({"server": "http://h:1//", "bindings": {
      "n1": 5, "n2": true, "n3": false, "n4": null, "n5": ["action"], "n6": {"params": {}},
      "bad": {"open_ui": true}, "a+": "x.plus", "k1": {"action": null}, "k2": {"action": 3},
      "k3": {"action": ""}, "k4": {"action": [1, "two"]}}})");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  EXPECT_THAT(
      capture.lines(),
      ElementsAre("Skipping a+ — invalid hotkey: a+", "Skipping bad — no action", "  k1  ->  None",
                  "  k2  ->  3", "  k3  ->  ", "  k4  ->  [1, 'two']", "Skipping n1 — no action",
                  "Skipping n2 — no action", "Skipping n3 — no action", "Skipping n4 — no action",
                  "Skipping n5 — no action", "Skipping n6 — no action"));
  ASSERT_TRUE(built.table.has_value());
  // Four bindings remain, k1 to k4.
  EXPECT_EQ(built.table->size(), 4u);
  EXPECT_EQ(built.server, "http://h:1");
  // _build also stores the server in the manager, not only in Built.
  EXPECT_EQ(manager_.get_server(), "http://h:1");
}

// A missing "bindings" member gives an empty table, not a failure, and prints no line.
TEST_F(HotkeyManagerTest, BuildOfAnEmptyBindingTablePrintsNothing) {
  write_keymap(R"({"server": "http://h:2"})");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  EXPECT_THAT(capture.lines(), IsEmpty());
  ASSERT_TRUE(built.table.has_value());
  EXPECT_TRUE(built.table->empty());
  EXPECT_EQ(built.server, "http://h:2");
}

TEST_F(HotkeyManagerTest, BuildOfAnUnreadableKeymapPrintsOneLineAndKeepsTheServer) {
  write_keymap(R"({"server": "http://first"})");
  {
    StdoutCapture quiet;
    manager_._build();
  }
  write_keymap(R"({"server": "http://second", "bindings": )");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("keymap.json unreadable: "));
  // The prefix must be followed by some description of the parse error.
  EXPECT_GT(lines[0].size(), std::string("keymap.json unreadable: ").size());
  EXPECT_FALSE(built.server.has_value());
  EXPECT_FALSE(built.table.has_value());
  // An unreadable map gives neither table nor server, and the manager keeps the server it had.
  EXPECT_EQ(manager_.get_server(), "http://first");
}

TEST_F(HotkeyManagerTest, BuildWithoutBackendTakesTheServerAndSkipsNothing) {
  set_hotkey_backend(nullptr);
  write_keymap(R"({"server": "http://new/", "bindings": {"a": "x", "n": 5}})");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith(BACKEND_LINE_START));
  EXPECT_EQ(built.server, "http://new");
  EXPECT_FALSE(built.table.has_value());
  EXPECT_EQ(manager_.get_server(), "http://new");
}

// Text from the key map, the parser's descriptions and the folder's name can neither end a
// line early nor reach the terminal as a control.
TEST_F(HotkeyManagerTest, BuildLinesStayOneLineEach) {
  // The parser's description also carries a newline, so escaping must cover it as well as the key.
  backend_.invalid = {{"b\nSkipping c", "bad key\nSkipping d"}};
  write_keymap(R"({"bindings": {
      "a\nOK   forged -> 1": 5, "b\nSkipping c": "x", "c\u001b[2J": "play\u0085"}})");
  StdoutCapture capture;
  manager_._build();
  // A newline shows as \n, ESC (U+001B) as \x1b and U+0085 as \x85, each on the line of its own
  // binding.
  EXPECT_THAT(capture.lines(),
              ElementsAre("Skipping a\\nOK   forged -> 1 — no action",
                          "Skipping b\\nSkipping c — invalid hotkey: bad key\\nSkipping d",
                          "  c\\x1b[2J  ->  play\\x85"));
}

TEST_F(HotkeyManagerTest, ReloadLineShowsTheServerOnOneLine) {
  // An empty bindings object gives a successful reload with 0 hotkeys, and the CR LF in the server
  // is escaped.
  write_keymap(R"({"server": "http://h\r\nOK   x -> y", "bindings": {}})");
  EXPECT_THAT(reload(true),
              ElementsAre("Pelloro listening on 0 hotkeys -> http://h\\r\\nOK   x -> y"));
}

TEST_F(HotkeyManagerTest, BackendLineQuotesTheFolder) {
  set_hotkey_backend(nullptr);
  write_keymap(R"({"bindings": {"a": "x"}})");
  const std::string saved = paths::DIR;
  // paths::DIR is a global, so it is restored before any check. A failing expectation then cannot
  // leave it changed for later tests.
  paths::DIR = "/tmp/new\nline";
  StdoutCapture capture;
  manager_._build();
  std::vector<std::string> lines = capture.lines();
  paths::DIR = saved;
  EXPECT_THAT(lines, ElementsAre("The hotkey backend is required: libpelloro-hotkeys.so is "
                                 "missing from Pelloro.app/Contents/Frameworks or cannot be "
                                 "loaded — reinstall Pelloro in '/tmp/new\\nline' (cmake "
                                 "--install <build folder> --prefix '/tmp/new\\nline', or copy "
                                 "a complete Pelloro.app there)"));
}

TEST_F(HotkeyManagerTest, HotkeyStringsAreUsedUnchanged) {
  // Case is not folded: both bindings stay. "<Ctrl>+A" sorts first because 'C' (0x43) < 'c'
  // (0x63).
  write_keymap(R"({"bindings": {"<Ctrl>+A": "x", "<ctrl>+a": "y"}})");
  StdoutCapture capture;
  HotkeyManager::Built built = manager_._build();
  capture.finish();
  ASSERT_TRUE(built.table.has_value());
  ASSERT_EQ(built.table->size(), 2u);
  EXPECT_EQ((*built.table)[0].first, "<Ctrl>+A");
  EXPECT_EQ((*built.table)[1].first, "<ctrl>+a");
}

// ---- reload: one transition from a known state ---------------------------------------------

struct Transition {
  const char* name;
  const char* first_keymap;   // nullptr: no first reload (the state before the first reload)
  const char* second_keymap;  // nullptr: the file is removed
  // trusted, with_backend and the errors are applied after the first reload, so they shape only
  // the second.
  bool trusted = true;
  bool with_backend = true;
  std::string build_error = {};
  std::string start_error = {};
  bool expected_result = true;
  // The second reload's lines; an entry ending in "*" matches any line with that beginning.
  std::vector<std::string> expected_lines = {};
  int expected_current = 0;  // listener id after the second reload, 0 for none
  // This is checked only when a listener exists after the second reload.
  bool expected_alive = false;
  // The default server holds for transitions whose key maps never name one.
  const char* expected_server = DEFAULT_SERVER;
};

class ReloadTransition : public HotkeyManagerTest,
                         public ::testing::WithParamInterface<Transition> {};

// The sizes are compared with ASSERT first, so the loop below never indexes past either vector.
// For example, "keymap.json unreadable: *" matches that prefix followed by any parse message.
void expect_lines(const std::vector<std::string>& actual,
                  const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_THAT(actual[i], StartsWith(want.substr(0, want.size() - 1))) << "line " << i;
    } else {
      EXPECT_EQ(actual[i], want) << "line " << i;
    }
  }
}

TEST_P(ReloadTransition, GivesTheLinesResultAndListener) {
  const Transition& t = GetParam();
  if (t.first_keymap != nullptr) {
    write_keymap(t.first_keymap);
    // The first reload's lines are discarded, and it must succeed, so the known state is either
    // listening or idle.
    StdoutCapture quiet;
    ASSERT_TRUE(manager_.reload());
  }
  if (t.second_keymap != nullptr) {
    write_keymap(t.second_keymap);
  } else {
    // Removing the file drives MissingKeymapKeepsTheListener, which reports it in the same way as
    // an unreadable map.
    std::filesystem::remove(KEYMAP_PATH);
  }
  session_.set_trusted(t.trusted);
  backend_.build_error = t.build_error;
  backend_.start_error = t.start_error;
  // The backend is cleared after the first reload. TearDown clears it again in any case.
  if (!t.with_backend) set_hotkey_backend(nullptr);

  expect_lines(reload(t.expected_result), t.expected_lines);

  // listener_id gives 0 when the manager holds no listener, matching expected_current's default.
  std::shared_ptr<hotkeys::Listener> now = manager_.current();
  EXPECT_EQ(listener_id(now), t.expected_current);
  if (now) {
    EXPECT_EQ(now->is_alive(), t.expected_alive);
  }
  EXPECT_EQ(manager_.get_server(), t.expected_server);
}

// ONE and EMPTY share a server. EMPTY's reload leaves the manager idle with no listener, while
// ONE's leaves listener 1 running.
const char* const ONE = R"({"server": "http://one", "bindings": {"a": "x.a"}})";
const char* const EMPTY = R"({"server": "http://one", "bindings": {}})";

// These transitions show several orders. A replacement builds the new listener before stopping and
// joining the old one. A construction failure keeps the old listener but takes the new server. A
// start failure leaves the new, dead listener as current, with the old one already joined. Each
// name becomes the test's suffix through the lambda below.
INSTANTIATE_TEST_SUITE_P(
    HotkeyManager, ReloadTransition,
    ::testing::Values(
        Transition{
            .name = "FirstWithBindingsRunsTheGateBeforeTheStart",
            .first_keymap = nullptr,
            .second_keymap = R"({"bindings": {"b": "x.b", "a": "x.a"}})",
            .trusted = false,
            .expected_lines = {"  a  ->  x.a", "  b  ->  x.b", "[build 1: a b]", NOTE, "[start 1]",
                               "Pelloro listening on 2 hotkeys -> http://127.0.0.1:8117"},
            .expected_current = 1,
            .expected_alive = true},
        Transition{.name = "FirstWithoutValidBindingGoesIdleWithoutGate",
                   .first_keymap = nullptr,
                   .second_keymap = R"({"bindings": {"n": 1}})",
                   .trusted = false,
                   .expected_lines = {"Skipping n — no action",
                                      "Pelloro listening on 0 hotkeys -> http://127.0.0.1:8117"}},
        Transition{.name = "ReplaceBuildsTheNewBeforeStoppingTheOldAndSkipsTheGate",
                   .first_keymap = ONE,
                   .second_keymap = R"({"server": "http://two//", "bindings": {"c": "x.c"}})",
                   .trusted = false,
                   .expected_lines = {"  c  ->  x.c", "[build 2: c]", "[stop 1]", "[join 1]",
                                      "[start 2]", "Pelloro reloaded 1 hotkeys -> http://two"},
                   .expected_current = 2,
                   .expected_alive = true,
                   .expected_server = "http://two"},
        Transition{.name = "AllSkippedWhileListeningGoesIdle",
                   .first_keymap = ONE,
                   .second_keymap = R"({"server": "http://one", "bindings": {"z": [1]}})",
                   .expected_lines = {"Skipping z — no action", "[stop 1]", "[join 1]",
                                      "Pelloro reloaded 0 hotkeys -> http://one"},
                   .expected_server = "http://one"},
        Transition{.name = "IdleToListeningRunsTheGate",
                   .first_keymap = EMPTY,
                   .second_keymap = ONE,
                   .trusted = false,
                   .expected_lines = {"  a  ->  x.a", "[build 1: a]", NOTE, "[start 1]",
                                      "Pelloro listening on 1 hotkeys -> http://one"},
                   .expected_current = 1,
                   .expected_alive = true,
                   .expected_server = "http://one"},
        Transition{.name = "UnreadableKeymapKeepsTheListenerAndServer",
                   .first_keymap = ONE,
                   .second_keymap = R"({"server": "http://two", "bindings": {"c": "x.c"},)",
                   .expected_result = false,
                   .expected_lines = {"keymap.json unreadable: *"},
                   .expected_current = 1,
                   .expected_alive = true,
                   .expected_server = "http://one"},
        Transition{.name = "MissingKeymapKeepsTheListener",
                   .first_keymap = ONE,
                   .second_keymap = nullptr,
                   .expected_result = false,
                   .expected_lines = {"keymap.json unreadable: *"},
                   .expected_current = 1,
                   .expected_alive = true,
                   .expected_server = "http://one"},
        Transition{.name = "ConstructionFailureKeepsTheListenerButTakesTheServer",
                   .first_keymap = ONE,
                   .second_keymap = R"({"server": "http://two", "bindings": {"c": "x.c"}})",
                   .build_error = "c: no such key",
                   .expected_result = false,
                   .expected_lines = {"  c  ->  x.c", "Hotkey registration failed: c: no such key"},
                   .expected_current = 1,
                   .expected_alive = true,
                   .expected_server = "http://two"},
        Transition{.name = "StartFailureLeavesTheDeadNewListener",
                   .first_keymap = ONE,
                   .second_keymap = R"({"server": "http://one", "bindings": {"c": "x.c"}})",
                   .start_error = "no thread",
                   .expected_result = false,
                   .expected_lines = {"  c  ->  x.c", "[build 2: c]", "[stop 1]", "[join 1]",
                                      "[start 2]", "Hotkey listener failed to start: no thread"},
                   .expected_current = 2,
                   .expected_alive = false,
                   .expected_server = "http://one"},
        Transition{.name = "StartFailureAtTheFirstReload",
                   .first_keymap = nullptr,
                   .second_keymap = ONE,
                   .start_error = "no thread",
                   .expected_result = false,
                   .expected_lines = {"  a  ->  x.a", "[build 1: a]", "[start 1]",
                                      "Hotkey listener failed to start: no thread"},
                   .expected_current = 1,
                   .expected_alive = false,
                   .expected_server = "http://one"},
        Transition{.name = "MissingBackendFailsButTakesTheServer",
                   .first_keymap = nullptr,
                   .second_keymap = R"({"server": "http://two", "bindings": {"a": "x"}})",
                   .with_backend = false,
                   .expected_result = false,
                   .expected_lines = {std::string(BACKEND_LINE_START) + "*"},
                   .expected_server = "http://two"}),
    [](const ::testing::TestParamInfo<Transition>& info) { return info.param.name; });

using HotkeyManagerDeathTest = HotkeyManagerTest;

// The old listener's join passes out the failure that ended its thread: it had died, and a
// daemon left without a listener (and, on the watcher's thread, without its watcher) must
// end for respawn rather than run on deaf.
TEST_F(HotkeyManagerDeathTest, FailedJoinOfTheOldListenerEndsTheProcessForRespawn) {
  // Forked where it stands: the child removes the pid file that this test looks at.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The pid file goes in the scratch folder, so the check below sees only this test's file.
  PID_PATH = dir_ + "/daemon.pid";
  write_keymap(ONE);
  // Listener 1 copies this error when it is built, so its join fails only when the second reload
  // replaces it.
  backend_.join_error = "callback failed";
  {
    StdoutCapture quiet;
    ASSERT_TRUE(manager_.reload());
  }
  write_keymap(R"({"bindings": {"c": "x.c"}})");
  // The pid file is written so that its removal by the exiting child can be checked below.
  _write_pidfile();
  // The death-test matcher reads stderr, hence the dup2 in the child. std::_Exit(42) ends the
  // child with a different code if reload returns, so ExitedWithCode(1) then fails. In the
  // pattern, the brackets are escaped and "$" requires the exit line to be the last.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);  // the report lines, where the matcher sees them
        manager_.reload();
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(1),
      "  c  ->  x.c\n\\[build 2: c\\]\n\\[stop 1\\]\n\\[join 1\\]\n"
      "Hotkey listener died — exiting for respawn\n$");
  // Because the style is "fast", the child shares this folder, so its removal of the pid file
  // shows here.
  EXPECT_FALSE(std::filesystem::exists(PID_PATH));
}

TEST_F(HotkeyManagerTest, CurrentWaitsWhileAReloadWaitsForThePermission) {
  write_keymap(ONE);
  // Listen access is refused, so the reload thread blocks in the permission gate after building
  // listener 1 and before starting it.
  session_.set_listen_access(false);
  StdoutCapture capture;
  std::thread reloader([this] { EXPECT_TRUE(manager_.reload()); });
  ASSERT_TRUE(
      capture.wait_for("Waiting for Input Monitoring permission", std::chrono::seconds(10)));
  // Granting access lets the blocked reload go on to start and store listener 1.
  session_.set_listen_access(true);
  // The listener is stored only after the gate and the start: a current() that did not wait
  // for the reload would see none.
  std::shared_ptr<hotkeys::Listener> seen = manager_.current();
  EXPECT_EQ(listener_id(seen), 1);
  EXPECT_TRUE(seen && seen->is_alive());
  reloader.join();
  EXPECT_THAT(
      capture.lines(),
      ElementsAre("  a  ->  x.a", "[build 1: a]", StartsWith("Waiting for Input Monitoring"),
                  "Input Monitoring granted — starting hotkeys", "[start 1]",
                  "Pelloro listening on 1 hotkeys -> http://one"));
  // The permission is requested once, however long the gate waited.
  EXPECT_EQ(session_.listen_requests(), 1);
}

TEST_F(HotkeyManagerTest, ServerIsReadWholeWhileReloadsReplaceIt) {
  // The two servers differ in length (207 and 307 bytes), so a read torn between them would match
  // neither one nor the default.
  const std::string one = "http://" + std::string(200, 'a');
  const std::string two = "http://" + std::string(300, 'b');
  std::atomic<bool> done{false};
  // The reader loops until all fifty reloads are done. Every value it sees must be whole: the
  // default, one or two.
  std::thread reader([&] {
    while (!done.load()) {
      std::string seen = manager_.get_server();
      ASSERT_TRUE(seen == DEFAULT_SERVER || seen == one || seen == two) << seen;
    }
  });
  StdoutCapture quiet;
  for (int i = 0; i < 50; ++i) {
    // The key maps have no bindings, so each reload changes only the server, alternating between
    // one and two.
    write_keymap(R"({"server": ")" + (i % 2 == 0 ? one : two) + R"("})");
    manager_.reload();
  }
  done.store(true);
  reader.join();
}

}  // namespace
}  // namespace pelloro
