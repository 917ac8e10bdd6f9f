// The simulated session: the Linux stand-in for the user's login session. Its state lives in
// a session folder: the permission files, the request log and one datagram socket per live
// event tap.
#pragma once

#include <string>

#include "platform/platform.h"

namespace pelloro::platform {

// $XDG_RUNTIME_DIR/pelloro-session, or /tmp/pelloro-session-<uid> when the variable is unset
// or empty.
std::string session_folder();

class SimulatedSession : public Platform {
 public:
  explicit SimulatedSession(std::string folder);

  bool preflight_listen_event_access() override;
  void request_listen_event_access() override;
  bool is_process_trusted() override;
  std::unique_ptr<EventTap> create_event_tap() override;
  void open_url(const std::string& url) override;
  void start_settings_opener(const std::string& address) override;

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace pelloro::platform
