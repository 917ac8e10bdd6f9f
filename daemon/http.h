// The HTTP client: one request per call, on libcurl.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/reply_body.h"

namespace pelloro {

// The largest reply body that is read by default.
inline constexpr std::size_t HTTP_MAX_BODY = std::size_t{64} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // used unchanged
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the connection attempt and each single wait for data, not the whole exchange.
  std::chrono::milliseconds timeout{5000};
  bool read_body = true;  // false: the body of a successful reply is not read
  // The largest reply body that is read; a longer one fails the exchange, a declared one at
  // once.
  std::size_t max_body = HTTP_MAX_BODY;
  // What the body's memory is charged to; nullptr: the process's reply_body_budget().
  BodyBudget* budget = nullptr;
};

struct HttpReply {
  long status = 0;
  std::string body;
  BodyCharge charge;  // the body's memory, counted in its budget while the reply is kept
};

// Makes the client's process-wide set-up; idempotent and thread-safe. It also runs once
// before main, so it is done before any thread exists.
void http_global_init();

// Makes the request. A final status from 200 to 299 hands the reply over; any other final
// status throws Error("HTTP Error <code>: <reason phrase>") with the body unread, the phrase
// read as ISO-8859-1 and its controls escaped. A body that would pass its request's max_body,
// or its budget, throws Error as soon as that is known. Every
// failure of the exchange throws Error with the client's description, also a URL without a
// scheme or one holding a blank, a control character or a byte outside ASCII, which cannot
// go into a request line (nothing is sent then); such a URL is quoted in the description.
HttpReply http_request(const HttpRequest& request);

}  // namespace pelloro
