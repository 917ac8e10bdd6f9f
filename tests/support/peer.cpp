/*
 * Serves the test peer's HTTP: the constructor binds a loopback listener and starts an acceptor
 * thread, which gives each accepted connection its own thread running serve. serve reads the head
 * and body, parses them, picks a handler by route rank, records the request, runs the handler, and
 * then applies the reply's held, hang and delay settings before sending it. One mutex guards
 * routes, fallback, recorded requests, connection threads and the held and release counters, and
 * one condition variable wakes every waiter on any change. An eventfd written once by stop() makes
 * every poll return, so blocked reads and writes give up. stop() joins the acceptor before the
 * connection threads, so no thread can be added to the list after it has been taken.
 */
#include "tests/support/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace pelloro::test {
namespace {

// Compares case-insensitively, for header names and the Expect value; strings of different lengths
// never match, because std::equal is given both ends.
bool same_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Strips leading blanks and tabs, and trailing blanks, tabs and carriage returns, so a header
// value " 12\r" becomes "12".
std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The phrase used when PeerReply::reason is unset; unlisted codes get "Unknown", so status 418
// goes out as "HTTP/1.1 418 Unknown".
const char* usual_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

// Waits until `fd` is readable or the peer is stopping; false when stopping.
bool wait_readable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    // Waits with no timeout, so only the wake eventfd ends the wait on a silent client. Stop wins
    // even when `fd` is readable too.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed client into an EPIPE error instead of a SIGPIPE that
    // would kill the test process; a zero return also counts as failure, so the loop cannot spin.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `bytes` whole; false when the client has gone or the peer is stopping.
bool send_all_or_stopped(int fd, int wake, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return false;
    // MSG_DONTWAIT keeps a send that fills the socket buffer from blocking; EAGAIN goes back to
    // poll, where stop can still end the wait.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds at least `size` bytes; false when the client
// closed first or the peer is stopping.
bool read_until_size(int fd, int wake, std::string& buffer, std::size_t size) {
  char chunk[4096];
  // May read past `size`; the extra bytes stay in `buffer`.
  while (buffer.size() < size) {
    if (!wait_readable(fd, wake)) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool read_head(int fd, int wake, std::string& buffer, std::size_t& head_end) {
  char chunk[4096];
  for (;;) {
    // head_end points just past the blank line, so any bytes already read after it are the start
    // of the body. A client that closes before the blank line gives false.
    std::size_t found = buffer.find("\r\n\r\n");
    if (found != std::string::npos) {
      head_end = found + 4;
      return true;
    }
    if (!wait_readable(fd, wake)) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The request line and headers; false when they are not HTTP.
bool parse_head(const std::string& head, PeerRequest& request) {
  // Splits the request line at its first and last space: "GET /a?b=1 HTTP/1.1" gives method GET,
  // target /a?b=1, version HTTP/1.1 and path /a. A line with fewer than two spaces fails. Header
  // lines without a colon are skipped, and the first empty line ends the headers.
  std::size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string::npos || last == first) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, last - first - 1);
  request.version = line.substr(last + 1);
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string header = head.substr(at, end - at);
    std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      request.headers.emplace_back(header.substr(0, colon), trim(header.substr(colon + 1)));
    }
    at = end + 2;
  }
  return true;
}

std::string reply_head(const PeerReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     reply.reason.value_or(usual_reason(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  return head;
}

std::string reply_bytes(const PeerReply& reply) {
  std::string head = reply_head(reply);
  // Content-Length always states the full body, even when close_after_body_bytes cuts it, so the
  // client sees a body that ends too early.
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (reply.close_after_body_bytes) {
    return head + reply.body.substr(0, *reply.close_after_body_bytes);
  }
  return head + reply.body;
}

}  // namespace

std::optional<std::string> PeerRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

PeerReply Peer::json(std::string body, int status) {
  PeerReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Peer::Peer(std::uint16_t port) {
  fallback_ = [](const PeerRequest&) {
    return json(R"({"ok": false, "error": "no such route"})", 404);
  };
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The eventfd counter starts at 0 and is never read, so the single write in stop() leaves it
  // readable for every later poll.
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (listener_ < 0 || wake_ < 0) {
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    throw std::runtime_error(std::string("peer: ") + std::strerror(errno));
  }
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads back the port the kernel chose when `port` is 0.
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      // A burst of connections (a thousand key presses in a second) must queue, not have
      // its SYNs dropped and retried for seconds on a loaded machine.
      ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string reason = std::strerror(errno);
    ::close(listener_);
    ::close(wake_);
    throw std::runtime_error("peer: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             reason);
  }
  // port_ is set before the acceptor starts, so base_url() never sees 0 once the constructor
  // returns.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Peer::~Peer() {
  stop();
  ::close(wake_);
}

void Peer::on(const std::string& method, const std::string& path, PeerReply reply) {
  // The lambda holds its own copy of the reply and returns it by value, so every matching request
  // gets the same fields.
  on(method, path, [reply = std::move(reply)](const PeerRequest&) { return reply; });
}

void Peer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A route with the same method and path is replaced in place and keeps its position; "GET" and
  // "" are separate routes here.
  for (Route& route : routes_) {
    if (route.method == method && route.path == path) {
      route.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{method, path, std::move(handler)});
}

void Peer::otherwise(PeerReply reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  fallback_ = [reply = std::move(reply)](const PeerRequest&) { return reply; };
}

std::string Peer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<PeerRequest> Peer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::size_t Peer::request_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_.size();
}

std::optional<PeerRequest> Peer::wait_for_request(std::size_t index,
                                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!changed_.wait_for(hold, timeout, [&] { return requests_.size() > index; })) {
    return std::nullopt;
  }
  return requests_[index];
}

void Peer::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Wakes delays, hangs, held replies and request waiters, all of which test stopping_.
  changed_.notify_all();
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
  // The acceptor must end before connections_ is swapped out; otherwise it could add a thread that
  // is never joined.
  acceptor_.join();
  ::close(listener_);
  // No new connection thread starts once the acceptor has ended.
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
}

void Peer::accept_loop() {
  for (;;) {
    if (!wait_readable(listener_, wake_)) return;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is retried; the loop only ends through the wake eventfd or stopping_.
    if (connection < 0) continue;
    std::lock_guard<std::mutex> hold(mutex_);
    // Checked under the lock that stop() uses to set stopping_, so a connection accepted during
    // stop is closed instead of getting a thread.
    if (stopping_) {
      ::close(connection);
      return;
    }
    connections_.emplace_back([this, connection] { serve(connection); });
  }
}

bool Peer::wait_or_stopped(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> hold(mutex_);
  // True when the whole delay passed without stop; a zero delay returns true at once unless stop
  // has already begun.
  return !changed_.wait_for(hold, delay, [&] { return stopping_; });
}

bool Peer::wait_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return held_ >= count; });
}

void Peer::release_held() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

bool Peer::wait_released() {
  std::unique_lock<std::mutex> hold(mutex_);
  // The snapshot makes a held reply wait for a release_held() call that comes after it started
  // waiting; an earlier release does not let it through. held_ is raised and announced so that
  // wait_held sees it.
  const std::uint64_t round = releases_;
  ++held_;
  changed_.notify_all();
  changed_.wait(hold, [&] { return releases_ != round || stopping_; });
  --held_;
  return !stopping_;
}

Peer::Handler Peer::handler_for(const PeerRequest& request) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const Route* best = nullptr;
  std::size_t best_rank = 0;
  for (const Route& route : routes_) {
    if (!route.method.empty() && route.method != request.method) continue;
    std::size_t rank = 0;
    if (!route.path.empty() && route.path.back() == '*') {
      std::string prefix = route.path.substr(0, route.path.size() - 1);
      if (!request.path.starts_with(prefix)) continue;
      rank = 1 + prefix.size();
    } else if (route.path == request.path) {
      rank = std::string::npos;
    } else {
      continue;
    }
    if (!best || rank > best_rank) {
      best = &route;
      best_rank = rank;
    }
  }
  // The handler is copied out, so it runs without the mutex held and may call the peer's own
  // members.
  return best ? best->handler : fallback_;
}

void Peer::send_reply(int connection, const PeerReply& reply) {
  if (reply.endless) {
    // reply_head adds no Content-Length, so the client can only find the end when the connection
    // closes. Pieces are sent until a send fails or stop begins.
    const std::string piece = reply.body.empty() ? std::string(64 * 1024, ' ') : reply.body;
    if (send_all_or_stopped(connection, wake_, reply_head(reply) + "Connection: close\r\n\r\n")) {
      while (send_all_or_stopped(connection, wake_, piece)) {
      }
    }
    ::shutdown(connection, SHUT_WR);
    return;
  }
  // With trickle, the pause comes only between pieces: 10 bytes with bytes = 4 go out as 4, 4 and
  // 2 with two pauses. A stop during a pause ends the reply early.
  std::string bytes = reply.raw ? *reply.raw : reply_bytes(reply);
  if (!reply.trickle) {
    send_all(connection, bytes);
  } else {
    std::size_t step = std::max<std::size_t>(1, reply.trickle->bytes);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      if (!send_all(connection, bytes.substr(at, step))) break;
      if (at + step < bytes.size() && !wait_or_stopped(reply.trickle->pause)) break;
    }
  }
  ::shutdown(connection, SHUT_WR);
}

void Peer::serve(int connection) {
  std::string buffer;
  std::size_t head_end = 0;
  PeerRequest request;
  if (!read_head(connection, wake_, buffer, head_end) ||
      !parse_head(buffer.substr(0, head_end), request)) {
    ::close(connection);
    return;
  }
  std::size_t body_length = 0;
  // strtoull gives 0 for a value that is not a number, and the body is then taken as empty.
  if (auto length = request.header("Content-Length")) {
    body_length = static_cast<std::size_t>(std::strtoull(length->c_str(), nullptr, 10));
  }
  // The interim 100 Continue goes out before the body is read, because a client that asked for it
  // may hold the body back until it arrives.
  if (auto expect = request.header("Expect"); expect && same_name(*expect, "100-continue")) {
    send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  if (!read_until_size(connection, wake_, buffer, head_end + body_length)) {
    ::close(connection);
    return;
  }
  request.received_at = std::chrono::steady_clock::now();
  request.body = buffer.substr(head_end, body_length);
  request.raw = buffer.substr(0, head_end + body_length);

  // The request is recorded before its handler runs, so wait_for_request sees it even while the
  // reply is held, delayed or hanging.
  Handler handler = handler_for(request);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();

  PeerReply reply;
  try {
    reply = handler(request);
  } catch (...) {
    // A handler that throws becomes a 500 reply instead of ending the connection thread.
    reply = json(R"({"ok": false, "error": "peer handler failed"})", 500);
  }
  // A held reply waits before its hang or delay starts; if stop ends the hold, the connection
  // closes with no reply.
  if (reply.held && !wait_released()) {
    ::close(connection);
    return;
  }
  if (reply.hang) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return stopping_; });
  } else if (wait_or_stopped(reply.delay)) {
    send_reply(connection, reply);
  }
  ::close(connection);
}

}  // namespace pelloro::test
