// The callback of one binding: open Marvessa's page, or send the action on a thread of its own.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "daemon/daemon.h"
#include "daemon/process.h"
#include "daemon/render.h"
#include "platform/platform.h"

namespace pelloro {
namespace {

// The member `name` of `spec`, or nullptr when it is missing (or `spec` is no object).
const Json* member(const Json& spec, const char* name) {
  if (!spec.is_object()) return nullptr;
  auto found = spec.find(name);
  return found == spec.end() ? nullptr : &*found;
}

}  // namespace

hotkeys::Callback make_handler(platform::Platform& platform, const std::string& server,
                               const std::string& keys, Json spec) {
  // Shared, never changed: every firing reads the same binding without a copy or a lock.
  auto binding = std::make_shared<const Json>(std::move(spec));
  return [&platform, server, keys, binding] {
    const Json* action = member(*binding, "action");
    if (is_set(member(*binding, "open_ui"))) {
      // On the listener's thread, on purpose: the page opens before the next key is handled.
      platform.open_url(server + "/ui#" + render(action));
      return;
    }
    const Json* given = member(*binding, "params");
    // A fresh empty object per firing when the binding has none; null stays null.
    Json params = given != nullptr ? *given : Json::object();
    Json action_id = action != nullptr ? *action : Json();
    start_background_thread("sender " + keys,
                            [server, action_id = std::move(action_id), params = std::move(params),
                             source = "key:" + keys] { fire(server, action_id, params, source); });
  };
}

}  // namespace pelloro
