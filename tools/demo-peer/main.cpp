// A small stand-in for Marvessa's HTTP API, for trying Pelloro by hand: it answers the health
// probe, lists a few actions and accepts every action.
//
//   demo-peer [PORT]     (PORT 0 or none: any free port; the port is printed first)
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  httplib::Server server;
  server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok": true})", "application/json");
  });
  server.Get("/api/actions", [](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json reply = {
        {"actions",
         {{{"id", "transport.play"}, {"label", "Play"}},
          {{"id", "transport.stop"}, {"label", "Stop"}},
          {{"id", "track.arm_selected"}, {"label", "Arm the selected track"}}}}};
    res.set_content(reply.dump(), "application/json");
  });
  server.Post(R"(/api/actions/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    std::printf("peer: POST %s %s\n", req.path.c_str(), req.body.c_str());
    std::fflush(stdout);
    nlohmann::ordered_json reply = {{"ok", true}, {"result", "done " + id}};
    res.set_content(reply.dump(), "application/json");
  });
  if (port == 0)
    port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "demo-peer: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
