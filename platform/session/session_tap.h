// The event tap of the simulated session: a Unix datagram socket in the session's taps
// folder, bound once the tap is enabled and removed when the tap is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelloro::platform {

class SessionTap final : public EventTap {
 public:
  // A tap whose socket will be <taps>/<pid>-<n>.sock; nullptr when the taps folder cannot
  // hold one (missing and not creatable, not ours, a path too long).
  static std::unique_ptr<SessionTap> create(const std::string& taps);

  SessionTap(const SessionTap&) = delete;
  SessionTap& operator=(const SessionTap&) = delete;
  ~SessionTap() override;

  void enable() override;
  SliceResult run_slice(std::chrono::milliseconds slice,
                        const std::function<void(const KeyEvent&)>& on_event) override;
  void stop() override;

  // The socket's file name inside the taps folder.
  const std::string& socket_name() const { return name_; }

 private:
  SessionTap(std::string folder, int folder_fd, int wake_fd, std::string name);

  // Binds `sock` and puts it at <taps>/<name> with mode 0600.
  bool bind_in_place(int sock);
  bool take_stop();
  enum class Received { kNothing, kOne, kFailed };
  Received receive_one(const std::function<void(const KeyEvent&)>& on_event);

  const std::string folder_;
  const int folder_fd_;
  const int wake_fd_;  // eventfd: stop() counts up, run_slice consumes
  const std::string name_;
  int socket_fd_ = -1;
  bool enabled_ = false;
  std::vector<char> buffer_;
};

}  // namespace pelloro::platform
