// List mode's status: it is returned, so that the entry point ends the process with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "tests/support/peer.h"
#include "tests/support/stdout_capture.h"

namespace pelloro {
namespace {

using namespace std::chrono_literals;
using test::Peer;
using test::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// One scripted reply from the peer, with the status and output list_actions must give for it.
struct ListCase {
  const char* name;
  const char* body;
  int http_status;
  int status;  // what list_actions returns
  // True when the only output must be the failure line. False when the single action line must
  // appear.
  bool failure_line;
};

class ListStatus : public ::testing::TestWithParam<ListCase> {};

// The peer answers GET /api/actions with the case's body and HTTP status, and standard output is
// captured around the call.
TEST_P(ListStatus, IsReturnedAfterTheLines) {
  const ListCase& c = GetParam();
  Peer peer;
  peer.on("GET", "/api/actions", Peer::json(c.body, c.http_status));
  StdoutCapture out;
  EXPECT_EQ(list_actions(peer.base_url(), 2s), c.status);
  std::vector<std::string> lines = out.lines();
  if (c.failure_line) {
    ASSERT_EQ(lines.size(), 1u) << out.text();
    EXPECT_THAT(lines[0], StartsWith("Could not reach Marvessa at " + peer.base_url() + ": "));
  } else {
    // "a" padded to 36 characters, one space, then the label: 38 characters in all.
    EXPECT_THAT(lines, ElementsAre(std::string("a") + std::string(35, ' ') + " A"));
  }
}

// ErrorStatus has a well-formed body yet must return 1, so the error status alone makes the
// listing fail. NoObject fails because [] is not an object.
INSTANTIATE_TEST_SUITE_P(
    ListActions, ListStatus,
    ::testing::Values(ListCase{"Listed", R"({"actions": [{"id": "a", "label": "A"}]})", 200, 0,
                               false},
                      ListCase{"ErrorStatus", R"({"actions": []})", 500, 1, true},
                      ListCase{"NoObject", "[]", 200, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is expected to listen on port 1 of the loopback address, so the failure path runs with
// no peer at all.
TEST(ListActions, UnreachableServerReturnsOne) {
  StdoutCapture out;
  EXPECT_EQ(list_actions("http://127.0.0.1:1", 2s), 1);
  EXPECT_THAT(out.lines(),
              ElementsAre(StartsWith("Could not reach Marvessa at http://127.0.0.1:1: ")));
}

}  // namespace
}  // namespace pelloro
