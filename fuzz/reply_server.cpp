#include "fuzz/reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "fuzz/expect.h"

namespace pelloro::fuzz {
namespace {

// How long one wait for the client may last; the client under test closes its side as soon
// as its exchange ends, so this only bounds a client that misbehaves.
constexpr int kWaitMs = 2000;
constexpr std::size_t kMaxRequest = 1 << 20;

bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, kWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// The value of the Content-Length header in `head`, 0 when there is none.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

// Reads the whole request (its head and the body the head announces), so that closing the
// connection later never resets it under the client's feet.
void read_request(int connection) {
  std::string request;
  char buffer[4096];
  while (request.size() < kMaxRequest && wait_readable(connection)) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end != std::string::npos &&
        request.size() >=
            head_end + 4 + content_length(std::string_view(request).substr(0, head_end))) {
      return;
    }
  }
}

void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the client stopped reading: a reply it rejected early
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Waits until the client has closed its side, discarding whatever it still sends.
void drain(int connection) {
  char buffer[4096];
  while (wait_readable(connection)) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace

ReplyServer& ReplyServer::instance() {
  // Leaked: its thread serves until the process ends.
  static ReplyServer* server = new ReplyServer();
  return *server;
}

ReplyServer::ReplyServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  base_url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::thread([this] { serve(); }).detach();
}

void ReplyServer::set_reply(std::string bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  reply_ = std::move(bytes);
}

void ReplyServer::serve() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Without its peer every later input would only time out; stop loudly instead.
      expect(false, "the reply server cannot accept connections");
    }
    answer(connection);
    ::close(connection);
  }
}

void ReplyServer::answer(int connection) {
  read_request(connection);
  std::string reply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    reply = reply_;
  }
  send_all(connection, reply);
  ::shutdown(connection, SHUT_WR);
  drain(connection);
}

}  // namespace pelloro::fuzz
