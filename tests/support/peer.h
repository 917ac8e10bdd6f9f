// A programmable stand-in for Marvessa's HTTP API for tests: an HTTP/1.1 server on
// 127.0.0.1 that answers each route as the test says, records every request and can
// misbehave on purpose (exact or odd status lines, delays, hangs, replies cut short).
//
//   pelloro::test::Peer peer;                       // listens on an ephemeral port
//   peer.on("GET", "/api/health", Peer::json(R"({"ok": true})"));
//   peer.on("POST", "/api/actions/*", Peer::json(R"({"ok": true, "result": 1})"));
//   ... run the code under test against peer.base_url() ...
//   auto request = peer.wait_for_request(0, 5s);    // the first request, once it has come
//
// Every connection gets one reply and is then closed ("Connection: close"). All members
// are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelloro::test {

// One request as the peer received it.
struct PeerRequest {
  std::string method;
  std::string target;   // the request target as sent: path and query
  std::string path;     // the target up to its first "?"
  std::string version;  // e.g. "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  std::string raw;  // every byte of the request: request line, headers, blank line, body
  std::chrono::steady_clock::time_point received_at;  // when its last byte had been read

  // The value of the first header called `name` (any case), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
};

// What the peer does with a request.
struct PeerReply {
  int status = 200;
  std::optional<std::string> reason;  // the status line's phrase; nullopt: the usual one
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::string body;
  // Waits this long after reading the request before it answers (cut short by stop()).
  std::chrono::milliseconds delay{0};
  // Reads the request, then never answers; the connection stays open until stop().
  bool hang = false;
  // Reads the request, then waits for release_held() (or stop()) and only then goes on as
  // the other fields say: many requests can be kept under way at once, then answered.
  bool held = false;
  // Sends the headers with the full Content-Length, then only this many bytes of the body,
  // then closes the connection.
  std::optional<std::size_t> close_after_body_bytes;
  // Sends the reply in pieces of `bytes` with `pause` after each, so that a client sees
  // data coming slowly but steadily.
  struct Trickle {
    std::size_t bytes = 1;
    std::chrono::milliseconds pause{0};
  };
  std::optional<Trickle> trickle;
  // Sends the status line and headers without a Content-Length, then the body over and over
  // (64 KiB of blanks when it is empty) until the client closes the connection or stop().
  bool endless = false;
  // When set, these bytes are sent instead of a reply made from the fields above (status,
  // reason, headers, body, close_after_body_bytes are ignored), then the connection closes.
  std::optional<std::string> raw;
};

class Peer {
 public:
  using Handler = std::function<PeerReply(const PeerRequest&)>;

  // Listens on 127.0.0.1:`port` (0: an ephemeral port) and starts serving at once.
  // Throws std::runtime_error when the port cannot be bound.
  explicit Peer(std::uint16_t port = 0);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();  // stop()

  // A reply with a JSON body and "Content-Type: application/json".
  static PeerReply json(std::string body, int status = 200);

  // Programs a route, replacing an earlier one for the same method and path. `method` ""
  // matches every method. `path` is matched against the request path without its query; a
  // path ending in "*" matches every path that begins with the text before the "*". An
  // exact path wins over a pattern, a longer pattern over a shorter one.
  void on(const std::string& method, const std::string& path, PeerReply reply);
  void on(const std::string& method, const std::string& path, Handler handler);
  // The reply for requests that match no route; at first 404 Not Found with a JSON body.
  void otherwise(PeerReply reply);

  // "http://127.0.0.1:<port>", without a trailing "/".
  std::string base_url() const;
  std::uint16_t port() const { return port_; }

  // Every request so far, in order of arrival (a request counts once its body is read).
  std::vector<PeerRequest> requests() const;
  std::size_t request_count() const;
  // Waits until request number `index` (0 is the first) has arrived; nullopt on time-out.
  std::optional<PeerRequest> wait_for_request(std::size_t index,
                                              std::chrono::milliseconds timeout) const;

  // Waits until `count` requests wait for release_held(); false on time-out.
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout) const;
  // Lets every held reply that waits now go on; later held replies wait again.
  void release_held();

  // Stops listening (new connections are refused), ends pending delays and hangs, closes
  // every connection and joins the peer's threads. Idempotent.
  void stop();

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  void accept_loop();
  void serve(int connection);
  bool wait_or_stopped(std::chrono::milliseconds delay);  // false once stopped
  bool wait_released();                                   // for a held reply; false once stopped
  void send_reply(int connection, const PeerReply& reply);
  Handler handler_for(const PeerRequest& request) const;

  int listener_ = -1;
  int wake_ = -1;  // eventfd: readable once stop() has begun
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t held_ = 0;        // replies waiting for release_held()
  std::uint64_t releases_ = 0;  // calls of release_held(): a held reply waits for the next
  std::vector<Route> routes_;
  Handler fallback_;
  std::vector<PeerRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace pelloro::test
