// The HTTP client: one request per call, on libcurl.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "daemon/daemon.h"

namespace pelloro {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // used unchanged
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the connection attempt and each single wait for data, not the whole exchange.
  std::chrono::milliseconds timeout{5000};
  bool read_body = true;  // false: the body of a successful reply is not read
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// Makes the request. A final status from 200 to 299 hands the reply over; any other final
// status throws Error("HTTP Error <code>: <reason phrase>") with the body unread. Every
// failure of the exchange throws Error with the client's description.
HttpReply http_request(const HttpRequest& request);

}  // namespace pelloro
