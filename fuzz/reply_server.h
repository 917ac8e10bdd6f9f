// A peer in Marvessa's place whose every reply comes whole from the fuzz input: status line,
// headers and body, exactly the bytes given, after which it closes the connection.
#pragma once

#include <mutex>
#include <string>

namespace pelloro::fuzz {

class ReplyServer {
 public:
  // The one server of the process, listening on 127.0.0.1 at a free port; its thread runs
  // for the rest of the process.
  static ReplyServer& instance();

  // "http://127.0.0.1:<port>".
  const std::string& base_url() const { return base_url_; }

  // The bytes that the connections accepted from now on receive as their reply.
  void set_reply(std::string bytes);

 private:
  ReplyServer();
  void serve();
  void answer(int connection);

  int listener_ = -1;
  std::string base_url_;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace pelloro::fuzz
