/*
 * Reads the status code from a reply's first line: "HTTP/1.1 200 OK" gives 200.
 */
#include "fuzz/reply_status.h"

namespace pelloro::fuzz {

std::optional<int> announced_status(std::string_view reply) {
  if (!reply.starts_with("HTTP/1.0 ") && !reply.starts_with("HTTP/1.1 ")) return std::nullopt;
  reply.remove_prefix(9);
  // Three digits and the byte after them must remain, so "HTTP/1.1 20" gives nothing.
  if (reply.size() < 4) return std::nullopt;
  int code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return std::nullopt;
    code = code * 10 + (reply[i] - '0');
  }
  if (reply[3] != ' ' && reply[3] != '\r' && reply[3] != '\n') return std::nullopt;
  return code;
}

}  // namespace pelloro::fuzz
