// The callback of a binding: page or sender thread, and what the sender thread sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/daemon.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/peer.h"
#include "tests/support/stdout_capture.h"

namespace pelloro {
namespace {

using test::Peer;
using test::PeerReply;
using test::PeerRequest;
using test::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper bound for every wait on the peer or on stdout in these tests.
constexpr std::chrono::seconds WAIT{10};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One wildcard route answers every action, so any test that sends gets an OK line unless it
    // installs its own route.
    peer_.on("POST", "/api/actions/*", Peer::json(R"({"ok": true, "result": "done"})"));
  }

  // Fires the binding once and, when it sends, waits for its request and its outcome line.
  std::optional<PeerRequest> fire_once(const std::string& keys, const Json& spec) {
    // Started before the callback runs, because the outcome line comes from the sender thread,
    // possibly after the callback has returned.
    StdoutCapture capture;
    make_handler(session_, peer_.base_url(), keys, spec)();
    // An opened page means the open_ui branch ran, so no request and no outcome line will follow
    // to wait for.
    if (!session_.opened_urls().empty()) return std::nullopt;
    std::optional<PeerRequest> request = peer_.wait_for_request(0, WAIT);
    // Waiting for the first newline keeps the capture alive until the sender thread has printed
    // its outcome line.
    EXPECT_TRUE(capture.wait_for("\n", WAIT));
    return request;
  }

  platform::FakePlatform session_;
  Peer peer_;
};

// ---- open_ui by the truth rule ---------------------------------------------------------------

struct OpenUiCase {
  const char* name;
  const char* binding;  // JSON
  bool opens;
};

class OpenUiTruth : public HandlerTest, public ::testing::WithParamInterface<OpenUiCase> {};

TEST_P(OpenUiTruth, OpensThePageOrSendsTheAction) {
  const OpenUiCase& c = GetParam();
  // open_ui follows the same truth rule as a reply's "ok": the string "false", 0.5, [0] and {"a":
  // 0} open the page; a missing member, false, null, 0, 0.0 and empty containers send the action
  // instead.
  std::optional<PeerRequest> request = fire_once("<f1>", Json::parse(c.binding));
  if (c.opens) {
    EXPECT_THAT(session_.opened_urls(), ElementsAre(peer_.base_url() + "/ui#mixer.open"));
    EXPECT_EQ(peer_.request_count(), 0u);
  } else {
    EXPECT_THAT(session_.opened_urls(), IsEmpty());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/actions/mixer.open");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handler, OpenUiTruth,
    ::testing::Values(
        OpenUiCase{"True", R"({"action": "mixer.open", "open_ui": true})", true},
        OpenUiCase{"StringFalse", R"({"action": "mixer.open", "open_ui": "false"})", true},
        OpenUiCase{"One", R"({"action": "mixer.open", "open_ui": 1})", true},
        OpenUiCase{"Fraction", R"({"action": "mixer.open", "open_ui": 0.5})", true},
        OpenUiCase{"ListOfZero", R"({"action": "mixer.open", "open_ui": [0]})", true},
        OpenUiCase{"Object", R"({"action": "mixer.open", "open_ui": {"a": 0}})", true},
        OpenUiCase{"Missing", R"({"action": "mixer.open"})", false},
        OpenUiCase{"False", R"({"action": "mixer.open", "open_ui": false})", false},
        OpenUiCase{"Null", R"({"action": "mixer.open", "open_ui": null})", false},
        OpenUiCase{"Zero", R"({"action": "mixer.open", "open_ui": 0})", false},
        OpenUiCase{"ZeroDouble", R"({"action": "mixer.open", "open_ui": 0.0})", false},
        OpenUiCase{"EmptyString", R"({"action": "mixer.open", "open_ui": ""})", false},
        OpenUiCase{"EmptyList", R"({"action": "mixer.open", "open_ui": []})", false},
        OpenUiCase{"EmptyObject", R"({"action": "mixer.open", "open_ui": {}})", false}),
    [](const ::testing::TestParamInfo<OpenUiCase>& info) { return info.param.name; });

struct PageCase {
  const char* name;
  const char* action;  // JSON
  const char* fragment;
};

class PageAddress : public HandlerTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageAddress, EndsInTheRenderedActionUnescaped) {
  // The fragment is the rendered action with nothing escaped: a string appears bare, keeping its
  // blank, # and é, null becomes None and a list appears in literal form.
  Json spec = {{"action", Json::parse(GetParam().action)}, {"open_ui", true}};
  make_handler(session_, "http://h:1", "a", spec)();
  EXPECT_THAT(session_.opened_urls(),
              ElementsAre(std::string("http://h:1/ui#") + GetParam().fragment));
}

INSTANTIATE_TEST_SUITE_P(Handler, PageAddress,
                         ::testing::Values(PageCase{"String", R"("a b#c/é")", "a b#c/é"},
                                           PageCase{"Null", "null", "None"},
                                           PageCase{"Number", "3", "3"},
                                           PageCase{"Bool", "true", "True"},
                                           PageCase{"List", R"([1, "x"])", "[1, 'x']"}),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return info.param.name;
                         });

TEST_F(HandlerTest, EveryFiringOpensThePageAgain) {
  hotkeys::Callback handler =
      make_handler(session_, "http://h:1", "a", Json{{"action", "x"}, {"open_ui", "yes"}});
  // Two calls give two opened pages; earlier firings are not remembered.
  handler();
  handler();
  EXPECT_THAT(session_.opened_urls(), ElementsAre("http://h:1/ui#x", "http://h:1/ui#x"));
}

// ---- the sender thread ------------------------------------------------------------------------

struct BodyCase {
  const char* name;
  const char* binding;  // JSON
  const char* body;
};

class SentBody : public HandlerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SentBody, HoldsTheParamsAndTheSource) {
  std::optional<PeerRequest> request = fire_once("<ctrl>+é", Json::parse(GetParam().binding));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->body, GetParam().body);
  EXPECT_EQ(request->header("Content-Type"), "application/json");
}

// A missing params member becomes an empty object, while null, [] and 7 are sent as given; open_ui
// 0 counts as unset, so that binding sends.
INSTANTIATE_TEST_SUITE_P(
    Handler, SentBody,
    ::testing::Values(
        BodyCase{"ParamsMissing", R"({"action": "t.play"})",
                 R"({"params": {}, "source": "key:<ctrl>+\u00e9"})"},
        BodyCase{"ParamsNull", R"({"action": "t.play", "params": null})",
                 R"({"params": null, "source": "key:<ctrl>+\u00e9"})"},
        BodyCase{"ParamsEmptyList", R"({"action": "t.play", "params": []})",
                 R"({"params": [], "source": "key:<ctrl>+\u00e9"})"},
        BodyCase{"ParamsObject", R"({"action": "t.play", "params": {"b": [1, 2.5], "a": "x"}})",
                 R"({"params": {"b": [1, 2.5], "a": "x"}, "source": "key:<ctrl>+\u00e9"})"},
        BodyCase{"UiNotSet", R"({"action": "t.play", "open_ui": 0, "params": 7})",
                 R"({"params": 7, "source": "key:<ctrl>+\u00e9"})"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(HandlerTest, SendsToTheServerItWasMadeWithAndPrintsTheOutcome) {
  StdoutCapture capture;
  // The request goes to the server the handler was made with and the line reports the action id.
  make_handler(session_, peer_.base_url(), "a", Json{{"action", "t.play"}})();
  ASSERT_TRUE(peer_.wait_for_request(0, WAIT).has_value());
  ASSERT_TRUE(capture.wait_for("\n", WAIT));
  EXPECT_THAT(capture.lines(), ElementsAre("OK   t.play -> done"));
  EXPECT_EQ(peer_.requests()[0].path, "/api/actions/t.play");
}

TEST_F(HandlerTest, ReturnsBeforeTheRequestIsAnswered) {
  // The peer holds its answer until the callback has returned; a callback that waited for the
  // answer would find the gate still closed when the reply is sent.
  std::mutex mutex;
  std::condition_variable opened;
  bool returned = false;
  // Atomic because the peer's thread writes it while the test thread reads it.
  std::atomic<bool> answered_after_return{false};
  peer_.on("POST", "/api/actions/*", [&](const PeerRequest&) {
    std::unique_lock<std::mutex> hold(mutex);
    // wait_for returns the predicate's value, so this is true only if the callback's return was
    // recorded within 5 s.
    answered_after_return =
        opened.wait_for(hold, std::chrono::seconds(5), [&] { return returned; });
    return Peer::json(R"({"ok": true, "result": 1})");
  });
  StdoutCapture capture;
  // A callback that waited for the answer would hold the gate shut until the 5 s ran out, and the
  // flag would end up false.
  make_handler(session_, peer_.base_url(), "a", Json{{"action", "slow"}})();
  {
    std::lock_guard<std::mutex> hold(mutex);
    returned = true;
  }
  opened.notify_all();
  EXPECT_TRUE(capture.wait_for("OK   slow -> 1\n", WAIT));
  peer_.stop();  // its threads use the locals above
  EXPECT_TRUE(answered_after_return.load());
}

TEST_F(HandlerTest, TwoFiringsSendTwoRequestsAtOnce) {
  // Neither request is answered until both have arrived: one sender thread per firing.
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  peer_.on("POST", "/api/actions/*", [&](const PeerRequest&) {
    std::unique_lock<std::mutex> hold(mutex);
    ++count;
    arrived.notify_all();
    // Each request waits for the other; the FAIL reply after 5 s exposes a handler that sends its
    // firings one after the other.
    bool both = arrived.wait_for(hold, std::chrono::seconds(5), [&] { return count == 2; });
    return Peer::json(both ? R"({"ok": true, "result": "both"})" : R"({"ok": false})");
  });
  StdoutCapture capture;
  hotkeys::Callback handler =
      make_handler(session_, peer_.base_url(), "a", Json{{"action", "twice"}});
  handler();
  handler();
  // Two OK lines prove both requests were in flight together; on failure the captured text is
  // shown.
  EXPECT_TRUE(capture.wait_for("OK   twice -> both\nOK   twice -> both\n", WAIT)) << capture.text();
  peer_.stop();  // its threads use the locals above
}

}  // namespace
}  // namespace pelloro
