// "--list" through the built bundle: Marvessa's actions, one line each, and every way
// that can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/expected_lines.h"
#include "tests/support/peer.h"
#include "tests/support/process.h"

namespace pelloro::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Stream = BundleRun::Stream;

// Upper bound for one bundle run to end. run_list and the loop tests count a run that is still
// going after it as a failure, so a stuck program cannot hang the test.
constexpr auto kExit = 20s;

class ListModeTest : public ::testing::Test {
 protected:
  // Runs the bundle with `args` against the peer and waits for its end.
  BundleRun::Exit run_list(const std::vector<std::string>& args = {"--list"}) {
    // The key map needs only the peer as "server". Its trailing "/" lets the expected lines check
    // that the base URL is printed without it.
    run.write_keymap(R"({"server": ")" + peer.base_url() + R"(/", "bindings": {}})");
    // XDG_RUNTIME_DIR is the run's own directory, so files the program puts there stay apart per
    // run; AsksForTheActionsWithOneGet checks for daemon.pid there.
    run.start(args, {{"XDG_RUNTIME_DIR", run.dir()}});
    auto end = run.wait_exit(kExit);
    // On a time-out this records a failure and still returns an Exit, so the caller's status
    // comparison runs and the test goes on.
    if (!end) ADD_FAILURE() << "the program did not end";
    return end.value_or(BundleRun::Exit{});
  }

  // An exit with `code` and an empty second member, the form every status check here compares
  // against.
  static BundleRun::Exit status(int code) { return BundleRun::Exit{code, std::nullopt}; }

  Peer peer;
  BundleRun run;
};

// One peer reply to GET /api/actions and what list mode must print for it.
struct ListCase {
  const char* name;
  PeerReply reply;
  // Printed before any failure line and in order; ThirdLacksLabel keeps "a" and "b" before it
  // fails.
  std::vector<std::string> lines;  // the action lines
  // nullptr: success. Otherwise the failure line follows with this description ("": any).
  const char* failure;
};

// gtest prints a failing case by its name rather than dumping the struct.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ListReplyTest : public ListModeTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListReplyTest, PrintsTheActionsOrTheFailureLine) {
  peer.on("GET", "/api/actions", GetParam().reply);
  BundleRun::Exit end = run_list();

  // Each expected action line becomes an equality matcher; a failure matcher may be appended after
  // them.
  std::vector<::testing::Matcher<std::string>> expected(GetParam().lines.begin(),
                                                        GetParam().lines.end());
  // The key map's trailing "/" is gone from the base URL.
  std::string failure_start = COULD_NOT_REACH + peer.base_url() + ": ";
  // A non-empty description is matched exactly after "could not reach <base>: ". An empty one
  // accepts any non-empty text, on the assumption that the peer's URL is on 127.0.0.1.
  if (GetParam().failure && *GetParam().failure) {
    expected.push_back(failure_start + GetParam().failure);
  } else if (GetParam().failure) {
    expected.push_back(
        MatchesRegex(COULD_NOT_REACH + std::string("http://127\\.0\\.0\\.1:[0-9]+: .+")));
  }
  // ElementsAreArray demands the exact count and order, so any line after the failure line fails
  // the case.
  EXPECT_THAT(run.lines(Stream::out), ElementsAreArray(expected));
  // Status 1 whenever a failure line is expected, including the "" cases; 0 otherwise.
  EXPECT_EQ(end, status(GetParam().failure ? 1 : 0));
  // Both outcomes write only to stdout.
  EXPECT_EQ(run.text(Stream::err), "");
}

// A JSON reply from the peer, with status 200 unless one is given.
PeerReply body(std::string text, int status = 200) {
  return Peer::json(std::move(text), status);
}

// Replaces the HTTP reason phrase; ReasonIsLatin1 uses it to send a byte that is not valid UTF-8
// and expects it shown as "ã".
PeerReply with_reason(PeerReply reply, std::string reason) {
  reply.reason = std::move(reason);
  return reply;
}

// Expected lines left-align the id in a 36-character column, then a space and the label.
// "transport.play" is 14 characters plus 22 blanks, and "a" is 1 plus 35. "café.über" is 9
// characters but 11 bytes and takes 27 blanks, so the width counts characters, not bytes.
std::string pad(const std::string& text, std::size_t blanks) {
  return text + std::string(blanks, ' ');
}

// At 40 characters it is wider than the 36-character column, so it is printed whole with no blanks
// before " Loop".
const std::string kForty = "transport.loop.set_region_by_selection.x";  // 40 characters

// The cases pin the shape rules. A missing "actions", or an empty list, object or string, prints
// nothing and exits 0. Null, a number, or a non-empty object or string fails. Ids and labels of
// any JSON type are rendered, with true as True, null as None and a list as ['a', None].
INSTANTIATE_TEST_SUITE_P(
    Replies, ListReplyTest,
    ::testing::Values(
        ListCase{"LinesAndPadding",
                 body(R"({"actions": [{"id": "transport.play", "label": "Play"},)"
                      R"( {"id": ")" +
                      kForty +
                      R"(", "label": "Loop"},)"
                      R"( {"id": 7, "label": ["a", null]},)"
                      R"( {"label": "Café", "id": "café.über", "extra": 1}]})"),
                 {pad("transport.play", 22) + " Play", kForty + " Loop",
                  pad("7", 35) + " ['a', None]", pad("café.über", 27) + " Café"},
                 nullptr},
        ListCase{"LabelsRendered",
                 body(R"({"actions": [{"id": true, "label": null}, {"id": 1.5, "label": {}}]})"),
                 {pad("True", 32) + " None", pad("1.5", 33) + " {}"},
                 nullptr},
        ListCase{"MissingActions", body(R"({"other": [1]})"), {}, nullptr},
        ListCase{"EmptyList", body(R"({"actions": []})"), {}, nullptr},
        ListCase{"EmptyObject", body(R"({"actions": {}})"), {}, nullptr},
        ListCase{"EmptyString", body(R"({"actions": ""})"), {}, nullptr},
        ListCase{"AnyOther2xx",
                 body(R"({"actions": [{"id": "a", "label": "b"}]})", 201),
                 {pad("a", 35) + " b"},
                 nullptr},
        ListCase{"NullActions", body(R"({"actions": null})"), {}, ""},
        ListCase{"NumberActions", body(R"({"actions": 3})"), {}, ""},
        ListCase{"NonEmptyObject", body(R"({"actions": {"id": "a", "label": "b"}})"), {}, ""},
        ListCase{"NonEmptyString", body(R"({"actions": "ab"})"), {}, ""},
        ListCase{"ThirdLacksLabel",
                 body(R"({"actions": [{"id": "a", "label": "A"}, {"id": "b", "label": "B"},)"
                      R"( {"id": "c"}, {"id": "d", "label": "D"}]})"),
                 {pad("a", 35) + " A", pad("b", 35) + " B"},
                 "'label'"},
        ListCase{"LacksBoth", body(R"({"actions": [{}]})"), {}, "'id'"},
        ListCase{"ElementNotObject",
                 body(R"({"actions": [{"id": "a", "label": "A"}, "b"]})"),
                 {pad("a", 35) + " A"},
                 ""},
        ListCase{"ReplyArray", body(R"([{"id": "a", "label": "A"}])"), {}, ""},
        ListCase{"ReplyNotJson", body("actions"), {}, ""}, ListCase{"ReplyEmpty", body(""), {}, ""},
        ListCase{"ByteOrderMark", body("\xEF\xBB\xBF{\"actions\": []}"), {}, ""},
        ListCase{"NotFound", body(R"({"actions": []})", 404), {}, "HTTP Error 404: Not Found"},
        // Controls are shown escaped, the id before it is padded.
        ListCase{"ControlsEscaped",
                 body(R"({"actions": [{"id": "a\u001b", "label": "x\nOK   forged -> 1"}]})"),
                 {pad("a\\x1b", 31) + " x\\nOK   forged -> 1"},
                 nullptr},
        ListCase{"IntegerIdBeyond64Bits",
                 body(R"({"actions": [{"id": 123456789012345678901234567890, "label": "L"}]})"),
                 {pad("123456789012345678901234567890", 6) + " L"},
                 nullptr},
        ListCase{"NulAndJunkAfterBody",
                 body(std::string("{\"actions\": []}\0{\"actions\": [1]}", 32)),
                 {},
                 "invalid JSON: unexpected NUL byte at line 1, column 16"},
        ListCase{"ReasonIsLatin1",
                 with_reason(body(R"({"actions": []})", 404), "N\xe3o"),
                 {},
                 "HTTP Error 404: N\xc3\xa3o"}),
    [](const auto& info) { return std::string(info.param.name); });

// Exactly one GET with an empty body is made, and no daemon.pid is left in the run's directory.
TEST_F(ListModeTest, AsksForTheActionsWithOneGet) {
  peer.on("GET", "/api/actions", body(R"({"actions": []})"));
  EXPECT_EQ(run_list(), status(0));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/actions");
  EXPECT_EQ(requests[0].body, "");
  // List mode leaves no pid file behind.
  EXPECT_NE(::access(run.path("daemon.pid").c_str(), F_OK), 0);
}

// The base URL is saved before stop() closes the port, so the failure line can still be matched
// against it.
TEST_F(ListModeTest, NothingListeningFailsAtOnce) {
  std::string server = peer.base_url();
  peer.stop();
  EXPECT_EQ(run_list(), status(1));
  EXPECT_THAT(run.lines(Stream::out), ElementsAre(MatchesRegex(COULD_NOT_REACH + server + ": .+")));
}

// The peer accepts the request but never answers; the program's own time-out has to end the run
// within kExit.
TEST_F(ListModeTest, SilentPeerFailsAfterTheTimeOut) {
  PeerReply reply;
  reply.hang = true;
  peer.on("GET", "/api/actions", reply);
  EXPECT_EQ(run_list(), status(1));
  EXPECT_THAT(
      run.lines(Stream::out),
      ElementsAre(MatchesRegex(COULD_NOT_REACH + std::string(".+: Timeout was reached.*"))));
}

// No key map is written, so the run must fail before making any request, with nothing on stdout
// and a report on stderr.
TEST_F(ListModeTest, MissingKeymapEndsWithStatusOneAndAReportOnStderr) {
  peer.on("GET", "/api/actions", body(R"({"actions": []})"));
  run.start({"--list"}, {{"XDG_RUNTIME_DIR", run.dir()}});
  EXPECT_EQ(run.wait_exit(kExit), status(1));
  EXPECT_EQ(run.text(Stream::out), "");
  EXPECT_NE(run.text(Stream::err), "");
  EXPECT_EQ(peer.request_count(), 0u);
}

// The flag after other arguments, or given twice, still lists once; two runs make exactly two
// requests.
TEST_F(ListModeTest, ListFlagAnywhereSelectsListModeOnce) {
  peer.on("GET", "/api/actions", body(R"({"actions": [{"id": "a", "label": "A"}]})"));
  for (std::vector<std::string> args :
       {std::vector<std::string>{"x", "y", "--list"}, {"--list", "--list"}}) {
    // A fresh BundleRun for each argument set gives it its own directory. Its key map has no
    // "bindings" and still suffices for list mode.
    BundleRun again;
    again.write_keymap(R"({"server": ")" + peer.base_url() + R"("})");
    again.start(args, {{"XDG_RUNTIME_DIR", again.dir()}});
    EXPECT_EQ(again.wait_exit(kExit), status(0));
    EXPECT_THAT(again.lines(Stream::out), ElementsAre(pad("a", 35) + " A"));
  }
  EXPECT_EQ(peer.request_count(), 2u);
}

// Only the exact argument selects list mode; the others start the daemon, which without a
// key map ends with status 1.
TEST_F(ListModeTest, NearMissesDoNotSelectListMode) {
  // The peer is ready to answer, so a near miss that did select list mode would show up as a
  // request or an "a" line.
  peer.on("GET", "/api/actions", body(R"({"actions": [{"id": "a", "label": "A"}]})"));
  for (const char* arg : {"--listx", "--LIST", "-list", "list"}) {
    BundleRun daemon;
    daemon.start({arg}, {{"XDG_RUNTIME_DIR", daemon.dir()}});
    EXPECT_EQ(daemon.wait_exit(kExit), status(1)) << arg;
    // A listed action "a" would begin with "a " because of its padding.
    for (const std::string& line : daemon.lines(Stream::out)) {
      EXPECT_FALSE(line.starts_with("a ")) << arg << ": " << line;
    }
  }
  // Zero requests shows that no near miss ever reached the list path.
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(ListModeTest, WorksWithoutTheHotkeyBackend) {
  peer.on("GET", "/api/actions", body(R"({"actions": [{"id": "a", "label": "A"}]})"));
  // The hotkey library is deleted from the built bundle, so list mode must run without it; the
  // unlink must succeed, so the library has to be there first.
  ASSERT_EQ(::unlink(run.path("Pelloro.app/Contents/Frameworks/libpelloro-hotkeys.so").c_str()), 0);
  EXPECT_EQ(run_list(), status(0));
  EXPECT_THAT(run.lines(Stream::out), ElementsAre(pad("a", 35) + " A"));
}

}  // namespace
}  // namespace pelloro::test
