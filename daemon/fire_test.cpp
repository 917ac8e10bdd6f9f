/*
 * Drives fire against a local peer and checks the one line fire prints for each kind of reply,
 * transport failure and action id. FireTest owns a fresh Peer per test; each test first sets the
 * peer's routes, then calls fire through fire_lines, which captures stdout around the call and
 * returns the printed lines. Afterwards the peer reports what it received, so the exact request
 * can be checked. Expected lines take the three forms outcome_line builds: OK with the result,
 * FAIL with the error, or ERR with the failure's description and the fixed hint.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/json_text.h"
#include "daemon/render.h"
#include "tests/support/peer.h"
#include "tests/support/stdout_capture.h"
#include "text/escape.h"

namespace pelloro {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::PeerReply;
using test::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The suffix of every ERR line; FireIdTest checks only an ERR line's start and end, so it needs
// this text on its own.
constexpr const char* kHint = " (is Live running with Marvessa loaded?)";

class FireTest : public ::testing::Test {
 protected:
  // The lines one call of fire prints.
  std::vector<std::string> fire_lines(const Json& action_id, const Json& params = Json::object(),
                                      std::chrono::milliseconds timeout = 2s) {
    // Aims at the peer's own base URL; fire_lines_at exists for tests that need a stopped, padded,
    // schemeless or wrong-scheme server instead.
    return fire_lines_at(peer.base_url(), action_id, params, timeout);
  }
  std::vector<std::string> fire_lines_at(const std::string& server, const Json& action_id,
                                         const Json& params = Json::object(),
                                         std::chrono::milliseconds timeout = 2s) {
    // The capture spans the whole call because fire prints before it returns; the fixed source
    // "key:<ctrl>+p" reappears in the request bodies that later tests compare byte for byte.
    StdoutCapture out;
    fire(server, action_id, params, "key:<ctrl>+p", timeout);
    return out.lines();
  }

  // A member, so every test starts with a peer that has no routes and no recorded requests.
  Peer peer;
};

// The ERR line, whatever the failing facility's own description is.
std::string err_pattern(const std::string& id) {
  // ".+" accepts any non-empty description from whichever facility failed; the hint's parentheses
  // and question mark are escaped so they match literally, while the id is inserted as given.
  return "ERR  " + id + " -> .+ \\(is Live running with Marvessa loaded\\?\\)";
}

struct ReplyCase {
  const char* name;
  PeerReply reply;
  const char* line;  // exact; nullptr: the ERR line with the client's own description
};

// Makes gtest name a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class FireReplyTest : public FireTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FireReplyTest, PrintsOneOutcomeLine) {
  peer.on("POST", "/api/actions/act", GetParam().reply);
  auto lines = fire_lines("act");
  // Asserted before indexing, so a missing or extra line stops the case instead of reading past
  // the vector.
  ASSERT_EQ(lines.size(), 1u);
  if (GetParam().line) {
    EXPECT_EQ(lines[0], GetParam().line);
  } else {
    EXPECT_THAT(lines[0], MatchesRegex(err_pattern("act")));
  }
}

// A JSON reply with the given status, 200 unless stated; with_reason replaces the status line's
// reason phrase, and cut_after makes the peer close the connection after that many body bytes.
PeerReply body(std::string text, int status = 200) {
  return Peer::json(std::move(text), status);
}

PeerReply with_reason(PeerReply reply, std::string reason) {
  reply.reason = std::move(reason);
  return reply;
}

PeerReply cut_after(PeerReply reply, std::size_t bytes) {
  reply.close_after_body_bytes = bytes;
  return reply;
}

// These cases show the truth rule for "ok": it is set unless it is false, null, zero, 0.0, an
// empty string, an empty array or an empty object, so the string "false" and [0] both count as
// set. A missing result or error renders as None, and values appear in literal form: True, None,
// strings bare at the top level but quoted inside containers. Any 2xx status reads the body, while
// an error status yields "HTTP Error N: reason" whatever the body says. A reply that is not a
// whole JSON object yields the ERR line, as does a body cut after 6 of its bytes.
INSTANTIATE_TEST_SUITE_P(
    Replies, FireReplyTest,
    ::testing::Values(
        ReplyCase{"OkResult", body(R"({"ok": true, "result": 42})"), "OK   act -> 42"},
        ReplyCase{"OkStringShownBare", body(R"({"ok": true, "result": "done"})"),
                  "OK   act -> done"},
        ReplyCase{"OkLiteralForm", body(R"({"ok": 1, "result": {"a": [1, "b", null]}})"),
                  "OK   act -> {'a': [1, 'b', None]}"},
        ReplyCase{"OkMissingResult", body(R"({"ok": true})"), "OK   act -> None"},
        ReplyCase{"OkWordFalseIsSet", body(R"({"ok": "false", "result": true})"),
                  "OK   act -> True"},
        ReplyCase{"AnyOther2xx", body(R"({"ok": true, "result": 1.5})", 202), "OK   act -> 1.5"},
        ReplyCase{"FailError", body(R"({"ok": false, "error": "no track"})"),
                  "FAIL act -> no track"},
        ReplyCase{"FailMissingError", body(R"({"ok": false})"), "FAIL act -> None"},
        ReplyCase{"FailMissingOk", body(R"({"result": 7, "error": false})"), "FAIL act -> False"},
        ReplyCase{"FailZero", body(R"({"ok": 0, "error": "zero"})"), "FAIL act -> zero"},
        ReplyCase{"FailZeroDouble", body(R"({"ok": 0.0})"), "FAIL act -> None"},
        ReplyCase{"FailNull", body(R"({"ok": null})"), "FAIL act -> None"},
        ReplyCase{"FailEmptyString", body(R"({"ok": ""})"), "FAIL act -> None"},
        ReplyCase{"FailEmptyArray", body(R"({"ok": []})"), "FAIL act -> None"},
        ReplyCase{"FailEmptyObject", body(R"({"ok": {}, "error": [1]})"), "FAIL act -> [1]"},
        ReplyCase{"OkNonEmptyArray", body(R"({"ok": [0], "result": null})"), "OK   act -> None"},
        // An error status wins over what its body says.
        ReplyCase{"NotFoundWithObject", body(R"({"ok": false, "error": "x"})", 404),
                  "ERR  act -> HTTP Error 404: Not Found (is Live running with Marvessa loaded?)"},
        ReplyCase{"OwnReasonPhrase", with_reason(body(R"({"ok": true})", 500), "Desk on Fire"),
                  "ERR  act -> HTTP Error 500: Desk on Fire (is Live running with Marvessa "
                  "loaded?)"},
        // Text from the reply can neither end the line early nor drive the terminal.
        ReplyCase{"ResultCannotForgeALine",
                  body(R"({"ok": true, "result": "a\nOK   forged -> 1\r"})"),
                  "OK   act -> a\\nOK   forged -> 1\\r"},
        ReplyCase{"ErrorControlsEscaped",
                  body(R"({"ok": false, "error": "\u001b[2Jgone\u0000\u007f\u0085\u2028"})"),
                  "FAIL act -> \\x1b[2Jgone\\x00\\x7f\\x85\\u2028"},
        ReplyCase{"PrintableKept", body(R"({"ok": true, "result": "C:\\new \u00e9\u00a0\t"})"),
                  "OK   act -> C:\\new \xc3\xa9\xc2\xa0\\t"},
        ReplyCase{
            "IntegerBeyond64Bits",
            body(R"({"ok": 123456789012345678901234567890, "result": [-18446744073709551617]})"),
            "OK   act -> [-18446744073709551617]"},
        ReplyCase{"ReasonIsLatin1", with_reason(body(R"({"ok": true})", 404), "N\xe3o"),
                  "ERR  act -> HTTP Error 404: N\xc3\xa3o (is Live running with Marvessa "
                  "loaded?)"},
        ReplyCase{"ReasonControlsEscaped",
                  with_reason(body(R"({"ok": true})", 500), "a\x1b[31mb\x85"),
                  "ERR  act -> HTTP Error 500: a\\x1b[31mb\\x85 (is Live running with Marvessa "
                  "loaded?)"},
        ReplyCase{"NulAndJunkAfterBody", body(std::string("{\"ok\": true}\0junk", 17)), nullptr},
        ReplyCase{"Array", body("[1, 2]"), nullptr}, ReplyCase{"Empty", body(""), nullptr},
        ReplyCase{"String", body(R"("ok")"), nullptr}, ReplyCase{"Null", body("null"), nullptr},
        ReplyCase{"NotJson", body("<html>ok</html>"), nullptr},
        ReplyCase{"ByteOrderMark", body("\xEF\xBB\xBF{\"ok\": true}"), nullptr},
        ReplyCase{"InvalidUtf8", body("{\"ok\": true, \"result\": \"\xff\"}"), nullptr},
        ReplyCase{"CutMidBody", cut_after(body(R"({"ok": true, "result": 42})"), 6), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FireTest, SendsThePostItDescribes) {
  peer.on("POST", "/api/actions/mixer.fade", body(R"({"ok": true})"));
  Json params = Json::parse(R"({"to": "caf\u00e9", "db": -3, "slow": 1e2, "on": true})");
  fire_lines("mixer.fade", params);
  // Takes the first recorded request, waiting at most two seconds; the ASSERT stops the test
  // before a missing request is dereferenced.
  auto got = peer.wait_for_request(0, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method, "POST");
  EXPECT_EQ(got->target, "/api/actions/mixer.fade");
  EXPECT_EQ(got->version, "HTTP/1.1");
  EXPECT_EQ(got->header("Content-Type"), "application/json");
  EXPECT_EQ(got->header("Content-Length"), std::to_string(got->body.size()));
  EXPECT_EQ(got->body, R"({"params": {"to": "caf\u00e9", "db": -3, "slow": 100.0, "on": true}, )"
                       R"("source": "key:<ctrl>+p"})");
  // Exactly one request: a successful exchange is never repeated.
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(FireTest, NothingListeningGivesTheErrLine) {
  std::string server = peer.base_url();
  // The URL is read before stopping, so the port it names then has nothing listening; the refused
  // connection must come out as the ERR line, not as an exception.
  peer.stop();
  EXPECT_THAT(fire_lines_at(server, "act"), ElementsAre(MatchesRegex(err_pattern("act"))));
}

TEST_F(FireTest, SilentPeerGivesTheErrLineAfterTheTimeOut) {
  PeerReply reply;
  // The peer accepts the request and never answers, so only fire's 300 ms timeout ends the
  // exchange; the pattern fixes the client's description prefix and lets ".*" cover the hint.
  reply.hang = true;
  peer.on("POST", "/api/actions/act", reply);
  EXPECT_THAT(fire_lines("act", Json::object(), 300ms),
              ElementsAre(MatchesRegex("ERR  act -> Timeout was reached.*")));
}

struct IdCase {
  const char* name;
  const char* id;
  // Either the path the peer receives or nullptr for an id rejected before anything is sent.
  const char* target;  // what the peer sees; nullptr: nothing is sent, the ERR line shows
};

void PrintTo(const IdCase& c, std::ostream* os) {
  *os << c.name;
}

class FireIdTest : public FireTest, public ::testing::WithParamInterface<IdCase> {};

// The report line always shows the id as given, whatever becomes of it in the URL.
TEST_P(FireIdTest, IdGoesIntoTheUrlAsAUrlOpenerTakesIt) {
  // A fallback reply for every route, since the path differs from case to case and may even climb
  // out of /api/actions.
  peer.otherwise(body(R"({"ok": true, "result": 1})"));
  auto lines = fire_lines(GetParam().id);
  // A control in the id is shown escaped.
  const std::string shown = escape_controls(GetParam().id);
  // A sent id must produce the OK line and the expected path; a rejected one must produce exactly
  // one ERR line and leave the peer untouched.
  if (GetParam().target) {
    EXPECT_THAT(lines, ElementsAre("OK   " + shown + " -> 1"));
    auto got = peer.wait_for_request(0, 2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, GetParam().target);
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("ERR  " + shown + " -> "));
    EXPECT_TRUE(lines[0].ends_with(kHint));
    EXPECT_EQ(peer.request_count(), 0u);
  }
}

// Per these cases, a fragment after # is cut off before sending and a query is kept. Trailing
// blanks, tabs and U+3000 are dropped, while dot segments pass unchanged. Inner blanks, tabs,
// controls and non-ASCII are refused. A blank after # is harmless because the fragment goes, but a
// blank before # is refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, FireIdTest,
    ::testing::Values(IdCase{"Plain", "transport.play", "/api/actions/transport.play"},
                      IdCase{"FragmentNotSent", "play#now", "/api/actions/play"},
                      IdCase{"QueryStarts", "play?bar=2", "/api/actions/play?bar=2"},
                      IdCase{"TrailingBlankDropped", "play  ", "/api/actions/play"},
                      IdCase{"TrailingTabDropped", "play\t", "/api/actions/play"},
                      IdCase{"TrailingUnicodeSpaceDropped", "play\u3000", "/api/actions/play"},
                      IdCase{"DotSegmentsKept", "../health", "/api/actions/../health"},
                      IdCase{"BlankAfterFragmentNotSent", "play#a b", "/api/actions/play"},
                      IdCase{"InnerBlank", "play now", nullptr},
                      IdCase{"BlankBeforeFragment", "play #x", nullptr},
                      IdCase{"Control", "play\x01", nullptr}, IdCase{"InnerTab", "a\tb", nullptr},
                      IdCase{"NonAscii", "caf\u00e9", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The URL in the description is quoted as report lines quote text: an id holding a line
// end cannot forge a line, and one holding a NUL cannot cut the description short.
TEST_F(FireTest, ErrDescriptionQuotesTheUrl) {
  const std::string base = peer.base_url();
  const std::string hint = kHint;
  struct Case {
    std::string id;
    std::string line;
  };
  // The URL is quoted in literal form: single quotes unless the text holds an apostrophe, then
  // double quotes. Controls become \r, \n, \x00 or \x1b, U+0085 becomes \x85 while é stays as it
  // is, and non-ASCII gets its own description. The NUL id needs the length-taking constructor, or
  // it would stop at "a".
  const std::vector<Case> cases = {
      {"a\r\nFAIL id -> spoofed",
       "ERR  a\\r\\nFAIL id -> spoofed -> URL can't contain control characters or blanks: '" +
           base + "/api/actions/a\\r\\nFAIL id -> spoofed'" + hint},
      {std::string("a\0b", 3), "ERR  a\\x00b -> URL can't contain control characters or blanks: '" +
                                   base + "/api/actions/a\\x00b'" + hint},
      {"it's \x1b", "ERR  it's \\x1b -> URL can't contain control characters or blanks: \"" + base +
                        "/api/actions/it's \\x1b\"" + hint},
      {"caf\xc2\x85\xc3\xa9",
       "ERR  caf\\x85\xc3\xa9 -> URL can't contain characters outside ASCII: '" + base +
           "/api/actions/caf\\x85\xc3\xa9'" + hint},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(fire_lines(c.id), ElementsAre(c.line));
  }
  // None of the refused ids reached the peer.
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(FireTest, IntegersBeyond64BitsAreSentAsWritten) {
  peer.on("POST", "/api/actions/act", body(R"({"ok": true})"));
  // parse_json_text keeps integers wider than 64 bits; the body must carry the same digits rather
  // than a rounded double.
  const Json params =
      parse_json_text(R"({"n": 123456789012345678901234567890, "m": [-9223372036854775809]})");
  fire_lines("act", params);
  auto got = peer.wait_for_request(0, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, R"({"params": {"n": 123456789012345678901234567890, )"
                       R"("m": [-9223372036854775809]}, "source": "key:<ctrl>+p"})");
}

TEST_F(FireTest, ServerWithSurroundingSpaceIsUsable) {
  peer.on("POST", "/api/actions/act", body(R"({"ok": true, "result": 2})"));
  // Leading blanks in the server string do not stop the request from reaching the peer.
  EXPECT_THAT(fire_lines_at("  " + peer.base_url(), "act"), ElementsAre("OK   act -> 2"));
}

TEST_F(FireTest, SchemeThatIsNoHttpGivesTheErrLine) {
  std::string host = peer.base_url().substr(std::string("http://").size());
  // A wrong scheme or a bare host:port fails inside the exchange: each gives an ERR line and sends
  // nothing, unlike the servers in the next test, which throw.
  for (const std::string& server : {"ftp://" + host, host, "mailto:" + host}) {
    EXPECT_THAT(fire_lines_at(server, "act"), ElementsAre(MatchesRegex(err_pattern("act"))))
        << server;
  }
  EXPECT_EQ(peer.request_count(), 0u);
}

// Errors while the request is built escape fire: the sender thread's wrapper reports them,
// and no report line appears.
TEST_F(FireTest, RequestThatCannotBeBuiltThrowsAndPrintsNothing) {
  struct Case {
    std::string server;
    Json id;
  };
  // Non-string ids trip fire's own type check; the empty, blank, bare "localhost" and relative
  // servers fail while the URL is built, so nothing is caught and nothing is printed.
  std::vector<Case> cases = {{peer.base_url(), 5},
                             {peer.base_url(), nullptr},
                             {peer.base_url(), true},
                             {peer.base_url(), Json::array({"a"})},
                             {peer.base_url(), Json::object({{"a", 1}})},
                             {"", "act"},
                             {"localhost", "act"},
                             {"  ", "act"},
                             {"/relative", "act"}};
  for (const Case& c : cases) {
    StdoutCapture out;
    EXPECT_THROW(fire(c.server, c.id, Json::object(), "key:a", 1s), Error)
        << c.server << " " << c.id.dump();
    EXPECT_THAT(out.lines(), IsEmpty());
  }
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(FireTest, ConcurrentFiresPrintInTheOrderTheirExchangesEnd) {
  StdoutCapture out;
  // The slow action answers only once the fast one, sent after it, has printed its line.
  peer.on("POST", "/api/actions/slow", [&](const test::PeerRequest&) {
    // Blocks the slow reply until the fast outcome line is in the capture, so the fast exchange is
    // certain to end first; the 10 s bound keeps a broken run from hanging forever.
    out.wait_for("OK   fast -> fast\n", 10s);
    return body(R"({"ok": true, "result": "slow"})");
  });
  peer.on("POST", "/api/actions/fast", body(R"({"ok": true, "result": "fast"})"));
  std::thread first([&] { fire(peer.base_url(), "slow", Json::object(), "key:a", 15s); });
  // Waiting for the slow request before starting the second thread guarantees slow was sent first,
  // so the expected order can only come from completion order.
  ASSERT_TRUE(peer.wait_for_request(0, 5s));
  std::thread second([&] { fire(peer.base_url(), "fast", Json::object(), "key:b", 15s); });
  first.join();
  second.join();
  // Lines appear in the order the exchanges end, each one whole, even though slow was sent first.
  EXPECT_THAT(out.lines(), ElementsAre("OK   fast -> fast", "OK   slow -> slow"));
}

}  // namespace
}  // namespace pelloro
