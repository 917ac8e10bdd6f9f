// A minimal stand-in for Marvessa for the daemon benchmark: HTTP/1.1 on 127.0.0.1, one reply
// per connection, and the moment each request had fully arrived. Action replies can be held
// back, so that many requests are under way at once, or made endless.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelloro::bench {

class LoopbackPeer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Arrival {
    std::string method;
    std::string path;
    Clock::time_point at;  // when the last byte of the body had been read
  };

  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || wake_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("peer: cannot listen: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  ~LoopbackPeer() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      holding_ = false;
    }
    changed_.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wake_);
  }

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // While held, replies to POST requests wait; releasing answers every waiting one.
  void hold_actions(bool hold) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = hold;
    }
    changed_.notify_all();
  }

  // While set, replies to POST requests are endless: headers without a length, then blanks
  // until the client closes the connection.
  void endless_actions(bool endless) {
    std::lock_guard<std::mutex> lock(mutex_);
    endless_ = endless;
  }

  // The arrival of POST request number `index` (0 is the first), once it has come.
  std::optional<Arrival> wait_post(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, timeout, [&] { return posts_.size() > index; })) {
      return std::nullopt;
    }
    return posts_[index];
  }

  std::size_t post_count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return posts_.size();
  }

  // Waits until `count` POST requests are waiting for their held replies.
  bool wait_held(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return held_ >= count; });
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      connections_.emplace_back([this, connection] {
        serve(connection);
        ::close(connection);
      });
    }
  }

  // Reads more of the request into `buffer`; false at the end of the stream or on stop.
  bool read_more(int connection, std::string& buffer) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      char chunk[16384];
      const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }

  void serve(int connection) {
    std::string buffer;
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(connection, buffer)) return;
    }
    head_end += 4;
    const std::size_t total = head_end + content_length(buffer.substr(0, head_end));
    while (buffer.size() < total) {
      if (!read_more(connection, buffer)) return;
    }
    Arrival arrival;
    arrival.at = Clock::now();
    const std::size_t first = buffer.find(' ');
    const std::size_t second = buffer.find(' ', first + 1);
    arrival.method = buffer.substr(0, first);
    arrival.path = buffer.substr(first + 1, second - first - 1);
    const bool post = arrival.method == "POST";
    bool endless = false;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      endless = post && endless_;
      if (post) {
        posts_.push_back(std::move(arrival));
        ++held_;
        changed_.notify_all();
        changed_.wait(hold, [&] { return !holding_ || stopping_; });
        --held_;
      }
    }
    if (endless) {
      send_endless(connection);
      return;
    }
    static const std::string body = R"({"ok": true, "result": "done"})";
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
  }

  // Sends `bytes` whole; false once the client has gone or the peer stops.
  bool send_or_stop(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      pollfd fds[2] = {{connection, POLLOUT, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      const ssize_t n =
          ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void send_endless(int connection) {
    static const std::string blanks(64 * 1024, ' ');
    if (!send_or_stop(connection,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Connection: close\r\n\r\n")) {
      return;
    }
    while (send_or_stop(connection, blanks)) {
    }
  }

  int listener_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool holding_ = false;
  bool endless_ = false;
  std::size_t held_ = 0;
  std::vector<Arrival> posts_;
  std::vector<std::thread> connections_;  // the acceptor's alone until it has ended
  std::thread acceptor_;
};

}  // namespace pelloro::bench
