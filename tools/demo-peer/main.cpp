// A small stand-in for Marvessa's HTTP API, for trying Pelloro by hand: it answers the health
// probe, lists a few actions and accepts every action, until SIGTERM or Ctrl+C.
//
//   demo-peer [PORT]     (PORT 0 or none: any free port; the port is printed first)
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/peer.h"

using pelloro::test::Peer;
using pelloro::test::PeerReply;
using pelloro::test::PeerRequest;

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "demo-peer: no such port: %s\n", argv[1]);
    return 2;
  }
  // Blocked before the peer's threads exist, so that they inherit the mask and the signals
  // come to sigwait below.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endings, nullptr);

  try {
    Peer peer(static_cast<std::uint16_t>(port));
    peer.on("GET", "/api/health", Peer::json(R"({"ok": true})"));
    nlohmann::ordered_json actions = {
        {"actions",
         {{{"id", "transport.play"}, {"label", "Play"}},
          {{"id", "transport.stop"}, {"label", "Stop"}},
          {{"id", "track.arm_selected"}, {"label", "Arm the selected track"}}}}};
    peer.on("GET", "/api/actions", Peer::json(actions.dump()));
    const std::string prefix = "/api/actions/";
    peer.on("POST", prefix + "*", [&prefix](const PeerRequest& request) {
      std::printf("peer: POST %s %s\n", request.path.c_str(), request.body.c_str());
      std::fflush(stdout);
      nlohmann::ordered_json reply = {{"ok", true},
                                      {"result", "done " + request.path.substr(prefix.size())}};
      return Peer::json(reply.dump());
    });
    std::printf("%d\n", peer.port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&endings, &signal);
    peer.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo-peer: %s\n", e.what());
    return 1;
  }
  return 0;
}
