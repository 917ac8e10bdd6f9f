#include "daemon/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

TEST_F(HttpTest, OversizedBodyFailsInsteadOfGrowingWithoutBound) {
  peer.on("GET", "/a", Peer::json(std::string(HTTP_MAX_BODY + 1, ' ')));
  EXPECT_THAT([&] { http_request(get("/a", 5s)); },
              ThrowsMessage<Error>(HasSubstr("larger than 64 MiB")));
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
