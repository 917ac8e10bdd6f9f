#include <atomic>

#include "platform/platform.h"
#include "platform/session/session.h"

namespace pelloro::platform {
namespace {

std::atomic<Platform*> installed{nullptr};

Platform& default_platform() {
  // Never destroyed: detached threads may use it while the process ends.
  static auto* session = new SimulatedSession(session_folder());
  return *session;
}

}  // namespace

Platform& current() {
  if (Platform* p = installed.load()) return *p;
  return default_platform();
}

void install(Platform* p) {
  installed.store(p);
}

}  // namespace pelloro::platform
