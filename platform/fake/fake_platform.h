// A programmable platform for unit tests: permissions are plain flags, opened URLs and
// started openers are recorded, and event taps are in-memory queues fed by push().
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelloro::platform {

class FakePlatform : public Platform {
 public:
  // Answers; change them at any time from any thread.
  void set_listen_access(bool granted);
  void set_trusted(bool trusted);
  void set_has_listen_access_api(bool available);
  void set_has_accessibility_api(bool available);
  // Taps created from now on fail when false (independent of listen access).
  void set_taps_creatable(bool creatable);

  // Delivers `event` to every live tap (one that has been enabled and not yet destroyed).
  void push(const KeyEvent& event);
  // Waits until `count` taps are live, or `timeout` passes; true when they are.
  bool wait_for_taps(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t live_taps();

  int listen_requests();
  std::vector<std::string> opened_urls();
  std::vector<std::string> started_openers();

  bool has_listen_access_api() override;
  bool preflight_listen_event_access() override;
  void request_listen_event_access() override;
  bool has_accessibility_api() override;
  bool is_process_trusted() override;
  std::unique_ptr<EventTap> create_event_tap() override;
  void open_url(const std::string& url) override;
  void start_settings_opener(const std::string& address) override;

 private:
  class Tap;
  friend class Tap;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool listen_access_ = true;
  bool trusted_ = true;
  bool has_listen_api_ = true;
  bool has_ax_api_ = true;
  bool taps_creatable_ = true;
  int listen_requests_ = 0;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> started_openers_;
  std::vector<Tap*> taps_;
};

}  // namespace pelloro::platform
