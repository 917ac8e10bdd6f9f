// List mode: Marvessa's actions, one line each.
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "daemon/big_integer.h"
#include "daemon/daemon.h"
#include "daemon/http.h"
#include "daemon/json_text.h"
#include "daemon/print_line.h"
#include "daemon/render.h"
#include "daemon/request_url.h"
#include "text/escape.h"

namespace pelloro {
namespace {

// Looks up one member of an action; when it is missing, the thrown Error's message is only the
// quoted name, e.g. 'label', and list_actions adds its failure prefix.
const Json& required_member(const Json& action, const char* name) {
  auto found = action.find(name);
  if (found == action.end()) throw Error(std::string("'") + name + "'");
  return *found;
}

// An empty object or empty string counts as no actions and prints nothing, an array prints one
// line per element, and anything else throws. Elements are checked in order, so a bad third
// element throws after two lines are already out.
void print_actions(const Json& actions) {
  bool empty_object_or_string =
      (actions.is_object() && actions.empty()) ||
      (actions.is_string() && actions.get_ref<const std::string&>().empty());
  if (empty_object_or_string) return;
  if (!actions.is_array()) {
    throw Error(std::string("'actions' is a JSON ") + json_type_name(actions) + ", not a list");
  }
  // One-based, and used only in the error text: a first element that is not an object reports
  // "action 1".
  std::size_t position = 0;
  for (const Json& action : actions) {
    ++position;
    if (!action.is_object()) {
      throw Error("action " + std::to_string(position) + " is a JSON " + json_type_name(action) +
                  ", not an object");
    }
    // "id" is looked up before "label", so an action that lacks both reports 'id'.
    const Json& id = required_member(action, "id");
    const Json& label = required_member(action, "label");
    // Each line goes out before the next action is looked at. The field counts the
    // characters shown, so the id is escaped before it is padded.
    print_line(pad_right(escape_controls(render(id)), 36) + " " + render(label));
  }
}

}  // namespace

// Fetches the action list from /api/actions on `server` and prints it. It returns 0 on success,
// and 1 after one failure line for any exception, so malformed replies end here too, not only
// unreachable servers.
int list_actions(const std::string& server, std::chrono::milliseconds timeout) {
  try {
    HttpRequest request;
    request.url = request_url(server, "/api/actions");
    request.timeout = timeout;
    Json reply = parse_json_text(http_request(request).body);
    // A reply that is not an object, such as [], is an error. A missing "actions" member is not:
    // nothing is printed and the status is 0.
    if (!reply.is_object()) {
      throw Error(std::string("reply is a JSON ") + json_type_name(reply) + ", not an object");
    }
    auto actions = reply.find("actions");
    if (actions != reply.end()) print_actions(*actions);
  } catch (const std::exception& error) {
    // Any action lines already printed stay out, and this one line follows them.
    print_line("Could not reach Marvessa at " + server + ": " + error.what());
    return 1;
  } catch (...) {
    print_line("Could not reach Marvessa at " + server + ": unknown error");
    return 1;
  }
  return 0;
}

}  // namespace pelloro
