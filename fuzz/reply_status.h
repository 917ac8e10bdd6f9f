// The status code that a raw HTTP reply announces on its first line, as the oracles of the
// reply targets read it.
#pragma once

#include <optional>
#include <string_view>

namespace pelloro::fuzz {

// The code of a reply that begins "HTTP/1.0 " or "HTTP/1.1 ", three digits and a blank or
// line end; nothing for any other beginning.
std::optional<int> announced_status(std::string_view reply);

// Whether a reply with that first line can only be an error: a code outside 100 to 299.
// (1xx replies are interim, and the reply after them decides.)
inline bool announces_error(std::string_view reply) {
  const std::optional<int> status = announced_status(reply);
  return status && (*status < 100 || *status > 299);
}

}  // namespace pelloro::fuzz
