// Sending one action to Marvessa and printing its outcome.
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/big_integer.h"
#include "daemon/daemon.h"
#include "daemon/http.h"
#include "daemon/json_body.h"
#include "daemon/json_text.h"
#include "daemon/print_line.h"
#include "daemon/render.h"
#include "daemon/request_url.h"

namespace pelloro {
namespace {

const Json* member(const Json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The outcome line of one exchange; every failure of the exchange becomes the ERR line.
std::string outcome_line(const HttpRequest& request, const Json& action_id) {
  try {
    Json reply = parse_json_text(http_request(request).body);
    if (!reply.is_object()) {
      throw Error(std::string("reply is a JSON ") + json_type_name(reply) + ", not an object");
    }
    if (is_set(member(reply, "ok"))) {
      return "OK   " + render(action_id) + " -> " + render(member(reply, "result"));
    }
    return "FAIL " + render(action_id) + " -> " + render(member(reply, "error"));
  } catch (const std::exception& error) {
    return "ERR  " + render(action_id) + " -> " + error.what() +
           " (is Live running with Marvessa loaded?)";
  } catch (...) {
    return "ERR  " + render(action_id) +
           " -> unknown error (is Live running with Marvessa loaded?)";
  }
}

}  // namespace

void fire(const std::string& server, const Json& action_id, const Json& params,
          const std::string& source, std::chrono::milliseconds timeout) {
  // Building the request is not guarded: its errors end the sender thread, with no line.
  if (!action_id.is_string()) {
    throw Error(std::string("action id must be a string, not a JSON ") + json_type_name(action_id) +
                ": " + render(action_id));
  }
  std::string url = request_url(server, "/api/actions/" + action_id.get<std::string>());

  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  Json body = Json::object();
  body["params"] = params;
  body["source"] = source;
  request.body = write_json(body);
  request.timeout = timeout;

  // One write of the whole line, so that lines of concurrent senders never interleave.
  print_line(outcome_line(request, action_id));
}

}  // namespace pelloro
