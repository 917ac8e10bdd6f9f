#include "daemon/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer.h"

namespace pelloro {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::PeerReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

class HttpTest : public ::testing::Test {
 protected:
  HttpRequest get(const std::string& path, std::chrono::milliseconds timeout = 2s) {
    HttpRequest request;
    request.url = peer.base_url() + path;
    request.timeout = timeout;
    return request;
  }

  Peer peer;
};

TEST_F(HttpTest, SuccessfulStatusHandsTheBodyOver) {
  peer.on("GET", "/a", Peer::json(R"({"x": 1})", 203));
  HttpReply reply = http_request(get("/a"));
  EXPECT_EQ(reply.status, 203);
  EXPECT_EQ(reply.body, R"({"x": 1})");
}

struct StatusCase {
  const char* name;
  PeerReply reply;
  const char* description;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpStatusTest : public HttpTest, public ::testing::WithParamInterface<StatusCase> {};

// The reason phrase comes from the status line exactly as the server sent it.
TEST_P(HttpStatusTest, FinalStatusOutside2xxIsAnError) {
  peer.on("GET", "/a", GetParam().reply);
  EXPECT_THAT([&] { http_request(get("/a")); },
              ThrowsMessage<Error>(std::string(GetParam().description)));
}

PeerReply with_reason(int status, std::string reason) {
  PeerReply reply = Peer::json(R"({"ok": true, "result": 1})", status);
  reply.reason = std::move(reason);
  return reply;
}

PeerReply raw(std::string bytes) {
  PeerReply reply;
  reply.raw = std::move(bytes);
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpStatusTest,
    ::testing::Values(
        StatusCase{"NotFound", Peer::json(R"({"ok": false})", 404), "HTTP Error 404: Not Found"},
        StatusCase{"OwnReason", with_reason(500, "Kaput  at the Desk"),
                   "HTTP Error 500: Kaput  at the Desk"},
        StatusCase{"EmptyReason", with_reason(503, ""), "HTTP Error 503: "},
        // A redirect is not followed.
        StatusCase{"Redirect",
                   raw("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"),
                   "HTTP Error 302: Found"},
        StatusCase{"NotModified", with_reason(304, "Not Modified"), "HTTP Error 304: Not Modified"},
        StatusCase{"InterimThenError",
                   raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 418 I'm a teapot\r\n"
                       "Content-Length: 2\r\n\r\n{}"),
                   "HTTP Error 418: I'm a teapot"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body that would follow an error status is never waited for.
TEST_F(HttpTest, ErrorStatusDoesNotWaitForTheBody) {
  PeerReply reply = Peer::json(std::string(1000, ' '), 404);
  reply.close_after_body_bytes = 0;
  peer.on("GET", "/a", reply);
  EXPECT_THAT([&] { http_request(get("/a")); },
              ThrowsMessage<Error>(std::string("HTTP Error 404: Not Found")));
}

TEST_F(HttpTest, InterimRepliesAreSkipped) {
  peer.on("GET", "/a",
          raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"));
  HttpReply reply = http_request(get("/a"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "body");
}

// read_body = false: done once the status is known, whatever the body does.
TEST_F(HttpTest, UnreadBodyIsNotWaitedFor) {
  PeerReply reply = Peer::json(std::string(100, 'x'));
  reply.close_after_body_bytes = 0;
  peer.on("GET", "/a", reply);
  HttpRequest request = get("/a");
  request.read_body = false;
  HttpReply got = http_request(request);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "");
}

TEST_F(HttpTest, ConnectionClosedMidBodyIsAnError) {
  PeerReply reply = Peer::json(R"({"ok": true, "result": "long enough"})");
  reply.close_after_body_bytes = 5;
  peer.on("GET", "/a", reply);
  EXPECT_THROW(http_request(get("/a")), Error);
}

TEST_F(HttpTest, RefusedConnectionIsAnError) {
  std::string url = peer.base_url() + "/a";
  peer.stop();
  HttpRequest request;
  request.url = url;
  EXPECT_THAT([&] { http_request(request); }, ThrowsMessage<Error>(HasSubstr("connect")));
}

TEST_F(HttpTest, SilentPeerTimesOut) {
  PeerReply reply;
  reply.hang = true;
  peer.on("GET", "/a", reply);
  EXPECT_THAT([&] { http_request(get("/a", 200ms)); },
              ThrowsMessage<Error>(StartsWith("Timeout was reached")));
}

// The time-out bounds each wait for data, not the exchange: a reply that trickles in
// for several time-outs' worth of time, never pausing for a whole one, arrives.
TEST_F(HttpTest, TimeOutBoundsEachWaitNotTheExchange) {
  PeerReply reply = Peer::json(std::string(40, ' ') + "{}");
  reply.trickle = PeerReply::Trickle{16, 60ms};
  peer.on("GET", "/a", reply);
  HttpReply got = http_request(get("/a", 400ms));
  EXPECT_EQ(got.body, std::string(40, ' ') + "{}");
}

TEST_F(HttpTest, StallAfterTheHeadersTimesOut) {
  PeerReply reply = Peer::json("{}");
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  reply.raw = head + "{}";
  reply.trickle = PeerReply::Trickle{head.size(), 3s};
  peer.on("GET", "/a", reply);
  EXPECT_THAT([&] { http_request(get("/a", 200ms)); },
              ThrowsMessage<Error>(StartsWith("Timeout was reached")));
}

// The size checks count bytes, not time: each case fails on its size long before the
// generous per-wait time-out, however slow the machine.
struct SizeCase {
  const char* name;
  PeerReply reply;
  std::size_t max_body;
  const char* description;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpSizeTest : public HttpTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HttpSizeTest, OversizedBodyFailsInsteadOfGrowingWithoutBound) {
  peer.on("GET", "/a", GetParam().reply);
  HttpRequest request = get("/a", 60s);
  request.max_body = GetParam().max_body;
  EXPECT_THAT([&] { http_request(request); },
              ThrowsMessage<Error>(std::string(GetParam().description)));
}

PeerReply endless() {
  PeerReply reply = Peer::json("");
  reply.endless = true;
  return reply;
}

// Headers that declare a length, then nothing: only the declaration can fail the exchange.
PeerReply declared(std::size_t length) {
  return raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, HttpSizeTest,
                         ::testing::Values(SizeCase{"DeclaredBeyondTheDefaultCap",
                                                    declared(HTTP_MAX_BODY + 1), HTTP_MAX_BODY,
                                                    "reply body larger than 64 MiB"},
                                           SizeCase{"DeclaredOneByteBeyond", declared(1025), 1024,
                                                    "reply body larger than 1 KiB"},
                                           SizeCase{"EndlessWithoutLength", endless(), 256 * 1024,
                                                    "reply body larger than 256 KiB"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, BodyOfExactlyTheCapArrives) {
  peer.on("GET", "/a", Peer::json(std::string(1024, 'x')));
  HttpRequest request = get("/a");
  request.max_body = 1024;
  EXPECT_EQ(http_request(request).body, std::string(1024, 'x'));
}

// Replies under way share one budget: endless ones end with the budget's error instead of
// each growing to its own cap, and give their memory back when they end.
TEST_F(HttpTest, RepliesUnderWayShareOneBudget) {
  constexpr int kReplies = 4;
  peer.on("GET", "/a", endless());
  BodyBudget budget(512 * 1024);
  std::vector<std::string> errors(kReplies);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReplies; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest request = get("/a", 60s);
      request.max_body = 1024 * 1024;
      request.budget = &budget;
      try {
        http_request(request);
      } catch (const Error& error) {
        errors[i] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(errors, ::testing::Contains("reply bodies under way would hold more than 512 KiB"));
  EXPECT_THAT(errors, ::testing::Each(::testing::Not(::testing::IsEmpty())));
  EXPECT_LE(budget.peak(), budget.limit());
  EXPECT_EQ(budget.in_use(), 0u);
}

// A reply that has been handed over keeps its share until it is dropped.
TEST_F(HttpTest, KeptReplyHoldsItsShareOfTheBudget) {
  peer.on("GET", "/a", Peer::json(std::string(1000, 'x')));
  BodyBudget budget(64 * 1024);
  HttpRequest request = get("/a");
  request.budget = &budget;
  std::optional<HttpReply> reply = http_request(request);
  EXPECT_GE(budget.in_use(), 1000u);
  reply.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Requests held by a slow peer each hold their connection and nothing more, so hundreds of
// them stay far from the common limit of 1024 descriptors.
TEST_F(HttpTest, EachRequestUnderWayHoldsOneDescriptor) {
  constexpr std::size_t kHeld = 40;
  PeerReply hang;
  hang.hang = true;
  peer.on("GET", "/held", hang);
  const std::size_t before = open_descriptors();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kHeld; ++i) {
    threads.emplace_back([&] {
      try {
        http_request(get("/held", 60s));
      } catch (const Error&) {
        // Ended by the peer's stop below.
      }
    });
  }
  ASSERT_TRUE(peer.wait_for_request(kHeld - 1, 30s));
  const std::size_t during = open_descriptors();
  // Both ends of each connection are in this process, and the client's shared part (a few
  // descriptors) once.
  EXPECT_LE(during, before + 2 * kHeld + 8) << before << " before";
  peer.stop();
  for (std::thread& thread : threads) thread.join();
}

TEST_F(HttpTest, PostSendsTheBodyAndOnlyTheNamedHeaders) {
  peer.on("POST", "/p", Peer::json("{}"));
  HttpRequest request;
  request.method = "POST";
  request.url = peer.base_url() + "/p";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(5000, 'b');  // large enough that a client might ask to expect
  http_request(request);
  auto got = peer.wait_for_request(0, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method, "POST");
  EXPECT_EQ(got->version, "HTTP/1.1");
  EXPECT_EQ(got->body, request.body);
  std::vector<std::string> names;
  for (const auto& header : got->headers) names.push_back(header.first);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "Content-Length", "Content-Type"));
  EXPECT_EQ(got->header("Content-Type"), "application/json");
}

// Exchanges under way move along together, whichever thread is driving them: a hung one
// delays no other, and each keeps its own time-out.
TEST_F(HttpTest, HungExchangeDelaysNoOtherAndEachKeepsItsTimeOut) {
  PeerReply hang;
  hang.hang = true;
  peer.on("GET", "/hung", hang);
  peer.on("GET", "/a", Peer::json("{}"));
  std::atomic<bool> hung_ended = false;
  std::thread hung([&] {
    EXPECT_THROW(http_request(get("/hung", 60s)), Error);
    hung_ended = true;
  });
  ASSERT_TRUE(peer.wait_for_request(0, 30s));
  EXPECT_EQ(http_request(get("/a", 60s)).body, "{}");
  EXPECT_THAT([&] { http_request(get("/hung", 200ms)); },
              ThrowsMessage<Error>(StartsWith("Timeout was reached")));
  EXPECT_FALSE(hung_ended);
  peer.stop();
  hung.join();
}

// The thread whose exchange ends first hands the others on: a later reply still arrives.
TEST_F(HttpTest, ExchangesGoOnAfterTheThreadDrivingThemIsDone) {
  PeerReply quick = Peer::json(R"("quick")");
  quick.delay = 300ms;
  PeerReply slow = Peer::json(R"("slow")");
  slow.delay = 900ms;
  peer.on("GET", "/quick", quick);
  peer.on("GET", "/slow", slow);
  std::string quick_body;
  std::thread first([&] { quick_body = http_request(get("/quick", 60s)).body; });
  ASSERT_TRUE(peer.wait_for_request(0, 30s));
  auto slow_reply =
      std::async(std::launch::async, [&] { return http_request(get("/slow", 60s)).body; });
  first.join();
  EXPECT_EQ(quick_body, R"("quick")");
  ASSERT_EQ(slow_reply.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(slow_reply.get(), R"("slow")");
}

struct UrlCase {
  const char* name;
  const char* path;    // after the peer's base URL
  const char* target;  // what the peer sees; nullptr: nothing is sent
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpUrlTest : public HttpTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(HttpUrlTest, UrlIsUsedUnchanged) {
  peer.otherwise(Peer::json("{}"));
  HttpRequest request = get(GetParam().path);
  if (GetParam().target) {
    http_request(request);
    auto got = peer.wait_for_request(0, 2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, GetParam().target);
  } else {
    EXPECT_THROW(http_request(request), Error);
    EXPECT_EQ(peer.request_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Urls, HttpUrlTest,
                         ::testing::Values(UrlCase{"DotSegmentsKept", "/api/actions/../health",
                                                   "/api/actions/../health"},
                                           UrlCase{"QueryKept", "/a?x=1&y", "/a?x=1&y"},
                                           UrlCase{"PercentKept", "/a%2Fb", "/a%2Fb"},
                                           UrlCase{"InnerBlank", "/a b", nullptr},
                                           UrlCase{"TrailingBlank", "/a ", nullptr},
                                           UrlCase{"Tab", "/a\tb", nullptr},
                                           UrlCase{"Delete", "/a\x7f", nullptr},
                                           UrlCase{"NonAscii", "/caf\xc3\xa9", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSchemeTest, UrlWithoutUsableSchemeIsAnError) {
  for (const char* url : {"127.0.0.1:9/a", "ftp://127.0.0.1:9/a", "localhost/a", "/a", ""}) {
    HttpRequest request;
    request.url = url;
    request.timeout = 500ms;
    EXPECT_THROW(http_request(request), Error) << url;
  }
}

}  // namespace
}  // namespace pelloro
