#include "daemon/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "daemon/render.h"
#include "daemon/request_url.h"
#include "daemon/transfers.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace pelloro {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks learn about the exchange while libcurl runs it.
struct Exchange {
  Exchange(const HttpRequest& request, CURL* easy)
      : read_body(request.read_body),
        easy(easy),
        body(request.max_body, request.budget ? *request.budget : reply_body_budget()) {}

  bool read_body;
  CURL* easy;
  long status = 0;  // of the reply whose header block is being read
  std::string reason;
  bool rejected = false;            // the final status is outside 200-299
  bool stopped_at_headers = false;  // read_body is false and the final status is known
  ReplyBody::Outcome body_outcome = ReplyBody::Outcome::ok;
  curl_off_t received = 0;
  curl_off_t sent = 0;
  Transfer transfer;
  ReplyBody body;
};

// Parses "HTTP/1.1 404 Not Found" into its code and reason phrase.
void parse_status_line(std::string_view line, Exchange& exchange) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 &&
         std::isdigit(static_cast<unsigned char>(rest[digits]))) {
    code = code * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits != 3) return;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  exchange.status = code;
  exchange.reason = std::string(rest);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  exchange.transfer.last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    parse_status_line(line, exchange);
    return length;
  }
  if (line != "\r\n" && line != "\n") return length;
  // The end of a header block. An interim 1xx reply is followed by the real one.
  if (exchange.status >= 100 && exchange.status <= 199) return length;
  if (exchange.status < 200 || exchange.status > 299) {
    exchange.rejected = true;
    return 0;  // stops the exchange: the body of an error reply is not read
  }
  if (!exchange.read_body) {
    exchange.stopped_at_headers = true;
    return 0;
  }
  // A declared length is checked before any of the body comes, and held in one piece.
  curl_off_t declared = -1;
  curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared >= 0) {
    exchange.body_outcome = static_cast<std::uint64_t>(declared) > exchange.body.max()
                                ? ReplyBody::Outcome::too_large
                                : exchange.body.reserve(static_cast<std::size_t>(declared));
    if (exchange.body_outcome != ReplyBody::Outcome::ok) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t length = size * count;
  exchange.transfer.last_activity = Clock::now();
  exchange.body_outcome = exchange.body.append(std::string_view(data, length));
  return exchange.body_outcome == ReplyBody::Outcome::ok ? length : 0;
}

// Any byte moved in either direction counts as activity for the per-wait time-out.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (received != exchange.received || sent != exchange.sent) {
    exchange.received = received;
    exchange.sent = sent;
    exchange.transfer.last_activity = Clock::now();
  }
  return 0;
}

// Called once the connection stands, just before the request goes out: from here on the
// per-wait time-out applies, before it the connection time-out.
int on_connected(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.transfer.connected = true;
  exchange.transfer.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::string describe(CURLcode code, const char* detail_buffer) {
  std::string base = curl_easy_strerror(code);
  std::string detail = detail_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (detail.empty()) return base;
  if (detail.find(base) != std::string::npos) return detail;
  return base + ": " + detail;
}

// A URL in a description, quoted as report lines quote text: none of its bytes can end the
// line or cut the description short.
std::string quoted_url(const std::string& url) {
  return literal(Json(url));
}

// The description of a final status outside 200-299. The reason phrase is ISO-8859-1 text,
// and its controls are escaped here, since a NUL would cut the description short.
std::string status_description(const Exchange& exchange) {
  return "HTTP Error " + std::to_string(exchange.status) + ": " +
         escape_controls(latin1_to_utf8(exchange.reason));
}

// A URL that cannot be written into a request line fails before anything is sent.
void check_url(const std::string& url) {
  if (!has_scheme(url)) throw Error("unknown url type: " + quoted_url(url));
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) {
      throw Error("URL can't contain control characters or blanks: " + quoted_url(url));
    }
    if (c >= 0x80) throw Error("URL can't contain characters outside ASCII: " + quoted_url(url));
  }
}

struct Handles {
  CURLU* url = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (url) curl_url_cleanup(url);
    curl_slist_free_all(headers);
  }
};

void add_header(Handles& handles, const std::string& line) {
  curl_slist* grown = curl_slist_append(handles.headers, line.c_str());
  if (!grown) throw Error("out of memory building the request headers");
  handles.headers = grown;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
    return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                      [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                      });
  });
}

void set_up_request(Handles& handles, const HttpRequest& request, Exchange& exchange,
                    char* error_buffer) {
  CURL* easy = handles.easy;
  // The URL is parsed as given: no scheme is guessed and no "." or ".." is resolved.
  CURLUcode parsed = curl_url_set(handles.url, CURLUPART_URL, request.url.c_str(),
                                  CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK) {
    throw Error(std::string("URL rejected: ") + curl_url_strerror(parsed) + ": " +
                quoted_url(request.url));
  }
  long timeout_ms = std::max<long>(1, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_CURLU, handles.url);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  for (const auto& [name, value] : request.headers) {
    add_header(handles, value.empty() ? name + ";" : name + ": " + value);
  }
  // Only the headers the caller names and those HTTP/1.1 needs: none of libcurl's extras.
  if (!has_header(request, "Accept")) add_header(handles, "Accept:");
  if (!has_header(request, "Expect")) add_header(handles, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
}

// The size limit in the unit it was given in.
std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Before main, so that libcurl's set-up never races another thread.
[[maybe_unused]] const bool initialised_before_main = (http_global_init(), true);

}  // namespace

void http_global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;  // a failure shows as a failed curl_easy_init at the first request
}

HttpReply http_request(const HttpRequest& request) {
  http_global_init();
  check_url(request.url);

  Handles handles;
  handles.url = curl_url();
  handles.easy = curl_easy_init();
  if (!handles.url || !handles.easy) throw Error("could not set up the HTTP client");
  Exchange exchange(request, handles.easy);
  char error_buffer[CURL_ERROR_SIZE] = {};
  set_up_request(handles, request, exchange, error_buffer);

  exchange.transfer.easy = handles.easy;
  exchange.transfer.idle_limit = request.timeout;
  run_transfer(exchange.transfer);
  const CURLcode result = exchange.transfer.result;

  if (exchange.rejected) {
    throw Error(status_description(exchange));
  }
  if (exchange.transfer.idle_timed_out) {
    throw Error(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": no data for " +
                std::to_string(request.timeout.count()) + " ms");
  }
  if (exchange.body_outcome == ReplyBody::Outcome::too_large) {
    throw Error("reply body larger than " + size_text(exchange.body.max()));
  }
  if (exchange.body_outcome == ReplyBody::Outcome::over_budget) {
    throw Error("reply bodies under way would hold more than " +
                size_text(exchange.body.budget().limit()));
  }
  if (!exchange.transfer.engine_error.empty()) throw Error(exchange.transfer.engine_error);
  if (exchange.stopped_at_headers) return HttpReply{exchange.status, {}, {}};
  if (result != CURLE_OK) throw Error(describe(result, error_buffer));
  if (exchange.status < 200 || exchange.status > 299) {
    throw Error(status_description(exchange));
  }
  HttpReply reply;
  reply.status = exchange.status;
  reply.body = exchange.body.take_text();
  reply.charge = exchange.body.take_charge();
  return reply;
}

}  // namespace pelloro
